// Running code that ends the process, or another program, in a child
// process, with its exit status and both output streams captured apart.
#ifndef DROVEL_TESTS_CHILD_PROCESS_H
#define DROVEL_TESTS_CHILD_PROCESS_H

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <vector>

namespace test {

// Exit status of a child whose body returned instead of ending the process.
constexpr int kReturnedNormally = 86;

struct ChildResult {
  bool exited = false;  // ended by exit, not by a signal
  int status = -1;      // its exit status
  int signal = 0;
  std::string out, err;
};

inline std::ostream& operator<<(std::ostream& os, const ChildResult& r) {
  if (r.exited) {
    os << "exit status " << r.status;
  } else {
    os << "signal " << r.signal;
  }
  return os << "\n--- stdout ---\n" << r.out << "\n--- stderr ---\n" << r.err;
}

inline std::string read_stream(std::FILE* f) {
  std::string s;
  std::rewind(f);
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  std::fclose(f);
  return s;
}

template <class Body>
ChildResult run_in_child(Body&& body) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  ChildResult r;
  if (out == nullptr || err == nullptr) return r;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fileno(out), STDOUT_FILENO);
    dup2(fileno(err), STDERR_FILENO);
    body();
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(kReturnedNormally);
  }
  int wstatus = 0;
  if (pid > 0 && waitpid(pid, &wstatus, 0) == pid) {
    r.exited = WIFEXITED(wstatus);
    if (r.exited) r.status = WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus)) r.signal = WTERMSIG(wstatus);
  }
  r.out = read_stream(out);
  r.err = read_stream(err);
  return r;
}

// Runs a program with arguments; `before_exec` runs in the child first.
template <class BeforeExec>
ChildResult run_program(const std::vector<std::string>& args, BeforeExec&& before_exec) {
  return run_in_child([&] {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    before_exec();
    execv(argv[0], argv.data());
    std::perror("execv");
    _exit(127);
  });
}

inline ChildResult run_program(const std::vector<std::string>& args) {
  return run_program(args, [] {});
}

// Bytes that a child's writes reach the parent through, to see what a
// routine did to its buffer before it ended the process.
class SharedBytes {
 public:
  explicit SharedBytes(std::size_t size) : size_(size) {
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    data_ = p == MAP_FAILED ? nullptr : static_cast<unsigned char*>(p);
  }
  ~SharedBytes() {
    if (data_ != nullptr) munmap(data_, size_);
  }
  SharedBytes(const SharedBytes&) = delete;
  SharedBytes& operator=(const SharedBytes&) = delete;
  unsigned char* data() { return data_; }
  std::vector<unsigned char> bytes() const { return {data_, data_ + size_}; }

 private:
  unsigned char* data_;
  std::size_t size_;
};

}  // namespace test

#endif
