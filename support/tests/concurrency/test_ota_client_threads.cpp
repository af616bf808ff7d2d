#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QThread>
#include <QTimer>
#include <atomic>

#include "support/tests/OtaFixture.h"

// Qt hands work between its threads through its own futex-based locks, which ThreadSanitizer does
// not see, so the memory calls made inside the Qt, GLib and TLS libraries look unordered. The
// client's own members are guarded by a std::mutex, which ThreadSanitizer does follow.
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libQt5Core.so.5\n"
         "called_from_lib:libQt5Network.so.5\n"
         "called_from_lib:libglib-2.0.so.0\n"
         "called_from_lib:libssl.so.3\n"
         "called_from_lib:libcrypto.so.3\n"
         // Qt loads OpenSSL by its unversioned name.
         "called_from_lib:libssl.so\n"
         "called_from_lib:libcrypto.so\n";
}

using testsupport::ReadFile;

namespace {

struct Signal {
  int type;
  QString text;
};

// Runs the main thread's events until `count` updateui emitted arrived or the time is up.
QList<Signal> Collect(OtaClient& client, int count, int timeoutMs) {
  QList<Signal> got;
  QEventLoop loop;
  QObject::connect(&client, &OtaClient::updateui, &loop, [&](int type, int, QString text) {
    got.append({type, text});
    if (got.size() >= count) loop.quit();
  });
  QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
  loop.exec();
  return got;
}

// Query on its thread, then the download on another: 3 with the URL, 4 once the package is
// complete, and the offered version kept beside it.
TEST_F(OtaFixture, CheckAndDownloadOnTheirThreads) {
  const QByteArray package = testsupport::PatternBytes(0, 200000);
  ServeFile("/OrvaneSetup.exe", package);
  Answer(Offer(server_.url("/OrvaneSetup.exe"), "v2.1.0.0300"));
  settings_["appVersion"] = "1.0.0.0101";
  Client().doCheckVersion();
  QList<Signal> got = Collect(Client(), 1, 10000);
  ASSERT_EQ(got.size(), 1);
  EXPECT_EQ(got[0].type, 3);
  EXPECT_EQ(got[0].text, server_.url("/OrvaneSetup.exe"));

  Client().doDownload(got[0].text);
  got = Collect(Client(), 1, 10000);
  ASSERT_EQ(got.size(), 1);
  EXPECT_EQ(got[0].type, 4);
  EXPECT_EQ(got[0].text, "");
  EXPECT_EQ(ReadFile(Client().filePath("OrvaneSetup.exe")), package);
  EXPECT_EQ(ReadFile(Client().filePath("OrvaneSetup.version")), "2.1.0.0300");
  EXPECT_TRUE(Client().existUpgradePackage());
}

// Nothing offered: no signal. A download cut short: no signal and no package to run.
TEST_F(OtaFixture, NoSignalWithoutAnOfferOrAPackage) {
  std::atomic<int> emitted{0};
  QObject::connect(&Client(), &OtaClient::updateui, [&] { ++emitted; });  // direct: any thread
  Answer(Offer(""));
  Client().doCheckVersion();
  testsupport::TestResponse cut;
  cut.patternSize = 100000;
  cut.cutAfter = 1000;
  cut.closeAtCut = true;
  cut.honourRange = false;  // every attempt starts again and is cut again
  server_.setRoute("/OrvaneSetup.exe", {cut});
  Client().doDownload(server_.url("/OrvaneSetup.exe"));
  // The query and every download attempt reach the server before the client goes (its
  // destructor would abort them).
  QElapsedTimer clock;
  clock.start();
  while (server_.requests().size() < 1 + 1 + Environment().downloadLimits.retries &&
         clock.elapsed() < 30000)
    QThread::msleep(10);
  client_.reset();  // waits for both threads
  EXPECT_EQ(emitted.load(), 0);
  EXPECT_FALSE(QFile::exists(dir_.filePath("OrvaneSetup.exe")));
  EXPECT_FALSE(QFile::exists(dir_.filePath("OrvaneSetup.version")));
}

// Closing the application releases the client: a download held by a trickling server and a
// query the server never answers end within 2 s, not at their time limits.
TEST_F(OtaFixture, ReleaseAbortsRunningTransfers) {
  testsupport::TestResponse trickle;
  trickle.contentType = "application/octet-stream";
  trickle.patternSize = 1000;
  trickle.trickleMs = 100;
  trickle.etag = "\"v1\"";
  server_.setRoute("/OrvaneSetup.exe", {trickle});
  testsupport::TestResponse silent;
  silent.silent = true;
  server_.setRoute("/api/ota/version/info", {silent});
  OtaEnvironment env = Environment();
  env.queryTimeoutMs = 60000;
  env.downloadLimits.stallMs = 60000;
  env.downloadLimits.requestMs = 60000;
  client_ = std::make_unique<OtaClient>(env);
  Client().doDownload(server_.url("/OrvaneSetup.exe"));
  Client().doCheckVersion();
  QElapsedTimer clock;
  clock.start();
  // Both under way: the query is in and some of the file is out.
  while ((server_.requests().size() < 2 || server_.bodyBytesSent() < 2) && clock.elapsed() < 30000)
    QThread::msleep(10);
  ASSERT_EQ(server_.requests().size(), 2);
  const qint64 releasedAt = clock.elapsed();
  client_.reset();
  EXPECT_LT(clock.elapsed() - releasedAt, 2000);
  EXPECT_FALSE(QFile::exists(dir_.filePath("OrvaneSetup.exe")));
}

}  // namespace
