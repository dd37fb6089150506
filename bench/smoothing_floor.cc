/*
 * Times drovel_smoothing on a synthetic image and divides the fastest run by pixels times window
 * terms, which gives the cost of one term. floor_seconds multiplies that cost by another slice's
 * pixels and terms. Both directions count terms with window_terms, so the two stay comparable.
 */
#include "smoothing_floor.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "bench_support.h"
#include "drovel.h"
#include "smoothing/window.h"

namespace bench {
namespace {

constexpr int kProbeSide = 256;
// Sizes both the smoothing call and the term count it is divided by; the two must agree.
constexpr float kProbeThreshold = 8.0f;

// The core clock, from a chain of dependent additions (one a cycle).
double clock_ghz() {
#if defined(__x86_64__)
  double best = 0;
  for (int run = 0; run < 3; ++run) {
    const long n = 50000000;
    long x = 0;
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < n; ++i) {
      // The "+r" operand is both read and written, so each addition waits for the one before, and
      // volatile keeps the loop from being removed.
      asm volatile("add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0" : "+r"(x));
    }
    const double s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Four additions per pass: 200 million in 0.05 s give 4.0 GHz.
    best = std::max(best, 4.0 * n / s / 1e9);
  }
  return best;
#else
  return 0;
#endif
}

}  // namespace

int window_terms(bool flat, float dt) {
  if (flat) return 8;
  int r = 0;
  if (!drovel::gaussian_half_extent(dt, &r)) return 0;
  drovel::WindowStorage storage;
  drovel::Shortage shortage;
  if (!drovel::build_gaussian_window(&storage, r, r, 0, dt, dt, 1.0f, 4 * r + 2, 0, 9999,
                                     &shortage)) {
    return 0;
  }
  int n = 0;
  for (int i = 0; i < storage.window.row_count; ++i) {
    const drovel::WindowRow& row = storage.window.rows[i];
    n += static_cast<int>(std::count_if(row.weights, row.weights + row.length,
                                        [](unsigned char g) { return g != 0; }));
  }
  // The centre was counted with the rest. At dt 8 the half-extent is 17, so 35 x 35 = 1225 weights
  // leave 1224.
  return n - 1;
}

SmoothingFloor measure_smoothing_floor(const unsigned char* lut) {
  const Bytes image = synthetic_image(kProbeSide, kProbeSide, 1, 3);
  Bytes work = image;
  double best = 1e30;
  for (int run = 0; run < 9; ++run) {
    // Smoothing overwrites its input, so each run gets fresh pixels, copied before the clock
    // starts.
    std::memcpy(work.data(), image.data(), image.size());
    const auto start = std::chrono::steady_clock::now();
    drovel_smoothing(0, work.data(), kProbeThreshold, kProbeThreshold, kProbeSide, kProbeSide, 1,
                     lut, 0);
    best = std::min(
        best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  SmoothingFloor floor;
  floor.seconds_per_term =
      best / (static_cast<double>(kProbeSide) * kProbeSide * window_terms(false, kProbeThreshold));
  floor.ghz = clock_ghz();
  return floor;
}

double floor_seconds(const SmoothingFloor& floor, int x_size, int y_size, bool flat, float dt) {
  // The product starts from a double, so x_size * y_size cannot overflow int.
  return floor.seconds_per_term * x_size * y_size * window_terms(flat, dt);
}

}  // namespace bench
