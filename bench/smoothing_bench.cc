// Speed of the smoothing kernels beside the literal oracle. Counters:
// ns_per_px is time per output pixel, ns_per_term time per pixel and per
// term of the full window box ((2r+1)^2 or (2r+1)^3, as OpenCV counts its
// d x d window). On one thread the slice smoothing also shows its floor
// (smoothing_floor.h): floor_ms, and x_floor, the time over the floor.
// Arguments: side, 10 x dt (0: flat block), threads (0: all cores). Peak
// memory is printed after the run.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "classic_smoothing_oracle.h"
#include "drovel.h"
#include "edges_oracle.h"
#include "hwy/highway.h"
#include "smoothing_floor.h"
#include "smoothing_oracle.h"

namespace {

// Shared by the byte kernels and their oracles, so that the two are timed on the same threshold.
constexpr int kBrightness = 20;

// Owns a brightness table of form 2 for one scope. Benchmarks declare it ahead of their loop, so
// building it stays out of the timing and the destructor frees it on leaving.
struct Table {
  unsigned char* lut = nullptr;
  Table() { setup_brightness_lut(&lut, kBrightness, 2); }
  ~Table() { free_brightness_lut(lut); }
};

// Half the window's side without the centre, for the term counts below: dt 2.0 gives 5 and a
// window 11 wide, dt 4.0 gives 9 and 19. A dt of 0 stands for the flat block, which is 3 wide.
int half_extent(float dt) { return dt <= 0 ? 1 : static_cast<int>(2.0f * dt) + 1; }

// A global because the library hands a benchmark function nothing but its State.
bench::SmoothingFloor g_floor;  // measured in main, before the benchmarks

// The rate flag multiplies the value by the iterations and divides by the time; the invert flag
// turns that into time per unit. With 512 x 512 pixels and 1 ms an iteration, ns_per_px is 1e-3 /
// 262144 s = 3.8 ns, and with 121 terms ns_per_term is 0.03 ns.
void set_counters(benchmark::State& state, double pixels, double terms_per_pixel) {
  const auto per = benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert;
  state.counters["ns_per_px"] = benchmark::Counter(pixels, per);
  state.counters["ns_per_term"] = benchmark::Counter(pixels * terms_per_pixel, per);
}

// Times the byte slice smoothing on the synthetic image and, on one thread, sets the mean time of
// an iteration against the floor measured in main.
void BM_Slice(benchmark::State& state) {
  const int side = static_cast<int>(state.range(0));
  // Benchmark arguments are integers, so dt travels as ten times its value: 10 is 1.0.
  const float dt = state.range(1) / 10.0f;
  const int threads = static_cast<int>(state.range(2));
  const bool flat = dt <= 0;
  const bench::Bytes image = bench::synthetic_image(side, side, 1, 1);
  bench::Bytes work = image;
  Table table;
  // A clock of its own beside the library's, because x_floor is worked out here from plain
  // seconds. It starts after the image and the table are made, so their cost stays out.
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    // The smoothing writes over its input, so each iteration starts from a fresh copy; otherwise
    // later ones would time an already smoothed image. The copy is part of the measured time.
    std::memcpy(work.data(), image.data(), image.size());
    if (threads == 1) {
      drovel_smoothing(flat, work.data(), dt, dt, side, side, 1, table.lut, 0);
    } else {
      drovel_smoothing2d_threaded(nullptr, nullptr, flat, work.data(), dt, dt, side, side, 1,
                                  table.lut, 0, threads);
    }
    // Keeps the compiler from dropping work whose result is not read.
    benchmark::DoNotOptimize(work.data());
  }
  // The full box, centre included, even where a kernel skips terms, so that ns_per_term compares
  // across kernels.
  const int n = 2 * half_extent(dt) + 1;
  set_counters(state, static_cast<double>(side) * side, static_cast<double>(n) * n);
  if (threads == 1) {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double floor = bench::floor_seconds(g_floor, side, side, flat, dt);
    state.counters["floor_ms"] = floor * 1e3;
    // The clock spans the whole loop, hence the division by the iterations: a mean of 30 ms over a
    // floor of 20 ms shows as 1.5.
    state.counters["x_floor"] = seconds / static_cast<double>(state.iterations()) / floor;
  }
}

