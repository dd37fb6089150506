// What handing work to threads costs: threaded calls at several thread
// counts on the same image, run in turn (A B C A B C ...) so that a change in
// the machine's load falls on every count alike; medians per call.
//
//   thread_pool_bench [repetitions]
//
// Cases: one 128x96 slice of the MRI stack per call (as the ImageJ plugin
// calls the native once per slice), back to back and after an idle pause,
// the whole 24-slice stack in one call, and the camera 512x512 at dt 1,
// edges included; then 8 host threads smoothing slices at once (as Dask or
// a parallel plugin would).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "drovel.h"

namespace {

constexpr int kBrightness = 20;

struct Variant {
  std::string name;
  std::function<void()> run;
};

// Seconds per run of each variant: `batch` runs per sample, the variants in
// turn, medians of the samples. With `idle`, each sample waits 2 ms first,
// long enough for the workers to fall asleep.
std::vector<double> interleaved(const std::vector<Variant>& variants, int repetitions, int batch,
                                bool idle) {
  std::vector<std::vector<double>> samples(variants.size());
  for (int rep = 0; rep < repetitions; ++rep) {
    for (std::size_t v = 0; v < variants.size(); ++v) {
      if (idle) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      const auto start = std::chrono::steady_clock::now();
      for (int i = 0; i < batch; ++i) variants[v].run();
      samples[v].push_back(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / batch);
    }
  }
  std::vector<double> medians;
  for (auto& s : samples) medians.push_back(bench::median(s));
  return medians;
}

void report(const char* what, const std::vector<Variant>& variants, int repetitions, int batch,
            bool idle = false) {
  const std::vector<double> t = interleaved(variants, repetitions, batch, idle);
  std::printf("%-34s", what);
  for (std::size_t v = 0; v < variants.size(); ++v)
    std::printf("  %s %8.3f ms (%4.2fx)", variants[v].name.c_str(), t[v] * 1e3, t[0] / t[v]);
  std::printf("\n");
}

bench::Bytes read_raw(const char* name, std::size_t size) {
  std::ifstream in(std::string(DROVEL_SAMPLES_DIR) + "/" + name, std::ios::binary);
  bench::Bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (b.size() != size) return {};
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  std::printf("cores %d, %d repetitions; times are medians per call, (x) = first column / this\n",
              cores, repetitions);
  unsigned char* smooth_lut = nullptr;
  setup_brightness_lut(&smooth_lut, kBrightness, 2);

  const int sx = 128, sy = 96, sz = 24;
  const bench::Bytes stack = read_raw("epi_128x96x24.u8", static_cast<std::size_t>(sx) * sy * sz);
  if (stack.empty()) {
    std::fprintf(stderr, "samples/epi_128x96x24.u8 is missing\n");
    return 1;
  }
  bench::Bytes work = stack;
  const std::size_t slice = static_cast<std::size_t>(sx) * sy;
  auto slice_call = [&](float dt, int threads) {
    return [&, dt, threads] {
      std::copy(stack.begin() + 12 * slice, stack.begin() + 13 * slice, work.begin());
      drovel_smoothing2d_threaded(nullptr, nullptr, 0, work.data(), dt, dt, sx, sy, 1, smooth_lut,
                                  0, threads);
    };
  };
  for (float dt : {1.0f, 2.0f}) {
    const std::string what = "slice 128x96, dt " + std::to_string(static_cast<int>(dt));
    report(what.c_str(),
           {{"1t", slice_call(dt, 1)}, {"15t", slice_call(dt, 15)}, {"auto", slice_call(dt, 0)}},
           repetitions, 50);
  }
  // Each call after 2 ms without one: the workers asleep, as for a host
  // that calls now and then.
  for (float dt : {1.0f, 2.0f}) {
    const std::string what = "slice 128x96, dt " + std::to_string(static_cast<int>(dt)) + ", idle";
    report(what.c_str(),
           {{"1t", slice_call(dt, 1)}, {"15t", slice_call(dt, 15)}, {"auto", slice_call(dt, 0)}},
           repetitions, 1, true);
  }
  auto stack_call = [&](int threads) {
    return [&, threads] {
      work = stack;
      drovel_smoothing2d_threaded(nullptr, nullptr, 0, work.data(), 1, 1, sx, sy, sz, smooth_lut, 0,
                                  threads);
    };
  };
  report("stack 128x96x24, dt 1",
         {{"1t", stack_call(1)}, {"15t", stack_call(15)}, {"auto", stack_call(0)}}, repetitions, 3);
  auto edge_slice = [&](int threads) {
    return [&, threads] {
      std::copy(stack.begin() + 12 * slice, stack.begin() + 13 * slice, work.begin());
      drovel_edges_threaded(0, work.data(), 0, 1, 2775, kBrightness, sx, sy, 0, threads);
    };
  };
  report("edges 128x96", {{"1t", edge_slice(1)}, {"15t", edge_slice(15)}, {"auto", edge_slice(0)}},
         repetitions, 20);
  report("edges 128x96, idle",
         {{"1t", edge_slice(1)}, {"15t", edge_slice(15)}, {"auto", edge_slice(0)}}, repetitions, 1,
         true);

  int cx = 0, cy = 0;
  const bench::Bytes camera = bench::read_sample_pgm("camera_512x512.pgm", &cx, &cy);
  if (!camera.empty()) {
    bench::Bytes image = camera;
    auto camera_call = [&](int threads) {
      return [&, threads] {
        image = camera;
        drovel_smoothing2d_threaded(nullptr, nullptr, 0, image.data(), 1, 1, cx, cy, 1, smooth_lut,
                                    0, threads);
      };
    };
    const std::string all = std::to_string(cores) + "t";
    report("camera 512x512, dt 1",
           {{"1t", camera_call(1)}, {"auto", camera_call(0)}, {all, camera_call(cores)}},
           repetitions, 3);
    report("camera 512x512, dt 1, idle",
           {{"1t", camera_call(1)}, {"auto", camera_call(0)}, {all, camera_call(cores)}},
           repetitions, 1, true);
    auto camera_edges = [&](int threads) {
      return [&, threads] {
        image = camera;
        drovel_edges_threaded(0, image.data(), 0, 1, 2775, kBrightness, cx, cy, 0, threads);
      };
    };
    report("edges camera 512x512",
           {{"1t", camera_edges(1)}, {"auto", camera_edges(0)}, {all, camera_edges(cores)}},
           repetitions, 3);
  }

  // Eight host threads, each smoothing its own copy of the stack slice by
  // slice, one call per slice: time for all of them.
  constexpr int kHosts = 8;
  std::vector<bench::Bytes> copies(kHosts, stack);
  auto hosts = [&](int threads) {
    return [&, threads] {
      std::vector<std::thread> team;
      for (int h = 0; h < kHosts; ++h) {
        team.emplace_back([&, h] {
          copies[h] = stack;
          for (int z = 0; z < sz; ++z)
            drovel_smoothing2d_threaded(nullptr, nullptr, 0, copies[h].data() + z * slice, 1, 1, sx,
                                        sy, 1, smooth_lut, 0, threads);
        });
      }
      for (auto& t : team) t.join();
    };
  };
  report("8 hosts x 24 slices 128x96, dt 1",
         {{"1t", hosts(1)}, {"15t", hosts(15)}, {"auto", hosts(0)}}, repetitions, 1);

  free_brightness_lut(smooth_lut);
  return 0;
}
