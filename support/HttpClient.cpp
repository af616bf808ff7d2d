/*
 * Performs blocking HTTP GET and POST requests by running a nested QEventLoop on the calling
 * thread until the reply ends. Each public call builds its own manager and loop, passes the
 * request through SetTls so https addresses get the shared TLS configuration, and hands it to
 * Exchange. Exchange attaches a QReplyTimeout and, when a flag is given, a 100 ms poll of that
 * abort flag. Both abort the reply, which ends it with an error, so the loop quits and BodyOrEmpty
 * yields an empty array. The only shared state is the list of extra authorities, guarded by a
 * mutex.
 */
#include "support/HttpClient.h"

#include <QDebug>
#include <QEventLoop>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>
#include <QUrl>

// The timer is armed only for a reply still running. The guard is parented to the reply, so it is
// destroyed with it and cannot fire on a later reply.
QReplyTimeout::QReplyTimeout(QNetworkReply* reply, int milliseconds) : QObject(reply) {
  if (reply && reply->isRunning())
    QTimer::singleShot(milliseconds, this, &QReplyTimeout::onTimeout);
}

void QReplyTimeout::onTimeout() {
  // The reply is recovered from the parent. A reply that has already finished is left alone and no
  // timeout is emitted.
  auto* reply = qobject_cast<QNetworkReply*>(parent());
  if (!reply || !reply->isRunning()) return;
  // Aborting ends the reply, so the manager's finished signal quits the loop waiting in Exchange.
  reply->abort();
  emit timeout();
}

namespace {

QMutex gAuthoritiesMutex;
QList<QSslCertificate> gAuthorities;  // system store + added ones; empty: system only

QUrl WithQuery(const QString& url, const QByteArray& query) {
  if (query.isEmpty()) return QUrl(url);
  return QUrl(url + "?" + QString::fromUtf8(query));
}

void SetTls(QNetworkRequest& request) {
  // QUrl keeps the scheme in lower case, so "HTTPS" is verified as well.
  if (request.url().scheme() == QLatin1String("https"))
    request.setSslConfiguration(HttpClient::tlsConfiguration());
}

enum class Method { Get, Post };

// Sends one request, waits for it, and returns the reply (still owned by `manager`).
QNetworkReply* Exchange(QNetworkAccessManager& manager, QEventLoop& loop, QNetworkRequest& request,
                        Method method, const QByteArray& body, int timeoutMs,
                        QEventLoop::ProcessEventsFlags flags, const std::atomic<bool>* abort) {
  QNetworkReply* reply =
      method == Method::Post ? manager.post(request, body) : manager.get(request);
  auto* guard = new QReplyTimeout(reply, timeoutMs);
  // The loop quits on the manager's finished signal. Each manager here carries only this one
  // reply, so that signal marks the end of this reply.
  QObject::connect(&manager, &QNetworkAccessManager::finished, &loop, &QEventLoop::quit);
  QObject::connect(guard, &QReplyTimeout::timeout, [] { qDebug() << "Timeout"; });
  // The flag is set on another thread; a silent server gives no signal to check it from.
  QTimer abortPoll;
  // abortPoll is a local of Exchange and stops when Exchange returns, so the flag is polled only
  // during the wait. The lambda's context is the reply, so the connection goes when the reply is
  // destroyed.
  if (abort) {
    QObject::connect(&abortPoll, &QTimer::timeout, reply, [reply, abort] {
      if (abort->load() && reply->isRunning()) {
        qDebug() << "Aborted";
        reply->abort();
      }
    });
    abortPoll.start(100);
  }
  // A flag set before the wait aborts at once, and the loop is then skipped because the reply no
  // longer runs.
  if (abort && abort->load()) reply->abort();
  // ExcludeUserInputEvents holds back user input until the wait ends; AllEvents lets it through
  // during the wait.
  if (reply->isRunning()) loop.exec(flags);
  return reply;
}

// GETs url (with "?" and the query when there is one) and waits for the reply.
QNetworkReply* SendGet(QNetworkAccessManager& manager, QEventLoop& loop, const QString& url,
                       const QByteArray& query, int timeoutMs,
                       QEventLoop::ProcessEventsFlags flags,
                       const std::atomic<bool>* abort = nullptr) {
  QNetworkRequest request(WithQuery(url, query));
  SetTls(request);
  qDebug().noquote() << request.url().toString() << "\n";
  return Exchange(manager, loop, request, Method::Get, QByteArray(), timeoutMs, flags, abort);
}

// The reply's body, logged; empty (and the error logged) when the reply failed.
QByteArray BodyOrEmpty(QNetworkReply* reply) {
  // Network, TLS and HTTP status errors, timeouts and aborts all end here with an empty result.
  if (reply->error() != QNetworkReply::NoError) {
    qDebug().noquote() << reply->errorString();
    return QByteArray();
  }
  const QByteArray body = reply->readAll();
  qDebug().noquote() << QString::fromUtf8(body);
  return body;
}

}  // namespace

