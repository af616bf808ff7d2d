/*
 * Tests the process-wide log: which levels reach the file, how SetLogFileName truncates, refuses
 * or recovers from bad paths, symlinks, hard links, FIFOs and devices, how the default file name
 * is formed, the dump-once flag, and whether concurrent writers and file swaps keep lines whole.
 * The log is one global object, so each test that writes first points it at a fresh file, through
 * LogCapture or SetLogFileName, and then reads that file back to compare.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/Services.h"
#include "geometry/testsupport/LogCapture.h"

using RIR::testsupport::LogCapture;

using namespace RIR;

namespace {
// Reads the whole file into one string; a file that cannot be opened gives an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
}  // namespace

TEST(LogSystem, LevelsDecideWhatIsWritten) {
  LogCapture log;
  RIR_LOG(0) << "detail line";
  RIR_LOG(1) << "Operation: value " << 3 << " " << 0.5;
  RIR_LOG(2) << "level two";
  // Level 0 is dropped while levels 1 and 2 are written, which matches the global level of 1
  // checked below; each RIR_LOG statement ends with exactly one newline.
  EXPECT_EQ(log.Text(), "Operation: value 3 0.5\nlevel two\n");
  EXPECT_EQ(gSystemLogLevel, 1);
  EXPECT_TRUE(gLogStat);
  EXPECT_EQ(gMinStatTime, 1.0);
}

TEST(LogSystem, SetLogFileNameTruncatesAndRecoversFromBadFolders) {
  char name[] = "/tmp/rir_log_existing_XXXXXX";
  int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  // Seeds the file with 12 bytes, so an expected text of only "fresh\n" shows that SetLogFileName
  // truncates instead of appending.
  ASSERT_EQ(write(fd, "old content\n", 12), 12);
  close(fd);
  LogSystem::SetLogFileName(name);
  RIR_LOG(1) << "fresh";
  EXPECT_EQ(ReadFile(name), "fresh\n");

  // A path inside a missing folder leaves the log closed; writes then go nowhere without error,
  // and the later call with a valid name reopens it.
  LogSystem::SetLogFileName("/nonexistent_folder_for_rir/log.txt");
  EXPECT_FALSE(LogSystem::Get()->IsOpen());
  RIR_LOG(1) << "dropped";  // silently
  LogSystem::SetLogFileName("");
  RIR_LOG(1) << "dropped too";

  // Reopening the same name truncates again, so only "again" remains and "fresh" is gone.
  LogSystem::SetLogFileName(name);
  RIR_LOG(1) << "again";
  EXPECT_EQ(ReadFile(name), "again\n");
  std::remove(name);
}

TEST(LogSystem, DoesNotFollowSymlinks) {
  std::string target = "/tmp/rir_log_symlink_target";
  std::string link = "/tmp/rir_log_symlink";
  {
    std::ofstream(target) << "precious\n";
  }
  std::remove(link.c_str());
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  LogSystem::SetLogFileName(link);
  RIR_LOG(1) << "should not land";
  // The target keeps its content, so the log was not opened through the link.
  EXPECT_EQ(ReadFile(target), "precious\n");
  std::remove(link.c_str());

  // Rebinding the global log to a fresh capture file moves it off the link before the target is
  // removed; the stat shows the capture file exists.
  LogCapture fresh;
  struct stat st;
  ASSERT_EQ(stat(fresh.Path().c_str(), &st), 0);
  std::remove(target.c_str());
}

// A second link to another file at the log's name is replaced by a new log, never truncating
// that file; a FIFO without a reader is never waited on (the log stays closed), and a device is
// written in place, never removed.
TEST(LogSystem, ASecondLinkIsReplacedAPipeNeverWaitedOnADeviceKept) {
  char folder[] = "/tmp/rir_log_replace_XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string victim = std::string(folder) + "/victim";
  const std::string log = std::string(folder) + "/log.txt";
  {
    std::ofstream(victim) << "precious\n";
  }
  // The hard link makes victim and log.txt one file; the log must put a new file at that name
  // rather than truncate the shared one.
  ASSERT_EQ(link(victim.c_str(), log.c_str()), 0);
  LogSystem::SetLogFileName(log);
  RIR_LOG(1) << "fresh";
  EXPECT_EQ(ReadFile(victim), "precious\n");
  EXPECT_EQ(ReadFile(log), "fresh\n");

  // Should the open wait on the FIFO, a reader after two seconds lets it go on.
  std::remove(log.c_str());
  ASSERT_EQ(mkfifo(log.c_str(), 0600), 0);
  std::atomic<bool> opened{false};
  std::thread rescue([&] {
    // Polls for up to 200 x 10 ms = 2 s; only if SetLogFileName has not returned by then does it
    // open the FIFO for reading, which would release an open blocked waiting for a reader.
    for (int i = 0; i < 200 && !opened; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!opened) {
      const int fd = open(log.c_str(), O_RDONLY | O_NONBLOCK);
      if (fd >= 0) close(fd);
    }
  });
  const auto start = std::chrono::steady_clock::now();
  LogSystem::SetLogFileName(log);
  // Set as soon as SetLogFileName returns, so in the normal case the rescue thread never opens the
  // FIFO.
  opened = true;
  rescue.join();
  // Under one second shows the open did not block, since the rescue thread only acts after two.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_FALSE(LogSystem::Get()->IsOpen());
  struct stat st;
  // lstat shows the FIFO was neither removed nor replaced by a regular file.
  ASSERT_EQ(lstat(log.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));

  LogSystem::SetLogFileName("/dev/null");
  EXPECT_TRUE(LogSystem::Get()->IsOpen());
  RIR_LOG(1) << "into the device";
  // The device is written in place and is still a character device afterwards.
  ASSERT_EQ(lstat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));

  LogCapture fresh;  // the process-wide log goes back to a file of the test support's
  std::remove(log.c_str());
  std::remove(victim.c_str());
  rmdir(folder);
}

TEST(LogSystem, DefaultFileNameUsesDumpFolderVerbatim) {
  SetDumpDirectory("/tmp/rirdump");
  std::string n = LogSystem::DefaultFileName();
  // rfind at position 0 tests for a prefix: the dump folder is joined to RIRLog_ with no separator
  // added.
  EXPECT_EQ(n.rfind("/tmp/rirdumpRIRLog_", 0), 0u) << n;
  EXPECT_EQ(n.substr(n.size() - 4), ".txt");
  EXPECT_EQ(GetDumpDirectory(), "/tmp/rirdump");

  // No dump folder: a per-user folder, never the working directory.
  SetDumpDirectory("");
  // HOME may be unset; then only the RIRLog_ part of the name is checked.
  std::string home = getenv("HOME") ? getenv("HOME") : "";
  n = LogSystem::DefaultFileName();
  if (!home.empty()) {
    EXPECT_EQ(n.rfind(home, 0), 0u) << n;
  }
  EXPECT_NE(n.find("RIRLog_"), std::string::npos);
}

TEST(LogSystem, DumpOnceFlag) {
  EXPECT_FALSE(GetDumpOnce());
  SetDumpOnce(true);
  EXPECT_TRUE(GetDumpOnce());
  SetDumpOnce(false);
  EXPECT_FALSE(GetDumpOnce());
}

TEST(LogSystem, ConcurrentWritersProduceWholeLines) {
  LogCapture log;
  const int kThreads = 4, kLines = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread writes 500 lines built from several << pieces; a torn or interleaved line would
    // lose its "writer " prefix or its " end" suffix.
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) RIR_LOG(1) << "writer " << t << " line " << i << " end";
    });
  }
  // Swapping the file while writers run must neither crash nor tear lines.
  std::thread swapper([&] {
    // Twenty swaps to a side file and back; lines written meanwhile may land in the .swap file, so
    // the count below only requires at least one line.
    for (int i = 0; i < 20; ++i) LogSystem::SetLogFileName(log.Path() + ".swap");
    LogSystem::SetLogFileName(log.Path());
  });
  for (auto& th : threads) th.join();
  swapper.join();
  RIR_LOG(1) << "last";
  std::istringstream in(log.Text());
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    ++count;
    if (line != "last") {
      EXPECT_EQ(line.rfind("writer ", 0), 0u) << line;
      EXPECT_EQ(line.substr(line.size() - 4), " end") << line;
    }
  }
  EXPECT_GE(count, 1);
  std::remove((log.Path() + ".swap").c_str());
}
