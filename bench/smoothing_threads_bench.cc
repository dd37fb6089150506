// How the smoothing's threads pay: large slices, stacks and volumes at one
// thread and at every core, a stack in one call against its slices spread
// over host threads, and the automatic thread count on a table of sizes
// against the better of one thread and every core. Variants run in turn (A B
// C, B C A, ...), each sample one call (or a batch of small calls) with the
// input copied back outside the clock; medians per call.
//
//   smoothing_threads_bench scaling [repetitions]
//   smoothing_threads_bench auto [repetitions]
//   smoothing_threads_bench after [repetitions]   (a call after other work)
//   smoothing_threads_bench one repetitions stack|volume x y z dt threads
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "drovel.h"

namespace {

constexpr int kBrightness = 20;

// One way to make the call: `prepare` (untimed) then `run` (timed).
struct Variant {
  std::string name;
  std::function<void()> prepare;
  std::function<void()> run;
};

// Processor seconds of the whole process so far, every thread's.
double cpu_seconds() {
  rusage use{};
  getrusage(RUSAGE_SELF, &use);
  return static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
         1e-6 * static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec);
}

// Median seconds per run of each variant, the variants in turn, `batch`
// prepared runs per sample (the clock stopped while each is prepared);
// with `cpu`, also the median processor seconds of the process per run
// (the workers' included, and what other threads of the process did then).
std::vector<double> interleaved(const std::vector<Variant>& variants, int repetitions, int batch,
                                std::vector<double>* cpu = nullptr) {
  std::vector<std::vector<double>> samples(variants.size()), cpu_samples(variants.size());
  for (int rep = 0; rep < repetitions; ++rep) {
    // Each repetition starts at the next variant, so that none always
    // follows the same one (a call after one on every core finds the
    // workers awake).
    for (std::size_t k = 0; k < variants.size(); ++k) {
      const std::size_t v = (k + static_cast<std::size_t>(rep)) % variants.size();
      double seconds = 0, processor = 0;
      for (int i = 0; i < batch; ++i) {
        variants[v].prepare();
        const double cpu_start = cpu_seconds();
        const auto start = std::chrono::steady_clock::now();
        variants[v].run();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        processor += cpu_seconds() - cpu_start;
      }
      samples[v].push_back(seconds / batch);
      cpu_samples[v].push_back(processor / batch);
    }
  }
  std::vector<double> medians;
  for (auto& s : samples) medians.push_back(bench::median(s));
  if (cpu != nullptr) {
    cpu->clear();
    for (auto& s : cpu_samples) cpu->push_back(bench::median(s));
  }
  return medians;
}

double load_average() {
  double load = -1;
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load) != 1) load = -1;
    std::fclose(f);
  }
  return load;
}

struct Image {
  int x, y, z;
  bench::Bytes input, work;
  Image(int x_size, int y_size, int z_size)
      : x(x_size), y(y_size), z(z_size), input(bench::synthetic_image(x, y, z, 7)), work(input) {}
  void restore() { std::memcpy(work.data(), input.data(), input.size()); }
};

unsigned char* lut() {
  static unsigned char* table = [] {
    unsigned char* t = nullptr;
    setup_brightness_lut(&t, kBrightness, 2);
    return t;
  }();
  return table;
}

Variant stack_call(Image& im, float dt, int threads, const std::string& name) {
  return {name, [&im] { im.restore(); },
          [&im, dt, threads] {
            drovel_smoothing2d_threaded(nullptr, nullptr, 0, im.work.data(), dt, dt, im.x, im.y,
                                        im.z, lut(), 0, threads);
          }};
}

Variant volume_call(Image& im, float dt, int threads, const std::string& name) {
  return {name, [&im] { im.restore(); },
          [&im, dt, threads] {
            drovel_smoothing3d_threaded(nullptr, nullptr, 0, im.work.data(), dt, dt, dt, im.x, im.y,
                                        im.z, lut(), 0, threads);
          }};
}

// The edge detection (thinned, white rings) of the image's first slice.
Variant edges_call(Image& im, int threads, const std::string& name) {
  return {name, [&im] { im.restore(); },
          [&im, threads] {
            drovel_edges_threaded(0, im.work.data(), 0, 1, 2775, kBrightness, im.x, im.y, 0,
                                  threads);
          }};
}

// The stack's slices spread over `hosts` host threads, one call a slice on
// one thread each, as a host that parallelises over slices would.
Variant host_threads(Image& im, float dt, int hosts, const std::string& name) {
  return {name, [&im] { im.restore(); },
          [&im, dt, hosts] {
            const std::size_t slice = static_cast<std::size_t>(im.x) * im.y;
            std::vector<std::thread> team;
            for (int h = 0; h < hosts; ++h) {
              team.emplace_back([&im, dt, hosts, h, slice] {
                for (int z = h; z < im.z; z += hosts)
                  drovel_smoothing2d_threaded(nullptr, nullptr, 0, im.work.data() + z * slice, dt,
                                              dt, im.x, im.y, 1, lut(), 0, 1);
              });
            }
            for (auto& t : team) t.join();
          }};
}

