#include "jvm_runner.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

#include <gtest/gtest.h>

namespace jvm {
namespace {

std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Prefix of the files AddressSanitizer writes its reports to, one per
// process, in the run's own directory.
constexpr char kSanitizerLog[] = "sanitizer";

std::string make_temp_dir() {
  char templ[] = "/tmp/drovel_jvm_XXXXXX";
  const char* dir = mkdtemp(templ);
  return dir ? dir : "/tmp";
}

}  // namespace

int count(const std::string& haystack, const std::string& needle) {
  int n = 0;
  for (size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + 1))
    ++n;
  return n;
}

Run run_harness(const std::vector<std::string>& args, const test::Bytes& image, Host host,
                const std::vector<std::string>& jvm_options, const std::string& environment) {
  const std::string dir = make_temp_dir();
  const std::string in = dir + "/in.raw", out = dir + "/out.raw";
  std::ofstream(in, std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()),
             static_cast<std::streamsize>(image.size()));
  const std::string host_classes = host == Host::kWithProgress ? DROVEL_HOST_CLASSES
                                   : host == Host::kFromJar    ? DROVEL_PLUGIN_JAR
                                                               : DROVEL_NO_PROGRESS_CLASSES;
  std::string command = environment;
#ifdef DROVEL_JVM_PRELOAD
  // A sanitizer build's libdrovel.so: its runtimes go first, as the launcher
  // links none. The JVM takes SIGSEGV for its own uses and never frees some
  // of its memory; the natives' refusals of huge sizes need null from the
  // allocator. AddressSanitizer writes to files of its own, so that its
  // notes (a refused allocation warns) are not taken for the JVM's.
  const std::string log = quote(dir + "/" + kSanitizerLog);
  command += "LD_PRELOAD=" + quote(DROVEL_JVM_PRELOAD) +
             " ASAN_OPTIONS=detect_leaks=0:handle_segv=0:allow_user_segv_handler=1:"
             "allocator_may_return_null=1:log_path=" +
             log + " UBSAN_OPTIONS=print_stacktrace=1 ";
#endif
  command += quote(DROVEL_JAVA) + " -Xcheck:jni -Djava.awt.headless=true";
  command += " -Djava.library.path=" + quote(DROVEL_LIBRARY_DIR);
  // The host class is an ImageJ plugin: it needs ij.jar to load.
  command += " -cp " + quote(host_classes + ":" + DROVEL_HARNESS_CLASSES + ":" + DROVEL_IJ_JAR);
  for (const auto& o : jvm_options) command += " " + quote(o);
  command += " HostHarness";
  for (const auto& a : args) command += " " + quote(a);
  command += " " + quote(in) + " " + quote(out) + " 2>&1";

  Run run;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
  const int status = pclose(pipe);
  run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.image = test::read_file(out);

  // A sanitizer report fails the test whatever the caller checks: a run it
  // cut short, with no array written back, can pass a check that the array
  // changed.
  std::string sanitizer_log;
  std::error_code ignored;
  // Not in the shared /tmp that a failed mkdtemp leaves.
  const auto entries = dir == "/tmp" ? std::filesystem::directory_iterator()
                                     : std::filesystem::directory_iterator(dir, ignored);
  for (const auto& entry : entries) {
    if (entry.path().filename().string().rfind(kSanitizerLog, 0) != 0) continue;
    const test::Bytes text = test::read_file(entry.path().string());
    sanitizer_log.append(text.begin(), text.end());
    std::filesystem::remove(entry.path(), ignored);
  }
  // UndefinedBehaviorSanitizer reports to standard error all the same.
  for (const char* report : {"ERROR: AddressSanitizer", ": runtime error: "}) {
    if (sanitizer_log.find(report) != std::string::npos ||
        run.output.find(report) != std::string::npos) {
      ADD_FAILURE() << sanitizer_log << "\n--- JVM output ---\n" << run.output;
      break;
    }
  }

  std::istringstream lines(run.output);
  for (std::string line; std::getline(lines, line);) {
    int current, maximum;
    if (std::sscanf(line.c_str(), "progress %d %d", &current, &maximum) == 2) {
      run.progress.emplace_back(current, maximum);
    } else if (line.rfind("exception ", 0) == 0) {
      run.exception = line.substr(10);
    } else if (line.find("WARNING") != std::string::npos ||
               line.find("FATAL") != std::string::npos) {
      run.jni_warnings.push_back(line);
    }
  }
  std::remove(in.c_str());
  std::remove(out.c_str());
  rmdir(dir.c_str());
  return run;
}

Run run_harness_failing_alloc(const std::vector<std::string>& args, const test::Bytes& image,
                              std::size_t bytes) {
  return run_harness(args, image, Host::kWithProgress, {"-Dharness.armAllocationFailure=true"},
                     "LD_PRELOAD=" + quote(DROVEL_FAILING_ALLOC) +
                         " DROVEL_FAIL_ALLOC_SIZE=" + std::to_string(bytes) + " ");
}

}  // namespace jvm