void HttpClient::setTrustedAuthorities(const QList<QSslCertificate>& authorities) {
  // Naming a list turns off the on-demand loading of the system's store, so it is named too;
  // read once here rather than on every request.
  QList<QSslCertificate> all;
  // With an empty list, `all` stays empty, and tlsConfiguration then keeps the default
  // configuration's authorities. With two added certificates, the list is the system store plus
  // those two.
  if (!authorities.isEmpty()) all = QSslConfiguration::systemCaCertificates() + authorities;
  QMutexLocker lock(&gAuthoritiesMutex);
  gAuthorities = all;
}

QSslConfiguration HttpClient::tlsConfiguration() {
  QSslConfiguration config = QSslConfiguration::defaultConfiguration();
  // VerifyPeer makes a peer whose certificate chain fails verification fail the request.
  config.setPeerVerifyMode(QSslSocket::VerifyPeer);
  config.setProtocol(QSsl::SecureProtocols);
  QMutexLocker lock(&gAuthoritiesMutex);
  // The list is read under the lock, so a concurrent setTrustedAuthorities cannot change it
  // mid-copy.
  if (!gAuthorities.isEmpty()) config.setCaCertificates(gAuthorities);
  return config;
}

QByteArray HttpClient::post(const QString& url, const QByteArray& body, bool allEvents,
                            int timeoutMs, const std::atomic<bool>* abort) {
  QNetworkAccessManager manager;
  QEventLoop loop;
  // The URL is parsed in tolerant mode exactly as passed; unlike get, no query is appended.
  QNetworkRequest request(QUrl(url, QUrl::TolerantMode));
  SetTls(request);
  qDebug().noquote() << url << " with args:" << QString::fromUtf8(body) << "\n";
  request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json; charset=UTF-8");
  QNetworkReply* reply =
      Exchange(manager, loop, request, Method::Post, body, timeoutMs,
               allEvents ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents, abort);
  const QByteArray result = BodyOrEmpty(reply);
  reply->deleteLater();
  return result;
}

QByteArray HttpClient::get(const QString& url, const QByteArray& query, bool allEvents,
                           int timeoutMs, const std::atomic<bool>* abort) {
  QNetworkAccessManager manager;
  QEventLoop loop;
  QNetworkReply* reply =
      SendGet(manager, loop, url, query, timeoutMs,
              allEvents ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents, abort);
  const QByteArray result = BodyOrEmpty(reply);
  reply->close();
  reply->deleteLater();
  return result;
}

bool HttpClient::downloadFile(const QString& url, const QByteArray& query, const QString& filePath,
                              int timeoutMs) {
  QNetworkAccessManager manager;
  QEventLoop loop;
  // Downloads always let all events through during the wait and take no abort flag.
  QNetworkReply* reply = SendGet(manager, loop, url, query, timeoutMs, QEventLoop::AllEvents);
  bool ok = false;
  if (reply->error() != QNetworkReply::NoError) {
    qDebug().noquote() << reply->errorString();
  } else {
    const QByteArray body = reply->readAll();
    // An empty body counts as failure, and the file is then neither opened nor truncated.
    if (!body.isEmpty()) {
      QFile file(filePath);
      if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        // Success requires that write reports the full body size.
        ok = file.write(body) == body.size();
        file.close();
      }
    }
  }
  reply->deleteLater();
  return ok;
}
