// Side-by-side timing, in one process and on the same images, of the
// smoothing against OpenCV's bilateral filter with the same window
// (d = 2r + 1, sigmaSpace = dt, sigmaColor = bt / sqrt 2, which is the same
// Gaussian of the brightness difference as the square-form table), one
// thread and all threads. Prints medians over repetitions and the ratios
// (OpenCV time / our time: above 1 means we are faster), with our one-thread
// floor (smoothing_floor.h) and our time over it, then the same for edge
// detection against cv::Canny, and peak memory.
//
//   compare_opencv [repetitions]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "bench_support.h"
#include "drovel.h"
#include "smoothing_floor.h"

namespace {

constexpr int kBrightness = 20;

double seconds_of(const std::function<void()>& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// Medians of ours and theirs, run in turn (ours, theirs, ours, ...), so that
// a change in the machine's load falls on both alike.
std::pair<double, double> interleaved_medians(int repetitions,
                                              const std::function<void()>& prepare_ours,
                                              const std::function<void()>& ours,
                                              const std::function<void()>& theirs) {
  std::vector<double> a, b;
  for (int i = 0; i < repetitions; ++i) {
    prepare_ours();
    a.push_back(seconds_of(ours));
    b.push_back(seconds_of(theirs));
  }
  return {median(a), median(b)};
}

struct Image {
  std::string name;
  int x_size, y_size;
  bench::Bytes pixels;
};

std::vector<Image> images() {
  std::vector<Image> list;
  for (const char* name : {"camera_512x512.pgm", "cell_550x660.pgm"}) {
    Image image{name, 0, 0, {}};
    image.pixels = bench::read_sample_pgm(name, &image.x_size, &image.y_size);
    if (!image.pixels.empty()) list.push_back(std::move(image));
  }
  list.push_back({"synthetic 2048x2048", 2048, 2048, bench::synthetic_image(2048, 2048, 1, 1)});
  return list;
}

}  // namespace

int main(int argc, char** argv) {
  const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  unsigned char* lut = nullptr;
  setup_brightness_lut(&lut, kBrightness, 2);

  std::printf(
      "smoothing vs cv::bilateralFilter (bt %d, sigmaColor %.3f), median of %d runs, %d cores\n",
      kBrightness, kBrightness / std::sqrt(2.0), repetitions, cores);
  const bench::SmoothingFloor floor = bench::measure_smoothing_floor(lut);
  std::printf("floor: %.4f ns a window term (%.3f cycles at %.2f GHz)\n",
              floor.seconds_per_term * 1e9, floor.seconds_per_term * floor.ghz * 1e9, floor.ghz);
  std::printf("%-22s %4s %3s | %10s %10s %6s %10s %7s | %10s %10s %6s\n", "image", "dt", "d",
              "ours 1t", "cv 1t", "ratio", "floor 1t", "x floor", "ours all", "cv all", "ratio");
  for (const Image& image : images()) {
    const cv::Mat source(image.y_size, image.x_size, CV_8UC1,
                         const_cast<unsigned char*>(image.pixels.data()));
    bench::Bytes work = image.pixels;
    cv::Mat target;
    auto restore = [&] { std::memcpy(work.data(), image.pixels.data(), work.size()); };
    for (float dt : {1.0f, 2.0f, 4.0f}) {
      const int r = static_cast<int>(2.0f * dt) + 1, d = 2 * r + 1;
      const double sigma_color = kBrightness / std::sqrt(2.0);
      double ours[2], theirs[2];
      for (int pass = 0; pass < 2; ++pass) {
        const int threads = pass == 0 ? 1 : cores;
        cv::setNumThreads(threads);
        std::tie(ours[pass], theirs[pass]) = interleaved_medians(
            repetitions, restore,
            [&] {
              if (threads == 1) {
                drovel_smoothing(0, work.data(), dt, dt, image.x_size, image.y_size, 1, lut, 0);
              } else {
                drovel_smoothing2d_threaded(nullptr, nullptr, 0, work.data(), dt, dt, image.x_size,
                                            image.y_size, 1, lut, 0, 0);
              }
            },
            [&] { cv::bilateralFilter(source, target, d, sigma_color, dt, cv::BORDER_REFLECT); });
      }
      const double least = bench::floor_seconds(floor, image.x_size, image.y_size, false, dt);
      std::printf("%-22s %4.1f %3d | %8.2fms %8.2fms %6.2f %8.2fms %7.2f | %8.2fms %8.2fms %6.2f\n",
                  image.name.c_str(), dt, d, ours[0] * 1e3, theirs[0] * 1e3, theirs[0] / ours[0],
                  least * 1e3, ours[0] / least, ours[1] * 1e3, theirs[1] * 1e3,
                  theirs[1] / ours[1]);
    }
  }
  // Edge detection: ours with the 37-pixel mask, thinning and drawing
  // (bt 20, max_no 2775, white rings) against cv::Canny with its usual
  // thresholds 50 and 150 and aperture 3, on the real samples.
  std::printf("\nedge detection (37-pixel mask, thinning, drawing) vs cv::Canny(50, 150)\n");
  std::printf("%-22s | %10s %10s %6s | %10s %10s %6s\n", "image", "ours 1t", "cv 1t", "ratio",
              "ours all", "cv all", "ratio");
  for (const Image& image : images()) {
    if (image.name.rfind("synthetic", 0) == 0) continue;
    const cv::Mat source(image.y_size, image.x_size, CV_8UC1,
                         const_cast<unsigned char*>(image.pixels.data()));
    bench::Bytes work = image.pixels;
    cv::Mat target;
    auto restore = [&] { std::memcpy(work.data(), image.pixels.data(), work.size()); };
    double ours[2], theirs[2];
    for (int pass = 0; pass < 2; ++pass) {
      const int threads = pass == 0 ? 1 : cores;
      cv::setNumThreads(threads);
      std::tie(ours[pass], theirs[pass]) = interleaved_medians(
          repetitions, restore,
          [&] {
            drovel_edges_threaded(0, work.data(), 0, 1, 2775, kBrightness, image.x_size,
                                  image.y_size, 0, pass == 0 ? 1 : 0);
          },
          [&] { cv::Canny(source, target, 50, 150); });
    }
    std::printf("%-22s | %8.2fms %8.2fms %6.2f | %8.2fms %8.2fms %6.2f\n", image.name.c_str(),
                ours[0] * 1e3, theirs[0] * 1e3, theirs[0] / ours[0], ours[1] * 1e3, theirs[1] * 1e3,
                theirs[1] / ours[1]);
  }
  std::printf("peak memory: %.1f MiB\n", bench::peak_memory_mib());
  free_brightness_lut(lut);
  return 0;
}
