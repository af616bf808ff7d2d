/*
 * Runs a scripted HTTP or HTTPS server on loopback, on its own thread, for tests. Core accepts
 * each socket and hands it to a Connection, which parses one request, records it, takes the next
 * scripted TestResponse for that path and streams the head and body, applying Range, If-Range,
 * cuts, delays, chunking and trickling. Shared is the state both the test thread and the server
 * thread touch: routes and requests under its mutex, and counters held as atomics. Generated
 * bodies come from a fixed pseudo-random pattern, so a test can rebuild any byte range with
 * PatternBytes. File helpers, Qt log capture and application creation sit alongside.
 */
#include "support/testsupport/TestHttpServer.h"

#include <QCoreApplication>
#include <QFile>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTimer>
#include <cstring>

namespace testsupport {

namespace {

// A prime period keeps the pattern from lining up with chunk or buffer sizes.
constexpr qint64 kPeriod = 1048573;

// Built once on first use as a function-local static. It is an xorshift generator with a fixed
// seed, and each byte is the top 8 bits of the state, so every run yields the same bytes.
const QByteArray& PatternBlock() {
  static const QByteArray block = [] {
    QByteArray b(int(kPeriod), Qt::Uninitialized);
    quint32 x = 2463534242u;
    for (int i = 0; i < b.size(); ++i) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      b[i] = char(x >> 24);
    }
    return b;
  }();
  return block;
}

// Byte k of a generated file is block[k % kPeriod]. With offset kPeriod-2 and count 5, the first
// pass copies the block's last 2 bytes and the second wraps to position 0 for the other 3.
void CopyPattern(qint64 offset, char* out, qint64 count) {
  const QByteArray& block = PatternBlock();
  while (count > 0) {
    const qint64 at = offset % kPeriod;
    const qint64 n = std::min(count, kPeriod - at);
    std::memcpy(out, block.constData() + at, size_t(n));
    out += n;
    offset += n;
    count -= n;
  }
}

// An unreadable file yields an empty array, since ReadFile returns one when open fails.
QByteArray ReadTls(const char* name) { return ReadFile(QString(ORVANE_TLS_DIR) + "/" + name); }

// Any status not listed gets the generic phrase "Status".
QByteArray Reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 206:
      return "Partial Content";
    case 404:
      return "Not Found";
    case 416:
      return "Range Not Satisfiable";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

}  // namespace

QByteArray ReadFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool WriteFile(const QString& path, const QByteArray& data) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

// count is cast to int for the buffer, so it must fit an int.
QByteArray PatternBytes(qint64 offset, qint64 count) {
  QByteArray out(int(count), Qt::Uninitialized);
  CopyPattern(offset, out.data(), count);
  return out;
}

QSslCertificate TestAuthority() { return QSslCertificate(ReadTls("ca.pem")); }

struct TestHttpServer::Shared {
  std::mutex mutex;
  QMap<QByteArray, QList<TestResponse>> routes;
  QMap<QByteArray, int> served;
  QList<RecordedRequest> requests;
  std::atomic<qint64> bodyBytesSent{0};
  std::atomic<int> closedConnections{0};

  // A path with no route, or with an empty list, gets a 404 text answer. Otherwise the per-path
  // counter picks the response and clamps at the last one: with two responses, requests 1, 2 and 3
  // get entries 0, 1 and 1. The counter moves under the mutex, so concurrent connections take
  // distinct entries.
  TestResponse next(const QByteArray& path) {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = routes.find(path);
    if (it == routes.end() || it->isEmpty()) {
      TestResponse missing;
      missing.status = 404;
      missing.body = "not found";
      missing.contentType = "text/plain";
      return missing;
    }
    const int n = served[path]++;
    return it->at(std::min(n, int(it->size()) - 1));
  }
};

