#pragma once

#include <QDate>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <string>

#include "geometry/foundation/SaveFile.h"

class KrProcessor;

// The record of the open project: name and folder, the file names of its results, the
// settings it was started with, which results exist and the depth size. Made by
// KrProcessor::start (with its folder) and KrProcessor::load (folder from the project path),
// which pass themselves in; owned by that processor.
class KrModel : public QObject {
  Q_OBJECT

 public:
  // With createFolder the record claims <home>/tessarydata/<yyyyMM of created>/<name> for a
  // new scan: the folder is made with its missing parents (an existing empty one serves) and
  // locked exclusively for as long as the record lives, so no other record, in this process
  // or another, claims it meanwhile; a folder that holds anything is a project already and is
  // not claimed. Only for a valid project name whose folder stays inside tessarydata (no link
  // leading out of it); folderReady() tells whether the claim succeeded. Without createFolder
  // the folder stays empty until load. `processor` (not owned) exports the results; null for a
  // record on its own.
  KrModel(const QString& name, bool createFolder,
          const QDate& created = QDate::currentDate(), KrProcessor* processor = nullptr);
  ~KrModel() override;

  // Both flags false, the file names back to their defaults.
  void init();
  // Name and folder from a project file path (backslashes read as "/"): the name of the
  // folder holding the file, and that folder. A path without such a folder: the file's base
  // name without extension, and the folder before it (empty when there is none). Always true.
  bool load(const QString& path);
  // True when createFolder claimed the project folder.
  bool folderReady() const { return folderReady_; }
  // Exports the results through its processor (KrProcessor::saveTo): into the project folder
  // under the project's name as PLY, or to the chosen path (its folder, base name and
  // extension). False when nothing was written in full, or without a processor. `written`,
  // when given, receives the paths of the files the export wrote, `failed` those of the
  // exports that failed (KrProcessor::saveTo).
  bool save();
  bool saveTo(const QString& path, QStringList* written = nullptr, QStringList* failed = nullptr);

  // A project name that becomes one folder and nothing else: not empty, no "/", "\", NUL or
  // control characters, not "." or "..", not beginning with "."; and short enough for every
  // file named after it to be a file name (255 bytes): at most kMaxProjectNameBytes.
  static bool IsValidProjectName(const QString& name);
  // The longest project name in bytes (UTF-8): the longest file a project names after itself,
  // "<name>_mesh_tex.ply" (its textured mesh saved into the project folder), takes 13 bytes
  // more, and the temporary it is written through up to RIR::SaveFile::kTempSuffixMaxBytes
  // more again.
  static constexpr int kMaxProjectNameBytes =
      255 - static_cast<int>(sizeof("_mesh_tex.ply") - 1) - RIR::SaveFile::kTempSuffixMaxBytes;
  // <home>/tessarydata, the root every project folder lies under.
  static QString DataRoot();
  // True when `path` exists and resolves inside the data root (which may itself be a link).
  static bool InDataRoot(const QString& path);
  // The folder a new project of that name gets: <data root>/<yyyyMM of created>/<name>.
  static QString FolderFor(const QString& name, const QDate& created = QDate::currentDate());
  // True when that folder already exists with anything in it: a new project there would read
  // the old project's cached frames into its scan.
  static bool ProjectExists(const QString& name, const QDate& created = QDate::currentDate());
  // True when a record (of this process or another) holds that folder claimed for its scan.
  static bool ProjectInUse(const QString& name, const QDate& created = QDate::currentDate());
  // Clears the way for a new project of that name: its existing folder is first renamed to a
  // hidden name beside it (no project can take it, and no new scan sees its frames even when
  // removal stops part-way), then removed. Only a real folder (no link) inside the data root
  // is touched. True when no folder of that name is left (also when there was none); false,
  // with the reason in `why`, when it stays as it was.
  static bool DiscardProject(const QString& name, QString* why,
                             const QDate& created = QDate::currentDate());

  QString name;
  QString folder;  // without a trailing "/"
  QString cloudFileName = "fuse.ply";
  QString meshFileName = "fuse_mesh.ply";
  QMap<QString, QString> settings;
  std::atomic<bool> fused{false};   // set by the fuse task
  std::atomic<bool> meshed{false};  // set by the mesh worker
  uint16_t width = 640;
  uint16_t height = 400;

 private:
  bool folderReady_ = false;
  int claim_ = -1;  // the locked folder's descriptor while the record holds its claim
  KrProcessor* const processor_;
};

// UTF-8 bytes of a wide text (one code point per element); code points above U+10FFFF
// become "?".
std::string wstring2string(const std::wstring& text);
