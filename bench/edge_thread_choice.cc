// The automatic thread count of the edge calls against one thread and all
// cores, size by size: the three run in turn (1, all, auto, 1, ...) so that
// a change in the machine's load falls on each alike; medians per call.
//
//   edge_thread_choice [repetitions 15] [strength]
//   edge_thread_choice [repetitions 15] pair IMAGE.pgm [side 2048]
//
// The image is the camera sample tiled (or cropped) to each side; the edge
// detection has the figures' arguments (37-pixel mask, thinning, drawing,
// bt 20, max_no 2775), with `strength` the edge strength instead. The last
// column is auto's time over the better of the other two: at most 1.05 is
// the goal.
//
// With `pair`, the edge strength against the edge detection on one image
// (resized bilinearly to side x side), in turn, on one thread and with the
// automatic count: the last column is the strength's time over the
// detection's.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "drovel.h"

namespace {

bench::Bytes tiled_camera(int side) {
  int x = 0, y = 0;
  const bench::Bytes camera = bench::read_sample_pgm("camera_512x512.pgm", &x, &y);
  bench::Bytes image(static_cast<std::size_t>(side) * side);
  for (int r = 0; r < side; ++r)
    for (int c = 0; c < side; ++c)
      image[static_cast<std::size_t>(r) * side + c] =
          camera.empty() ? 0 : camera[(r % y) * x + c % x];
  return image;
}

// Bilinear, pixel centres aligned, rounded to the nearest grey value.
bench::Bytes resized(const bench::Bytes& image, int x, int y, int side) {
  bench::Bytes out(static_cast<std::size_t>(side) * side);
  auto at = [&](int c, int r) {
    return static_cast<double>(image[static_cast<std::size_t>(r) * x + c]);
  };
  for (int r = 0; r < side; ++r)
    for (int c = 0; c < side; ++c) {
      const double fy = std::min(std::max((r + 0.5) * y / side - 0.5, 0.0), y - 1.0);
      const double fx = std::min(std::max((c + 0.5) * x / side - 0.5, 0.0), x - 1.0);
      const int r0 = static_cast<int>(fy), c0 = static_cast<int>(fx);
      const int r1 = std::min(r0 + 1, y - 1), c1 = std::min(c0 + 1, x - 1);
      const double wy = fy - r0, wx = fx - c0;
      const double v = (at(c0, r0) * (1 - wx) + at(c1, r0) * wx) * (1 - wy) +
                       (at(c0, r1) * (1 - wx) + at(c1, r1) * wx) * wy;
      out[static_cast<std::size_t>(r) * side + c] = static_cast<std::uint8_t>(v + 0.5);
    }
  return out;
}

int pair(int repetitions, const char* path, int side) {
  int x = 0, y = 0;
  const bench::Bytes source = bench::read_pgm(path, &x, &y);
  if (source.empty()) {
    std::fprintf(stderr, "cannot read %s\n", path);
    return 1;
  }
  const bench::Bytes image = resized(source, x, y, side);
  bench::Bytes work = image;
  std::printf("%s resized to %dx%d; medians per call over %d repetitions\n", path, side, side,
              repetitions);
  std::printf("%8s %11s %11s %9s\n", "threads", "detection", "strength", "str/det");
  for (int threads : {1, 0}) {
    std::vector<double> samples[2];
    for (int rep = -3; rep < repetitions; ++rep)
      for (int principle = 0; principle < 2; ++principle) {
        std::memcpy(work.data(), image.data(), image.size());
        const auto start = std::chrono::steady_clock::now();
        drovel_edges_threaded(0, work.data(), principle, 1, 2775, 20, side, side, 0, threads);
        const double took =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (rep >= 0) samples[principle].push_back(took);
      }
    const double detection = bench::median(samples[0]), strength = bench::median(samples[1]);
    std::printf("%8s %9.3fms %9.3fms %9.2f\n", threads == 1 ? "1" : "auto", detection * 1e3,
                strength * 1e3, strength / detection);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  if (argc > 3 && std::strcmp(argv[2], "pair") == 0)
    return pair(repetitions, argv[3], argc > 4 ? std::max(16, std::atoi(argv[4])) : 2048);
  const bool strength = argc > 2 && std::strcmp(argv[2], "strength") == 0;
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  std::printf("%s, %d cores, %d repetitions; medians per call\n",
              strength ? "edge strength" : "edge detection", cores, repetitions);
  std::printf("%6s %11s %11s %11s %9s\n", "side", "1 thread", "all cores", "auto", "auto/best");
  for (int side : {32, 48, 64, 96, 128, 144, 160, 176, 192, 208, 224, 256, 320, 384, 512, 768, 1024,
                   2048, 4096}) {
    const bench::Bytes image = tiled_camera(side);
    bench::Bytes work = image;
    const int counts[3] = {1, cores, 0};
    // Calls per sample: about a millisecond of work or more.
    const int batch = std::max(1, static_cast<int>(4e6 / (static_cast<double>(side) * side)));
    std::vector<double> samples[3];
    // The six orders of the three in turn, so that each follows each of
    // the others as often (the all-core run's workers still spin a while
    // after it).
    const int orders[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    for (int rep = -1; rep < repetitions; ++rep)
      for (int turn = 0; turn < 3; ++turn) {
        const int v = orders[(rep + 6) % 6][turn];
        double total = 0;
        for (int i = 0; i < batch; ++i) {
          std::memcpy(work.data(), image.data(), image.size());
          const auto start = std::chrono::steady_clock::now();
          drovel_edges_threaded(0, work.data(), strength ? 1 : 0, 1, 2775, 20, side, side, 0,
                                counts[v]);
          total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
        if (rep >= 0) samples[v].push_back(total / batch);  // the first round warms up
      }
    const double one = bench::median(samples[0]), all = bench::median(samples[1]),
                 automatic = bench::median(samples[2]);
    std::printf("%6d %9.3fms %9.3fms %9.3fms %9.2f\n", side, one * 1e3, all * 1e3, automatic * 1e3,
                automatic / std::min(one, all));
  }
  return 0;
}
