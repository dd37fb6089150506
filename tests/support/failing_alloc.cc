// Preloaded into a test's JVM to make one allocation of the natives fail.
//
// DROVEL_FAIL_ALLOC_SIZE=n: once a thread has asked malloc for exactly
// kArmingSize bytes (the harness does so through a direct byte buffer just
// before the native call), that thread's next malloc of exactly n bytes
// (or calloc of n bytes in all) returns null. Other threads, and the JVM's
// start, are left alone.
#include <errno.h>
#include <stddef.h>
#include <stdlib.h>

extern "C" void* __libc_malloc(size_t size);
extern "C" void* __libc_calloc(size_t count, size_t size);

namespace {

// 7 MiB + 8: a size nothing else asks for, and a whole number of heap words,
// as Java rounds a direct buffer's size up to one.
constexpr size_t kArmingSize = 7340040;

__attribute__((tls_model("initial-exec"))) thread_local bool armed = false;

size_t failing_size() {
  static const size_t size = [] {
    const char* text = getenv("DROVEL_FAIL_ALLOC_SIZE");
    return text != nullptr ? static_cast<size_t>(strtoull(text, nullptr, 10)) : size_t{0};
  }();
  return size;
}

}  // namespace

extern "C" void* malloc(size_t size) {
  if (size == kArmingSize) {
    armed = true;
  } else if (armed && size == failing_size()) {
    armed = false;
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_malloc(size);
}

extern "C" void* calloc(size_t count, size_t size) {
  if (armed && count * size == failing_size()) {
    armed = false;
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_calloc(count, size);
}
