/*
 * Redirects the geometry log to a uniquely named temporary file for one test, reads it back whole,
 * and deletes it afterwards.
 */
#include "geometry/testsupport/LogCapture.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "geometry/foundation/LogSystem.h"

namespace RIR {
namespace testsupport {

LogCapture::LogCapture() {
  char name[] = "/tmp/rir_log_test_XXXXXX";
  // mkstemp creates the file so the name is reserved; only the name is kept.
  int fd = mkstemp(name);
  if (fd >= 0) close(fd);
  mPath = name;
  LogSystem::SetLogFileName(mPath);
}

LogCapture::~LogCapture() { std::remove(mPath.c_str()); }

std::string LogCapture::Text() const {
  std::ifstream in(mPath);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace testsupport
}  // namespace RIR
