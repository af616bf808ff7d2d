// Starts the installed scanner application with administrator rights and ends.
//
// The program has no window, settings or files, reads no arguments and always exits 0: any
// prompt or error message comes from the system's elevation tool, never from here.
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

extern char** environ;

#ifndef ORVANE_APP_INSTALLED_PATH
#error "ORVANE_APP_INSTALLED_PATH must name the installed application"
#endif

int main() {
  // One fixed absolute path and nothing else: the polkit action names exactly this program,
  // and nothing the caller passes can change what runs elevated.
  char tool[] = "pkexec";
  char application[] = ORVANE_APP_INSTALLED_PATH;
  char* const arguments[] = {tool, application, nullptr};
  pid_t child = -1;
  if (posix_spawnp(&child, tool, nullptr, nullptr, arguments, environ) == 0) {
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }
  return 0;
}
