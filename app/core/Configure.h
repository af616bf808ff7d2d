#pragma once

#include <QMap>
#include <QString>
#include <mutex>
#include <shared_mutex>

#include "app/core/UserHome.h"

// The settings store: a map from setting name to text value, loaded from config.xml in the
// user's settings folder and written back one value at a time.
//
// Readers on any thread get copies; `init` and `setValue` (user-interface thread) change the
// map under the write lock, so a read never sees a map being cleared or half loaded. The file
// work of init and setValue is serialised by a second lock that readers never take.
class Configure {
 public:
  // The settings file lies in `home`'s folder; a save hands the new file to its user.
  // defaultsFile: the shipped settings that replace a damaged file; empty selects the bundle's
  // "<Resources>/config.xml".
  explicit Configure(const UserHome& home = UserHome::process(), const QString& defaultsFile = QString());
  virtual ~Configure() = default;
  Configure(const Configure&) = delete;
  Configure& operator=(const Configure&) = delete;

  // Reloads the map from the file: every child element of the root is one setting (tag =
  // name, text = value; a later duplicate wins). Prints "configure xml path:<path>". A missing
  // or unreadable file leaves the map empty. So does one that is a symbolic link, a FIFO, a
  // device or a folder, which is refused unread with one log line (a link would be read and
  // saved as the file it names; opening a FIFO would wait for ever). A damaged file (not XML,
  // no root element, or elements nested deeper than 64 as the parser reads them, which would
  // exhaust its stack) is renamed to "config.xml.bad" (replacing an older file, not a folder: then the
  // first such name of "config.xml.bad.1" to ".99") and the defaults file is saved in its
  // place and loaded, with one log line; so a later setValue can save again. Without a
  // defaults file the map stays empty.
  void init();
  // The stored value, or `defaultValue` when the name is absent. An element with empty text
  // yields the empty text.
  QString getValue(const QString& name, const QString& defaultValue) const;
  // Stores the value in the map, then in the file when the file's root has an element of
  // that name holding text (the first such element). True only when the file was rewritten.
  // The file is replaced whole by a new file renamed over it, so a failed save keeps the old
  // one; so does a save whose text would not read back as the same settings (a damaged file).
  // A file refused as by init is neither read nor replaced (one log line per call).
  bool setValue(const QString& name, const QString& value);
  bool hasKey(const QString& name) const;
  // The home the settings file lies in, and whose user owns what lies there.
  const UserHome& home() const { return home_; }

  // "<home>/tessarydata/config/config.xml" of the process's home.
  static QString filePath();

 private:
  QString path() const;
  // Moves the damaged file aside and puts the defaults in its place; logs one line.
  void replaceDamaged(const QString& path, const QString& why);

  const UserHome& home_;
  const QString defaultsFile_;
  std::mutex fileMutex_;  // init and setValue: the file and the order of their map changes
  // std::shared_mutex rather than QReadWriteLock: the same reader-writer lock, and visible to
  // the thread checker, which cannot see into the uninstrumented Qt library.
  mutable std::shared_mutex lock_;
  QMap<QString, QString> map_;
};
