// Side-by-side timing, in one process and on the same images, of the
// smoothing against OpenCV's bilateral filter with the same window
// (d = 2r + 1, sigmaSpace = dt, sigmaColor = bt / sqrt 2, which is the same
// Gaussian of the brightness difference as the square-form table), one
// thread and all threads. Prints medians over repetitions and the ratios
// (OpenCV time / our time: above 1 means we are faster), with our one-thread
// floor (smoothing_floor.h) and our time over it, then the same for edge
// detection against cv::Canny and blur + Canny, and peak memory. The machine
// comes first: CPU model and the vector target chosen at run time.
//
//   compare_opencv [repetitions] [edges]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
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
#include "hwy/highway.h"
#include "smoothing_floor.h"

namespace {

constexpr int kBrightness = 20;

double seconds_of(const std::function<void()>& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs `round` untimed for a fifth of a second, at least once. After a
// stretch on one thread the idle cores run slowly for some tens of
// milliseconds (on the KVM host these figures come from, an all-core edge
// operation took 2.2 instead of 1.5 ms for its first 25 calls after 0.2 s
// on one core), which would fall on whichever runs first.
void warm_up(const std::function<void()>& round) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  do round();
  while (std::chrono::steady_clock::now() < until);
}

// Medians of ours and theirs, run in turn (ours, theirs, ours, ...), so that
// a change in the machine's load falls on both alike; after a warm-up.
std::pair<double, double> interleaved_medians(int repetitions,
                                              const std::function<void()>& prepare_ours,
                                              const std::function<void()>& ours,
                                              const std::function<void()>& theirs) {
  warm_up([&] {
    prepare_ours();
    ours();
    theirs();
  });
  std::vector<double> a, b;
  for (int i = 0; i < repetitions; ++i) {
    prepare_ours();
    a.push_back(seconds_of(ours));
    b.push_back(seconds_of(theirs));
  }
  return {bench::median(a), bench::median(b)};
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

// The machine: the CPU's model name and the vector target the kernels run
// on (the best one this CPU supports among those compiled).
void print_machine(int cores) {
  // The first processor's model name, family and model.
  std::string model = "unknown CPU", family = "?", number = "?";
  std::ifstream cpuinfo("/proc/cpuinfo");
  for (std::string line; std::getline(cpuinfo, line) && !line.empty();) {
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos || colon + 2 > line.size()) continue;
    const std::string key = line.substr(0, line.find_first_of(" \t:")),
                      value = line.substr(colon + 2);
    if (line.rfind("model name", 0) == 0)
      model = value;
    else if (line.rfind("cpu family", 0) == 0)
      family = value;
    else if (key == "model")
      number = value;
  }
  const std::vector<std::int64_t> targets = hwy::SupportedAndGeneratedTargets();
  std::printf("machine: %s (family %s, model %s), %d cores, vector target %s\n\n", model.c_str(),
              family.c_str(), number.c_str(), cores,
              targets.empty() ? "none" : hwy::TargetName(targets.front()));
}

// The edge images: the camera sample and the retina photograph resized to
// 2048 x 2048 (bilinear), both real.
std::vector<Image> edge_images() {
  std::vector<Image> list;
  Image camera{"camera 512x512", 0, 0, {}};
  camera.pixels = bench::read_sample_pgm("camera_512x512.pgm", &camera.x_size, &camera.y_size);
  if (!camera.pixels.empty()) list.push_back(std::move(camera));
  int x = 0, y = 0;
  const char* path = std::getenv("DROVEL_RETINA_PGM");
  bench::Bytes retina = bench::read_pgm(
      path != nullptr ? path : DROVEL_DATA_DIR "/retina_green_1411x1411.pgm", &x, &y);
  if (retina.empty()) {
    std::printf("(no retina image: set DROVEL_RETINA_PGM to retina_green_1411x1411.pgm)\n");
    return list;
  }
  const cv::Mat source(y, x, CV_8UC1, retina.data());
  cv::Mat resized;
  cv::resize(source, resized, cv::Size(2048, 2048), 0, 0, cv::INTER_LINEAR);
  list.push_back(
      {"retina 2048x2048", 2048, 2048, bench::Bytes(resized.data, resized.data + resized.total())});
  return list;
}

// Edge detection: ours with the 37-pixel mask, thinning and drawing (bt 20,
// max_no 2775, white rings) against cv::Canny with its usual thresholds 50
// and 150 and aperture 3, and against a 5x5 Gaussian blur followed by
// Canny, as Canny is usually run on noisy images. The three run in turn in
// every repetition, each a short block of its own calls; medians of each.
void compare_edges(int repetitions, int cores) {
  std::printf(
      "\nedge detection (37-pixel mask, thinning, drawing) vs cv::Canny(50, 150) and vs "
      "cv::GaussianBlur(5x5) + Canny; ratio: their time / ours\n");
  std::printf("%-17s %7s | %9s %9s %9s | %7s %7s | %9s %7s\n", "image", "threads", "ours", "Canny",
              "blur+Can", "Canny", "blur+C", "strength", "str/our");
  for (const Image& image : edge_images()) {
    const cv::Mat source(image.y_size, image.x_size, CV_8UC1,
                         const_cast<unsigned char*>(image.pixels.data()));
    bench::Bytes work = image.pixels;
    cv::Mat target, blurred;
    for (int pass = 0; pass < 2; ++pass) {
      const int threads = pass == 0 ? 1 : cores;
      cv::setNumThreads(threads);
      // Ours on all cores with the automatic count, which uses up to one
      // thread per core where the image pays for them.
      const auto run_ours = [&] {
        drovel_edges_threaded(0, work.data(), 0, 1, 2775, kBrightness, image.x_size, image.y_size,
                              0, pass == 0 ? 1 : 0);
      };
      // Our edge strength (the rescaled response) on the same image, beside
      // our edge detection.
      bench::Bytes strength_work = image.pixels;
      const auto run_strength = [&] {
        drovel_edges_threaded(0, strength_work.data(), 1, 0, 2775, kBrightness, image.x_size,
                              image.y_size, 0, pass == 0 ? 1 : 0);
      };
      const auto run_canny = [&] { cv::Canny(source, target, 50, 150); };
      const auto run_blur_canny = [&] {
        cv::GaussianBlur(source, blurred, cv::Size(5, 5), 0);
        cv::Canny(blurred, target, 50, 150);
      };
      warm_up([&] {
        std::memcpy(work.data(), image.pixels.data(), work.size());
        run_ours();
        run_canny();
        run_blur_canny();
        std::memcpy(strength_work.data(), image.pixels.data(), work.size());
        run_strength();
      });
      // Each operation a block of its own calls in turn, the first of each
      // block untimed: a call right after the other library's would share
      // the cores with its threads, which watch for work for a while before
      // they sleep (TBB's under OpenCV, ours under us).
      constexpr int kBlock = 4;
      std::vector<double> ours, canny, blur_canny, strength;
      const auto block = [&](std::vector<double>* times, const std::function<void()>& prepare,
                             const std::function<void()>& run) {
        for (int k = 0; k <= kBlock; ++k) {
          prepare();
          const double t = seconds_of(run);
          if (k > 0) times->push_back(t);
        }
      };
      const auto restore_work = [&] {
        std::memcpy(work.data(), image.pixels.data(), work.size());
      };
      const auto restore_strength = [&] {
        std::memcpy(strength_work.data(), image.pixels.data(), work.size());
      };
      for (int i = 0; i < repetitions; ++i) {
        block(&ours, restore_work, run_ours);
        block(&canny, [] {}, run_canny);
        block(&blur_canny, [] {}, run_blur_canny);
        block(&strength, restore_strength, run_strength);
      }
      const double a = bench::median(ours), b = bench::median(canny), c = bench::median(blur_canny),
                   d = bench::median(strength);
      std::printf("%-17s %7s | %7.2fms %7.2fms %7.2fms | %7.2f %7.2f | %7.2fms %7.2f\n",
                  image.name.c_str(), pass == 0 ? "1" : "all", a * 1e3, b * 1e3, c * 1e3, b / a,
                  c / a, d * 1e3, d / a);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  print_machine(cores);
  // "edges" as the second argument runs the edge comparison alone.
  if (argc > 2 && std::strcmp(argv[2], "edges") == 0) {
    compare_edges(repetitions, cores);
    return 0;
  }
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
  compare_edges(repetitions, cores);
  std::printf("peak memory: %.1f MiB\n", bench::peak_memory_mib());
  free_brightness_lut(lut);
  return 0;
}
