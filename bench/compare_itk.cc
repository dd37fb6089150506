// Side-by-side timing, in one process and interleaved (ours, ITK's, ours,
// ...), of the 16-bit slice smoothing against ITK's BilateralImageFilter on
// a real 16-bit MRI slice tiled to 2048 x 2016, with the same window reach
// (ITK's radius ceil(DomainMu sigma) set to trunc(2 dt) + 1), sigma = dt and
// a range sigma of bt / sqrt 2 (the same Gaussian of the brightness
// difference as the square-form table), both on one thread. Prints medians
// and the ratio ITK / ours (above 1: we are faster).
//
//   compare_itk [repetitions]
#include <itkBilateralImageFilter.h>
#include <itkImage.h>
#include <itkImportImageFilter.h>
#include <itkMultiThreaderBase.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "bench_support.h"
#include "drovel.h"

namespace {

using Image = itk::Image<unsigned short, 2>;

double seconds_of(const std::function<void()>& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const int x_size = 2048, y_size = 2016;
  const std::vector<unsigned short> image = bench::tiled_epi_slice(x_size, y_size);
  if (image.empty()) {
    std::fprintf(stderr, "samples/epi_128x96x24.u16 is missing\n");
    return 1;
  }
  itk::MultiThreaderBase::SetGlobalDefaultNumberOfThreads(1);
  const int bt = 91;  // the plugin's default for this slice's range
  std::printf(
      "16-bit slice smoothing, %d x %d (a real MRI slice tiled), bt %d, one thread, "
      "medians of %d\n",
      x_size, y_size, bt, repetitions);
  std::printf("%6s %12s %12s %8s\n", "dt", "drovel ms", "ITK ms", "ratio");
  unsigned char* lut = nullptr;
  setup_brightness_lut_u16(&lut, bt, 2);
  for (float dt : {1.0f, 2.0f, 4.0f}) {
    const int r = static_cast<int>(2 * dt) + 1;
    std::vector<double> ours, theirs;
    std::vector<unsigned short> work;
    for (int k = 0; k < repetitions; ++k) {
      work = image;
      ours.push_back(seconds_of([&] {
        drovel_smoothing2d_threaded_u16(nullptr, nullptr, 0, work.data(), dt, dt, x_size, y_size, 1,
                                        lut, 0, 1);
      }));
      auto import = itk::ImportImageFilter<unsigned short, 2>::New();
      Image::SizeType size;
      size[0] = x_size;
      size[1] = y_size;
      Image::IndexType start;
      start.Fill(0);
      import->SetRegion(Image::RegionType(start, size));
      import->SetImportPointer(const_cast<unsigned short*>(image.data()), image.size(), false);
      auto filter = itk::BilateralImageFilter<Image, Image>::New();
      filter->SetInput(import->GetOutput());
      filter->SetDomainSigma(dt);
      filter->SetDomainMu(r / dt);  // radius ceil(mu sigma) = r
      filter->SetRangeSigma(bt / std::sqrt(2.0));
      filter->SetNumberOfWorkUnits(1);
      import->Update();
      theirs.push_back(seconds_of([&] { filter->Update(); }));
    }
    const double a = bench::median(ours), b = bench::median(theirs);
    std::printf("%6.1f %12.1f %12.1f %8.2f\n", static_cast<double>(dt), 1e3 * a, 1e3 * b, b / a);
  }
  free_brightness_lut_u16(lut);
  return 0;
}
