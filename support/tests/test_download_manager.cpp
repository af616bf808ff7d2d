#include <gtest/gtest.h>

#include <unistd.h>

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QSslCertificate>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>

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
const QByteArray kTag = "\"v1\"";

TestResponse File(qint64 size = kSize) {
  TestResponse r;
  r.contentType = "application/octet-stream";
  r.patternSize = size;
  r.etag = kTag;
  return r;
}

TestResponse Cut(qint64 after, bool close) {
  TestResponse r = File();
  r.cutAfter = after;
  r.closeAtCut = close;
  return r;
}

// What the caller knows of the served file: its digest, without which nothing is continued.
DownloadCheck WholeFile(qint64 size = kSize) {
  DownloadCheck check;
  check.sha256 = QCryptographicHash::hash(PatternBytes(0, size), QCryptographicHash::Sha256);
  return check;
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

  bool Download(const QString& route, QString* error = nullptr,
                const DownloadCheck& check = DownloadCheck(),
                const DownloadLimits& limits = Quick()) {
    DownloadManager downloader(nullptr, nullptr, limits);
    const bool ok = downloader.download(QUrl(server_.url(route)), target_, check);
    if (error) *error = downloader.getLastErrorMessage();
    return ok;
  }
  QByteArray RangeOf(int request) const {
    return server_.requests().value(request).headers.value("range");
  }
  QByteArray IfRangeOf(int request) const {
    return server_.requests().value(request).headers.value("if-range");
  }


  TestHttpServer server_;
  QTemporaryDir dir_;
  QString target_ = dir_.filePath("Firmware.img");
  QString validator_ = target_ + ".tmp.validator";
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

// A part file left by an earlier attempt (the start of an older version of the file) is
// continued only under the validator it came with, and only when the server's file still has
// it; otherwise the whole file is fetched and replaces the part file's bytes. (The caller knows
// the digest here; without it nothing is continued.)
TEST_F(DownloadManagerTest, ResumesThePartFileOnlyUnderItsValidator) {
  const QByteArray date = "Tue, 01 Dec 2026 10:00:00 GMT";
  struct Case {
    const char* name;
    QByteArray stored;        // validator file beside the part file; empty: none
    bool current;             // the part file holds the start of the server's file
    QByteArray etag, lastModified;
    bool honourRange, honourIfRange;
    QByteArray ranges;        // the Range headers sent, "|"-separated
    QByteArray ifRange;       // If-Range of the first request
    qint64 sent;              // body bytes the server sent
  };
  const Case cases[] = {
      {"same ETag", kTag, true, kTag, "", true, true, "bytes=1000-", kTag, kSize - 1000},
      {"same date", date, true, "", date, true, true, "bytes=1000-", date, kSize - 1000},
      {"Range ignored", kTag, true, kTag, "", false, true, "bytes=1000-", kTag, kSize},
      {"no validator", "", false, kTag, "", true, true, "bytes=0-", "", kSize},
      {"file changed", "\"v0\"", false, kTag, "", true, true, "bytes=1000-", "\"v0\"", kSize},
      // A server that knows Range but not If-Range: its 206 names another file.
      {"If-Range ignored", "\"v0\"", false, kTag, "", true, false, "bytes=1000-|bytes=0-", "\"v0\"",
       (kSize - 1000) + kSize},
      {"weak ETag, none on disk", "", false, "W/\"v1\"", "", true, true, "bytes=0-", "", kSize},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestHttpServer server;
    TestResponse file = File();
    file.etag = c.etag;
    file.lastModified = c.lastModified;
    file.honourRange = c.honourRange;
    file.honourIfRange = c.honourIfRange;
    server.setRoute("/f", {file});
    // The start of the server's file, or of an older version of it.
    ASSERT_TRUE(WriteFile(target_ + ".tmp", c.current ? PatternBytes(0, 1000) : QByteArray(1000, 'X')));
    QFile::remove(validator_);
    if (!c.stored.isEmpty()) { ASSERT_TRUE(WriteFile(validator_, c.stored + "\n")); }
    DownloadManager downloader(nullptr, nullptr, Quick());
    ASSERT_TRUE(downloader.download(QUrl(server.url("/f")), target_, WholeFile()));
    EXPECT_EQ(ReadFile(target_), PatternBytes(0, kSize));
    QList<QByteArray> ranges;
    for (const RecordedRequest& r : server.requests()) ranges.append(r.headers.value("range"));
    EXPECT_EQ(ranges.join('|'), c.ranges);
    EXPECT_EQ(server.requests().value(0).headers.value("if-range"), c.ifRange);
    EXPECT_EQ(server.bodyBytesSent(), c.sent);
    EXPECT_FALSE(QFile::exists(target_ + ".tmp"));
    EXPECT_FALSE(QFile::exists(validator_));
  }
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
    ASSERT_TRUE(Download("/f", nullptr, WholeFile()));
    EXPECT_EQ(ReadFile(target_), PatternBytes(0, kSize));
    ASSERT_EQ(server_.requests().size(), before + 2);
    EXPECT_EQ(RangeOf(before), "bytes=0-");
    EXPECT_EQ(RangeOf(before + 1), "bytes=70000-");
    EXPECT_EQ(IfRangeOf(before + 1), kTag);
    EXPECT_EQ(log.contains("time out.."), !close);
    EXPECT_FALSE(QFile::exists(validator_));
  }
}

