// Two builds of the shared library in one process, their edge operations
// called in turn, for changes smaller than the host's noise: runs of two
// programs one after the other catch different moments of a busy host, and
// their ratios moved by 10 to 20 % between identical builds, while calls
// alternating within a process see the same moments.
//
//   edges_ab OLD.so NEW.so IMAGE.pgm [calls 50] [threads 1] [rounds 20] [callback 0]
//
// With callback 1 each build runs drovel_edges_u8 of the C interface with a
// progress callback that never stops (it hears the report and the polls)
// instead of drovel_edges_threaded.
//
// Each round times `calls` calls of each build (alternating, the first in
// turn) and keeps each build's best; printed are the median and quartiles
// over the rounds of old best / new best (above 1: the new build is faster)
// and the best of all rounds. The outputs of the two must be equal.
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench_support.h"

namespace {

using EdgesThreaded = void (*)(int, unsigned char*, int, int, int, int, int, int, int, int);

// drovel_edges_threaded(int, unsigned char*, int, int, int, int, int, int, int, int)
constexpr char kSymbol[] = "_Z21drovel_edges_threadediPhiiiiiiii";

using EdgesWithProgress = int (*)(unsigned char*, int, int, int, int, int, int, int, int,
                                  int (*)(void*, int, int), void*);

void* load(const char* path, const char* symbol) {
  // RTLD_LOCAL, so that each build keeps its own symbols.
  void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "%s\n", dlerror());
    return nullptr;
  }
  void* f = dlsym(library, symbol);
  if (f == nullptr) std::fprintf(stderr, "%s: no %s\n", path, symbol);
  return f;
}

int go_on(void* calls, int, int) {
  ++*static_cast<long*>(calls);
  return 0;
}

double quantile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5)];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: edges_ab OLD.so NEW.so IMAGE.pgm [calls] [threads] [rounds] [callback]\n");
    return 2;
  }
  const bool callback = argc > 7 && std::atoi(argv[7]) != 0;
  const char* symbol = callback ? "drovel_edges_u8" : kSymbol;
  void* const builds[2] = {load(argv[1], symbol), load(argv[2], symbol)};
  if (builds[0] == nullptr || builds[1] == nullptr) return 1;
  long heard[2] = {0, 0};
  int x = 0, y = 0;
  const bench::Bytes image = bench::read_pgm(argv[3], &x, &y);
  if (image.empty()) {
    std::fprintf(stderr, "cannot read %s\n", argv[3]);
    return 1;
  }
  const int calls = argc > 4 ? std::atoi(argv[4]) : 50;
  const int threads = argc > 5 ? std::atoi(argv[5]) : 1;
  const int rounds = argc > 6 ? std::atoi(argv[6]) : 20;
  // The operation of the figures: 37-pixel mask, thinning, max_no 2775,
  // bt 20, drawing mode 0.
  bench::Bytes out[2];
  std::vector<double> ratios;
  double best[2] = {1e30, 1e30};
  for (int round = 0; round < rounds; ++round) {
    double round_best[2] = {1e30, 1e30};
    for (int call = 0; call < calls; ++call)
      for (int turn = 0; turn < 2; ++turn) {
        const int b = (turn + call + round) % 2;
        out[b] = image;
        const auto start = std::chrono::steady_clock::now();
        if (callback)
          reinterpret_cast<EdgesWithProgress>(builds[b])(out[b].data(), x, y, 0, 20, 2775, 1, 0,
                                                         threads, go_on, &heard[b]);
        else
          reinterpret_cast<EdgesThreaded>(builds[b])(0, out[b].data(), 0, 1, 2775, 20, x, y, 0,
                                                     threads);
        const std::chrono::duration<double, std::milli> took =
            std::chrono::steady_clock::now() - start;
        round_best[b] = std::min(round_best[b], took.count());
      }
    if (out[0] != out[1]) {
      std::fprintf(stderr, "the two builds' outputs differ\n");
      return 1;
    }
    ratios.push_back(round_best[0] / round_best[1]);
    for (int b = 0; b < 2; ++b) best[b] = std::min(best[b], round_best[b]);
  }
  std::printf(
      "%dx%d, %d threads: old/new %.3f (quartiles %.3f %.3f) over %d rounds; best %.3f / %.3f ms\n",
      x, y, threads, quantile(ratios, 0.5), quantile(ratios, 0.25), quantile(ratios, 0.75), rounds,
      best[0], best[1]);
  if (callback) std::printf("callback calls: old %ld, new %ld\n", heard[0], heard[1]);
  return 0;
}