// The 16-bit path on the same image widened, so that its time stands
// beside BM_Slice's (at bt 20 the results are the same pixels). A fourth
// argument, the brightness threshold, picks the kernel: up to 59 the byte
// differences, up to 118 the 16-bit ones, above that the plain loop.
void BM_SliceU16(benchmark::State& state) {
  // The arguments in order: side, 10 x dt, threads, brightness threshold, spread.
  const int side = static_cast<int>(state.range(0));
  const float dt = state.range(1) / 10.0f;
  const int threads = static_cast<int>(state.range(2));
  const bench::Bytes image = bench::synthetic_image(side, side, 1, 1);
  // The fifth argument spreads the samples: 257 takes them over the whole
  // 16-bit range, where tables with a threshold on that scale (bt 5140 is
  // 20 on the 8-bit one) reach far past 255.
  const int spread = static_cast<int>(state.range(4));
  // A spread of 257 just fits the type: 255 * 257 = 65535. Thresholds scale with it, 20 * 257 =
  // 5140.
  std::vector<unsigned short> wide(image.size());
  for (size_t i = 0; i < image.size(); ++i)
    wide[i] = static_cast<unsigned short>(image[i] * spread);
  std::vector<unsigned short> work = wide;
  unsigned char* lut = nullptr;
  setup_brightness_lut_u16(&lut, static_cast<int>(state.range(3)), 2);
  for (auto _ : state) {
    std::memcpy(work.data(), wide.data(), wide.size() * sizeof(unsigned short));
    // Takes the threaded entry point for one thread as well, unlike BM_Slice.
    drovel_smoothing2d_threaded_u16(nullptr, nullptr, dt <= 0, work.data(), dt, dt, side, side, 1,
                                    lut, 0, threads);
    benchmark::DoNotOptimize(work.data());
  }
  free_brightness_lut_u16(lut);
  const int n = 2 * half_extent(dt) + 1;
  set_counters(state, static_cast<double>(side) * side, static_cast<double>(n) * n);
}

// A real 16-bit MRI slice (0..1162) tiled to 2048 x 2048, one thread: in its
// own grey levels with bt 91 (BM_EpiSliceU16), and brought to bytes
// (v * 255 / 1162) with the bt of the second argument (BM_EpiSlice): 20 is
// the same share of the range, 91 the same table.
void BM_EpiSliceU16(benchmark::State& state) {
  const float dt = state.range(0) / 10.0f;
  const std::vector<std::uint16_t> image = bench::tiled_epi_slice(2048, 2048);
  // Leaves before the timing loop, so the run is reported as an error and not as a time.
  if (image.empty()) return state.SkipWithError("samples/epi_128x96x24.u16 is missing");
  std::vector<std::uint16_t> work = image;
  unsigned char* lut = nullptr;
  setup_brightness_lut_u16(&lut, 91, 2);
  for (auto _ : state) {
    // Restores the input that the last iteration smoothed in place; the sizes are equal, so the
    // assignment needs no new memory.
    work = image;
    drovel_smoothing_u16(0, reinterpret_cast<unsigned short*>(work.data()), dt, dt, 2048, 2048, lut,
                         0);
    benchmark::DoNotOptimize(work.data());
  }
  free_brightness_lut_u16(lut);
  const int n = 2 * half_extent(dt) + 1;
  set_counters(state, 2048.0 * 2048, static_cast<double>(n) * n);
}

