#include "processor/KrModel.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include "processor/KrProcessor.h"
#include "processor/detail/ScanPath.h"
#include "scan/utils/FileUtils.h"
#include "scan/utils/Utils.h"

namespace {

// True when path, or the part of it that exists, resolves inside root (canonical form).
bool StaysInside(const QString& path, const QString& canonicalRoot) {
  QString existing = path;
  while (!existing.isEmpty() && !QFileInfo::exists(existing)) {
    const int cut = existing.lastIndexOf('/');
    if (cut <= 0) return false;
    existing.truncate(cut);
  }
  const QString resolved = QFileInfo(existing).canonicalFilePath();
  return resolved == canonicalRoot || resolved.startsWith(canonicalRoot + "/");
}

// The folder itself (never a link) opened for a lock; -1 when it cannot be.
int OpenFolder(const QString& folder) {
  return ::open(QFile::encodeName(folder).constData(),
                O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool HoldsNothing(const QString& folder) {
  return QDir(folder)
      .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
      .isEmpty();
}

}  // namespace

KrModel::KrModel(const QString& projectName, bool createFolder, const QDate& created,
                 KrProcessor* processor)
    : name(projectName), processor_(processor) {
  if (!createFolder) return;
  const QString root = DataRoot();
  folder = FolderFor(name, created);
  if (!IsValidProjectName(name) || !folder.startsWith(root + "/")) {
    qWarning() << "project folder refused:" << folder;
    return;
  }
  // The root itself may be a link (tessarydata moved to another disk); nothing below it may
  // lead out of it.
  if (QFileInfo::exists(root)) {
    const QString canonicalRoot = QFileInfo(root).canonicalFilePath();
    if (!StaysInside(folder, canonicalRoot)) {
      qWarning() << "project folder leads out of" << root << ":" << folder;
      return;
    }
  }
  if (!QDir().mkpath(folder) || !QFileInfo(folder).isDir()) {
    qWarning() << "project folder cannot be created:" << folder;
    return;
  }
  // Two scans started together with one name both found no project: the lock decides which
  // one scans there, and the other sees the folder claimed (or, once the claim is over, no
  // longer empty). The kernel drops the lock with the process, so a crash leaves no claim,
  // only the frames it wrote.
  claim_ = OpenFolder(folder);
  if (claim_ < 0 || ::flock(claim_, LOCK_EX | LOCK_NB) != 0) {
    qWarning() << "project folder in use by another scan:" << folder;
  } else if (!HoldsNothing(folder)) {
    qWarning() << "project folder holds a project already:" << folder;
  } else {
    folderReady_ = true;
    return;
  }
  if (claim_ >= 0) ::close(claim_);
  claim_ = -1;
}

KrModel::~KrModel() {
  if (claim_ >= 0) ::close(claim_);
}

void KrModel::init() {
  fused = false;
  meshed = false;
  cloudFileName = "fuse.ply";
  meshFileName = "fuse_mesh.ply";
}

bool KrModel::load(const QString& path) {
  QString p = path;
  p.replace('\\', '/');
  const QStringList parts = p.split('/');
  const int cut = p.lastIndexOf('/');
  folder = cut >= 0 ? p.left(cut) : QString();
  if (parts.size() >= 2 && !parts[parts.size() - 2].isEmpty())
    name = parts[parts.size() - 2];
  else
    name = QFileInfo(parts.back()).completeBaseName();
  return true;
}

bool KrModel::save() {
  return processor_ && processor_->saveTo(nullptr);
}

bool KrModel::saveTo(const QString& path, QStringList* written, QStringList* failed) {
  if (processor_ == nullptr) return false;
  const std::string bytes = processor_detail::ToScanPath(path);
  std::vector<std::string> files, failures;
  const bool saved = processor_->saveTo(bytes.c_str(), &files, &failures);
  if (written)
    for (const std::string& f : files) *written << processor_detail::FromScanPath(f);
  if (failed)
    for (const std::string& f : failures) *failed << processor_detail::FromScanPath(f);
  return saved;
}

bool KrModel::IsValidProjectName(const QString& text) {
  // A hidden folder is no project.
  if (text.startsWith('.')) return false;
  return QN::FileUtils::IsPlainFileName(text.toUtf8().toStdString()) &&
         QFile::encodeName(text).size() <= kMaxProjectNameBytes;
}

QString KrModel::DataRoot() { return QDir::cleanPath(QDir::homePath() + "/tessarydata"); }

bool KrModel::InDataRoot(const QString& path) {
  const QString root = DataRoot();
  return QFileInfo::exists(path) && QFileInfo::exists(root) &&
         StaysInside(path, QFileInfo(root).canonicalFilePath());
}

QString KrModel::FolderFor(const QString& name, const QDate& created) {
  // Not QDate::toString: it goes through the system locale, whose first use races between
  // threads (an empty month folder) and whose digits may not be ASCII.
  const QString month = QString::asprintf("%04d%02d", created.year(), created.month());
  return QDir::cleanPath(DataRoot() + "/" + month + "/" + name);
}

bool KrModel::ProjectExists(const QString& name, const QDate& created) {
  if (!IsValidProjectName(name)) return false;
  const QFileInfo info(FolderFor(name, created));
  if (info.isSymLink()) return true;  // never taken over, whatever it points at
  return info.exists() && (!info.isDir() || !HoldsNothing(info.filePath()));
}

bool KrModel::ProjectInUse(const QString& name, const QDate& created) {
  if (!IsValidProjectName(name)) return false;
  const int fd = OpenFolder(FolderFor(name, created));
  if (fd < 0) return false;
  // A shared lock is refused only while a claim holds the exclusive one.
  const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

bool KrModel::DiscardProject(const QString& name, QString* why, const QDate& created) {
  QString reason;
  const QString folder = FolderFor(name, created);
  const QFileInfo info(folder);
  bool ok = false;
  if (!IsValidProjectName(name)) {
    reason = "not a valid project name: " + name;
  } else if (!info.exists() && !info.isSymLink()) {
    ok = true;
  } else if (info.isSymLink() || !info.isDir()) {
    reason = folder + " is not a plain folder";
  } else if (!InDataRoot(folder)) {
    reason = folder + " leads out of " + DataRoot();
  } else {
    // A hidden name is never a project name, so nothing opens or reuses the folder meanwhile.
    const QString stem = info.absolutePath() + "/.replaced-" +
                         QString::number(QDateTime::currentMSecsSinceEpoch());
    QString aside = stem;
    for (int n = 2; QFileInfo::exists(aside) || QFileInfo(aside).isSymLink(); ++n)
      aside = stem + "-" + QString::number(n);
    if (!QDir().rename(folder, aside)) {
      reason = folder + " cannot be renamed";
    } else {
      ok = true;
      if (!QDir(aside).removeRecursively()) qWarning() << "replaced project left behind:" << aside;
    }
  }
  if (!ok) qWarning() << "project not replaced:" << reason;
  if (why) *why = reason;
  return ok;
}

std::string wstring2string(const std::wstring& text) { return QN::Utils::WString2String(text); }