namespace {

// One accepted connection: reads one request, answers it as scripted.
class Connection : public QObject {
 public:
  // The Connection is a child of its socket, so the socket's deleteLater on disconnect destroys
  // both. pump is tied to bytesWritten, and for TLS also to encryptedBytesWritten, so the body
  // refills as the socket drains.
  Connection(QTcpSocket* socket, TestHttpServer::Shared* shared)
      : QObject(socket), socket_(socket), shared_(shared) {
    connect(socket_, &QTcpSocket::readyRead, this, &Connection::onRead);
    connect(socket_, &QTcpSocket::disconnected, socket_, &QObject::deleteLater);
    connect(socket_, &QTcpSocket::disconnected, this, [shared] { ++shared->closedConnections; });
    connect(socket_, &QTcpSocket::bytesWritten, this, &Connection::pump);
    if (auto* ssl = qobject_cast<QSslSocket*>(socket_))
      connect(ssl, &QSslSocket::encryptedBytesWritten, this, &Connection::pump);
  }

 private:
  // Data keeps being buffered after the answer, but answered_ makes only the first request count.
  // Lines are split on '\n' and trimmed, which drops the '\r'. Header names are lower-cased, and a
  // repeated header keeps its last value.
  void onRead() {
    buffer_ += socket_->readAll();
    if (answered_) return;
    const int end = buffer_.indexOf("\r\n\r\n");
    if (end < 0) return;
    RecordedRequest request;
    const QList<QByteArray> lines = buffer_.left(end).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    request.method = first.value(0);
    const QByteArray target = first.value(1);
    const int q = target.indexOf('?');
    request.path = q < 0 ? target : target.left(q);
    request.query = q < 0 ? QByteArray() : target.mid(q + 1);
    for (int i = 1; i < lines.size(); ++i) {
      const int colon = lines[i].indexOf(':');
      if (colon > 0)
        request.headers[lines[i].left(colon).trimmed().toLower()] =
            lines[i].mid(colon + 1).trimmed();
    }
    const int length = request.headers.value("content-length", "0").toInt();
    // If the head ends at index 100 and Content-Length is 10, the buffer must hold at least 114
    // bytes before the request is handled.
    if (buffer_.size() < end + 4 + length) return;
    request.body = buffer_.mid(end + 4, length);
    answered_ = true;
    {
      std::lock_guard<std::mutex> lock(shared_->mutex);
      shared_->requests.append(request);
    }
    // The request is recorded before the response is chosen, so silent routes still show up in
    // requests().
    response_ = shared_->next(request.path);
    if (response_.silent) return;
    rangeHeader_ = request.headers.value("range");
    ifRangeHeader_ = request.headers.value("if-range");
    if (response_.delayMs > 0)
      QTimer::singleShot(response_.delayMs, this, &Connection::answer);
    else
      answer();
  }

  // Only a scripted 200 can turn into 206 or 416. Only the start of a range is read, and the
  // answer always runs to the end. With total 1000 and "bytes=400-", the reply is 206 with
  // "Content-Range: bytes 400-999/1000" and Content-Length 600. With total 1000 and "bytes=1000-",
  // it is 416 and pos_ equals end_, so no body is sent.
  void answer() {
    int status = response_.status;
    qint64 total = response_.patternSize >= 0 ? response_.patternSize : response_.body.size();
    qint64 from = 0;
    QByteArray extra;
    // The range applies when there is no If-Range, when If-Range is ignored, or when If-Range
    // exactly equals the ETag or Last-Modified value. Any other If-Range falls back to the whole
    // 200 body.
    const bool validatorHolds = ifRangeHeader_.isEmpty() || !response_.honourIfRange ||
                                (!response_.etag.isEmpty() && ifRangeHeader_ == response_.etag) ||
                                (!response_.lastModified.isEmpty() &&
                                 ifRangeHeader_ == response_.lastModified);
    if (status == 200 && response_.honourRange && validatorHolds &&
        rangeHeader_.startsWith("bytes=")) {
      from = rangeHeader_.mid(6, rangeHeader_.indexOf('-') - 6).toLongLong();
      if (from >= total && total > 0) {
        status = 416;
        from = total;
        extra = "Content-Range: bytes */" + QByteArray::number(total) + "\r\n";
      } else {
        status = 206;
        extra = "Content-Range: bytes " + QByteArray::number(from) + "-" +
                QByteArray::number(std::max<qint64>(total - 1, 0)) + "/" +
                QByteArray::number(response_.claimTotal >= 0 ? response_.claimTotal : total) +
                "\r\n";
      }
    }
    pos_ = from;
    end_ = total;
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + " " + Reason(status) + "\r\n";
    head += "Content-Type: " + response_.contentType + "\r\n";
    if (response_.chunked)
      head += "Transfer-Encoding: chunked\r\n";
    else if (!response_.noLength)
      head += "Content-Length: " + QByteArray::number(end_ - pos_) + "\r\n";
    if (!response_.etag.isEmpty()) head += "ETag: " + response_.etag + "\r\n";
    if (!response_.lastModified.isEmpty())
      head += "Last-Modified: " + response_.lastModified + "\r\n";
    head += extra + "Connection: close\r\n\r\n";
    socket_->write(head);
    // The cut counts from where the body starts: cutAfter 100 on a range starting at 400 stops at
    // byte 500.
    cutAt_ = response_.cutAfter >= 0 ? pos_ + response_.cutAfter : -1;
    streaming_ = true;
    if (response_.trickleMs > 0) {
      // The timer is a child of the Connection, so it goes away with it.
      auto* trickle = new QTimer(this);
      connect(trickle, &QTimer::timeout, this, [this] {
        tick_ = true;
        pump();
      });
      trickle->start(response_.trickleMs);
      return;
    }
    pump();
  }

