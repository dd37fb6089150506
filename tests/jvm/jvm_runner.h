// Runs the JVM test harness in a child JVM with -Xcheck:jni.
#ifndef DROVEL_TESTS_JVM_RUNNER_H
#define DROVEL_TESTS_JVM_RUNNER_H

#include <cstddef>
#include <string>
#include <vector>

#include "test_support.h"

namespace jvm {

// The host class: built, or from the plugin's jar (with its manifest), or
// one without setProgress.
enum class Host { kWithProgress, kFromJar, kWithoutProgress };

struct Run {
  int exit_status = -1;
  std::string output;  // standard output and standard error together
  test::Bytes image;   // the array after the call
  std::vector<std::pair<int, int>> progress;
  std::string exception;  // "class: message", empty when none
  // Lines in which the JVM's JNI checks complain.
  std::vector<std::string> jni_warnings;
};

// Writes `image` to a file, runs `HostHarness <args...> in out` and reads the
// result back. `jvm_options` go before the class name; `environment`
// ("NAME=value ... ") before the command.
Run run_harness(const std::vector<std::string>& args, const test::Bytes& image,
                Host host = Host::kWithProgress, const std::vector<std::string>& jvm_options = {},
                const std::string& environment = "");

// run_harness with the native call's one allocation of exactly `bytes` made
// to fail (tests/support/failing_alloc.cc).
Run run_harness_failing_alloc(const std::vector<std::string>& args, const test::Bytes& image,
                              std::size_t bytes);

// The allocation shim replaces malloc, which a sanitizer's runtime owns.
#ifdef DROVEL_JVM_PRELOAD
constexpr bool kCanFailAllocations = false;
#else
constexpr bool kCanFailAllocations = true;
#endif

// Occurrences of `needle` in `haystack`.
int count(const std::string& haystack, const std::string& needle);

}  // namespace jvm

#endif
