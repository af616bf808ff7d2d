#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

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
  EXPECT_EQ(log.Text(), "Operation: value 3 0.5\nlevel two\n");
  EXPECT_EQ(gSystemLogLevel, 1);
  EXPECT_TRUE(gLogStat);
  EXPECT_EQ(gMinStatTime, 1.0);
}

TEST(LogSystem, SetLogFileNameTruncatesAndRecoversFromBadFolders) {
  char name[] = "/tmp/rir_log_existing_XXXXXX";
  int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "old content\n", 12), 12);
  close(fd);
  LogSystem::SetLogFileName(name);
  RIR_LOG(1) << "fresh";
  EXPECT_EQ(ReadFile(name), "fresh\n");

  LogSystem::SetLogFileName("/nonexistent_folder_for_rir/log.txt");
  EXPECT_FALSE(LogSystem::Get()->IsOpen());
  RIR_LOG(1) << "dropped";  // silently
  LogSystem::SetLogFileName("");
  RIR_LOG(1) << "dropped too";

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
  EXPECT_EQ(ReadFile(target), "precious\n");
  std::remove(link.c_str());

  LogCapture fresh;
  struct stat st;
  ASSERT_EQ(stat(fresh.Path().c_str(), &st), 0);
  std::remove(target.c_str());
}

TEST(LogSystem, DefaultFileNameUsesDumpFolderVerbatim) {
  SetDumpDirectory("/tmp/rirdump");
  std::string n = LogSystem::DefaultFileName();
  EXPECT_EQ(n.rfind("/tmp/rirdumpRIRLog_", 0), 0u) << n;
  EXPECT_EQ(n.substr(n.size() - 4), ".txt");
  EXPECT_EQ(GetDumpDirectory(), "/tmp/rirdump");

  // No dump folder: a per-user folder, never the working directory.
  SetDumpDirectory("");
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
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) RIR_LOG(1) << "writer " << t << " line " << i << " end";
    });
  }
  // Swapping the file while writers run must neither crash nor tear lines.
  std::thread swapper([&] {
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
