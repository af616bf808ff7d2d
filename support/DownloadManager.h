#pragma once
// Fetches one file over HTTP(S) into "<target>.tmp", resuming from the part file's size, and
// gives it the target's name once it is complete.

#include <QEventLoop>
#include <QFile>
#include <QNetworkReply>
#include <QObject>
#include <QString>
#include <QUrl>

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
};

// Blocks the calling thread in a nested event loop (all events) until the file is complete or
// the download has failed. Everything runs on the thread that created the downloader.
// Use a new downloader for each download.
class DownloadManager : public QObject {
  Q_OBJECT
 public:
  explicit DownloadManager(QObject* parent = nullptr, QProgressBar* progressBar = nullptr,
                           const DownloadLimits& limits = DownloadLimits());
  ~DownloadManager() override;

  // True only when `targetPath` now holds the complete new file (an existing file is replaced).
  // False when the arguments are invalid, the server answers with a status other than 200/206,
  // the retries are used up, or the target cannot be replaced; the reason is the last error
  // message, and the part file is kept for a later attempt. Called while a wait is running (by
  // a retry), it issues the request anew and returns true at once.
  bool download(const QUrl& url, const QString& targetPath);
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

  QNetworkAccessManager* manager_ = nullptr;
  QNetworkReply* reply_ = nullptr;
  QString lastError_;
  QFile partFile_;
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
};
