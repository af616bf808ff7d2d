#pragma once

#include <memory>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>

namespace RIR {

// A line of level L is written only when gSystemLogLevel <= L.
constexpr int gSystemLogLevel = 1;
// Timing lines are measured and written only while this is true.
constexpr bool gLogStat = true;
// Minimum duration (seconds) of the timing lines that have a threshold.
extern double gMinStatTime;

constexpr bool IsLogLevelWritten(int level) { return gSystemLogLevel <= level; }

// The geometry code's one log file. Lines are written whole under one mutex, so pool
// workers never interleave, and the file can be replaced while they write.
class LogSystem {
 public:
  // Empties the file, or makes it: a link, or a second link to another file, at the name is
  // replaced by a new file (never followed, the other file never truncated); a device, or a
  // pipe with a reader, is written in place. An unusable name, or a pipe without a reader,
  // leaves the stream failed (lines dropped) without waiting.
  explicit LogSystem(std::string fileName);
  ~LogSystem();
  LogSystem(const LogSystem&) = delete;
  LogSystem& operator=(const LogSystem&) = delete;

  // The process-wide log; the first call opens the default time-stamped file.
  static LogSystem* Get();
  // Replaces the process-wide log with one on the named file, opened as above.
  static void SetLogFileName(std::string fileName);
  // Writes one complete line and flushes it.
  static void WriteLine(const std::string& text);
  // The default file name: dump folder (or the per-user fallback) + "RIRLog_<stamp>.txt".
  static std::string DefaultFileName();

  // Raw stream; writers from several threads go through WriteLine or RIR_LOG instead.
  std::ostream& GetLogStream();
  bool IsOpen() const;

 private:
  class FileBuf;
  static LogSystem* mpLogSystem;
  std::unique_ptr<FileBuf> mBuf;
  std::unique_ptr<std::ostream> mStream;
};

// Collects one line and hands it to the log when it goes out of scope.
class LogLine {
 public:
  LogLine() = default;
  ~LogLine() { LogSystem::WriteLine(mText.str()); }
  LogLine(const LogLine&) = delete;
  LogLine& operator=(const LogLine&) = delete;

  template <typename T>
  LogLine& operator<<(const T& v) {
    mText << v;
    return *this;
  }
  std::ostream& stream() { return mText; }

 private:
  std::ostringstream mText;
};

// Prints one whole line to standard output in the console format that the scan layer and the
// geometry code share:  QN  <level padded to 8> in [HIDE <source line>] : "<message>"
// Lines from several threads never interleave (one write and flush under a lock).
void PrintConsoleLine(const char* level, int sourceLine, const std::string& message);

// The process-wide dump folder, empty until the scan layer sets it.
std::string GetDumpDirectory();
void SetDumpDirectory(const std::string& dir);
// The dump-once flag of the API dump facility.
bool GetDumpOnce();
void SetDumpOnce(bool dumpOnce);

}  // namespace RIR

// Usage: RIR_LOG(1) << "Operation: message " << value;   (one line, newline added)
#define RIR_LOG(level)                         \
  if (!::RIR::IsLogLevelWritten(level)) {      \
  } else                                       \
    ::RIR::LogLine()
