// Running the programs under test: one way to start a child, feed its standard
// input, capture its output and learn how it ended.
//
// Exit status, everywhere in the tests: the exit code when the child exited, and
// 128 + the signal number when a signal ended it (as a shell reports it).
//
// Standard output and error go to pipes, or with `output_in_files` to files, where a
// file-size limit on the child reaches them too (a test of a full disk on standard
// output needs that; one that limits only the child's own files needs pipes).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/files.hpp"

namespace test_support {

// The convention above, from a waitpid status.
inline int exit_status(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return -1;
}

// Lowers this process's file-size limit, so that a write past it fails with EFBIG
// instead of ending the process. For the child of a death test.
inline void limit_own_file_size(rlim_t bytes) {
  ::signal(SIGXFSZ, SIG_IGN);
  const rlimit limit{bytes, bytes};
  if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) throw std::runtime_error("setrlimit");
}

struct RunOptions {
  fs::path cwd;                            // working directory; empty: the test's own
  std::optional<std::string> input;        // standard input, then its end; none: /dev/null
  bool interactive = false;                // standard input is a pipe written with send()
  bool output_in_files = false;            // see the top of this file
  rlim_t file_size_limit = RLIM_INFINITY;  // RLIMIT_FSIZE of the child
  // SIGXFSZ left at its default: the child's first write past the file-size limit
  // ends it by that signal, like a kill at a known byte (its core dump is turned off).
  bool killed_past_file_size_limit = false;
};

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
  std::vector<std::string> lines;  // complete lines of standard output, without newline
};

// One running program. The test process ignores SIGPIPE from the first child on:
// writing to a child that has ended must fail, not end the test. The child starts
// with SIGPIPE at its default and SIGXFSZ ignored (a write past the file-size limit
// fails with EFBIG), unless killed_past_file_size_limit.
class Child {
 public:
  explicit Child(std::vector<std::string> argv, const RunOptions& options = {})
      : pending_input_(options.input.value_or("")) {
    if (argv.empty()) throw std::runtime_error("no program to run");
    ::signal(SIGPIPE, SIG_IGN);
    const bool input_pipe = options.interactive || options.input.has_value();
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
    if (input_pipe && ::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    if (options.output_in_files) {
      // Created here, so that they exist whenever the test reads them.
      files_ = std::make_unique<TempDir>();
      out[1] = ::open((*files_ / "stdout").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      err[1] = ::open((*files_ / "stderr").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (out[1] < 0 || err[1] < 0) throw std::runtime_error("cannot create output files");
    } else if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe");
    }
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    const std::string dir = options.cwd.string();
    const rlim_t limit = options.file_size_limit;
    const bool killed_past_limit = options.killed_past_file_size_limit;

    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      ::signal(SIGPIPE, SIG_DFL);
      ::signal(SIGXFSZ, killed_past_limit ? SIG_DFL : SIG_IGN);
      const rlimit no_core{0, 0};
      if (killed_past_limit && ::setrlimit(RLIMIT_CORE, &no_core) != 0) ::_exit(126);
      const int i = input_pipe ? in[0] : ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (i < 0 || ::dup2(i, 0) < 0 || ::dup2(out[1], 1) < 0 || ::dup2(err[1], 2) < 0) ::_exit(126);
      const rlimit rl{limit, limit};
      if (limit != RLIM_INFINITY && ::setrlimit(RLIMIT_FSIZE, &rl) != 0) ::_exit(126);
      if (!dir.empty() && ::chdir(dir.c_str()) != 0) ::_exit(126);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    if (input_pipe) {
      ::close(in[0]);
      in_fd_ = in[1];
      // Given input is written as the child takes it, never blocking the test while
      // the child waits for the test to read its output.
      if (options.input && !options.interactive) ::fcntl(in_fd_, F_SETFL, O_NONBLOCK);
      if (options.input && pending_input_.empty()) close_input();
    }
    ::close(out[1]);
    ::close(err[1]);
    if (!files_) {
      out_fd_ = out[0];
      err_fd_ = err[0];
    }
  }

  // A child still running is killed; the test never leaves one behind.
  ~Child() {
    close_input();
    if (!reaped_) {
      ::kill(pid_, SIGKILL);
      try {
        wait();
      } catch (...) {
      }
    }
    for (const int fd : {out_fd_, err_fd_})
      if (fd >= 0) ::close(fd);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }

  // Whether the child still runs; reaps it without blocking once it ended.
  bool running() {
    if (reaped_) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) record(status);
    return !reaped_;
  }

  // Waits for the end of the child (and, from pipes, of its output); returns its
  // exit status. Standard input stays open: a child that waits for it waits.
  int wait() {
    while (out_fd_ >= 0 || err_fd_ >= 0 || !pending_input_.empty()) pump(-1);
    if (!reaped_) {
      int status = 0;
      while (::waitpid(pid_, &status, 0) < 0)
        if (errno != EINTR) throw std::runtime_error("waitpid");
      record(status);
    }
    return status_;
  }

  // The next complete line of standard output, without its newline; nothing once
  // the output ended without one, or after `timeout`.
  std::optional<std::string> next_line(std::chrono::seconds timeout = std::chrono::seconds(600)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      // From files, whether the child lives is asked before reading, so that its
      // last line is not missed; from a pipe, its end says it all.
      const bool alive = files_ ? running() : out_fd_ >= 0;
      refresh();
      const std::size_t end = out_.find('\n', consumed_);
      if (end != std::string::npos) {
        std::string line = out_.substr(consumed_, end - consumed_);
        consumed_ = end + 1;
        return line;
      }
      if (!alive || std::chrono::steady_clock::now() > deadline) return std::nullopt;
      pump(5);
    }
  }

