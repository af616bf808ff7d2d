#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/ConsoleOutput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <streambuf>

#include "geometry/foundation/Services.h"

namespace RIR {

double gMinStatTime = 1.0;
LogSystem* LogSystem::mpLogSystem = nullptr;

namespace {

std::mutex& LogMutex() {
  static std::mutex m;
  return m;
}

std::mutex& DumpMutex() {
  static std::mutex m;
  return m;
}

std::string& DumpDirectoryStorage() {
  static std::string dir;
  return dir;
}

std::atomic<bool> gDumpOnce{false};

// Where the log goes when nobody named a dump folder: never the working directory,
// which may be a system folder when the application runs with administrator rights.
std::string UserLogFolder() {
  const char* home = std::getenv("HOME");
  if (!home || !*home) return std::string();
  std::string dir = std::string(home) + "/tessarydata";
  ::mkdir(dir.c_str(), 0755);
  dir += "/logs";
  ::mkdir(dir.c_str(), 0755);
  return dir + "/";
}

// Opens the log for writing from its start. A regular file of its own is truncated; a device
// or a pipe with a reader is written in place (tests log to /dev/null); a link, or a second
// link to some other file, is replaced by a new file, so neither that file is truncated nor
// the link followed. Nothing waits on a pipe without a reader: the log stays closed.
int OpenLogFile(const std::string& name) {
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd >= 0) {
    struct stat st;
    const bool known = ::fstat(fd, &st) == 0;
    if (known && S_ISREG(st.st_mode) && st.st_nlink == 1 && ::ftruncate(fd, 0) == 0) return fd;
    if (known && (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))) {
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      return fd;
    }
    ::close(fd);
    if (!known || !S_ISREG(st.st_mode) || st.st_nlink == 1) return -1;
  } else if (errno != ELOOP) {
    return -1;
  }
  // Only a link, or a second link to a regular file, comes here: unlink removes the name,
  // never what it names.
  ::unlink(name.c_str());
  return ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
}

}  // namespace

// A write-only file buffer on the log file (OpenLogFile).
class LogSystem::FileBuf : public std::streambuf {
 public:
  explicit FileBuf(const std::string& name) {
    if (!name.empty()) mFd = OpenLogFile(name);
    setp(mBuffer, mBuffer + sizeof(mBuffer));
  }
  ~FileBuf() override {
    sync();
    if (mFd >= 0) ::close(mFd);
  }
  bool IsOpen() const { return mFd >= 0; }

 protected:
  int_type overflow(int_type ch) override {
    if (Flush() != 0) return traits_type::eof();
    if (!traits_type::eq_int_type(ch, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(ch);
      pbump(1);
    }
    return traits_type::not_eof(ch);
  }
  int sync() override { return Flush(); }

 private:
  int Flush() {
    if (mFd < 0) return -1;
    const char* p = pbase();
    std::ptrdiff_t n = pptr() - pbase();
    while (n > 0) {
      ssize_t w = ::write(mFd, p, static_cast<size_t>(n));
      if (w < 0) {
        if (errno == EINTR) continue;
        setp(mBuffer, mBuffer + sizeof(mBuffer));
        return -1;
      }
      p += w;
      n -= w;
    }
    setp(mBuffer, mBuffer + sizeof(mBuffer));
    return 0;
  }

  int mFd = -1;
  char mBuffer[4096];
};

LogSystem::LogSystem(std::string fileName)
    : mBuf(new FileBuf(fileName)), mStream(new std::ostream(mBuf.get())) {
  if (!mBuf->IsOpen()) mStream->setstate(std::ios::badbit);
}

LogSystem::~LogSystem() { mStream->flush(); }

std::ostream& LogSystem::GetLogStream() { return *mStream; }

bool LogSystem::IsOpen() const { return mBuf->IsOpen(); }

std::string LogSystem::DefaultFileName() {
  std::string dir = GetDumpDirectory();
  if (dir.empty()) dir = UserLogFolder();
  return dir + "RIRLog_" + GetTimeString() + ".txt";
}

LogSystem* LogSystem::Get() {
  std::lock_guard<std::mutex> lock(LogMutex());
  if (!mpLogSystem) mpLogSystem = new LogSystem(DefaultFileName());
  return mpLogSystem;
}

void LogSystem::SetLogFileName(std::string fileName) {
  std::lock_guard<std::mutex> lock(LogMutex());
  delete mpLogSystem;
  mpLogSystem = new LogSystem(fileName);
}

void LogSystem::WriteLine(const std::string& text) {
  std::lock_guard<std::mutex> lock(LogMutex());
  if (!mpLogSystem) mpLogSystem = new LogSystem(DefaultFileName());
  std::ostream& os = *mpLogSystem->mStream;
  os << text << std::endl;
}

std::string GetDumpDirectory() {
  std::lock_guard<std::mutex> lock(DumpMutex());
  return DumpDirectoryStorage();
}

void SetDumpDirectory(const std::string& dir) {
  std::lock_guard<std::mutex> lock(DumpMutex());
  DumpDirectoryStorage() = dir;
}

bool GetDumpOnce() { return gDumpOnce.load(); }

void SetDumpOnce(bool dumpOnce) { gDumpOnce.store(dumpOnce); }

namespace {
std::atomic<ConsoleSink> gConsoleSink{nullptr};

void WriteConsole(const std::string& text) {
  static std::mutex consoleMutex;
  std::lock_guard<std::mutex> lock(consoleMutex);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}
}  // namespace

void SetConsoleSink(ConsoleSink sink) { gConsoleSink.store(sink); }

void PrintConsoleLine(const char* level, int sourceLine, const std::string& message) {
  // The whole line is formed first, so the lock covers one write only.
  char head[64];
  std::snprintf(head, sizeof(head), "QN  %-8s in [HIDE %i] : \"", level ? level : "", sourceLine);
  std::string line = head;
  line += message;
  line += "\"";
  if (const ConsoleSink sink = gConsoleSink.load()) {
    sink(level ? level : "", line);
    return;
  }
  WriteConsole(line + "\n");
}

void PrintConsoleText(const std::string& text) {
  if (const ConsoleSink sink = gConsoleSink.load()) {
    // Line ends and the carriage returns of a ticker mean nothing in a log line.
    const size_t begin = text.find_first_not_of(" \r\n");
    if (begin == std::string::npos) return;
    const size_t end = text.find_last_not_of(" \r\n");
    sink("TEXT", text.substr(begin, end - begin + 1));
    return;
  }
  WriteConsole(text);
}

}  // namespace RIR