// Shares its slice, size and counters with BM_EpiSliceU16, so the two times can be read side by
// side as the cost of the sample width.
void BM_EpiSlice(benchmark::State& state) {
  const float dt = state.range(0) / 10.0f;
  const std::vector<std::uint16_t> wide = bench::tiled_epi_slice(2048, 2048);
  if (wide.empty()) return state.SkipWithError("samples/epi_128x96x24.u16 is missing");
  // The product is formed in int, since 1162 * 255 = 296310 would not fit 16 bits. The top value
  // 1162 becomes 255 and 600 becomes 131, rounded down; a threshold of 91 scales to 19.97, hence
  // the 20 in the arguments.
  bench::Bytes image(wide.size());
  for (size_t i = 0; i < wide.size(); ++i)
    image[i] = static_cast<std::uint8_t>(wide[i] * 255 / 1162);
  bench::Bytes work = image;
  unsigned char* lut = nullptr;
  setup_brightness_lut(&lut, static_cast<int>(state.range(1)), 2);
  for (auto _ : state) {
    work = image;
    drovel_smoothing(0, work.data(), dt, dt, 2048, 2048, 1, lut, 0);
    benchmark::DoNotOptimize(work.data());
  }
  free_brightness_lut(lut);
  const int n = 2 * half_extent(dt) + 1;
  set_counters(state, 2048.0 * 2048, static_cast<double>(n) * n);
}

// The reference for BM_Slice: the same image, threshold and term count, so the quotient of their
// ns_per_px is the kernel's gain.
void BM_SliceOracle(benchmark::State& state) {
  const int side = static_cast<int>(state.range(0));
  const float dt = state.range(1) / 10.0f;
  const bench::Bytes image = bench::synthetic_image(side, side, 1, 1);
  const auto table = oracle::brightness_table(kBrightness, 2);
  // No copy is restored here: the image is const and the oracle returns its result, which is
  // handed on so that the call is not optimized away.
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        oracle::smooth_slice(image, side, side, dt <= 0, dt, dt, table, false));
  }
  const int n = 2 * half_extent(dt) + 1;
  set_counters(state, static_cast<double>(side) * side, static_cast<double>(n) * n);
}

// The volume counterpart of BM_Slice, without the floor. Work grows with the cube of both side and
// window: dt 2.0 means 11^3 = 1331 terms for each voxel.
void BM_Volume(benchmark::State& state) {
  const int side = static_cast<int>(state.range(0));
  const float dt = state.range(1) / 10.0f;
  const int threads = static_cast<int>(state.range(2));
  const bool flat = dt <= 0;
  // The same seed in the other volume benchmarks, so they all smooth the same voxels.
  const bench::Bytes volume = bench::synthetic_image(side, side, side, 2);
  bench::Bytes work = volume;
  Table table;
  for (auto _ : state) {
    std::memcpy(work.data(), volume.data(), volume.size());
    if (threads == 1) {
      drovel_smoothing3d(nullptr, nullptr, flat, work.data(), dt, dt, dt, side, side, side,
                         table.lut, 0);
    } else {
      drovel_smoothing3d_threaded(nullptr, nullptr, flat, work.data(), dt, dt, dt, side, side, side,
                                  table.lut, 0, threads);
    }
    benchmark::DoNotOptimize(work.data());
  }
  const int n = 2 * half_extent(dt) + 1;
  set_counters(state, static_cast<double>(side) * side * side, static_cast<double>(n) * n * n);
}

