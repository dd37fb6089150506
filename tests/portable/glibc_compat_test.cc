// The glibc shims of the jar's library (cmake/portable/glibc_compat.cc), in
// a test linked as that library is: with --wrap, a call to exp() or
// _dl_find_object() lands on the shim and __real_NAME reaches glibc's own.
#include <dlfcn.h>
#include <errno.h>
#include <math.h>
#include <stdint.h>
#include <string.h>

#include <limits>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

extern "C" double __real_exp(double x);
extern "C" int __real__dl_find_object(void* pc, struct dl_find_object* result);

namespace {

uint64_t bits(double d) {
  uint64_t b;
  memcpy(&b, &d, sizeof b);
  return b;
}

// The pinned exp is glibc's exp: the same bits and the same errno, at the
// edges (overflow, underflow, subnormal results) and across the range the
// library's tables use.
TEST(GlibcCompat, ExpIsGlibcsExpBitForBit) {
  const double inf = std::numeric_limits<double>::infinity();
  volatile double edges[] = {0.0,    -0.0,   1.0,   -1.0,   0.5,    1e-300, -1e-300,
                             709.78, 709.79, 710.0, -708.4, -744.0, -745.2, -746.0,
                             inf,    -inf,   NAN,   1e308,  -1e308, 88.7,   -103.9};
  for (double x : edges) {
    errno = 0;
    const double want = __real_exp(x);
    const int want_errno = errno;
    errno = 0;
    const double got = exp(x);
    EXPECT_EQ(bits(got), bits(want)) << "exp(" << x << ")";
    EXPECT_EQ(errno, want_errno) << "errno of exp(" << x << ")";
  }
  for (int i = -200000; i <= 200000; ++i) {
    const volatile double x = i * 1e-4;
    ASSERT_EQ(bits(exp(x)), bits(__real_exp(x))) << "exp(" << x << ")";
  }
}

int a_global;

// The unwinder finds its tables through the shim: it must name the same
// unwind tables as glibc's _dl_find_object, and nothing where glibc finds
// no object.
TEST(GlibcCompat, FindObjectAgreesWithGlibc) {
  int local = 0;
  struct Case {
    const char* what;
    void* pc;
  };
  const Case cases[] = {
      {"this test", reinterpret_cast<void*>(&bits)},
      {"libm", dlsym(RTLD_DEFAULT, "cos")},
      {"libc", dlsym(RTLD_DEFAULT, "printf")},
      {"a global", &a_global},
      {"the stack", &local},
      {"null", nullptr},
  };
  for (const Case& c : cases) {
    struct dl_find_object want, got;
    const int want_result = __real__dl_find_object(c.pc, &want);
    const int got_result = _dl_find_object(c.pc, &got);
    ASSERT_EQ(got_result, want_result) << c.what;
    if (want_result != 0) continue;
    EXPECT_EQ(got.dlfo_eh_frame, want.dlfo_eh_frame) << c.what;
    EXPECT_LE(got.dlfo_map_start, c.pc) << c.what;
    EXPECT_GT(got.dlfo_map_end, c.pc) << c.what;
  }
}

// What the library does when a thread cannot start: the static libstdc++
// starts and joins a thread through the pinned pthread functions, and an
// exception thrown there is caught, through the static unwinder.
TEST(GlibcCompat, ThreadsStartAndExceptionsAreCaught) {
  std::string caught;
  std::thread t([&caught] {
    try {
      throw std::runtime_error("from a thread");
    } catch (const std::exception& e) {
      caught = e.what();
    }
  });
  t.join();
  EXPECT_EQ(caught, "from a thread");
}

}  // namespace
