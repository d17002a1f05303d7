// A small run controller for end-to-end tests: starts spindle in a given working
// directory, reads its lines and answers every chunk line as told.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace spindle_test {

struct RunResult {
  int status = -1;                 // exit status, or -1 when killed by a signal
  std::vector<std::string> lines;  // complete lines on standard output, without newline
  std::string out;                 // all of standard output
  std::string err;
};

// The value of a string member of a JSON line, or "" when absent.
inline std::string json_string(const std::string& line, const std::string& key) {
  const std::string marker = "\"" + key + "\":\"";
  const std::size_t at = line.find(marker);
  if (at == std::string::npos) return "";
  const std::size_t begin = at + marker.size();
  return line.substr(begin, line.find('"', begin) - begin);
}

// Answers a chunk line with the acknowledgment to write, or nothing to close input.
using Answer = std::function<std::optional<std::string>(const std::string& chunk_line)>;

inline std::optional<std::string> acknowledge(const std::string& line) {
  return "CONTINUE " + json_string(line, "chunk_sha256") + "\n";
}

inline RunResult run_program(const std::string& binary, const std::string& working_directory,
                             const std::vector<std::string>& operands,
                             const Answer& answer = acknowledge) {
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  std::vector<std::string> args = {binary};
  args.insert(args.end(), operands.begin(), operands.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::signal(SIGPIPE, SIG_DFL);
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    if (::chdir(working_directory.c_str()) != 0) ::_exit(127);
    ::execv(binary.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // The test process must survive a write to a program that has already ended.
  ::signal(SIGPIPE, SIG_IGN);

  RunResult result;
  int to_child = in[1];
  FILE* from_child = ::fdopen(out[0], "r");
  char* buffer = nullptr;
  std::size_t capacity = 0;
  ssize_t length;
  while ((length = ::getline(&buffer, &capacity, from_child)) > 0) {
    std::string text(buffer, static_cast<std::size_t>(length));
    result.out += text;
    if (text.back() != '\n') break;
    text.pop_back();
    result.lines.push_back(text);
    if (text.rfind("{\"type\":\"chunk\"", 0) == 0 && to_child >= 0) {
      const std::optional<std::string> reply = answer(text);
      if (reply) {
        [[maybe_unused]] ssize_t ignored = ::write(to_child, reply->data(), reply->size());
      } else {
        ::close(to_child);
        to_child = -1;
      }
    }
  }
  std::free(buffer);
  std::fclose(from_child);
  if (to_child >= 0) ::close(to_child);
  char chunk[4096];
  while ((length = ::read(err[0], chunk, sizeof chunk)) > 0)
    result.err.append(chunk, static_cast<std::size_t>(length));
  ::close(err[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace spindle_test
