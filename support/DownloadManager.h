#pragma once
// Fetches one file over HTTP(S) into "<target>.tmp" and gives it the target's name once it is
// complete and checked. A part file is continued only when the caller knows the file's SHA-256
// (a server may keep its validator while it sends other bytes, and only the digest shows the
// splice), and only under the validator (strong ETag, else Last-Modified) its data came with,
// kept in "<target>.tmp.validator"; without either, or when the server's file has changed
// since, the download starts over.
//
// Neither file is ever followed: the part file is made new and exclusive, and continued only
// while it is a plain file of this process's user with no other link, opened without
// following a link; the validator is saved as a new file renamed over its name and read only
// from such a file. Anything else at either name (a link, another user's file, a second link
// of a file, a pipe) is removed, the name only, and the download starts over.

#include <sys/types.h>

#include <QEventLoop>
#include <QFile>
#include <QNetworkReply>
#include <QObject>
#include <QString>
#include <QUrl>
#include <atomic>

class QNetworkAccessManager;
class QProgressBar;
class QTimer;

// Time limits and retry rule of one download. All in milliseconds; the defaults are the product's.
struct DownloadLimits {
  int stallMs = 30000;         // no data for this long after a chunk: the request is issued again
  int firstByteMs = 30000;     // no data for this long after a request: counts as an error
  int requestMs = 30 * 60000;  // one request may take this long in all: counts as an error
  int retries = 5;             // failed requests retried after the first one; then false
  int backoffMs = 1000;        // wait before the first retry, doubled before each further one
  int backoffMaxMs = 16000;    // the longest wait between two requests
  // Fewer body bytes than slowBytes in one window of slowWindowMs (counted from the first byte)
  // is a stall as well: a server trickling bytes must not hold a request for all of requestMs.
  int slowBytes = 3000;
  int slowWindowMs = 30000;
};

// What the file must be, when the caller knows it beforehand (the update manifest's fields).
struct DownloadCheck {
  qint64 size = -1;   // bytes; -1: not known
  QByteArray sha256;  // the 32-byte SHA-256 digest; empty: not known (nothing is resumed)
};

// Blocks the calling thread in a nested event loop (all events) until the file is complete or
// the download has failed. Everything runs on the thread that created the downloader, except
// the abort flag, which any thread may set: the download then ends within about 100 ms.
// Use a new downloader for each download.
class DownloadManager : public QObject {
  Q_OBJECT
 public:
  explicit DownloadManager(QObject* parent = nullptr, QProgressBar* progressBar = nullptr,
                           const DownloadLimits& limits = DownloadLimits(),
                           const std::atomic<bool>* abort = nullptr);
  ~DownloadManager() override;

  // True only when `targetPath` now holds the complete new file (an existing file is replaced):
  // as long as the server announced (a body whose length was announced neither by the server
  // nor by `check` is refused, since its end cannot be told from a cut) and matching `check`.
  // False when the arguments are invalid, the abort flag is set, the server answers with a
  // status other than 200/206, the retries are used up, the file fails `check`, or the target
  // cannot be replaced; the reason is the last error message. The part file is kept for a later
  // attempt only when `check` gives the digest and the file holds data under a validator and
  // passed no failed check. Called while a wait is running (by a retry), it issues the request
  // anew and returns true at once.
  bool download(const QUrl& url, const QString& targetPath,
                const DownloadCheck& check = DownloadCheck());
  QString getLastErrorMessage() const { return lastError_; }
  // Writes the text as a debug line and keeps it as the last error message.
  void setErrorMessage(const QString& text);

 private slots:
  void replyFinished(QNetworkReply* reply);
  void replayDownloadProgress(qint64 received, qint64 total);
  void slotError(QNetworkReply::NetworkError code);
  void slotReadyRead();
  void handleTimeOut();

 private:
  void issueRequest();
  bool checkStatus();
  void abandonReply();
  void retryLater();
  void finish(bool ok);
  bool replaceTarget();
  bool matchesCheck();
  void startOver();
  bool takeValidator();
  bool openPartFile(bool* discarded);
  void closePartFile();
  QString partPath() const { return targetPath_ + ".tmp"; }
  // A part file may be continued: the digest will tell a splice from the whole file.
  bool resumable() const { return !check_.sha256.isEmpty(); }
  QString validatorPath() const { return targetPath_ + ".tmp.validator"; }

  QNetworkAccessManager* manager_ = nullptr;
  QNetworkReply* reply_ = nullptr;
  QString lastError_;
  QFile partFile_;       // opened on the part file's descriptor
  qint64 partBytes_ = 0;  // the part file's size when it was last closed
  dev_t partDevice_ = 0;  // the part file made or continued, to find it under its name again
  ino_t partInode_ = 0;
  QProgressBar* progressBar_ = nullptr;
  QTimer* stallTimer_ = nullptr;
  QString targetPath_;
  QUrl url_;
  QEventLoop loop_;

  DownloadLimits limits_;
  QTimer* firstByteTimer_ = nullptr;
  QTimer* requestTimer_ = nullptr;
  QTimer* retryTimer_ = nullptr;
  bool waiting_ = false;
  bool result_ = false;
  int failures_ = 0;
  bool statusChecked_ = false;
  qint64 expectedSize_ = -1;  // size of the whole file as the server announced it; -1 unknown
  bool chunked_ = false;      // the body is chunked: its framing shows where it ends
  DownloadCheck check_;
  QByteArray validator_;  // the part file's validator; empty: the part file cannot be continued
  const std::atomic<bool>* abort_ = nullptr;
  QTimer* abortTimer_ = nullptr;
  QTimer* slowTimer_ = nullptr;
  qint64 windowBytes_ = 0;  // body bytes since the slow window started
};
