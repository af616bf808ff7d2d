#include "processor/KrModel.h"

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

}  // namespace

KrModel::KrModel(const QString& projectName, bool createFolder, const QDate& created,
                 KrProcessor* processor)
    : name(projectName), processor_(processor) {
  if (!createFolder) return;
  const QString root = DataRoot();
  folder = QDir::cleanPath(root + "/" + created.toString("yyyyMM") + "/" + name);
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
  folderReady_ = QDir().mkpath(folder) && QFileInfo(folder).isDir();
  if (!folderReady_) qWarning() << "project folder cannot be created:" << folder;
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

bool KrModel::saveTo(const QString& path) {
  if (processor_ == nullptr) return false;
  const std::string bytes = processor_detail::ToScanPath(path);
  return processor_->saveTo(bytes.c_str());
}

bool KrModel::IsValidProjectName(const QString& text) {
  // A hidden folder is no project; 255 bytes is the longest name a folder can have.
  if (text.startsWith('.')) return false;
  return QN::FileUtils::IsPlainFileName(text.toUtf8().toStdString()) &&
         QFile::encodeName(text).size() <= 255;
}

QString KrModel::DataRoot() { return QDir::cleanPath(QDir::homePath() + "/tessarydata"); }

bool KrModel::InDataRoot(const QString& path) {
  const QString root = DataRoot();
  return QFileInfo::exists(path) && QFileInfo::exists(root) &&
         StaysInside(path, QFileInfo(root).canonicalFilePath());
}

std::string wstring2string(const std::wstring& text) { return QN::Utils::WString2String(text); }