// The 16-bit volume path on the same volume widened, beside BM_Volume.
void BM_VolumeU16(benchmark::State& state) {
  const int side = static_cast<int>(state.range(0));
  const float dt = state.range(1) / 10.0f;
  const int threads = static_cast<int>(state.range(2));
  const bench::Bytes volume = bench::synthetic_image(side, side, side, 2);
  // Widened without scaling, so the byte threshold kBrightness keeps its meaning.
  const std::vector<unsigned short> wide(volume.begin(), volume.end());
  std::vector<unsigned short> work = wide;
  unsigned char* lut = nullptr;
  setup_brightness_lut_u16(&lut, kBrightness, 2);
  for (auto _ : state) {
    std::memcpy(work.data(), wide.data(), wide.size() * sizeof(unsigned short));
    drovel_smoothing3d_threaded_u16(nullptr, nullptr, dt <= 0, work.data(), dt, dt, dt, side, side,
                                    side, lut, 0, threads);
    benchmark::DoNotOptimize(work.data());
  }
  free_brightness_lut_u16(lut);
  const int n = 2 * half_extent(dt) + 1;
  set_counters(state, static_cast<double>(side) * side * side, static_cast<double>(n) * n * n);
}

// The reference for BM_Volume, on one volume and one table built ahead of the loop.
void BM_VolumeOracle(benchmark::State& state) {
  const int side = static_cast<int>(state.range(0));
  const float dt = state.range(1) / 10.0f;
  const bench::Bytes volume = bench::synthetic_image(side, side, side, 2);
  const auto table = oracle::brightness_table(kBrightness, 2);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        oracle::smooth_volume(volume, side, side, side, dt <= 0, dt, dt, dt, table, false));
  }
  const int n = 2 * half_extent(dt) + 1;
  set_counters(state, static_cast<double>(side) * side * side, static_cast<double>(n) * n * n);
}

// The classic smoothing (half-extent trunc(1.5 dt) + 1, centre left out).
void BM_Classic(benchmark::State& state) {
  const int side = static_cast<int>(state.range(0));
  const float dt = state.range(1) / 10.0f;
  const bench::Bytes image = bench::synthetic_image(side, side, 1, 1);
  bench::Bytes work = image;
  Table table;
  for (auto _ : state) {
    std::memcpy(work.data(), image.data(), image.size());
    // The six-argument overload, with a single dt and no flat or volume sizes, is the classic
    // smoothing.
    drovel_smoothing(0, work.data(), dt, side, side, table.lut);
    benchmark::DoNotOptimize(work.data());
  }
  // The shorter reach needs its own formula in place of half_extent: dt 4.0 gives 7 and a window
  // of 15 x 15 = 225 terms, the centre counted although it is left out.
  const int n = 2 * (static_cast<int>(1.5f * dt) + 1) + 1;
  set_counters(state, static_cast<double>(side) * side, static_cast<double>(n) * n);
}

// Must keep the image, table and window formula of BM_Classic, or the two stop being comparable.
void BM_ClassicOracle(benchmark::State& state) {
  const int side = static_cast<int>(state.range(0));
  const float dt = state.range(1) / 10.0f;
  const bench::Bytes image = bench::synthetic_image(side, side, 1, 1);
  const auto table = oracle::brightness_table(kBrightness, 2);
  for (auto _ : state) {
    benchmark::DoNotOptimize(oracle::classic_smooth(image, side, side, false, dt, table));
  }
  const int n = 2 * (static_cast<int>(1.5f * dt) + 1) + 1;
  set_counters(state, static_cast<double>(side) * side, static_cast<double>(n) * n);
}

// The 37-pixel response (and the oracle's), and the whole edge operation
// with thinning and drawing, on the camera sample tiled to the side.
bench::Bytes tiled_camera(int side) {
  int x = 0, y = 0;
  const bench::Bytes camera = bench::read_sample_pgm("camera_512x512.pgm", &x, &y);
  bench::Bytes image(static_cast<size_t>(side) * side);
  // Wraps both coordinates, so side 2048 holds 4 x 4 copies of a 512 x 512 sample. If the sample
  // is missing, y and x are still 0; the empty test comes first and avoids the remainder by zero,
  // leaving a black image.
  for (int r = 0; r < side; ++r)
    for (int c = 0; c < side; ++c)
      image[static_cast<size_t>(r) * side + c] = camera.empty() ? 0 : camera[(r % y) * x + c % x];
  return image;
}

