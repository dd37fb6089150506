// A program that uses an installed drovel the way a client would: a table,
// a smoothed image, a smoothed volume with progress reports, the version.
// It exits non-zero when any result is not what the header says.
//
// DROVEL_CONSUMER_JDK: 1 when the JDK's include directories are on the
// path, 0 when they must not be (drovel.h then has to stand without jni.h).
// DROVEL_CONSUMER_JNI_HEADER: the installed drovel_jni.h is used as well.
// DROVEL_CONSUMER_EXPECTED_VERSION: the version the package claims.
#include <drovel.h>

#if DROVEL_CONSUMER_JDK
#if !__has_include(<jni.h>)
#error "the JDK include directories were not passed"
#endif
#elif __has_include(<jni.h>)
#error \
    "jni.h is reachable without a JDK include path: this build cannot show that drovel.h needs none"
#endif
#if DROVEL_CONSUMER_JNI_HEADER
#include <drovel_jni.h>
#endif

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

int failures = 0;

void expect(bool ok, const char* what) {
  if (!ok) {
    std::printf("FAIL: %s\n", what);
    ++failures;
  }
}

struct Reports {
  int count = 0;
  int next = 0;  // the current value the next report should carry
  int maximum = -1;
  bool in_order = true;
};

int count_report(void* context, int current, int maximum) {
  Reports* r = static_cast<Reports*>(context);
  if (current != r->next || (r->count > 0 && maximum != r->maximum)) r->in_order = false;
  r->maximum = maximum;
  r->next = current + 1;
  ++r->count;
  return 0;  // go on
}

// A step from 50 to 200 with a little deterministic noise: smoothing with
// bt 20 must flatten the noise and keep the step (150 levels weigh 0).
unsigned char step_pixel(int x, int y, int z, int width) {
  int level = x < width / 2 ? 50 : 200;
  return static_cast<unsigned char>(level + (x * 7 + y * 13 + z * 5) % 5 - 2);
}

// Sum of distances from the noise-free levels; -1 when a pixel crossed the step.
long noise(const std::vector<unsigned char>& v, int width) {
  long sum = 0;
  for (size_t i = 0; i < v.size(); ++i) {
    bool left = static_cast<int>(i % width) < width / 2;
    int d = v[i] - (left ? 50 : 200);
    if (d < -10 || d > 10) return -1;
    sum += d < 0 ? -d : d;
  }
  return sum;
}

}  // namespace

int main() {
  std::printf("drovel %s\n", DROVEL_VERSION_STRING);
  expect(std::strcmp(DROVEL_VERSION_STRING, DROVEL_CONSUMER_EXPECTED_VERSION) == 0,
         "DROVEL_VERSION_STRING differs from the installed package's version");
  char parts[32];
  std::snprintf(parts, sizeof parts, "%d.%d.%d", DROVEL_VERSION_MAJOR, DROVEL_VERSION_MINOR,
                DROVEL_VERSION_PATCH);
  expect(std::strcmp(parts, DROVEL_VERSION_STRING) == 0,
         "DROVEL_VERSION_STRING differs from its MAJOR.MINOR.PATCH");

  unsigned char* lut = nullptr;
  setup_brightness_lut(&lut, 20, 2);
  expect(lut != nullptr, "setup_brightness_lut gave no table");
  if (!lut) return 1;
  // trunc(100 exp(-(d/20)^2)): 100 at 0, 36 at +-20, 0 far away.
  expect(lut[0] == 100 && lut[20] == 36 && lut[-20] == 36 && lut[150] == 0 && lut[-256] == 0,
         "square-form table entries");

  const int w = 16, h = 12, d = 6;
  std::vector<unsigned char> image(w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) image[y * w + x] = step_pixel(x, y, 0, w);
  long before = noise(image, w);
  drovel_smoothing(0, image.data(), 1.0f, 1.0f, w, h, 1, lut, 0);
  long after = noise(image, w);
  std::printf("image noise %ld -> %ld\n", before, after);
  expect(after >= 0, "image smoothing blurred the step");
  expect(after < before / 2, "image smoothing did not reduce the noise");

  std::vector<unsigned char> volume(w * h * d);
  for (int z = 0; z < d; ++z)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) volume[(z * h + y) * w + x] = step_pixel(x, y, z, w);
  before = noise(volume, w);
  Reports reports;
  drovel_smoothing3d(count_report, &reports, 0, volume.data(), 1.0f, 1.0f, 1.0f, w, h, d, lut, 0);
  after = noise(volume, w);
  std::printf("volume noise %ld -> %ld, %d progress reports, maximum %d\n", before, after,
              reports.count, reports.maximum);
  expect(after >= 0, "volume smoothing blurred the step");
  expect(after < before / 2, "volume smoothing did not reduce the noise");
  // One report before each slice, (z, d + 2r) with r = trunc(2 dt) + 1 = 3.
  expect(reports.count == d && reports.in_order && reports.maximum == d + 6,
         "volume progress reports");

#if DROVEL_CONSUMER_JNI_HEADER
  setProgress(nullptr, nullptr, 1, 2);  // a null environment does nothing
#endif

  free_brightness_lut(lut);
  free_brightness_lut(nullptr);
  if (failures) return 1;
  std::printf("consumer OK\n");
  return 0;
}
