/*
 * Gives each test its own log file: the constructor creates a unique empty file under /tmp and
 * points the process-wide log at it, Text reads it back whole, and the destructor deletes the
 * file.
 */
#pragma once

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "geometry/foundation/LogSystem.h"

// Points the geometry log at a fresh temporary file for one test.
class LogCapture {
 public:
  LogCapture() {
    char name[] = "/tmp/rir_log_test_XXXXXX";
    int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    mPath = name;
    RIR::LogSystem::SetLogFileName(mPath);
  }
  ~LogCapture() { std::remove(mPath.c_str()); }
  std::string Text() const {
    std::ifstream in(mPath);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  const std::string& Path() const { return mPath; }

 private:
  std::string mPath;
};