  // Writes to an interactive child's standard input; false once the child no
  // longer reads it.
  bool send(const std::string& text) {
    if (in_fd_ < 0) return false;
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::write(in_fd_, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EPIPE) return false;
      if (n < 0) throw std::runtime_error("write to the child");
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
  void close_input() {
    if (in_fd_ >= 0) ::close(in_fd_);
    in_fd_ = -1;
    pending_input_.clear();
  }

  // Lowers the running child's file-size limit.
  void limit_file_size(rlim_t bytes) {
    const rlimit limit{bytes, bytes};
    if (::prlimit(pid_, RLIMIT_FSIZE, &limit, nullptr) != 0) throw std::runtime_error("prlimit");
  }

  // Standard output and error as far as they have been read (all of them after
  // wait()).
  const std::string& out() {
    refresh();
    return out_;
  }
  const std::string& err() {
    refresh();
    return err_;
  }
  std::size_t out_size() { return out().size(); }

 private:
  void record(int status) {
    reaped_ = true;
    status_ = exit_status(status);
  }

  // Takes in whatever output is there without waiting.
  void refresh() {
    if (files_) {
      out_ = read_file(*files_ / "stdout");
      err_ = read_file(*files_ / "stderr");
    } else {
      pump(0);
    }
  }

  // Moves bytes between the test and the child for up to `timeout_ms` (-1: until
  // something happens): pending standard input out, output in.
  void pump(int timeout_ms) {
    std::vector<pollfd> fds;
    const bool writing = in_fd_ >= 0 && !pending_input_.empty();
    if (writing) fds.push_back({in_fd_, POLLOUT, 0});
    for (const int fd : {out_fd_, err_fd_})
      if (fd >= 0) fds.push_back({fd, POLLIN, 0});
    if (fds.empty()) {
      if (timeout_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms));
      return;
    }
    if (::poll(fds.data(), fds.size(), timeout_ms) < 0) {
      if (errno == EINTR) return;
      throw std::runtime_error("poll");
    }
    for (const pollfd& p : fds) {
      if (p.revents == 0) continue;
      if (p.fd == in_fd_) {
        const ssize_t n = ::write(in_fd_, pending_input_.data(), pending_input_.size());
        if (n < 0 && errno != EINTR && errno != EAGAIN) {
          close_input();  // the child stopped reading: the rest is dropped
        } else if (n > 0) {
          pending_input_.erase(0, static_cast<std::size_t>(n));
          if (pending_input_.empty()) close_input();
        }
        continue;
      }
      int& fd = p.fd == out_fd_ ? out_fd_ : err_fd_;
      std::string& sink = p.fd == out_fd_ ? out_ : err_;
      char buffer[65536];
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n > 0) {
        sink.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fd);
        fd = -1;
      }
    }
  }

  std::unique_ptr<TempDir> files_;  // holds stdout and stderr with output_in_files
  std::string pending_input_;
  pid_t pid_ = -1;
  int in_fd_ = -1, out_fd_ = -1, err_fd_ = -1;
  bool reaped_ = false;
  int status_ = -1;
  std::string out_, err_;
  std::size_t consumed_ = 0;
};

// Runs a program to its end.
inline RunResult run(const std::vector<std::string>& argv, const RunOptions& options = {}) {
  Child child(argv, options);
  RunResult result;
  while (std::optional<std::string> line = child.next_line()) result.lines.push_back(*line);
  result.status = child.wait();
  result.out = child.out();
  result.err = child.err();
  return result;
}

// Answers one line of a conversation: the bytes to send (possibly none), or nothing
// to close standard input for good.
using Reply = std::function<std::optional<std::string>(const std::string& line)>;

// Runs a program interactively to its end, answering each line of its output.
inline RunResult converse(const std::vector<std::string>& argv, RunOptions options,
                          const Reply& reply) {
  options.interactive = true;
  Child child(argv, options);
  RunResult result;
  bool open = true;
  while (std::optional<std::string> line = child.next_line()) {
    result.lines.push_back(*line);
    if (!open) continue;
    const std::optional<std::string> answer = reply(*line);
    if (!answer) {
      child.close_input();
      open = false;
    } else if (!answer->empty()) {
      child.send(*answer);
    }
  }
  child.close_input();
  result.status = child.wait();
  result.out = child.out();
  result.err = child.err();
  return result;
}

// Waits until `condition` holds or the child ended; true when it holds. Polls, so
// that the test reacts to the child's progress whatever its speed.
template <class Condition>
bool wait_until(Child& child, Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(600);
  while (!condition()) {
    if (!child.running() || std::chrono::steady_clock::now() > deadline) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace test_support
