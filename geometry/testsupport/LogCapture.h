#pragma once

#include <string>

namespace RIR {
namespace testsupport {

// Points the geometry log at a fresh temporary file for one test; the file goes with it.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  // Everything logged since construction.
  std::string Text() const;
  const std::string& Path() const { return mPath; }

 private:
  std::string mPath;
};

}  // namespace testsupport
}  // namespace RIR
