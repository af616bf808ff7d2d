#include "support/DownloadManager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDebug>
#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QProgressBar>
#include <QRegularExpression>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "geometry/foundation/SaveFile.h"
#include "support/HttpClient.h"

namespace {
constexpr qint64 kReadBufferBytes = 1 << 20;
constexpr int kAbortPollMs = 100;

// The reply's validator usable in If-Range: a strong ETag, else Last-Modified; empty: none (a
// weak ETag may not name a byte range).
QByteArray ValidatorOf(const QNetworkReply& reply) {
  const QByteArray etag = reply.rawHeader("ETag").trimmed();
  if (etag.startsWith('"')) return etag;
  return reply.rawHeader("Last-Modified").trimmed();
}

// A file this download may continue or read: a plain file of this process's user with no
// other link (a second link could be a file only this user may read or write, such as a
// root-only one when the update runs elevated).
bool OwnPlainFile(int fd, struct stat* status) {
  return ::fstat(fd, status) == 0 && S_ISREG(status->st_mode) && status->st_uid == ::geteuid() &&
         status->st_nlink == 1;
}

// Opens a file without following a link at its name; O_NONBLOCK: a pipe there must not wait.
int OpenNoFollow(const QString& path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(QFile::encodeName(path).constData(),
                flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// The validator kept beside the part file; empty when there is none that passes OwnPlainFile
// (its text goes to the server in a request header).
QByteArray ReadValidatorFile(const QString& path) {
  const int fd = OpenNoFollow(path, O_RDONLY);
  if (fd < 0) return QByteArray();
  struct stat status {};
  QByteArray text;
  if (OwnPlainFile(fd, &status)) {
    QFile file;
    if (file.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) text = file.read(4096).trimmed();
  } else {
    qDebug().noquote() << path << "is not a plain file of this user's: ignored";
  }
  ::close(fd);
  return text;
}
}  // namespace

DownloadManager::DownloadManager(QObject* parent, QProgressBar* progressBar,
                                 const DownloadLimits& limits, const std::atomic<bool>* abort)
    : QObject(parent),
      manager_(new QNetworkAccessManager(this)),
      progressBar_(progressBar),
      stallTimer_(new QTimer(this)),
      limits_(limits),
      firstByteTimer_(new QTimer(this)),
      requestTimer_(new QTimer(this)),
      retryTimer_(new QTimer(this)),
      abort_(abort),
      abortTimer_(new QTimer(this)),
      slowTimer_(new QTimer(this)) {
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
    if (!download(url_, targetPath_, check_)) finish(false);
  });
  // The flag is set on another thread, and a stalled reply gives no signal to check it from.
  connect(abortTimer_, &QTimer::timeout, this, [this] {
    if (!abort_ || !abort_->load()) return;
    setErrorMessage("Error:aborted");
    finish(false);
  });
  connect(slowTimer_, &QTimer::timeout, this, [this] {
    if (windowBytes_ >= limits_.slowBytes) {
      windowBytes_ = 0;
      return;
    }
    setErrorMessage(QString("Error:%1 bytes in %2 ms, fewer than %3")
                        .arg(windowBytes_)
                        .arg(limits_.slowWindowMs)
                        .arg(limits_.slowBytes));
    retryLater();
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

bool DownloadManager::download(const QUrl& url, const QString& targetPath,
                               const DownloadCheck& check) {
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
  if (abort_ && abort_->load()) {
    setErrorMessage("Error:aborted");
    return false;
  }
  closePartFile();
  url_ = url;
  targetPath_ = targetPath;
  check_ = check;
  bool discarded = false;
  if (!openPartFile(&discarded)) {
    setErrorMessage("Error:Cannot open file.");
    return false;
  }
  // What the validator vouched for is gone.
  if (discarded) validator_.clear();
  // A retry keeps the validator its reply came with; a new call has only the one on disk.
  // Without a digest nothing is continued: a server that keeps its ETag while it sends other
  // bytes (a rebuilt file, a stale cache) would have a spliced file accepted.
  if (!resumable()) {
    validator_.clear();
  } else if (!waiting_) {
    validator_ = ReadValidatorFile(validatorPath());
  }
  if (validator_.isEmpty() && partFile_.size() > 0) {
    qDebug().noquote() << (resumable() ? "The part file has no validator: starting over"
                                       : "No digest to check a continued file: starting over");
    startOver();
  }
  issueRequest();
  if (waiting_) return true;  // a retry inside the running wait

  waiting_ = true;
  result_ = false;
  failures_ = 0;
  if (abort_) abortTimer_->start(kAbortPollMs);
  loop_.exec();
  waiting_ = false;
  qDebug() << "after eventLoop.exec()";
  return result_;
}

// Continues the part file when it is one this download may continue; else removes whatever is
// at its name (a link itself, never what it leads to), with the validator that went with it,
// and makes a new one, exclusively. `discarded`: something was removed.
bool DownloadManager::openPartFile(bool* discarded) {
  const QString path = partPath();
  int fd = OpenNoFollow(path, O_RDWR | O_APPEND);
  struct stat status {};
  if (fd >= 0 && !OwnPlainFile(fd, &status)) {
    ::close(fd);
    fd = -1;
    errno = EPERM;
  }
  if (fd < 0 && (errno == EMFILE || errno == ENFILE || errno == ENOMEM)) return false;
  if (fd < 0 && errno != ENOENT) {
    // ELOOP: a link; EPERM: refused above; ENXIO: a socket. A folder cannot be removed and
    // fails the download.
    qDebug().noquote() << path << "is not a plain file of this user's: starting over";
    if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT) return false;
    QFile::remove(validatorPath());
    *discarded = true;
  }
  if (fd < 0) {
    fd = OpenNoFollow(path, O_RDWR | O_APPEND | O_CREAT | O_EXCL, 0666);
    if (fd < 0 || ::fstat(fd, &status) != 0) {
      if (fd >= 0) ::close(fd);
      return false;
    }
  }
  partDevice_ = status.st_dev;
  partInode_ = status.st_ino;
  if (partFile_.open(fd, QIODevice::ReadWrite | QIODevice::Append, QFileDevice::AutoCloseHandle)) return true;
  ::close(fd);
  return false;
}

void DownloadManager::closePartFile() {
  if (!partFile_.isOpen()) return;
  partBytes_ = partFile_.size();
  partFile_.close();
}

void DownloadManager::issueRequest() {
  abandonReply();
  QNetworkRequest request(url_);
  request.setRawHeader("Range", QString("bytes=%1-").arg(partFile_.size()).toLatin1());
  // The server sends the rest only if its file is still the one the part file holds the start
  // of; otherwise it sends the whole new file.
  if (partFile_.size() > 0) request.setRawHeader("If-Range", validator_);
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
  slowTimer_->stop();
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
  chunked_ = reply_->rawHeader("Transfer-Encoding").toLower().contains("chunked");
  if (status == 200) {
    // The server sends the whole file: start the part file again.
    startOver();
    expectedSize_ = length;
    if (!takeValidator()) return false;
  } else if (status == 206) {
    static const QRegularExpression kRange(R"(^bytes\s+(\d+)-(\d+)/(\d+|\*)$)");
    const auto m = kRange.match(QString::fromLatin1(reply_->rawHeader("Content-Range")).trimmed());
    const bool continues = m.hasMatch() && m.captured(1).toLongLong() == partFile_.size();
    // A server that knows Range but not If-Range would splice its new file onto the old
    // start: the rest must come under the validator the start came with.
    const bool sameFile = partFile_.size() == 0 || ValidatorOf(*reply_) == validator_;
    if (!continues || !sameFile) {
      setErrorMessage(continues ? "Error:the file changed on the server; starting over."
                                : "Error:range answered does not continue the part file.");
      startOver();
      retryLater();
      return false;
    }
    expectedSize_ = m.captured(3) == "*" ? -1 : m.captured(3).toLongLong();
    if (partFile_.size() == 0 && !takeValidator()) return false;
  } else {
    setErrorMessage(QString("Error:HTTP status %1").arg(status));
    finish(false);
    return false;
  }
  if (check_.size >= 0 && expectedSize_ >= 0 && expectedSize_ != check_.size) {
    setErrorMessage(QString("Error:the server announces %1 bytes, the manifest %2")
                        .arg(expectedSize_)
                        .arg(check_.size));
    startOver();
    finish(false);
    return false;
  }
  return true;
}

// Empties the part file and forgets its validator.
void DownloadManager::startOver() {
  partFile_.resize(0);
  validator_.clear();
  QFile::remove(validatorPath());
}

// Keeps the validator of a reply that starts the part file, on disk before any of its data, so
// that data never lie in the part file under another file's validator. False: the download
// has failed.
bool DownloadManager::takeValidator() {
  validator_ = resumable() ? ValidatorOf(*reply_) : QByteArray();
  if (validator_.isEmpty()) return true;
  const QByteArray line = validator_ + "\n";
  // Whatever is at the name goes first: a pipe or device there would be written in place.
  QFile::remove(validatorPath());
  if (RIR::SaveFileContent(QFile::encodeName(validatorPath()).toStdString(), line.constData(),
                           size_t(line.size())))
    return true;
  setErrorMessage("Error:cannot write " + validatorPath());
  validator_.clear();
  QFile::remove(validatorPath());
  finish(false);
  return false;
}

void DownloadManager::slotReadyRead() {
  if (!reply_ || !checkStatus()) return;
  if (firstByteTimer_->isActive()) {
    firstByteTimer_->stop();
    windowBytes_ = 0;
    slowTimer_->start(limits_.slowWindowMs);
  }
  const QByteArray data = reply_->readAll();
  windowBytes_ += data.size();
  partFile_.write(data);
  partFile_.flush();
  if (check_.size >= 0 && partFile_.size() > check_.size) {
    setErrorMessage(QString("Error:more than the manifest's %1 bytes").arg(check_.size));
    startOver();
    finish(false);
    return;
  }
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
  const qint64 total = expectedSize_ >= 0 ? expectedSize_ : check_.size;
  if (total >= 0 && size < total) {
    setErrorMessage(QString("Error:transfer ended at %1 of %2 bytes").arg(size).arg(total));
    retryLater();
    return;
  }
  if (total >= 0 && size > total) {
    setErrorMessage(QString("Error:transfer gave %1 bytes, more than %2").arg(size).arg(total));
    startOver();
    finish(false);
    return;
  }
  if (total < 0 && !chunked_) {
    // Without a length the connection's end is the body's end, and a cut looks the same.
    setErrorMessage("Error:no length announced; a cut transfer cannot be told from a whole one.");
    startOver();
    finish(false);
    return;
  }
  if (size != 0)
    qDebug() << "finished";
  else
    qDebug() << "Nothing be downloaded.";
  if (!matchesCheck()) {
    startOver();
    finish(false);
    return;
  }
  closePartFile();
  const bool replaced = replaceTarget();
  if (replaced) QFile::remove(validatorPath());
  finish(replaced);
}

// The complete part file against the caller's size and digest.
bool DownloadManager::matchesCheck() {
  if (check_.size >= 0 && partFile_.size() != check_.size) {
    setErrorMessage(QString("Error:%1 bytes, the manifest gives %2")
                        .arg(partFile_.size())
                        .arg(check_.size));
    return false;
  }
  if (check_.sha256.isEmpty()) return true;
  QCryptographicHash hash(QCryptographicHash::Sha256);
  if (!partFile_.seek(0) || !hash.addData(&partFile_)) {
    setErrorMessage("Error:cannot read " + partPath());
    return false;
  }
  if (hash.result() != check_.sha256) {
    setErrorMessage("Error:SHA-256 " + QString::fromLatin1(hash.result().toHex()) +
                    " differs from the manifest's " +
                    QString::fromLatin1(check_.sha256.toHex()));
    return false;
  }
  return true;
}

bool DownloadManager::replaceTarget() {
  // Only the file that was checked gets the target's name, not what took its name since.
  struct stat status {};
  if (::lstat(QFile::encodeName(partPath()).constData(), &status) != 0 || !S_ISREG(status.st_mode) ||
      status.st_dev != partDevice_ || status.st_ino != partInode_) {
    setErrorMessage(QString("Error:%1 was replaced during the download").arg(partPath()));
    return false;
  }
  // rename(2) replaces an existing target in one step, so a stale file never stays behind.
  if (std::rename(QFile::encodeName(partPath()).constData(),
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
  closePartFile();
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
  abortTimer_->stop();
  closePartFile();
  // A part file that a later attempt could not continue is of no use to anyone.
  if (!ok && !targetPath_.isEmpty() && (partBytes_ == 0 || validator_.isEmpty())) {
    QFile::remove(partPath());
    QFile::remove(validatorPath());
  }
  result_ = ok;
  loop_.quit();
}
