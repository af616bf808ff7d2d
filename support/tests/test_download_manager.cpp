#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <memory>

#include "support/DownloadManager.h"
#include "support/HttpClient.h"
#include "support/testsupport/TestHttpServer.h"

using testsupport::PatternBytes;
using testsupport::RecordedRequest;
using testsupport::TestHttpServer;
using testsupport::TestResponse;

using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

constexpr qint64 kSize = 300000;

TestResponse File(qint64 size = kSize) {
  TestResponse r;
  r.contentType = "application/octet-stream";
  r.patternSize = size;
  return r;
}

TestResponse Cut(qint64 after, bool close) {
  TestResponse r = File();
  r.cutAfter = after;
  r.closeAtCut = close;
  return r;
}

TestResponse Status(int status) {
  TestResponse r;
  r.status = status;
  r.contentType = "text/html";
  r.body = "<html>error page</html>";
  return r;
}

// Short limits so that stalls and retries take about a second, with room for a loaded machine.
DownloadLimits Quick() {
  DownloadLimits limits;
  limits.stallMs = 1000;
  limits.firstByteMs = 1500;
  limits.requestMs = 10000;
  limits.retries = 3;
  limits.backoffMs = 10;
  limits.backoffMaxMs = 40;
  return limits;
}

class DownloadManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { HttpClient::setTrustedAuthorities({testsupport::TestAuthority()}); }

  bool Download(const QString& route, QString* error = nullptr) {
    DownloadManager downloader(nullptr, nullptr, Quick());
    const bool ok = downloader.download(QUrl(server_.url(route)), target_);
    if (error) *error = downloader.getLastErrorMessage();
    return ok;
  }
  QByteArray RangeOf(int request) const {
    return server_.requests().value(request).headers.value("range");
  }

  TestHttpServer server_;
  QTemporaryDir dir_;
  QString target_ = dir_.filePath("Firmware.img");
};

TEST_F(DownloadManagerTest, ArgumentChecksInOrder) {
  struct Case {
    QString url, target;
    const char* message;
  };
  const Case cases[] = {
      {"http://exa mple.com/%zz", "x", "Error:URL has specify a invalid name."},
      {"ftp://127.0.0.1/file", "x", "Error:URL must start with 'http:'"},
      {"file:///tmp/file", "x", "Error:URL must start with 'http:'"},
      {"https://127.0.0.1", "x", "Error:URL's path is empty."},
      {"https://127.0.0.1/file", "", "Error:invalid filePath."},
      {"https://127.0.0.1/file", "/nonexistent-dir/sub/file", "Error:Cannot open file."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url.toStdString() + " -> " + c.target.toStdString());
    // A downloader whose download failed is released like any other.
    auto downloader = std::make_unique<DownloadManager>();
    EXPECT_FALSE(downloader->download(QUrl(c.url), c.target));
    EXPECT_EQ(downloader->getLastErrorMessage(), c.message);
  }
  EXPECT_TRUE(server_.requests().isEmpty());
}

TEST_F(DownloadManagerTest, FreshDownloadAsksFromByteZero) {
  server_.setRoute("/f", {File()});
  testsupport::QtLogCapture log;
  ASSERT_TRUE(Download("/f"));
  EXPECT_EQ(ReadFile(target_), PatternBytes(0, kSize));
  EXPECT_FALSE(QFile::exists(target_ + ".tmp"));
  EXPECT_EQ(RangeOf(0), "bytes=0-");
  EXPECT_TRUE(log.contains("finished"));
  EXPECT_TRUE(log.contains("after eventLoop.exec()"));
  EXPECT_TRUE(log.contains("100%"));
}

// A part file left by an earlier attempt: with Range honoured only the rest is fetched; a server
// that ignores Range sends everything, which replaces (never follows) the part file's bytes.
TEST_F(DownloadManagerTest, ResumesFromThePartFile) {
  for (bool honour : {true, false}) {
    SCOPED_TRACE(honour ? "206" : "200");
    TestResponse file = File();
    file.honourRange = honour;
    server_.setRoute("/f", {file});
    ASSERT_TRUE(WriteFile(target_ + ".tmp", PatternBytes(0, 1000)));
    const int before = server_.requests().size();
    ASSERT_TRUE(Download("/f"));
    EXPECT_EQ(ReadFile(target_), PatternBytes(0, kSize));
    EXPECT_EQ(RangeOf(before), "bytes=1000-");
    EXPECT_EQ(server_.requests().size(), before + 1);
  }
  EXPECT_EQ(server_.bodyBytesSent(), (kSize - 1000) + kSize);
}

