#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace rir_test {

// Runs body in a child process whose files may not grow beyond limitBytes; the child's exit
// code is body's result, -1 when it did not exit. With killed, going beyond the limit kills
// the child in the middle of its write (SIGXFSZ); otherwise the write fails with EFBIG, as
// on a full disk.
inline int RunWithFileSizeLimit(rlim_t limitBytes, bool killed, const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) {
    signal(SIGXFSZ, killed ? SIG_DFL : SIG_IGN);
    struct rlimit rl = {limitBytes, limitBytes};
    if (setrlimit(RLIMIT_FSIZE, &rl) != 0) _exit(99);
    _exit(body());
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace rir_test