// Each variant's time, one thread's over it, and its processor time over
// one thread's: far above 1 means threads waiting busily; the time against
// the processor time shows how many threads ran at once.
void print_row(const std::string& what, const std::vector<Variant>& variants, int repetitions) {
  std::vector<double> cpu;
  const std::vector<double> t = interleaved(variants, repetitions, 1, &cpu);
  std::printf("%-24s", what.c_str());
  for (std::size_t v = 0; v < variants.size(); ++v)
    std::printf("  %s %8.3f ms (%5.2fx, cpu %4.2f, %4.1f busy)", variants[v].name.c_str(),
                t[v] * 1e3, t[0] / t[v], cpu[v] / cpu[0], cpu[v] / t[v]);
  std::printf("  load %.1f\n", load_average());
  std::fflush(stdout);
}

void scaling(int repetitions, int cores) {
  const std::string all = std::to_string(cores) + "t";
  std::printf(
      "(x) = one thread's time / this; cpu = processor time / one thread's; busy = processor time "
      "/ time\n");
  {
    Image slice(2048, 2048, 1);
    for (float dt : {1.0f, 2.0f}) {
      const std::vector<Variant> v = {stack_call(slice, dt, 1, "1t"),
                                      stack_call(slice, dt, cores, all)};
      print_row("slice 2048^2, dt " + std::to_string(static_cast<int>(dt)), v, repetitions);
    }
  }
  {
    Image stack(2048, 2048, 16);
    for (float dt : {1.0f, 2.0f}) {
      const std::vector<Variant> v = {stack_call(stack, dt, 1, "1t"),
                                      stack_call(stack, dt, cores, all),
                                      host_threads(stack, dt, cores, "hosts")};
      print_row("stack 2048^2 x 16, dt " + std::to_string(static_cast<int>(dt)), v, repetitions);
    }
  }
  {
    Image stack(512, 512, 64);
    const std::vector<Variant> v = {stack_call(stack, 1, 1, "1t"), stack_call(stack, 1, cores, all),
                                    host_threads(stack, 1, cores, "hosts")};
    print_row("stack 512^2 x 64, dt 1", v, repetitions);
  }
  {
    Image volume(256, 256, 256);
    for (float dt : {1.0f, 2.0f}) {
      const std::vector<Variant> v = {volume_call(volume, dt, 1, "1t"),
                                      volume_call(volume, dt, cores, all)};
      print_row("volume 256^3, dt " + std::to_string(static_cast<int>(dt)), v, repetitions);
    }
  }
}

// The automatic count against one thread and every core: its time over the
// better of the two (at most 1.05 is the goal).
void automatic(int repetitions, int cores) {
  const std::string all = std::to_string(cores) + "t";
  std::printf("%-24s %10s %10s %10s %8s  (ms a call; auto / best)\n", "case", "1t", all.c_str(),
              "auto", "ratio");
  struct Case {
    int x, y, z;
    bool volume;
    float dt;
  };
  std::vector<Case> cases;
  for (int side : {32, 48, 64, 96, 128, 192, 256, 384, 512, 768, 1024, 1536, 2048, 4096})
    for (float dt : {1.0f, 2.0f}) cases.push_back({side, side, 1, false, dt});
  cases.push_back({128, 96, 1, false, 1.0f});
  for (int side : {32, 64, 128, 256, 512}) cases.push_back({side, side, 16, false, 1.0f});
  for (int side : {8, 16, 24, 32, 48, 64, 96, 128})
    for (float dt : {1.0f, 2.0f}) cases.push_back({side, side, side, true, dt});
  double worst = 0;
  for (const Case& c : cases) {
    Image im(c.x, c.y, c.z);
    auto make = [&](int threads, const std::string& name) {
      return c.volume ? volume_call(im, c.dt, threads, name) : stack_call(im, c.dt, threads, name);
    };
    const std::vector<Variant> v = {make(1, "1t"), make(cores, all), make(0, "auto")};
    // Batches of about 2 ms of one-thread work, so that a sample is not all
    // clock reading; each call follows another variant's, as a host's calls
    // follow other work.
    const double one = interleaved({v[0]}, 3, 1)[0];
    const int batch = std::max(1, std::min(200, static_cast<int>(2e-3 / std::max(one, 1e-7))));
    const std::vector<double> t = interleaved(v, repetitions, batch);
    const double ratio = t[2] / std::min(t[0], t[1]);
    worst = std::max(worst, ratio);
    char what[64];
    std::snprintf(what, sizeof what, "%s %dx%dx%d dt %g", c.volume ? "volume" : "stack", c.x, c.y,
                  c.z, static_cast<double>(c.dt));
    std::printf("%-24s %10.4f %10.4f %10.4f %8.3f  load %.1f\n", what, t[0] * 1e3, t[1] * 1e3,
                t[2] * 1e3, ratio, load_average());
    std::fflush(stdout);
  }
  std::printf("worst auto / best: %.3f\n", worst);
}