// Without a validator the data of a cut reply cannot be vouched for: the next request starts
// over, and a download that fails in the end leaves no part file behind.
TEST_F(DownloadManagerTest, InterruptedTransferWithoutValidatorStartsOver) {
  TestResponse cut = Cut(70000, true);
  cut.etag.clear();
  TestResponse whole = File();
  whole.etag.clear();
  server_.setRoute("/f", {cut, whole});
  ASSERT_TRUE(Download("/f"));
  EXPECT_EQ(ReadFile(target_), PatternBytes(0, kSize));
  EXPECT_EQ(RangeOf(1), "bytes=0-");
  EXPECT_EQ(IfRangeOf(1), "");

  QFile::remove(target_);
  server_.setRoute("/g", {cut});
  EXPECT_FALSE(Download("/g"));
  EXPECT_FALSE(QFile::exists(target_ + ".tmp"));
  EXPECT_FALSE(QFile::exists(target_));
}

// A server that keeps its ETag while it sends other bytes (a rebuilt file, a stale cache)
// answers a resumed request with the rest of its new file. Without a digest that splice would
// pass every check, so nothing is continued: each request asks for the whole file and the
// target is the server's file alone. With the digest the splice is refused and the next
// attempt starts over.
TEST_F(DownloadManagerTest, WithoutADigestNothingIsResumed) {
  TestResponse other = File();  // another file under the same ETag
  other.patternSize = -1;
  other.body = PatternBytes(1, kSize);
  other.cutAfter = 70000;
  other.closeAtCut = true;
  struct Case {
    const char* name;
    bool earlierPart;  // a part file of another file's start, under the same ETag, on disk
    QList<TestResponse> responses;
  };
  const Case cases[] = {
      {"part file of an earlier attempt", true, {File()}},
      {"cut during this download", false, {other, File()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QFile::remove(target_);
    QFile::remove(target_ + ".tmp");
    QFile::remove(validator_);
    if (c.earlierPart) {
      ASSERT_TRUE(WriteFile(target_ + ".tmp", PatternBytes(1, 1000)));
      ASSERT_TRUE(WriteFile(validator_, kTag + "\n"));
    }
    TestHttpServer server;
    server.setRoute("/f", c.responses);
    DownloadManager downloader(nullptr, nullptr, Quick());
    ASSERT_TRUE(downloader.download(QUrl(server.url("/f")), target_));
    EXPECT_EQ(ReadFile(target_), PatternBytes(0, kSize));
    for (const RecordedRequest& r : server.requests()) {
      EXPECT_EQ(r.headers.value("range"), "bytes=0-");
      EXPECT_EQ(r.headers.value("if-range"), "");
    }
    EXPECT_FALSE(QFile::exists(validator_));
  }

  // The same server, with the digest: the part file is continued, the splice fails the check
  // and leaves nothing behind, and the next attempt fetches the whole file.
  ASSERT_TRUE(WriteFile(target_, "old firmware"));
  ASSERT_TRUE(WriteFile(target_ + ".tmp", PatternBytes(1, 1000)));
  ASSERT_TRUE(WriteFile(validator_, kTag + "\n"));
  TestHttpServer server;
  server.setRoute("/f", {File()});
  QString error;
  {
    DownloadManager downloader(nullptr, nullptr, Quick());
    EXPECT_FALSE(downloader.download(QUrl(server.url("/f")), target_, WholeFile()));
    error = downloader.getLastErrorMessage();
  }
  EXPECT_TRUE(error.contains("SHA-256")) << error.toStdString();
  EXPECT_EQ(server.requests().value(0).headers.value("range"), "bytes=1000-");
  EXPECT_EQ(ReadFile(target_), "old firmware");
  EXPECT_FALSE(QFile::exists(target_ + ".tmp"));
  EXPECT_FALSE(QFile::exists(validator_));
  DownloadManager again(nullptr, nullptr, Quick());
  ASSERT_TRUE(again.download(QUrl(server.url("/f")), target_, WholeFile()));
  EXPECT_EQ(ReadFile(target_), PatternBytes(0, kSize));
  EXPECT_EQ(server.requests().value(1).headers.value("range"), "bytes=0-");
}

// What lies at the part file's or the validator's name is never followed, written or sent: a
// link or a second link there (to a file only root may read or write, as an elevated update
// runs), or a part file of another user. Each is removed, its name only, and the download
// starts over and completes; a plain part file of this user's is continued.
TEST_F(DownloadManagerTest, ThePartFileAndItsValidatorAreNeverFollowed) {
  const QString rootOnly = dir_.filePath("root-only");
  const QByteArray secret = "root only\n";
  const QString part = target_ + ".tmp";
  struct Case {
    const char* name;
    std::function<void()> make;
    QByteArray range;  // of the first request
    bool needsRoot;
  };
  const auto ownPart = [&] {
    ASSERT_TRUE(WriteFile(part, PatternBytes(0, 1000)));
    ASSERT_TRUE(WriteFile(validator_, kTag + "\n"));
  };
  const Case cases[] = {
      {"a plain part file of this user's", ownPart, "bytes=1000-", false},
      {"a link at the part file",
       [&] {
         ASSERT_TRUE(QFile::link(rootOnly, part));
         ASSERT_TRUE(WriteFile(validator_, kTag + "\n"));
       },
       "bytes=0-", false},
      {"a second link at the part file",
       [&] {
         ASSERT_EQ(::link(QFile::encodeName(rootOnly).constData(), QFile::encodeName(part).constData()), 0);
         ASSERT_TRUE(WriteFile(validator_, kTag + "\n"));
       },
       "bytes=0-", false},
      {"a part file of another user",
       [&] {
         ownPart();
         ASSERT_EQ(::chown(QFile::encodeName(part).constData(), 65534, 65534), 0);
       },
       "bytes=0-", true},
      {"a link at the validator, no part file", [&] { ASSERT_TRUE(QFile::link(rootOnly, validator_)); },
       "bytes=0-", false},
      {"a link at the validator beside a part file",
       [&] {
         ASSERT_TRUE(WriteFile(part, PatternBytes(0, 1000)));
         ASSERT_TRUE(QFile::link(rootOnly, validator_));
       },
       "bytes=0-", false},
      {"a second link at the validator beside a part file",
       [&] {
         ASSERT_TRUE(WriteFile(part, PatternBytes(0, 1000)));
         ASSERT_EQ(::link(QFile::encodeName(rootOnly).constData(), QFile::encodeName(validator_).constData()), 0);
       },
       "bytes=0-", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && ::getuid() != 0) continue;
    for (const QString& path : {target_, part, validator_, rootOnly}) QFile::remove(path);
    ASSERT_TRUE(WriteFile(rootOnly, secret));
    ASSERT_TRUE(QFile::setPermissions(rootOnly, QFile::ReadOwner | QFile::WriteOwner));
    c.make();
    TestHttpServer server;
    server.setRoute("/f", {File()});
    DownloadManager downloader(nullptr, nullptr, Quick());
    EXPECT_TRUE(downloader.download(QUrl(server.url("/f")), target_, WholeFile()))
        << downloader.getLastErrorMessage().toStdString();
    EXPECT_EQ(ReadFile(target_), PatternBytes(0, kSize));
    EXPECT_EQ(ReadFile(rootOnly), secret);
    EXPECT_FALSE(QFileInfo(target_).isSymLink());
    ASSERT_FALSE(server.requests().isEmpty());
    EXPECT_EQ(server.requests().value(0).headers.value("range"), c.range);
    for (const RecordedRequest& r : server.requests()) EXPECT_FALSE(r.headers.value("if-range").contains("root only"));
    EXPECT_FALSE(QFileInfo::exists(part) || QFileInfo(part).isSymLink());
    EXPECT_FALSE(QFileInfo::exists(validator_) || QFileInfo(validator_).isSymLink());
  }
}

// The part file's name taken by a link while the file downloads (here while the server waits
// before it answers): the download fails rather than give the link the target's name.
TEST_F(DownloadManagerTest, APartFileSwappedDuringTheDownloadIsNotRenamed) {
  const QString rootOnly = dir_.filePath("root-only");
  const QString part = target_ + ".tmp";
  ASSERT_TRUE(WriteFile(rootOnly, "root only\n"));
  ASSERT_TRUE(WriteFile(target_, "old firmware"));
  TestResponse late = File();
  late.delayMs = 600;
  server_.setRoute("/f", {late});
  std::thread swapper([&] {
    for (int i = 0; i < 3000 && server_.requests().isEmpty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(std::rename(QFile::encodeName(part).constData(), QFile::encodeName(part + ".moved").constData()), 0);
    ASSERT_TRUE(QFile::link(rootOnly, part));
  });
  DownloadLimits limits = Quick();
  limits.retries = 0;
  QString error;
  const bool ok = Download("/f", &error, WholeFile(), limits);
  swapper.join();
  EXPECT_FALSE(ok);
  EXPECT_TRUE(error.contains("replaced")) << error.toStdString();
  EXPECT_FALSE(QFileInfo(target_).isSymLink());
  EXPECT_EQ(ReadFile(target_), "old firmware");
  EXPECT_EQ(ReadFile(rootOnly), "root only\n");
}

TEST_F(DownloadManagerTest, PersistentErrorGivesUpAfterTheRetries) {
  server_.setRoute("/f", {Cut(1000, true)});
  QString error;
  EXPECT_FALSE(Download("/f", &error, WholeFile()));
  EXPECT_EQ(server_.requests().size(), 1 + Quick().retries);
  EXPECT_TRUE(error.startsWith("Error:")) << error.toStdString();
  EXPECT_FALSE(QFile::exists(target_));
  // Each request got 1000 bytes further; the part file keeps them for the next attempt.
  EXPECT_EQ(RangeOf(Quick().retries),
            QByteArray("bytes=") + QByteArray::number(Quick().retries * 1000) + "-");
  EXPECT_EQ(ReadFile(target_ + ".tmp"), PatternBytes(0, 1000 * (1 + Quick().retries)));
  EXPECT_EQ(ReadFile(validator_), kTag + "\n");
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
  EXPECT_FALSE(Download("/f", nullptr, WholeFile(2 * kSize)));
  EXPECT_FALSE(QFile::exists(target_));
  EXPECT_EQ(RangeOf(1), QByteArray("bytes=") + QByteArray::number(kSize) + "-");
  EXPECT_EQ(ReadFile(target_ + ".tmp"), PatternBytes(0, kSize));
}

// A body whose length nobody announced ends where the connection ends, so a cut one looks
// whole: it is refused unless the caller knows the size, and leaves nothing behind. A chunked
// body shows its own end.
TEST_F(DownloadManagerTest, BodyWithoutLengthNeedsAKnownSize) {
  struct Case {
    const char* name;
    bool chunked;  // framed by its chunks instead
    qint64 cutAfter;
    qint64 knownSize;
    bool ok;
  };
  const Case cases[] = {
      {"cut half way", false, kSize / 2, -1, false},
      {"whole, size unknown", false, -1, -1, false},
      {"cut, size known", false, kSize / 2, kSize, false},
      {"whole, size known", false, -1, kSize, true},
      {"chunked, cut", true, kSize / 2, -1, false},
      {"chunked, whole", true, -1, -1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QFile::remove(target_);
    TestResponse r = File();
    r.etag.clear();
    r.honourRange = false;
    r.noLength = !c.chunked;
    r.chunked = c.chunked;
    r.cutAfter = c.cutAfter;
    r.closeAtCut = true;
    server_.setRoute("/f", {r});
    DownloadCheck check;
    check.size = c.knownSize;
    QString error;
    EXPECT_EQ(Download("/f", &error, check), c.ok) << error.toStdString();
    EXPECT_EQ(QFile::exists(target_), c.ok);
    if (c.ok) { EXPECT_EQ(ReadFile(target_), PatternBytes(0, kSize)); }
    EXPECT_FALSE(QFile::exists(target_ + ".tmp"));
  }
}

// A download refused before any data (TLS, an error status, no server) leaves no part file.
TEST_F(DownloadManagerTest, RefusedDownloadLeavesNoPartFile) {
  QTcpSocket held;  // a port bound but not listening refuses connections
  ASSERT_TRUE(held.bind(QHostAddress(QHostAddress::LocalHost), 0));
  server_.setRoute("/404", {Status(404)});
  struct Case {
    const char* name;
    QString url;
    bool trusted;
  };
  const Case cases[] = {
      {"unknown authority", server_.url("/f"), false},
      {"error status", server_.url("/404"), true},
      {"connection refused", QString("https://127.0.0.1:%1/f").arg(held.localPort()), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpClient::setTrustedAuthorities(c.trusted ? QList<QSslCertificate>{testsupport::TestAuthority()}
                                                : QList<QSslCertificate>{});
    DownloadManager downloader(nullptr, nullptr, Quick());
    EXPECT_FALSE(downloader.download(QUrl(c.url), target_));
    EXPECT_FALSE(QFile::exists(target_ + ".tmp"));
    EXPECT_FALSE(QFile::exists(validator_));
    EXPECT_FALSE(QFile::exists(target_));
  }
}

// The size and SHA-256 the caller knows: a file that differs is never given the target's name,
// and its data are not kept for a later attempt.
TEST_F(DownloadManagerTest, FileMustMatchTheKnownSizeAndDigest) {
  const QByteArray digest =
      QCryptographicHash::hash(PatternBytes(0, kSize), QCryptographicHash::Sha256);
  QByteArray wrong = digest;
  wrong[0] = char(wrong[0] ^ 1);
  struct Case {
    const char* name;
    qint64 size;
    QByteArray sha256;
    bool ok;
  };
  const Case cases[] = {
      {"both match", kSize, digest, true},
      {"digest only", -1, digest, true},
      {"digest differs", kSize, wrong, false},
      {"size differs", kSize - 1, digest, false},
      {"larger size", kSize + 1, QByteArray(), false},
  };
  server_.setRoute("/f", {File()});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(WriteFile(target_, "old firmware"));
    DownloadCheck check;
    check.size = c.size;
    check.sha256 = c.sha256;
    QString error;
    EXPECT_EQ(Download("/f", &error, check), c.ok) << error.toStdString();
    EXPECT_EQ(ReadFile(target_), c.ok ? PatternBytes(0, kSize) : QByteArray("old firmware"));
    EXPECT_FALSE(QFile::exists(target_ + ".tmp"));
    EXPECT_FALSE(QFile::exists(validator_));
  }
}

// A server trickling one byte a second never falls silent, yet the rate rule ends the request
// within a few seconds instead of the whole request limit.
TEST_F(DownloadManagerTest, TrickleFailsByTheRateRule) {
  TestResponse trickle = File(1000);
  trickle.trickleMs = 1000;
  server_.setRoute("/f", {trickle});
  DownloadLimits limits = Quick();
  limits.stallMs = 10000;
  limits.requestMs = 60000;
  limits.retries = 0;
  limits.slowBytes = 100;
  limits.slowWindowMs = 2000;
  QString error;
  EXPECT_FALSE(Download("/f", &error, DownloadCheck(), limits));
  EXPECT_TRUE(error.contains("fewer than 100")) << error.toStdString();
  EXPECT_FALSE(QFile::exists(target_));
  EXPECT_EQ(server_.requests().size(), 1);
}

// The abort flag, set on another thread, ends a running transfer within 2 s (here one that
// would otherwise run for a minute); a download asked for afterwards sends nothing.
TEST_F(DownloadManagerTest, AbortEndsTheTransfer) {
  TestResponse trickle = File(1000);
  trickle.trickleMs = 200;
  server_.setRoute("/f", {trickle});
  DownloadLimits limits = Quick();
  limits.requestMs = 60000;
  limits.slowBytes = 1;
  std::atomic<bool> abort{false};
  std::atomic<qint64> abortedAtMs{-1};
  QElapsedTimer clock;
  clock.start();
  std::thread aborter([&] {
    // Once the transfer is under way.
    while (server_.bodyBytesSent() < 2 && clock.elapsed() < 30000)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    abortedAtMs = clock.elapsed();
    abort = true;
  });
  DownloadManager downloader(nullptr, nullptr, limits, &abort);
  EXPECT_FALSE(downloader.download(QUrl(server_.url("/f")), target_, WholeFile(1000)));
  const qint64 endedAtMs = clock.elapsed();
  aborter.join();
  EXPECT_EQ(downloader.getLastErrorMessage(), "Error:aborted");
  EXPECT_LT(endedAtMs - abortedAtMs, 2000);
  EXPECT_FALSE(QFile::exists(target_));
  // The part file keeps the bytes that came under the validator (the digest will check them).
  EXPECT_GE(ReadFile(target_ + ".tmp").size(), 2);

  const int before = server_.requests().size();
  DownloadManager later(nullptr, nullptr, limits, &abort);
  EXPECT_FALSE(later.download(QUrl(server_.url("/f")), target_));
  EXPECT_EQ(server_.requests().size(), before);
}

}  // namespace
