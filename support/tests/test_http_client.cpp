/*
 * Tests the static HttpClient calls post, get and downloadFile against a local TestHttpServer,
 * checking both what each call returns and what the server recorded. The server speaks TLS unless
 * built with false, so the fixture trusts the test authority before each test. Error statuses,
 * refused connections, time limits and the abort flag are all expected to show as an empty string
 * or false. The timing tests use QElapsedTimer to show that a call ends well before its own limit.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSslCertificate>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <thread>

#include "support/HttpClient.h"
#include "support/testsupport/TestHttpServer.h"

using testsupport::RecordedRequest;
using testsupport::TestHttpServer;
using testsupport::TestResponse;

namespace {

// Only the status and body are set; every other reply field keeps its TestResponse default.
TestResponse Json(const QByteArray& body, int status = 200) {
  TestResponse r;
  r.status = status;
  r.body = body;
  return r;
}

class HttpClientTest : public ::testing::Test {
 protected:
  // The trusted authorities are process-wide static state, so each test sets them again. Otherwise
  // the empty list set by the TLS test could carry over into later tests.
  void SetUp() override { HttpClient::setTrustedAuthorities({testsupport::TestAuthority()}); }
  TestHttpServer server_;
};

TEST_F(HttpClientTest, PostSendsJsonAndReturnsTheBody) {
  server_.setRoute("/api", {Json("{\"code\":0}")});
  // The recorded body must match this text byte for byte, indentation and newlines included, so
  // the client sends the caller's bytes unchanged.
  const QByteArray body = "{\n    \"code\": \"0007\"\n}\n";
  EXPECT_EQ(HttpClient::post(server_.url("/api"), body, false), "{\"code\":0}");
  const QList<RecordedRequest> requests = server_.requests();
  ASSERT_EQ(requests.size(), 1);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].body, body);
  EXPECT_EQ(requests[0].headers.value("content-type"), "application/json; charset=UTF-8");
}

// The 404 and 500 routes still send a body, yet both calls must return an empty result, so the
// body of an error status is dropped.
TEST_F(HttpClientTest, FailuresGiveAnEmptyResult) {
  TestResponse silent;
  silent.silent = true;
  server_.setRoute("/404", {Json("missing", 404)});
  server_.setRoute("/500", {Json("broken", 500)});
  server_.setRoute("/silent", {silent});
  // A port bound but not listening refuses, and no other test's server can take it meanwhile.
  QTcpSocket held;
  // Port 0 lets the system pick a free port, which the bound socket then holds for the rest of the
  // test.
  ASSERT_TRUE(held.bind(QHostAddress(QHostAddress::LocalHost), 0));
  const QString refused = QString("https://127.0.0.1:%1/api").arg(held.localPort());
  for (const QString& url : {server_.url("/404"), server_.url("/500"), refused}) {
    SCOPED_TRACE(url.toStdString());
    EXPECT_TRUE(HttpClient::post(url, "{}", false).isEmpty());
    EXPECT_TRUE(HttpClient::get(url, "", false).isEmpty());
  }
  testsupport::QtLogCapture log;
  QElapsedTimer clock;
  clock.start();
  // The fourth argument is a time limit in milliseconds. The silent route never replies, so the
  // call must give up after about 300 ms, stay under 3000 ms and log a message containing
  // "Timeout".
  EXPECT_TRUE(HttpClient::post(server_.url("/silent"), "{}", false, 300).isEmpty());
  EXPECT_LT(clock.elapsed(), 3000);
  EXPECT_TRUE(log.contains("Timeout"));
}

TEST_F(HttpClientTest, PlainHttpAndQueries) {
  TestHttpServer plain(false);
  plain.setRoute("/q", {Json("answer")});
  EXPECT_EQ(HttpClient::post(plain.url("/q"), "{}", true), "answer");
  EXPECT_EQ(HttpClient::get(plain.url("/q"), "", true), "answer");
  // The query is passed raw. The space must arrive as %20, while & and = pass through unchanged.
  EXPECT_EQ(HttpClient::get(plain.url("/q"), "a=1&b=x y", true), "answer");
  const QList<RecordedRequest> requests = plain.requests();
  ASSERT_EQ(requests.size(), 3);
  EXPECT_EQ(requests[1].method, "GET");
  // An empty query adds nothing to the URL.
  EXPECT_EQ(requests[1].query, "");
  EXPECT_EQ(requests[2].query, "a=1&b=x%20y");
}

// The target is replaced only by a non-empty body with a success status. An empty 200 body or a
// 404 leaves the earlier file as it was, and a failed download to a new path creates no file.
TEST_F(HttpClientTest, DownloadFileWritesOnlyACompleteBody) {
  QTemporaryDir dir;
  const QString path = dir.filePath("out.bin");
  server_.setRoute("/file", {Json("payload")});
  server_.setRoute("/empty", {Json("")});
  server_.setRoute("/404", {Json("missing", 404)});
  ASSERT_TRUE(HttpClient::downloadFile(server_.url("/file"), "", path));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), "payload");
  file.close();
  for (const char* route : {"/empty", "/404"}) {
    SCOPED_TRACE(route);
    EXPECT_FALSE(HttpClient::downloadFile(server_.url(route), "", path));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "payload");
    file.close();
  }
  EXPECT_FALSE(HttpClient::downloadFile(server_.url("/empty"), "", dir.filePath("new.bin")));
  EXPECT_FALSE(QFile::exists(dir.filePath("new.bin")));
}

// Without the test authority the loopback certificate is an unknown issuer: every call fails,
// whatever the spelling of the scheme; once the authority is trusted the same calls succeed.
TEST(HttpClientTls, UnknownAuthorityRefusedUntilTrusted) {
  HttpClient::setTrustedAuthorities({});
  TestHttpServer server;
  server.setRoute("/api", {Json("ok")});
  const QString lower = server.url("/api");
  // The uppercase scheme must get the same certificate check as the lowercase one.
  const QString upper = QString(lower).replace("https://", "HTTPS://");
  QTemporaryDir dir;
  for (const QString& url : {lower, upper}) {
    SCOPED_TRACE(url.toStdString());
    EXPECT_TRUE(HttpClient::post(url, "{}", false).isEmpty());
    EXPECT_TRUE(HttpClient::get(url, "", false).isEmpty());
    EXPECT_FALSE(HttpClient::downloadFile(url, "", dir.filePath("f")));
  }
  // The server records no request, so the calls fail during the handshake, before any HTTP is
  // sent.
  EXPECT_TRUE(server.requests().isEmpty());
  HttpClient::setTrustedAuthorities({testsupport::TestAuthority()});
  for (const QString& url : {lower, upper}) {
    SCOPED_TRACE(url.toStdString());
    EXPECT_EQ(HttpClient::post(url, "{}", false), "ok");
  }
}

// The abort flag, set on another thread, ends a request the server never answers within 2 s
// instead of at its time limit; a request after it sends nothing.
TEST_F(HttpClientTest, AbortEndsTheRequest) {
  TestResponse silent;
  silent.silent = true;
  server_.setRoute("/silent", {silent});
  std::atomic<bool> abort{false};
  std::atomic<qint64> abortedAtMs{-1};
  QElapsedTimer clock;
  clock.start();
  // The helper waits until the server has recorded the request, so the flag is set only while post
  // is blocked. The 30 s cap keeps the helper from spinning forever if no request ever arrives.
  std::thread aborter([&] {
    while (server_.requests().isEmpty() && clock.elapsed() < 30000)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    abortedAtMs = clock.elapsed();
    abort = true;
  });
  EXPECT_TRUE(HttpClient::post(server_.url("/silent"), "{}", false, 60000, &abort).isEmpty());
  const qint64 endedAtMs = clock.elapsed();
  aborter.join();
  // The post must return within 2 s of the flag being set, far below its 60 s limit.
  EXPECT_LT(endedAtMs - abortedAtMs, 2000);
  // The flag is still true here, so get must return empty without connecting, and the server's
  // count stays at one.
  EXPECT_TRUE(HttpClient::get(server_.url("/silent"), "", false, 60000, &abort).isEmpty());
  EXPECT_EQ(server_.requests().size(), 1);
}

}  // namespace
