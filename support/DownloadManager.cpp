#include "support/DownloadManager.h"

#include <QDebug>
#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QProgressBar>
#include <QRegularExpression>
#include <QTimer>
#include <algorithm>
#include <cstdio>

#include "support/HttpClient.h"

namespace {
constexpr qint64 kReadBufferBytes = 1 << 20;
}  // namespace

DownloadManager::DownloadManager(QObject* parent, QProgressBar* progressBar,
                                 const DownloadLimits& limits)
    : QObject(parent),
      manager_(new QNetworkAccessManager(this)),
      progressBar_(progressBar),
      stallTimer_(new QTimer(this)),
      limits_(limits),
      firstByteTimer_(new QTimer(this)),
      requestTimer_(new QTimer(this)),
      retryTimer_(new QTimer(this)) {
  // Only the reply being followed ends the wait; replyFinished quits the loop after the rename.
  connect(manager_, &QNetworkAccessManager::finished, this, &DownloadManager::replyFinished);
  connect(stallTimer_, &QTimer::timeout, this, &DownloadManager::handleTimeOut);
  for (QTimer* t : {stallTimer_, firstByteTimer_, requestTimer_, retryTimer_})
    t->setSingleShot(true);
  connect(firstByteTimer_, &QTimer::timeout, this, [this] {
    setErrorMessage(QString("Error:no data within %1 ms").arg(limits_.firstByteMs));
    retryLater();
  });
  connect(requestTimer_, &QTimer::timeout, this, [this] {
    setErrorMessage(QString("Error:request not done within %1 ms").arg(limits_.requestMs));
    retryLater();
  });
  connect(retryTimer_, &QTimer::timeout, this, [this] {
    if (!download(url_, targetPath_)) finish(false);
  });
}

DownloadManager::~DownloadManager() {
  if (reply_) {
    reply_->disconnect(this);
    reply_->deleteLater();
  }
  manager_->deleteLater();
}

void DownloadManager::setErrorMessage(const QString& text) {
  qDebug().noquote() << text;
  lastError_ = text;
}

bool DownloadManager::download(const QUrl& url, const QString& targetPath) {
  if (!url.isValid()) {
    setErrorMessage("Error:URL has specify a invalid name.");
    return false;
  }
  if (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")) {
    setErrorMessage("Error:URL must start with 'http:'");
    return false;
  }
  if (url.path(QUrl::FullyDecoded).isEmpty()) {
    setErrorMessage("Error:URL's path is empty.");
    return false;
  }
  if (targetPath.isEmpty()) {
    setErrorMessage("Error:invalid filePath.");
    return false;
  }
  if (partFile_.isOpen()) partFile_.close();
  partFile_.setFileName(targetPath + ".tmp");
  if (!partFile_.open(QIODevice::ReadWrite | QIODevice::Append)) {
    setErrorMessage("Error:Cannot open file.");
    return false;
  }
  url_ = url;
  targetPath_ = targetPath;
  issueRequest();
  if (waiting_) return true;  // a retry inside the running wait

  waiting_ = true;
  result_ = false;
  failures_ = 0;
  loop_.exec();
  waiting_ = false;
  qDebug() << "after eventLoop.exec()";
  return result_;
}

void DownloadManager::issueRequest() {
  abandonReply();
  QNetworkRequest request(url_);
  request.setRawHeader("Range", QString("bytes=%1-").arg(partFile_.size()).toLatin1());
  // Byte ranges count bytes of the file itself, not of a compressed transfer.
  request.setRawHeader("Accept-Encoding", "identity");
  if (url_.scheme() == QLatin1String("https"))
    request.setSslConfiguration(HttpClient::tlsConfiguration());
  statusChecked_ = false;
  reply_ = manager_->get(request);
  // Without a bound the network thread reads ahead of the file writes and the whole download
  // piles up in memory; with it, data wait in the socket instead.
  reply_->setReadBufferSize(kReadBufferBytes);
  connect(reply_, &QNetworkReply::readyRead, this, &DownloadManager::slotReadyRead);
  connect(reply_, &QNetworkReply::downloadProgress, this, &DownloadManager::replayDownloadProgress);
  connect(reply_, &QNetworkReply::errorOccurred, this, &DownloadManager::slotError);
  firstByteTimer_->start(limits_.firstByteMs);
  requestTimer_->start(limits_.requestMs);
}

// The replaced reply can no longer end the wait or write into the part file.
void DownloadManager::abandonReply() {
  stallTimer_->stop();
  firstByteTimer_->stop();
  requestTimer_->stop();
  if (!reply_) return;
  QNetworkReply* old = reply_;
  reply_ = nullptr;
  old->disconnect(this);
  if (old->error() == QNetworkReply::NoError) old->abort();  // a failed one has already ended
  old->deleteLater();
}

