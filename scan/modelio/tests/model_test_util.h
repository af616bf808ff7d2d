#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/TriMesh.h"
#include "geometry/testsupport/FullDevice.h"
#include "scan/utils/tests/TempFolder.h"

namespace qn_test {

// One triangle over (0,0,0), (1,0,0), (0,1,0).
inline std::unique_ptr<RIR::TriMesh> OneTriangle() {
  auto mesh = std::make_unique<RIR::TriMesh>();
  mesh->InsertVertex(RIR::Vector3(0, 0, 0));
  mesh->InsertVertex(RIR::Vector3(1, 0, 0));
  mesh->InsertVertex(RIR::Vector3(0, 1, 0));
  mesh->InsertTriangle(0, 1, 2);
  return mesh;
}

// Runs save() in a child process whose files may grow to at most `limit` bytes, as on a disk
// that fills up half way; true when the child reported success.
inline bool SaveUnderFileSizeLimit(rlim_t limit, const std::function<bool()>& save) {
  const pid_t pid = fork();
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead of killing the child
    rlimit r{limit, limit};
    setrlimit(RLIMIT_FSIZE, &r);
    _exit(save() ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace qn_test