// Work of another library between two of our calls: a large block of the
// C library's, touched, sorted in part and freed, as a host does between
// images. It churns the heap and the caches as such work does.
void other_work() {
  const std::size_t bytes = std::size_t{256} << 20;
  auto* block = static_cast<unsigned char*>(std::malloc(bytes));
  if (block == nullptr) return;
  for (std::size_t i = 0; i < bytes; i += 64)
    block[i] = static_cast<unsigned char>(i * 2654435761u >> 24);
  std::qsort(block, 1 << 20, 1, [](const void* a, const void* b) {
    return *static_cast<const unsigned char*>(a) - *static_cast<const unsigned char*>(b);
  });
  std::free(block);
}

// A call repeated hot against the same call after other work: the scratch
// kept between calls should make the two cost alike.
void after_other_work(int repetitions, int cores) {
  std::printf(
      "hot: our call again; after: our call after another library's work (x = after / hot)\n");
  struct Case {
    int x, y, z;
    enum Kind { kStack, kVolume, kEdges } kind;
    float dt;
    int threads;
  };
  const Case cases[] = {{2048, 2048, 1, Case::kEdges, 0, cores},
                        {2048, 2048, 1, Case::kEdges, 0, 1},
                        {2048, 2048, 1, Case::kStack, 1.0f, cores},
                        {2048, 2048, 1, Case::kStack, 1.0f, 1},
                        {384, 384, 384, Case::kVolume, 1.0f, cores},
                        {320, 320, 320, Case::kVolume, 1.0f, cores},
                        {2048, 2048, 16, Case::kStack, 1.0f, cores}};
  for (const Case& c : cases) {
    Image im(c.x, c.y, c.z);
    Variant hot = c.kind == Case::kVolume ? volume_call(im, c.dt, c.threads, "hot")
                  : c.kind == Case::kEdges ? edges_call(im, c.threads, "hot")
                                           : stack_call(im, c.dt, c.threads, "hot");
    Variant after = hot;
    after.name = "after";
    after.prepare = [&im] {
      im.restore();
      other_work();
    };
    hot.prepare = [&im, run = hot.run] {
      im.restore();
      run();  // the call just before, untimed
      im.restore();
    };
    const std::vector<Variant> v = {hot, after};
    const std::vector<double> t = interleaved(v, repetitions, 1);
    char what[64];
    if (c.kind == Case::kEdges)
      std::snprintf(what, sizeof what, "edges %dx%d, %dt", c.x, c.y, c.threads);
    else
      std::snprintf(what, sizeof what, "%s %dx%dx%d dt %g, %dt",
                    c.kind == Case::kVolume ? "volume" : "stack", c.x, c.y, c.z,
                    static_cast<double>(c.dt), c.threads);
    std::printf("%-30s hot %9.3f ms  after %9.3f ms  (%5.2fx)  load %.1f\n", what, t[0] * 1e3,
                t[1] * 1e3, t[1] / t[0], load_average());
    std::fflush(stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "scaling";
  const int repetitions = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  std::printf("cores %d, %d repetitions, load %.1f\n", cores, repetitions, load_average());
  if (mode == "scaling") {
    scaling(repetitions, cores);
  } else if (mode == "auto") {
    automatic(repetitions, cores);
  } else if (mode == "after") {
    after_other_work(repetitions, cores);
  } else if (mode == "one" && argc >= 9) {
    // One case, for builds compared process by process: stack|volume x y z
    // dt threads; prints the median milliseconds of a call.
    Image im(std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6]));
    const float dt = static_cast<float>(std::atof(argv[7]));
    const int threads = std::atoi(argv[8]);
    const Variant v = std::string(argv[3]) == "volume" ? volume_call(im, dt, threads, "one")
                                                       : stack_call(im, dt, threads, "one");
    std::vector<double> cpu;
    const double t = interleaved({v}, repetitions, 1, &cpu)[0];
    std::printf("median %.4f ms cpu %.4f ms\n", t * 1e3, cpu[0] * 1e3);
    return 0;
  } else {
    std::fprintf(stderr, "usage: %s scaling|auto|after [repetitions]\n", argv[0]);
    return 2;
  }
  std::printf("peak memory %.0f MiB\n", bench::peak_memory_mib());
  return 0;
}
