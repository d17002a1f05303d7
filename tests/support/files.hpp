// Helpers every test area uses: a temporary directory that cleans up after itself,
// whole-file reads and writes, directory listings, and the message of a failing call.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace test_support {

namespace fs = std::filesystem;

// The whole file. A file that cannot be opened is an error, never the empty text:
// a test comparing two missing files must not pass.
inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes the bytes exactly, creating missing parent directories.
inline void write_file(const fs::path& path, const std::string& bytes) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

// Names in a directory, sorted.
inline std::vector<std::string> entries(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A fresh directory, removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "rq47_test_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const fs::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  // The path of `relative` inside the directory.
  std::string operator/(const std::string& relative) const { return (path_ / relative).string(); }

  // Writes `relative` (parent directories included); returns its path.
  std::string write(const std::string& relative, const std::string& bytes) const {
    const std::string file = *this / relative;
    write_file(file, bytes);
    return file;
  }
  std::string read(const std::string& relative) const { return read_file(path_ / relative); }

 private:
  fs::path path_;
};

// The message of the `Error` that `f` throws, or "" if it returns. Any other
// exception passes through, so that a test also checks the kind of failure.
template <typename Error = std::exception, typename F>
std::string failure_of(F&& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.what();
  }
  return "";
}

}  // namespace test_support
