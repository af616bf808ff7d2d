#include <gtest/gtest.h>

#include <QDir>
#include <QCoreApplication>
#include <QFile>
#include <QLockFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/core/AppPaths.h"
#include "app/core/KrLogger.h"
#include "app/core/tests/AppTestSupport.h"
#include "geometry/foundation/ConsoleOutput.h"
#include "geometry/foundation/LogSystem.h"

namespace {

TEST(KrLogger, FormatsOneLinePerMessageType) {
  const QMessageLogContext context("src\\app\\view.cpp", 42, "f", "default");
  const struct {
    QtMsgType type;
    const char* line;
  } cases[] = {
      {QtDebugMsg, "12:00:01 DEBUG [app\\view.cpp:42]:hi"},
      {QtWarningMsg, "12:00:01 WARN [app\\view.cpp:42]:hi"},
      {QtCriticalMsg, "12:00:01 CRITICAL [app\\view.cpp:42]:hi"},
      {QtFatalMsg, "12:00:01 FATAL [app\\view.cpp:42]:hi"},
      {QtInfoMsg, "12:00:01  [app\\view.cpp:42]:hi"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(KrLogger::formatLine(c.type, context, "hi", "12:00:01"), c.line);

  // Slashes keep the whole path; no file gives an empty text; "%1" in a message stays.
  const QMessageLogContext unix("/src/app/view.cpp", 7, "f", "default");
  EXPECT_EQ(KrLogger::formatLine(QtDebugMsg, unix, "%1 %2", "t"), "t DEBUG [/src/app/view.cpp:7]:%1 %2");
  const QMessageLogContext none;
  EXPECT_EQ(KrLogger::formatLine(QtDebugMsg, none, "m", "t"), "t DEBUG [:0]:m");
}

// The log folder lies beside the executable, shared by this binary's tests that ctest runs side
// by side: they take turns through a lock file.
class KrLoggerFolder : public ::testing::Test {
 protected:
  KrLoggerFolder() : lock_(app_testing::App().applicationDirPath() + "/logs.test.lock") {
    lock_.setStaleLockTime(0);
    lock_.lock();
  }
  QLockFile lock_;
};

TEST_F(KrLoggerFolder, WritesLinesAndRollsAboveTwoMiB) {
  const QString folder = AppPaths::logFolder();
  QDir(folder).removeRecursively();
  const QMessageLogContext context("a.cpp", 1, "f", "default");

  KrLogger::myMessageOutput(QtWarningMsg, context, "first");
  const QByteArray text = app_testing::ReadText(AppPaths::logFilePath());
  EXPECT_TRUE(text.endsWith(" WARN [a.cpp:1]:first\r\n")) << text.constData();

  // Exactly 2 MiB is not rolled; the next message after it grew past is.
  ASSERT_TRUE(app_testing::WriteText(AppPaths::logFilePath(), QByteArray(0x200000, 'x')));
  KrLogger::myMessageOutput(QtDebugMsg, context, "second");
  EXPECT_EQ(QDir(folder).entryList({"*.log"}, QDir::Files).size(), 0);
  KrLogger::myMessageOutput(QtDebugMsg, context, "third");
  EXPECT_EQ(QDir(folder).entryList({"*.log"}, QDir::Files).size(), 1);
  EXPECT_TRUE(app_testing::ReadText(AppPaths::logFilePath()).endsWith("]:third\r\n"));
  QDir(folder).removeRecursively();
}

// The log is appended only to a regular file of its own: a link or a second link to another
// file at its name never receives a line (run elevated, it could be any file), and a FIFO
// there never holds the message up.
TEST_F(KrLoggerFolder, ALinkOrPipeAtTheLogNameIsNeverWritten) {
  const QString folder = AppPaths::logFolder();
  const QString path = AppPaths::logFilePath();
  const QMessageLogContext context("a.cpp", 1, "f", "default");
  QTemporaryDir elsewhere;
  const QString victim = elsewhere.path() + "/victim";
  enum Kind { kLink, kSecondLink, kFifo };
  for (const Kind kind : {kLink, kSecondLink, kFifo}) {
    SCOPED_TRACE(kind == kLink ? "link" : kind == kSecondLink ? "second link" : "FIFO");
    QDir(folder).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(app_testing::WriteText(victim, "precious"));
    const QByteArray name = QFile::encodeName(path);
    if (kind == kLink) { ASSERT_TRUE(QFile::link(victim, path)); }
    // A second link needs the same file system: the victim then lies in the log folder.
    if (kind == kSecondLink) {
      ASSERT_TRUE(app_testing::WriteText(folder + "/victim", "precious"));
      ASSERT_EQ(::link(QFile::encodeName(folder + "/victim").constData(), name.constData()), 0);
    }
    // A reader on the FIFO, so a writer that opened it would not be refused by the open alone.
    int reader = -1;
    if (kind == kFifo) {
      ASSERT_EQ(::mkfifo(name.constData(), 0600), 0);
      reader = ::open(name.constData(), O_RDONLY | O_NONBLOCK);
      ASSERT_GE(reader, 0);
    }
    testing::internal::CaptureStderr();
    KrLogger::myMessageOutput(QtDebugMsg, context, "not for that file");
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(app_testing::ReadText(victim), "precious");
    if (kind == kSecondLink) { EXPECT_EQ(app_testing::ReadText(folder + "/victim"), "precious"); }
    if (reader >= 0) {
      char byte;
      EXPECT_LE(::read(reader, &byte, 1), 0);
      ::close(reader);
    }
  }
  QDir(folder).removeRecursively();
}

TEST_F(KrLoggerFolder, InitInstallsTheHandlerAndUninitRestoresTheDefault) {
  QDir(AppPaths::logFolder()).removeRecursively();
  KrLogger logger;
  logger.init();
  qDebug("installed");
  logger.uninit();
  logger.uninit();
  qDebug("not logged");
  const QByteArray text = app_testing::ReadText(AppPaths::logFilePath());
  EXPECT_TRUE(text.contains("installed"));
  EXPECT_FALSE(text.contains("not logged"));
  QDir(AppPaths::logFolder()).removeRecursively();
}

// A good run's console: debug messages and the scan layers' INFO lines and debug text go to
// the log file only; warnings and errors reach the console too.
TEST_F(KrLoggerFolder, DebugStaysInTheFileWarningsReachTheConsole) {
  QDir(AppPaths::logFolder()).removeRecursively();
  const QMessageLogContext context("a.cpp", 1, "f", "default");
  testing::internal::CaptureStderr();
  KrLogger::myMessageOutput(QtDebugMsg, context, "quiet detail");
  KrLogger::myMessageOutput(QtWarningMsg, context, "loud warning");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("quiet detail"), std::string::npos) << err;
  EXPECT_NE(err.find("loud warning"), std::string::npos) << err;

  KrLogger logger;
  logger.init();
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  RIR::PrintConsoleLine("INFO", 7, "engine detail");
  RIR::PrintConsoleText("\t[ply_header] Type: binary\n");
  RIR::PrintConsoleText(" \r InitialRegistrate: 3 / 9   ");
  RIR::PrintConsoleLine("WARN", 8, "engine trouble");
  RIR::PrintConsoleLine("ERROR", 9, "engine failure");
  const std::string out = testing::internal::GetCapturedStdout();
  err = testing::internal::GetCapturedStderr();
  logger.uninit();
  EXPECT_EQ(out, "");
  for (const char* quiet : {"engine detail", "ply_header", "InitialRegistrate"})
    EXPECT_EQ(err.find(quiet), std::string::npos) << quiet << "\n" << err;
  for (const char* loud : {"engine trouble", "engine failure"})
    EXPECT_NE(err.find(loud), std::string::npos) << loud << "\n" << err;
  const QByteArray text = app_testing::ReadText(AppPaths::logFilePath());
  for (const char* line : {"DEBUG [a.cpp:1]:quiet detail", "WARN [a.cpp:1]:loud warning",
                           "QN  INFO     in [HIDE 7] : \"engine detail\"\r\n",
                           "[ply_header] Type: binary\r\n", "]:InitialRegistrate: 3 / 9\r\n",
                           "QN  WARN     in [HIDE 8] : \"engine trouble\"",
                           "CRITICAL", "engine failure"})
    EXPECT_TRUE(text.contains(line)) << line << "\n" << text.constData();

  // Without the logger the lines are standard output again.
  testing::internal::CaptureStdout();
  RIR::PrintConsoleLine("INFO", 7, "engine detail");
  EXPECT_NE(testing::internal::GetCapturedStdout().find("engine detail"), std::string::npos);
  QDir(AppPaths::logFolder()).removeRecursively();
}

}  // namespace