// Times the response alone, without thinning or drawing, into a separate int buffer, so the image
// needs no restoring.
void BM_EdgeResponse(benchmark::State& state) {
  const int side = static_cast<int>(state.range(0));
  const bench::Bytes image = tiled_camera(side);
  std::vector<int> response(image.size());
  unsigned char* lut = nullptr;
  // Form 6 here, where the smoothing tables use 2; BM_EdgeResponseOracle builds its table with the
  // same pair.
  setup_brightness_lut(&lut, kBrightness, 6);
  for (auto _ : state) {
    drovel_principle(image.data(), response.data(), lut, 2775, side, side);
    benchmark::DoNotOptimize(response.data());
  }
  free_brightness_lut(lut);
  // The mask's 37 pixels less the centre.
  set_counters(state, static_cast<double>(side) * side, 36);
}

// The 16-bit edge strength (response and rescaling) on the camera tiled and
// widened, with the brightness threshold of the second argument.
void BM_EdgeStrengthU16(benchmark::State& state) {
  const int side = static_cast<int>(state.range(0));
  const bench::Bytes image = tiled_camera(side);
  const std::vector<unsigned short> wide(image.begin(), image.end());
  std::vector<unsigned short> work = wide;
  for (auto _ : state) {
    work = wide;
    // The 1 after the data asks for the strength, where BM_EdgeDetection passes 0; the last 1 is
    // the thread count.
    drovel_edges_threaded_u16(0, work.data(), 1, 0, 2775, static_cast<int>(state.range(1)), side,
                              side, 0, 1);
    benchmark::DoNotOptimize(work.data());
  }
  set_counters(state, static_cast<double>(side) * side, 36);
}

// The reference for BM_EdgeResponse, with the same threshold, table form and 2775 limit.
void BM_EdgeResponseOracle(benchmark::State& state) {
  const int side = static_cast<int>(state.range(0));
  const bench::Bytes image = tiled_camera(side);
  const auto table = oracle::brightness_table(kBrightness, 6);
  for (auto _ : state) {
    benchmark::DoNotOptimize(oracle::edge_response(image, side, side, table, 2775, false));
  }
  set_counters(state, static_cast<double>(side) * side, 36);
}

void BM_EdgeDetection(benchmark::State& state) {
  const int side = static_cast<int>(state.range(0));
  const int threads = static_cast<int>(state.range(1));
  const bench::Bytes image = tiled_camera(side);
  bench::Bytes work = image;
  for (auto _ : state) {
    // The edges are drawn into the buffer itself, so without this copy the next iteration would
    // look for edges in a drawing.
    std::memcpy(work.data(), image.data(), image.size());
    drovel_edges_threaded(0, work.data(), 0, 1, 2775, kBrightness, side, side, 0, threads);
    benchmark::DoNotOptimize(work.data());
  }
  // The time covers thinning and drawing too, so ns_per_term lies above that of the bare response
  // even though the count is the same 36.
  set_counters(state, static_cast<double>(side) * side, 36);
}

// Registers 2 x 4 x 2 = 16 runs. The order of the values must match the state.range indices that
// BM_Slice reads.
void slice_args(benchmark::internal::Benchmark* b) {
  for (int side : {512, 2048})
    for (int dt10 : {0, 10, 20, 40})
      for (int threads : {1, 0}) b->Args({side, dt10, threads});
}

// One of the 16 combinations is left out, which makes 15; the largest volume at dt 4.0 still runs
// on all cores.
void volume_args(benchmark::internal::Benchmark* b) {
  for (int side : {128, 256})
    for (int dt10 : {0, 10, 20, 40})
      for (int threads : {1, 0}) {
        if (side == 256 && dt10 == 40 && threads == 1) continue;  // minutes per run
        b->Args({side, dt10, threads});
      }
}

