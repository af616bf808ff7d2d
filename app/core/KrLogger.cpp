#include "app/core/KrLogger.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/core/AppPaths.h"
#include "geometry/foundation/ConsoleOutput.h"

namespace {

constexpr qint64 kRollSize = 0x200000;  // 2 MiB

// Qt's default output, kept so the handler can pass every message on.
std::atomic<QtMessageHandler> gPrevious{nullptr};

// Appends to the log file only when it is a regular file of its own: opened without following
// a link (which could name any file an elevated run may write) and without waiting on a FIFO,
// and refused when the name is a second link to a file. Refused, the line stays on the console;
// a note says so once.
void appendLine(const QString& path, const QByteArray& bytes) {
  const QByteArray name = QFile::encodeName(path);
  int fd;
  do {
    fd = ::open(name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  struct stat st;
  if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1) {
    const char* data = bytes.constData();
    size_t left = static_cast<size_t>(bytes.size());
    while (left > 0) {
      const ssize_t done = ::write(fd, data, left);
      if (done < 0 && errno == EINTR) continue;
      if (done <= 0) break;
      data += done;
      left -= static_cast<size_t>(done);
    }
    ::close(fd);
    return;
  }
  if (fd >= 0) ::close(fd);
  static std::atomic<bool> told{false};
  if (!told.exchange(true) && (fd >= 0 || errno == ELOOP || errno == ENXIO))
    std::fprintf(stderr, "log file %s is not a regular file of its own: not written\n", name.constData());
}

QString levelText(QtMsgType type) {
  switch (type) {
    case QtDebugMsg: return "DEBUG";
    case QtWarningMsg: return "WARN";
    case QtCriticalMsg: return "CRITICAL";
    case QtFatalMsg: return "FATAL";
    default: return QString();
  }
}

// From the character after the first backslash at or after index 3 (Windows-style paths),
// else the whole path.
QString fileText(const char* file) {
  const QString path = QString::fromUtf8(file ? file : "");
  const int slash = path.indexOf('\\', 3);
  return slash < 0 ? path : path.mid(slash + 1);
}

}  // namespace

void KrLogger::init() {
  gPrevious = qInstallMessageHandler(&KrLogger::myMessageOutput);
  RIR::SetConsoleSink(&KrLogger::consoleLine);
}

void KrLogger::uninit() {
  RIR::SetConsoleSink(nullptr);
  qInstallMessageHandler(nullptr);
  gPrevious = nullptr;
}

void KrLogger::consoleLine(const char* level, const std::string& line) {
  const QString text = QString::fromStdString(line);
  const QLatin1String name(level ? level : "");
  if (name == QLatin1String("WARN"))
    qWarning().noquote() << text;
  else if (name == QLatin1String("ERROR") || name == QLatin1String("FATAL"))
    qCritical().noquote() << text;
  else
    qDebug().noquote() << text;
}

QString KrLogger::formatLine(QtMsgType type, const QMessageLogContext& context, const QString& message,
                             const QString& time) {
  const QString place = QString("[%1:%2]").arg(fileText(context.file), QString::number(context.line));
  return QString("%4 %1 %2:%3").arg(levelText(type), place, message, time);
}

void KrLogger::myMessageOutput(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  // Formatted without the system locale, whose first use races between logging threads.
  const QTime now = QTime::currentTime();
  const QString line = formatLine(type, context, message,
                                  QString::asprintf("%02d:%02d:%02d", now.hour(), now.minute(), now.second()));
  const QString folder = AppPaths::logFolder();
  QDir().mkpath(folder);
  const QString current = AppPaths::logFilePath();
  {
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    if (QFileInfo(current).size() > kRollSize) {
      const QDateTime t = QDateTime::currentDateTime();
      const QString rolled = folder + QString::asprintf("/%02d%02d%02d-%02d%02d%02d.log",
                                                         t.date().year() % 100, t.date().month(),
                                                         t.date().day(), t.time().hour(),
                                                         t.time().minute(), t.time().second());
      QFile::rename(current, rolled);  // a clash within the same second keeps the big file
    }
    appendLine(current, (line + "\r\n").toUtf8());
  }
  // Debug messages stay in the file: a good run's console is progress, warnings and results.
  if (type == QtDebugMsg) return;
  const QtMessageHandler previous = gPrevious.load();
  if (previous && previous != &KrLogger::myMessageOutput) previous(type, context, message);
  else if (!previous) {
    // The handler was called directly (tests) or Qt had no custom one: Qt's default output.
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
  }
}
