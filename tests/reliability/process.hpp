// Running the real programs under injected faults: a child with its standard output
// and error in files (so that a file-size limit can reach them), an optional
// acknowledgment pipe, a file-size limit that can be lowered while it runs, and a
// strict JSON check of everything it writes.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/files.hpp"

namespace reliability {

namespace fs = std::filesystem;

using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

// The programs under test and their failure-line prefixes.
inline const fs::path SOURCE = RQ47_SOURCE_DIR;
inline const std::string SPINDLE = SPINDLE_BINARY;
inline const std::string ASSAYER = ASSAYER_BINARY;
inline const std::string SIFTER = SIFTER_BINARY;
inline const std::string FRAMECOUNT = FRAMECOUNT_BINARY;
inline const std::string SPINDLE_FAILURE = "FRAME_GENERATION_FAILED_OR_INCOMPLETE: ";
inline const std::string ASSAYER_FAILURE = "V2_CHUNK_CANONICALITY_FAILED: ";
inline const std::string SIFTER_FAILURE = "SAMPLE_CHECK_FAILED: ";

// The data and source files the programs open, relative to the repository root.
inline const char* const ROOT_FILES[] = {"hexagon/metadata.txt",
                                         "hexagon/face_guard_data.txt",
                                         "hexagon/coordinates.txt",
                                         "hexagon/frame_generator.cpp",
                                         "hexagon/audit_canonical_frames.cpp",
                                         "hexagon/shard_stream_v2/spindle.cpp",
                                         "hexagon/shard_stream_v2/assayer.cpp",
                                         "hexagon/shard_stream_v2/frame_source.cpp"};

// Lays out a temporary repository root: copies of ROOT_FILES, an empty out/, the
// directory `io` for the children's output, and a source manifest.
inline void make_repository_root(const fs::path& root, const fs::path& io) {
  for (const char* file : ROOT_FILES) {
    fs::create_directories((root / file).parent_path());
    fs::copy_file(SOURCE / file, root / file);
  }
  fs::create_directory(root / "out");
  fs::create_directory(io);
  write_file(root / "manifest.txt", "source manifest\n");
}

// The string member `key` of a JSON line the programs wrote ("" if absent); no
// escapes are undone, so only for keys whose values hold none.
inline std::string json_text(const std::string& line, const std::string& key) {
  const std::string marker = "\"" + key + "\":\"";
  const std::size_t at = line.find(marker);
  if (at == std::string::npos) return "";
  const std::size_t begin = at + marker.size();
  return line.substr(begin, line.find('"', begin) - begin);
}

// Names in a directory, sorted.
inline std::vector<std::string> entries(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

struct Options {
  bool acknowledgments = false;            // standard input from a pipe the test writes
  rlim_t file_size_limit = RLIM_INFINITY;  // RLIMIT_FSIZE of the child
};

// One running program. Standard output and error go to files in `io`.
class Child {
 public:
  Child(const std::string& binary, const std::vector<std::string>& operands, const fs::path& cwd,
        const fs::path& io, const Options& options = {})
      : out_path_(io / "stdout"), err_path_(io / "stderr") {
    int in[2] = {-1, -1};
    if (options.acknowledgments && ::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    std::vector<std::string> args = {binary};
    args.insert(args.end(), operands.begin(), operands.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string out = out_path_.string(), err = err_path_.string(), dir = cwd.string();

    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      // A write past the limit must fail with EFBIG, not end the process.
      ::signal(SIGXFSZ, SIG_IGN);
      const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int i = options.acknowledgments ? in[0] : ::open("/dev/null", O_RDONLY);
      if (o < 0 || e < 0 || i < 0 || ::dup2(i, 0) < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0)
        ::_exit(126);
      for (const int fd : {o, e, i})
        if (fd > 2) ::close(fd);
      const rlimit limit{options.file_size_limit, options.file_size_limit};
      if (options.file_size_limit != RLIM_INFINITY && ::setrlimit(RLIMIT_FSIZE, &limit) != 0)
        ::_exit(126);
      if (::chdir(dir.c_str()) != 0) ::_exit(126);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    if (options.acknowledgments) {
      ::close(in[0]);
      ack_fd_ = in[1];
    }
  }
  ~Child() {
    if (ack_fd_ >= 0) ::close(ack_fd_);
    if (!reaped_) {
      ::kill(pid_, SIGKILL);
      wait();
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }

  bool running() {
    if (reaped_) return false;
    int status = 0;
    const pid_t got = ::waitpid(pid_, &status, WNOHANG);
    if (got == pid_) record(status);
    return !reaped_;
  }

  // Exit status, or 128 + the signal number.
  int wait() {
    if (!reaped_) {
      int status = 0;
      while (::waitpid(pid_, &status, 0) < 0)
        if (errno != EINTR) throw std::runtime_error("waitpid");
      record(status);
    }
    return status_;
  }

  // The next complete line on standard output, or nothing once the child has ended
  // without one.
  std::optional<std::string> next_line(std::chrono::seconds timeout = std::chrono::seconds(600)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const bool alive = running();  // before reading, so a last line is not missed
      const std::string text = read_file(out_path_);
      const std::size_t end = text.find('\n', consumed_);
      if (end != std::string::npos) {
        std::string line = text.substr(consumed_, end - consumed_);
        consumed_ = end + 1;
        return line;
      }
      if (!alive || std::chrono::steady_clock::now() > deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  void send(const std::string& text) {
    if (::write(ack_fd_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
      throw std::runtime_error("acknowledgment write");
  }
  void close_input() {
    if (ack_fd_ >= 0) ::close(ack_fd_);
    ack_fd_ = -1;
  }

  // Lowers the running child's file-size limit.
  void limit_file_size(rlim_t bytes) {
    const rlimit limit{bytes, bytes};
    if (::prlimit(pid_, RLIMIT_FSIZE, &limit, nullptr) != 0) throw std::runtime_error("prlimit");
  }

  std::string out() const { return read_file(out_path_); }
  std::string err() const { return read_file(err_path_); }
  std::size_t out_size() const { return static_cast<std::size_t>(fs::file_size(out_path_)); }

 private:
  void record(int status) {
    reaped_ = true;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  fs::path out_path_, err_path_;
  pid_t pid_ = -1;
  int ack_fd_ = -1;
  bool reaped_ = false;
  int status_ = -1;
  std::size_t consumed_ = 0;
};

// Waits until `condition` holds or the child ended; true when it holds.
template <class Condition>
bool wait_until(Child& child, Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(600);
  while (!condition()) {
    if (!child.running() || std::chrono::steady_clock::now() > deadline) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Whether process `pid` holds a descriptor open on `path`.
inline bool holds_open(pid_t pid, const fs::path& path) {
  std::error_code error;
  const fs::path target = fs::canonical(path, error);
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    std::error_code ignored;
    if (fs::read_symlink(fd.path(), ignored) == target) return true;
  }
  return false;
}

// Strict JSON: no NaN or Infinity, no control characters inside strings, no
// duplicate keys, nothing after the value. Returns "" when the text passes, else the
// parser's complaint. `value_of` optionally names a top-level string member whose
// value is returned (UTF-8) after "=". The text must be UTF-8.
inline std::string strict_json(const std::string& text, const std::string& value_of = "") {
  TempDir dir;
  write_file(dir.path() / "text", text);
  const std::string script =
      "import json,sys\n"
      "def pairs(p):\n"
      "    keys=[k for k,_ in p]\n"
      "    if len(keys)!=len(set(keys)): raise ValueError('duplicate key')\n"
      "    return dict(p)\n"
      "def constant(c): raise ValueError('constant '+c)\n"
      "raw=open(sys.argv[1],'rb').read()\n"
      "try:\n"
      "    v=json.loads(raw.decode('utf-8'),strict=True,"
      "object_pairs_hook=pairs,parse_constant=constant)\n"
      "except Exception as e:\n"
      "    sys.stdout.write('invalid: '+str(e)); sys.exit(0)\n"
      "if not isinstance(v,dict): sys.stdout.write('invalid: not an object'); sys.exit(0)\n"
      "if len(sys.argv)>2:\n"
      "    sys.stdout.buffer.write(b'='+v[sys.argv[2]].encode('utf-8'))\n";
  write_file(dir.path() / "check.py", script);
  std::vector<std::string> operands = {(dir.path() / "check.py").string(),
                                       (dir.path() / "text").string()};
  if (!value_of.empty()) operands.push_back(value_of);
  Child python("/usr/bin/python3", operands, dir.path(), dir.path());
  if (python.wait() != 0) return "python3 failed: " + python.err();
  return python.out();
}

}  // namespace reliability
