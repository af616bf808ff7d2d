#include "app/core/UserHome.h"

#include <pwd.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <vector>

UserHome::System UserHome::System::real() {
  System s;
  s.runningAsRoot = [] { return ::geteuid() == 0; };
  s.environment = [](const char* name) { return qgetenv(name); };
  s.lookUpUser = [](uid_t user, QString* home, gid_t* group) {
    // getpwuid_r: the lookup may run on any thread.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
      return false;
    *home = QString::fromLocal8Bit(found->pw_dir);
    *group = found->pw_gid;
    return true;
  };
  // lchown: a link planted in the user's home must not hand its target (say a system file)
  // to the user.
  s.changeOwner = [](const QString& path, uid_t user, gid_t group) {
    return ::lchown(QFile::encodeName(path).constData(), user, group) == 0;
  };
  s.ownHome = [] { return QDir::homePath(); };
  s.realUser = [] { return ::getuid(); };
  return s;
}

UserHome::UserHome(System system) : system_(std::move(system)) {}

UserHome::Invoker UserHome::invoker() const {
  Invoker result;
  if (!system_.runningAsRoot()) return result;
  const QByteArray text = system_.environment("PKEXEC_UID").trimmed();
  if (text.isEmpty()) return result;
  bool ok = false;
  const qulonglong user = text.toULongLong(&ok);
  if (!ok || user > static_cast<qulonglong>(static_cast<uid_t>(-1) - 1)) return result;
  QString home;
  gid_t group = 0;
  if (!system_.lookUpUser(static_cast<uid_t>(user), &home, &group)) return result;
  home = QDir::cleanPath(home);
  // A user without a usable home keeps the usual one rather than a relative or empty path.
  if (home.isEmpty() || !QDir::isAbsolutePath(home)) return result;
  result.valid = true;
  result.user = static_cast<uid_t>(user);
  result.group = group;
  result.home = home;
  return result;
}

bool UserHome::actsForInvokingUser() const { return invoker().valid; }

uid_t UserHome::user() const {
  const Invoker who = invoker();
  if (who.valid) return who.user;
  return system_.realUser ? system_.realUser() : ::getuid();
}

QString UserHome::folder() const {
  const Invoker who = invoker();
  return who.valid ? who.home : QDir::cleanPath(system_.ownHome());
}

bool UserHome::handToUser(const QString& path) const {
  const Invoker who = invoker();
  if (!who.valid || path.isEmpty()) return true;
  const QString target = QDir::cleanPath(QDir(who.home).absoluteFilePath(path));
  bool ok = system_.changeOwner(target, who.user, who.group);
  // The folders between the home and the path, innermost first; the home itself is the
  // user's already and is never touched.
  const QString prefix = who.home == "/" ? QString("/") : who.home + "/";
  if (target.startsWith(prefix)) {
    QString folder = QFileInfo(target).path();
    while (folder != who.home && folder.startsWith(prefix)) {
      ok = system_.changeOwner(folder, who.user, who.group) && ok;
      folder = QFileInfo(folder).path();
    }
  }
  return ok;
}

bool UserHome::handTreeToUser(const QString& folder) const {
  const Invoker who = invoker();
  if (!who.valid || folder.isEmpty()) return true;
  const QString target = QDir::cleanPath(QDir(who.home).absoluteFilePath(folder));
  bool ok = handToUser(target);
  if (QFileInfo(target).isSymLink()) return ok;
  // Without FollowSymlinks the walk does not enter a linked folder.
  const QDir::Filters all = QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System;
  QDirIterator entries(target, all, QDirIterator::Subdirectories);
  while (entries.hasNext())
    ok = system_.changeOwner(entries.next(), who.user, who.group) && ok;
  return ok;
}

const UserHome& UserHome::process() {
  static const UserHome home;
  return home;
}

void UserHome::adoptForProcess() {
  const UserHome& home = process();
  if (home.actsForInvokingUser()) qputenv("HOME", QFile::encodeName(home.folder()));
}