// Wall time, since the library's default is the CPU time of the calling thread, which misses the
// work done by other threads.
BENCHMARK(BM_Slice)->Apply(slice_args)->Unit(benchmark::kMillisecond)->UseRealTime();
// The products add up to 3 + 4 + 2 = 9 runs. Thresholds 20, 100 and 300 reach the three kernels in
// turn, and 5140 goes with the spread of 257 that it is scaled to.
BENCHMARK(BM_SliceU16)
    ->ArgsProduct({{2048}, {10, 20, 40}, {1}, {20}, {1}})
    ->ArgsProduct({{2048}, {20, 40}, {1}, {100, 300}, {1}})
    ->ArgsProduct({{2048}, {10, 20}, {1}, {5140}, {257}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_EpiSlice)
    ->ArgsProduct({{20, 40}, {20, 91}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_EpiSliceU16)->Arg(20)->Arg(40)->Unit(benchmark::kMillisecond)->UseRealTime();
// A fixed single iteration stops the library from repeating the slow oracle until its minimum time
// is reached, so the figure is one sample and not a mean.
BENCHMARK(BM_SliceOracle)
    ->ArgsProduct({{512, 2048}, {0, 10, 20, 40}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_Classic)->ArgsProduct({{512, 2048}, {10, 40}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClassicOracle)
    ->ArgsProduct({{512, 2048}, {10, 40}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_EdgeResponse)->Arg(512)->Arg(2048)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EdgeStrengthU16)
    ->ArgsProduct({{2048}, {20, 91}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_EdgeResponseOracle)->Arg(512)->Arg(2048)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EdgeDetection)
    ->ArgsProduct({{512, 2048}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Volume)->Apply(volume_args)->Unit(benchmark::kMillisecond)->UseRealTime();
// Side 256 at dt 2.0 is also among volume_args, so each run has a byte partner in BM_Volume.
BENCHMARK(BM_VolumeU16)
    ->ArgsProduct({{256}, {20}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// Kept to the smaller side, and without dt 4.0, because the oracle's cost also grows with the cube
// of the window.
BENCHMARK(BM_VolumeOracle)
    ->ArgsProduct({{128}, {0, 10, 20}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

// The order matters: the library takes its own flags first, then the instruction set is chosen,
// then the floor is measured on that choice, and only then do the benchmarks read g_floor.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // DROVEL_BENCH_TARGET=SSE4 (or AVX2, SSSE3, SCALAR) restricts the kernel
  // to one instruction set, to compare them.
  if (const char* name = std::getenv("DROVEL_BENCH_TARGET")) {
    // The name must match exactly, case included; one that matches nothing leaves the usual choice
    // of target in place.
    for (std::int64_t t : hwy::SupportedAndGeneratedTargets()) {
      if (std::strcmp(hwy::TargetName(t), name) == 0) hwy::SetSupportedTargetsForTest(t);
    }
  }
  // Initialize has removed the flags it knows, so whatever is left is a mistyped one and ends the
  // program.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::AddCustomContext("cores", std::to_string(std::thread::hardware_concurrency()));
  {
    // The inner block frees this table before the benchmarks start.
    Table table;
    g_floor = bench::measure_smoothing_floor(table.lut);
  }
  // Cycles are seconds times GHz times 1e9: 0.1 ns at 3 GHz is 0.3 cycles.
  char floor_text[160];
  std::snprintf(floor_text, sizeof floor_text, "%.4f ns a window term (%.3f cycles at %.2f GHz)",
                g_floor.seconds_per_term * 1e9, g_floor.seconds_per_term * g_floor.ghz * 1e9,
                g_floor.ghz);
  // Context is printed ahead of the results, so it has to be added before the run.
  benchmark::AddCustomContext("smoothing floor", floor_text);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The peak belongs to the whole process, so it reflects the hungriest benchmark that ran; filter
  // to a single one to see its own.
  std::printf("peak memory: %.1f MiB\n", bench::peak_memory_mib());
  return 0;
}