  // Counts bytes queued at both layers, plain and encrypted, so the limit in pump covers TLS
  // buffering too.
  qint64 pending() const {
    auto* ssl = qobject_cast<QSslSocket*>(socket_);
    return socket_->bytesToWrite() + (ssl ? ssl->encryptedBytesToWrite() : 0);
  }

  // Writes 64 KiB pieces until 256 KiB is queued, then waits for the write signals to call it
  // again. The finishing steps below run only once every byte has left the socket's queues.
  void pump() {
    if (!streaming_) return;
    constexpr qint64 kChunk = 64 * 1024;
    const qint64 stop = cutAt_ >= 0 ? std::min(cutAt_, end_) : end_;
    // A trickle sends one byte per timer tick; the write signals only finish the answer.
    const bool trickle = response_.trickleMs > 0;
    const bool mayWrite = !trickle || tick_;
    tick_ = false;
    while (mayWrite && pos_ < stop && pending() < 4 * kChunk) {
      const qint64 n = std::min<qint64>(trickle ? 1 : kChunk, stop - pos_);
      QByteArray chunk = response_.patternSize >= 0 ? PatternBytes(pos_, n)
                                                    : response_.body.mid(int(pos_), int(n));
      if (response_.chunked) chunk = QByteArray::number(n, 16) + "\r\n" + chunk + "\r\n";
      socket_->write(chunk);
      pos_ += n;
      shared_->bodyBytesSent += n;
      if (trickle) break;
    }
    if (pos_ < stop || pending() > 0) return;
    // A cut at or past the end of the body is treated as no cut.
    if (cutAt_ >= 0 && cutAt_ < end_) {
      streaming_ = false;
      if (response_.closeAtCut) socket_->disconnectFromHost();
      return;  // stall: keep the connection open and silent
    }
    // Writing the final chunk triggers another bytesWritten. The next pump then finds
    // lastChunkSent_ set and disconnects.
    if (response_.chunked && !lastChunkSent_) {
      lastChunkSent_ = true;
      socket_->write("0\r\n\r\n");
      return;  // closed once it is out
    }
    streaming_ = false;
    socket_->disconnectFromHost();
  }

  QTcpSocket* socket_;
  TestHttpServer::Shared* shared_;
  QByteArray buffer_;
  bool answered_ = false;
  bool streaming_ = false;
  TestResponse response_;
  QByteArray rangeHeader_;
  QByteArray ifRangeHeader_;
  bool tick_ = false;
  bool lastChunkSent_ = false;
  qint64 pos_ = 0, end_ = 0, cutAt_ = -1;
};

}  // namespace

class TestHttpServer::Core : public QTcpServer {
 public:
  Core(bool tls, Shared* shared) : tls_(tls), shared_(shared) {
    if (tls_) {
      certificate_ = QSslCertificate(ReadTls("server.pem"));
      key_ = QSslKey(ReadTls("server.key"), QSsl::Rsa);
    }
  }