TEST_F(DownloadManagerTest, ErrorStatusLeavesTheTargetAlone) {
  for (int status : {404, 500}) {
    SCOPED_TRACE(status);
    server_.setRoute("/f", {Status(status)});
    ASSERT_TRUE(WriteFile(target_, "old firmware"));
    const int before = server_.requests().size();
    EXPECT_FALSE(Download("/f"));
    EXPECT_EQ(ReadFile(target_), "old firmware");
    EXPECT_EQ(server_.requests().size(), before + 1);
    EXPECT_FALSE(ReadFile(target_ + ".tmp").contains("error page"));
  }
}

TEST_F(DownloadManagerTest, ExistingTargetIsReplaced) {
  server_.setRoute("/f", {File()});
  ASSERT_TRUE(WriteFile(target_, "old firmware"));
  ASSERT_TRUE(Download("/f"));
  EXPECT_EQ(ReadFile(target_), PatternBytes(0, kSize));
}

// A stall or a connection closed early after some data: the next request asks from the part file's
// size, the abandoned reply never ends the wait, and the file comes out whole.
TEST_F(DownloadManagerTest, InterruptedTransferContinues) {
  for (bool close : {false, true}) {
    SCOPED_TRACE(close ? "closed early" : "stall");
    QFile::remove(target_);
    server_.setRoute("/f", {Cut(70000, close), File()});
    testsupport::QtLogCapture log;
    const int before = server_.requests().size();
    ASSERT_TRUE(Download("/f"));
    EXPECT_EQ(ReadFile(target_), PatternBytes(0, kSize));
    ASSERT_EQ(server_.requests().size(), before + 2);
    EXPECT_EQ(RangeOf(before), "bytes=0-");
    EXPECT_EQ(RangeOf(before + 1), "bytes=70000-");
    EXPECT_EQ(log.contains("time out.."), !close);
  }
}

TEST_F(DownloadManagerTest, PersistentErrorGivesUpAfterTheRetries) {
  server_.setRoute("/f", {Cut(1000, true)});
  QString error;
  EXPECT_FALSE(Download("/f", &error));
  EXPECT_EQ(server_.requests().size(), 1 + Quick().retries);
  EXPECT_TRUE(error.startsWith("Error:")) << error.toStdString();
  EXPECT_FALSE(QFile::exists(target_));
  // Each request got 1000 bytes further; the part file keeps them for the next attempt.
  EXPECT_EQ(RangeOf(Quick().retries),
            QByteArray("bytes=") + QByteArray::number(Quick().retries * 1000) + "-");
  EXPECT_EQ(ReadFile(target_ + ".tmp"), PatternBytes(0, 1000 * (1 + Quick().retries)));
}

TEST_F(DownloadManagerTest, ServerThatNeverAnswersTimesOut) {
  TestResponse silent;
  silent.silent = true;
  server_.setRoute("/f", {silent});
  QElapsedTimer clock;
  clock.start();
  EXPECT_FALSE(Download("/f"));
  EXPECT_EQ(server_.requests().size(), 1 + Quick().retries);
  EXPECT_LT(clock.elapsed(), 20000);
}

// A reply that is complete by its own framing but short of the size the server announced is
// not renamed as the target: the rest is asked for, and the server has nothing more to give.
TEST_F(DownloadManagerTest, ShortFileIsNeverRenamed) {
  TestResponse file = File();
  file.claimTotal = 2 * kSize;
  server_.setRoute("/f", {file});
  EXPECT_FALSE(Download("/f"));
  EXPECT_FALSE(QFile::exists(target_));
  EXPECT_EQ(RangeOf(1), QByteArray("bytes=") + QByteArray::number(kSize) + "-");
  EXPECT_EQ(ReadFile(target_ + ".tmp"), PatternBytes(0, kSize));
}

}  // namespace
