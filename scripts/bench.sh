#!/bin/sh
# Builds the benchmarks and runs them: the kernels against the literal
# oracle (Google Benchmark), then the side-by-side comparisons with OpenCV
# and, for 16-bit data, with ITK.
# Extra arguments go to the Google Benchmark program, e.g.
#   scripts/bench.sh --benchmark_filter='BM_Slice/2048'
# Other work on the machine skews absolute times; the ratios are measured
# side by side and use medians over repetitions.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
missing=""
for p in libbenchmark-dev libopencv-dev libinsighttoolkit5-dev; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends $missing
fi
jobs=$(nproc)
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DDROVEL_BENCHMARKS=ON -DDROVEL_TESTS=OFF >/dev/null
cmake --build build-bench -j "$jobs" --target smoothing_bench compare_opencv compare_itk
echo "== load: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"
build-bench/bench/smoothing_bench --benchmark_repetitions=3 --benchmark_report_aggregates_only=true "$@"
build-bench/bench/compare_opencv 7
build-bench/bench/compare_itk 7
