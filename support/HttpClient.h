#pragma once
// One HTTP request at a time, waited for in a nested event loop on the calling thread.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <atomic>

class QNetworkReply;
class QSslCertificate;
class QSslConfiguration;

// Guards one reply: when the limit (counted from the request's start) runs out while the reply
// is still running, aborts it and emits timeout(). A child of the reply, so it dies with it.
class QReplyTimeout : public QObject {
  Q_OBJECT
 public:
  QReplyTimeout(QNetworkReply* reply, int milliseconds);

 signals:
  void timeout();

 private slots:
  void onTimeout();
};

// Static, stateless calls; each builds and releases its own access manager and loop, so calls
// on different threads share nothing. https URLs (any spelling of the scheme) are verified
// against the system's authorities (plus those set by setTrustedAuthorities) with TLS 1.2 or
// later; a TLS error fails the request like any other error.
class HttpClient {
 public:
  static constexpr int kRequestTimeoutMs = 5000;
  static constexpr int kDownloadTimeoutMs = 15000;

  // POSTs `body` as "application/json; charset=UTF-8" and returns the reply body; empty on any
  // failure (error status, network or TLS error, "Timeout" after `timeoutMs`, `abort` set: then
  // within about 100 ms, checked from any thread). `allEvents` false keeps user input out of the
  // wait (it is delivered afterwards).
  static QByteArray post(const QString& url, const QByteArray& body, bool allEvents,
                         int timeoutMs = kRequestTimeoutMs,
                         const std::atomic<bool>* abort = nullptr);
  // GETs url, or url "?" query when the query is not empty; results as post.
  static QByteArray get(const QString& url, const QByteArray& query, bool allEvents,
                        int timeoutMs = kRequestTimeoutMs,
                        const std::atomic<bool>* abort = nullptr);
  // GETs as get and writes the body to filePath (created or truncated). False on any failure and
  // for an empty body; the file is then left untouched.
  static bool downloadFile(const QString& url, const QByteArray& query, const QString& filePath,
                           int timeoutMs = kDownloadTimeoutMs);

  // Authorities trusted for every later request of the process besides the system's (replacing
  // an earlier list; empty: the system's only). For tests; nothing reads them from settings or
  // the environment.
  static void setTrustedAuthorities(const QList<QSslCertificate>& authorities);
  // The TLS configuration every https request of this layer uses.
  static QSslConfiguration tlsConfiguration();
};
