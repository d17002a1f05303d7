// Preloaded (LD_PRELOAD) into the processes of a workflow run by the cluster test.
// The process that publishes the chunk named by RQ47_HOLD_CHUNK -- spindle renames
// the finished chunk onto its final name with renameat2 -- writes its Slurm job id
// to RQ47_HOLD_NOTE and then waits. That holds one generate job at a known point in
// the middle of its run (a chunk acknowledged before, this one complete but not yet
// announced) until the test loses the job's node. Every other call passes straight through.
//
// The wait is a read from the FIFO RQ47_HOLD_GATE, which the test holds open for
// writing while it means the hold to last. Once no writer is left (the test closed
// it, or died) the read ends and the held process exits with status 70: nothing
// waits for a test that is gone, and a hold reached later fails at once.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using Renameat2 = int (*)(int, const char*, int, const char*, unsigned int);

void write_note(const char* note) {
  const char* job = std::getenv("SLURM_JOB_ID");
  const std::string text = std::string(job ? job : "none") + "\n";
  const std::string part = std::string(note) + ".part";
  const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  // Published whole by a rename, so the test never reads half a line.
  if (written) ::rename(part.c_str(), note);
}

[[noreturn]] void hold() {
  const char* note = std::getenv("RQ47_HOLD_NOTE");
  const char* gate = std::getenv("RQ47_HOLD_GATE");
  if (note) write_note(note);
  // Opened without waiting for a writer, then read blocking while there is one.
  const int fd = gate ? ::open(gate, O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
  if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  char byte;
  while (fd >= 0 && ::read(fd, &byte, 1) > 0) {
  }
  ::_exit(70);
}

}  // namespace

extern "C" int renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath,
                         unsigned int flags) {
  static const auto real = reinterpret_cast<Renameat2>(::dlsym(RTLD_NEXT, "renameat2"));
  const int result = real(olddirfd, oldpath, newdirfd, newpath, flags);
  const char* chunk = std::getenv("RQ47_HOLD_CHUNK");
  if (result == 0 && chunk && newpath && std::strcmp(newpath, chunk) == 0) hold();
  return result;
}