// Decides once per reply what its body means for the part file. False: the reply is not used.
bool DownloadManager::checkStatus() {
  if (statusChecked_) return true;
  statusChecked_ = true;
  const int status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  const qint64 length = reply_->header(QNetworkRequest::ContentLengthHeader).isValid()
                            ? reply_->header(QNetworkRequest::ContentLengthHeader).toLongLong()
                            : -1;
  if (status == 200) {
    // The server sends the whole file: start the part file again.
    partFile_.resize(0);
    expectedSize_ = length;
    return true;
  }
  if (status == 206) {
    static const QRegularExpression kRange(R"(^bytes\s+(\d+)-(\d+)/(\d+|\*)$)");
    const auto m = kRange.match(QString::fromLatin1(reply_->rawHeader("Content-Range")).trimmed());
    if (m.hasMatch() && m.captured(1).toLongLong() == partFile_.size()) {
      expectedSize_ = m.captured(3) == "*" ? -1 : m.captured(3).toLongLong();
      return true;
    }
    setErrorMessage("Error:range answered does not continue the part file.");
    partFile_.resize(0);
    retryLater();
    return false;
  }
  setErrorMessage(QString("Error:HTTP status %1").arg(status));
  finish(false);
  return false;
}

void DownloadManager::slotReadyRead() {
  if (!reply_ || !checkStatus()) return;
  firstByteTimer_->stop();
  partFile_.write(reply_->readAll());
  partFile_.flush();
  stallTimer_->stop();
  stallTimer_->start(limits_.stallMs);
}

void DownloadManager::replayDownloadProgress(qint64 received, qint64 total) {
  qDebug().noquote() << QString("%1%").arg(total ? double(received) / double(total) * 100.0 : 0.0,
                                           0, 'g', 6);
  if (total == 0) return;
  if (progressBar_) {
    progressBar_->setMaximum(int(total));
    progressBar_->setValue(int(received));
  }
}

void DownloadManager::replyFinished(QNetworkReply* reply) {
  if (reply != reply_) {
    // An abandoned reply (already disconnected and scheduled for deletion).
    return;
  }
  if (reply->error() != QNetworkReply::NoError) return;  // slotError has dealt with it
  if (!checkStatus()) return;
  if (reply->bytesAvailable() > 0) partFile_.write(reply->readAll());
  partFile_.flush();
  const qint64 size = partFile_.size();
  if (expectedSize_ >= 0 && size != expectedSize_) {
    setErrorMessage(QString("Error:transfer ended at %1 of %2 bytes").arg(size).arg(expectedSize_));
    retryLater();
    return;
  }
  if (size != 0)
    qDebug() << "finished";
  else
    qDebug() << "Nothing be downloaded.";
  partFile_.close();
  finish(replaceTarget());
}

bool DownloadManager::replaceTarget() {
  // rename(2) replaces an existing target in one step, so a stale file never stays behind.
  if (std::rename(QFile::encodeName(partFile_.fileName()).constData(),
                  QFile::encodeName(targetPath_).constData()) != 0) {
    setErrorMessage(QString("Error:cannot replace %1").arg(targetPath_));
    return false;
  }
  return true;
}

void DownloadManager::handleTimeOut() {
  qDebug() << "time out..";
  setErrorMessage(QString("Error:no data for %1 ms").arg(limits_.stallMs));
  retryLater();
}

void DownloadManager::slotError(QNetworkReply::NetworkError code) {
  qDebug().noquote() << "error:"
                     << QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(code);
  setErrorMessage(QString("Error:NetworkError code:%1").arg(int(code)));
  // An answer with an error status is final; a lost connection is worth another request.
  if (!reply_) return;
  const QVariant status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (status.isValid() && status.toInt() != 200 && status.toInt() != 206) {
    finish(false);
    return;
  }
  // Keep what arrived before the connection was lost; the next request asks for the rest.
  if (status.isValid() && reply_->bytesAvailable() > 0 && checkStatus()) {
    partFile_.write(reply_->readAll());
    partFile_.flush();
  }
  if (reply_) retryLater();
}

void DownloadManager::retryLater() {
  abandonReply();
  if (partFile_.isOpen()) partFile_.close();
  if (failures_ >= limits_.retries) {
    finish(false);
    return;
  }
  const int delay =
      int(std::min<qint64>(qint64(limits_.backoffMs) << failures_, limits_.backoffMaxMs));
  ++failures_;
  retryTimer_->start(delay);
}

void DownloadManager::finish(bool ok) {
  abandonReply();
  retryTimer_->stop();
  if (partFile_.isOpen()) partFile_.close();
  result_ = ok;
  loop_.quit();
}
