#include "app/headless/detail/SummaryFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <string>

#include "geometry/foundation/SaveFile.h"

namespace headless_detail {

namespace {

// Removes the regular file or link at path, by its folder's descriptor; what it did, for the
// failure line ("" when nothing that could be a summary was there).
QString RemoveOlderSummary(const QString& path) {
  const QFileInfo info(path);
  const int folder = ::open(QFile::encodeName(info.absolutePath()).constData(),
                            O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return QString();
  const QByteArray name = QFile::encodeName(info.fileName());
  struct stat st;
  QString done;
  if (::fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))) {
    // Removed rather than set aside: it describes exports this run has already replaced.
    const int removed = ::unlinkat(folder, name.constData(), 0);
    const int error = errno;
    if (removed == 0)
      done = "; the older " + info.fileName() + " was removed";
    else
      done = "; the older " + info.fileName() + " could not be removed: " +
             QString::fromLocal8Bit(std::strerror(error));
  }
  ::close(folder);
  return done;
}

}  // namespace

bool SaveSummary(const QString& path, const QByteArray& text, QString& why) {
  RIR::SaveFile file(QFile::encodeName(path).toStdString());
  if (file.IsOpen()) file.Stream().write(text.constData(), text.size());
  if (file.Commit()) return true;
  why = path + " not saved: " + QFile::decodeName(QByteArray::fromStdString(file.ErrorText())) +
        RemoveOlderSummary(path);
  return false;
}

}  // namespace headless_detail
