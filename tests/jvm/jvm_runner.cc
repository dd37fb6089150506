#include "jvm_runner.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace jvm {
namespace {

std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string make_temp_dir() {
  char templ[] = "/tmp/drovel_jvm_XXXXXX";
  const char* dir = mkdtemp(templ);
  return dir ? dir : "/tmp";
}

}  // namespace

int count(const std::string& haystack, const std::string& needle) {
  int n = 0;
  for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
  return n;
}

Run run_harness(const std::vector<std::string>& args, const test::Bytes& image, Host host,
                const std::vector<std::string>& jvm_options) {
  const std::string dir = make_temp_dir();
  const std::string in = dir + "/in.raw", out = dir + "/out.raw";
  std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(image.data()),
                                            static_cast<std::streamsize>(image.size()));
  const std::string host_classes =
      host == Host::kWithProgress ? DROVEL_HOST_CLASSES : DROVEL_NO_PROGRESS_CLASSES;
  std::string command = quote(DROVEL_JAVA) + " -Xcheck:jni -Djava.awt.headless=true";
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

  std::istringstream lines(run.output);
  for (std::string line; std::getline(lines, line);) {
    int current, maximum;
    if (std::sscanf(line.c_str(), "progress %d %d", &current, &maximum) == 2) {
      run.progress.emplace_back(current, maximum);
    } else if (line.rfind("exception ", 0) == 0) {
      run.exception = line.substr(10);
    } else if (line.find("WARNING") != std::string::npos || line.find("FATAL") != std::string::npos) {
      run.jni_warnings.push_back(line);
    }
  }
  std::remove(in.c_str());
  std::remove(out.c_str());
  rmdir(dir.c_str());
  return run;
}

}  // namespace jvm
