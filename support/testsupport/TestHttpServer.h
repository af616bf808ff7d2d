#pragma once
// A loopback HTTP/HTTPS server on its own thread for the network tests and benchmarks. Each
// path answers from a list of scripted responses, one per request (the last one repeats); every
// request is recorded. One request per connection ("Connection: close").

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QThread>
#include <atomic>
#include <memory>
#include <mutex>

class QSslCertificate;

namespace testsupport {

struct TestResponse {
  int status = 200;
  QByteArray contentType = "application/json";
  QByteArray body;          // the body, unless patternSize >= 0
  qint64 patternSize = -1;  // a generated file of this size (see PatternBytes), served streamed
  bool honourRange = true;  // a "Range: bytes=N-" request gets 206 and the bytes from N on
  qint64 cutAfter = -1;     // body bytes sent before the cut below (-1: no cut)
  bool closeAtCut = false;  // at the cut: false = stall (connection kept open), true = close it
  qint64 claimTotal = -1;  // >= 0: the whole size that a 206 answer announces, true or not
  int delayMs = 0;         // wait before answering
  bool silent = false;     // accept the request and never answer
  QByteArray etag;          // sent as "ETag" when not empty
  QByteArray lastModified;  // sent as "Last-Modified" when not empty
  // An "If-Range" naming neither of the two above gets the whole file (200); false: If-Range is
  // ignored, as by a server that knows only Range.
  bool honourIfRange = true;
  bool noLength = false;  // no Content-Length: the body ends when the connection closes
  bool chunked = false;   // no Content-Length: the body goes out in chunks, ended by a last one
  int trickleMs = 0;      // > 0: the body goes out one byte every this many milliseconds
};

struct RecordedRequest {
  QByteArray method;
  QByteArray path;
  QByteArray query;
  QMap<QByteArray, QByteArray> headers;  // names in lower case
  QByteArray body;
};

// The bytes of a generated file from `offset` on (a fixed pseudo-random sequence).
QByteArray PatternBytes(qint64 offset, qint64 count);
// The test authority and the server certificate for 127.0.0.1 it signed.
QSslCertificate TestAuthority();

class TestHttpServer {
 public:
  explicit TestHttpServer(bool tls = true);
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  void setRoute(const QByteArray& path, const QList<TestResponse>& responses);
  // "https://127.0.0.1:<port>" + path (or http).
  QString url(const QString& path) const;
  quint16 port() const { return port_; }
  QList<RecordedRequest> requests() const;
  // Body bytes handed to the sockets so far.
  qint64 bodyBytesSent() const;
  // Connections that have ended so far, closed by either side.
  int closedConnections() const;

  struct Shared;

 private:
  bool tls_;
  quint16 port_ = 0;
  QThread thread_;
  std::shared_ptr<Shared> shared_;
  class Core;
  Core* core_ = nullptr;
};

// A whole file's bytes (empty when it cannot be read); a file written anew with `data`.
QByteArray ReadFile(const QString& path);
bool WriteFile(const QString& path, const QByteArray& data);

// A QCoreApplication for the whole test or benchmark process (made once, on the main thread).
void EnsureCoreApplication();

// Collects the Qt debug output of every thread while it lives (one at a time).
class QtLogCapture {
 public:
  QtLogCapture();
  ~QtLogCapture();
  QStringList lines() const;
  bool contains(const QString& text) const;  // some line holds the text
};

}  // namespace testsupport