 protected:
  // Sockets are children of Core, so they live on the server thread and go when Core is deleted.
  // The Connection is made before startServerEncryption, so its handlers are already connected
  // when the handshake data arrives.
  void incomingConnection(qintptr descriptor) override {
    if (!tls_) {
      auto* socket = new QTcpSocket(this);
      socket->setSocketDescriptor(descriptor);
      socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
      new Connection(socket, shared_);
      return;
    }
    auto* socket = new QSslSocket(this);
    socket->setSocketDescriptor(descriptor);
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    socket->setLocalCertificate(certificate_);
    socket->setPrivateKey(key_);
    socket->setProtocol(QSsl::TlsV1_2OrLater);
    new Connection(socket, shared_);
    // A client that refuses the certificate drops the handshake; the socket goes with it.
    connect(socket, QOverload<const QList<QSslError>&>::of(&QSslSocket::sslErrors), socket,
            [socket] { socket->abort(); });
    socket->startServerEncryption();
  }

 private:
  bool tls_;
  Shared* shared_;
  QSslCertificate certificate_;
  QSslKey key_;
};

TestHttpServer::TestHttpServer(bool tls) : tls_(tls), shared_(std::make_shared<Shared>()) {
  EnsureCoreApplication();
  // Listening starts here and the server then moves to its thread; starting and joining the
  // thread order everything in between (plain thread calls, which ThreadSanitizer follows,
  // unlike Qt's blocking cross-thread invocations).
  core_ = new Core(tls_, shared_.get());
  // Port 0 lets the system pick a free port, and it is read before the move to the other thread.
  core_->listen(QHostAddress::LocalHost, 0);
  port_ = core_->serverPort();
  core_->moveToThread(&thread_);
  // Core is deleted when the thread finishes, which happens in the destructor after quit.
  QObject::connect(&thread_, &QThread::finished, core_, &QObject::deleteLater);
  thread_.start();
}

TestHttpServer::~TestHttpServer() {
  thread_.quit();
  thread_.wait();
  // The thread's last writes to the shared record were made under its mutex; taking it here
  // shows ThreadSanitizer, which cannot see into QThread::wait, that they came first.
  std::lock_guard<std::mutex> lock(shared_->mutex);
}

// Resetting the counter makes a replaced script start again from its first response.
void TestHttpServer::setRoute(const QByteArray& path, const QList<TestResponse>& responses) {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  shared_->routes[path] = responses;
  shared_->served[path] = 0;
}

QString TestHttpServer::url(const QString& path) const {
  return QString("%1://127.0.0.1:%2%3").arg(tls_ ? "https" : "http").arg(port_).arg(path);
}

QList<RecordedRequest> TestHttpServer::requests() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->requests;
}

qint64 TestHttpServer::bodyBytesSent() const { return shared_->bodyBytesSent.load(); }

int TestHttpServer::closedConnections() const { return shared_->closedConnections.load(); }

namespace {
// A single global set serves the one live QtLogCapture. The handler may run on any thread, so the
// list is guarded.
std::mutex gLogMutex;
QStringList gLogLines;
QtMessageHandler gPreviousHandler = nullptr;

void CaptureMessage(QtMsgType, const QMessageLogContext&, const QString& text) {
  std::lock_guard<std::mutex> lock(gLogMutex);
  gLogLines.append(text);
}
}  // namespace

// The previous handler is stored in a single global, which is why only one capture may live at a
// time; the destructor restores that handler.
QtLogCapture::QtLogCapture() {
  std::lock_guard<std::mutex> lock(gLogMutex);
  gLogLines.clear();
  gPreviousHandler = qInstallMessageHandler(CaptureMessage);
}

QtLogCapture::~QtLogCapture() { qInstallMessageHandler(gPreviousHandler); }

QStringList QtLogCapture::lines() const {
  std::lock_guard<std::mutex> lock(gLogMutex);
  return gLogLines;
}

bool QtLogCapture::contains(const QString& text) const {
  for (const QString& line : lines())
    if (line.contains(text)) return true;
  return false;
}

void EnsureCoreApplication() {
  if (QCoreApplication::instance()) return;
  // The statics keep argc and argv alive for as long as QCoreApplication uses them. The
  // application is never deleted.
  static int argc = 1;
  static char name[] = "orvane_tests";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = new QCoreApplication(argc, argv);
  (void)app;
}

}  // namespace testsupport
