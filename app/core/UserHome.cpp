#include "app/core/UserHome.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QStringList>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

namespace {

// The deepest nesting a tree hand-over enters below its folder, each level holding a
// descriptor open while its content is handed (a project's tree is a few levels deep).
constexpr int kDeepestTree = 64;

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_;
};

Descriptor OpenAt(int folder, const char* name, int flags) {
  int fd;
  do {
    fd = ::openat(folder, name, flags | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return Descriptor(fd);
}

// One hand-over to the invoking user. Every check reads the open entry that is then changed,
// so nothing swapped in between is handed instead.
class HandOver {
 public:
  HandOver(const UserHome::System& system, uid_t user, gid_t group)
      : system_(system), user_(user), group_(group), ours_(::geteuid()) {}

  bool ok() const { return ok_; }

  // Logs why the entry at `path` is left as it is.
  void leave(const QString& path, const QString& why) {
    qWarning("not handed to the invoking user: %s (%s)", qUtf8Printable(path), qUtf8Printable(why));
    ok_ = false;
  }
  void leaveForError(const QString& path) { leave(path, qt_error_string(errno)); }

  // Hands the open entry when the elevated run made it (it is the process's own user's, which
  // the invoking user cannot make) and it is of a kind the application makes: a second link to
  // a file could be a system file's.
  void entry(int fd, const struct stat& status, const QString& path) {
    if (status.st_uid == user_) return;
    if (status.st_uid != ours_) return leave(path, "it belongs to another user");
    if (S_ISLNK(status.st_mode)) return leave(path, "it is a symbolic link");
    if (!S_ISDIR(status.st_mode) && !S_ISREG(status.st_mode))
      return leave(path, "it is neither a folder nor a plain file");
    if (S_ISREG(status.st_mode) && status.st_nlink != 1) return leave(path, "it has other links");
    if (!system_.changeOwner(fd, path, user_, group_)) leave(path, "its owner could not be changed");
  }

  // The folder `name` of `folder` on the way down; invalid (logged) for anything else, and in
  // the home for a folder of another user than the invoking one and the process's own. A link
  // is followed to a folder of the invoking user's own (a user may have moved their data to
  // another disk, and what they own is theirs to arrange already), and outside the home also
  // where no user can have placed it (in a folder of root's that no one else may write: an
  // administrator's link, such as /var/run).
  Descriptor enter(int folder, const QByteArray& name, const QString& path, bool inHome) {
    const Descriptor entered = OpenAt(folder, name.constData(), O_PATH | O_NOFOLLOW);
    struct stat status {};
    if (!entered.valid() || ::fstat(entered.get(), &status) != 0) {
      leaveForError(path);
      return Descriptor();
    }
    if (S_ISLNK(status.st_mode)) {
      struct stat holder {};
      const bool administrators = !inHome && ::fstat(folder, &holder) == 0 && holder.st_uid == 0 &&
                                  (holder.st_mode & (S_IWGRP | S_IWOTH)) == 0;
      Descriptor linked = OpenAt(folder, name.constData(), O_RDONLY | O_DIRECTORY);
      if (linked.valid() && ::fstat(linked.get(), &status) == 0 &&
          (administrators || status.st_uid == user_))
        return linked;
      leave(path, "it is a symbolic link that leads to no folder of the invoking user's");
      return Descriptor();
    }
    if (!S_ISDIR(status.st_mode)) {
      leave(path, "it is not a folder");
      return Descriptor();
    }
    if (inHome && status.st_uid != user_ && status.st_uid != ours_) {
      leave(path, "it belongs to another user");
      return Descriptor();
    }
    Descriptor inside = OpenAt(entered.get(), ".", O_RDONLY | O_DIRECTORY);
    if (!inside.valid()) leaveForError(path);
    return inside;
  }

  // Hands the entry `name` of `folder` and, for a tree, everything below it first.
  void named(int folder, const QByteArray& name, const QString& path, bool wholeTree, int depth) {
    Descriptor entered = OpenAt(folder, name.constData(), O_PATH | O_NOFOLLOW);
    struct stat status {};
    if (!entered.valid() || ::fstat(entered.get(), &status) != 0)
      return leaveForError(path);
    if (wholeTree && S_ISDIR(status.st_mode) && (status.st_uid == user_ || status.st_uid == ours_)) {
      Descriptor inside = OpenAt(entered.get(), ".", O_RDONLY | O_DIRECTORY);
      if (inside.valid()) {
        tree(inside.get(), path, depth);
      } else {
        leaveForError(path);
      }
    }
    entry(entered.get(), status, path);
  }

  // Hands everything below the open folder, each folder after its content.
  void tree(int folder, const QString& path, int depth) {
    if (depth >= kDeepestTree) return leave(path, "it is nested too deep");
    std::vector<QByteArray> names;
    {
      const int listed = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
      DIR* dir = listed >= 0 ? ::fdopendir(listed) : nullptr;
      if (!dir) {
        if (listed >= 0) ::close(listed);
        return leave(path, "its entries cannot be listed");
      }
      while (const dirent* e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
      }
      ::closedir(dir);
    }
    for (const QByteArray& name : names)
      named(folder, name, path + "/" + QFile::decodeName(name), true, depth + 1);
  }

 private:
  const UserHome::System& system_;
  const uid_t user_;
  const gid_t group_;
  const uid_t ours_;
  bool ok_ = true;
};

}  // namespace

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
  // Through the entry's own descriptor: a name swapped for a link after the checks cannot
  // turn the change to another file.
  s.changeOwner = [](int entry, const QString&, uid_t user, gid_t group) {
    return ::fchownat(entry, "", user, group, AT_EMPTY_PATH) == 0;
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

bool UserHome::handToUser(const QString& path) const { return hand(path, false); }

bool UserHome::handTreeToUser(const QString& folder) const { return hand(folder, true); }

bool UserHome::hand(const QString& path, bool wholeTree) const {
  const Invoker who = invoker();
  if (!who.valid || path.isEmpty()) return true;
  const QString target = QDir::cleanPath(QDir(who.home).absoluteFilePath(path));
  HandOver run(system_, who.user, who.group);
  const QString prefix = who.home == "/" ? QString("/") : who.home + "/";
  const bool inHome = target == who.home || target.startsWith(prefix);
  // The folders from the start down to the target's, each opened from the one before. In the
  // home the start is the home (as the password database names it; it is never handed) and
  // the folders on the way are handed too. Elsewhere the start is "/" and only the target is
  // handed; the caller chose the path, but a link on its way that the user placed could
  // lead anywhere (a system folder swapped in after the file was written).
  std::vector<Descriptor> way;
  QStringList wayPaths;
  wayPaths << (inHome ? who.home : QString("/"));
  way.push_back(OpenAt(AT_FDCWD, QFile::encodeName(wayPaths.back()).constData(), O_RDONLY | O_DIRECTORY));
  if (!way.back().valid()) {
    run.leaveForError(wayPaths.back());
    return false;
  }
  if (target == who.home) {
    if (wholeTree) run.tree(way.back().get(), who.home, 0);
    return run.ok();
  }
  QStringList names = target.mid(inHome ? prefix.size() : 1).split('/');
  const QString last = names.takeLast();
  for (const QString& name : names) {
    const QString at = wayPaths.back() == "/" ? "/" + name : wayPaths.back() + "/" + name;
    Descriptor next = run.enter(way.back().get(), QFile::encodeName(name), at, inHome);
    if (!next.valid()) break;
    way.push_back(std::move(next));
    wayPaths << at;
  }
  if (wayPaths.size() == names.size() + 1 && !last.isEmpty())
    run.named(way.back().get(), QFile::encodeName(last), target, wholeTree, 0);
  // The folders on the way in the home, innermost first; never the home.
  for (size_t i = way.size(); inHome && i-- > 1;) {
    struct stat status {};
    if (::fstat(way[i].get(), &status) == 0) {
      run.entry(way[i].get(), status, wayPaths[int(i)]);
    } else {
      run.leaveForError(wayPaths[int(i)]);
    }
  }
  return run.ok();
}

const UserHome& UserHome::process() {
  static const UserHome home;
  return home;
}

void UserHome::adoptForProcess() {
  const UserHome& home = process();
  if (home.actsForInvokingUser()) qputenv("HOME", QFile::encodeName(home.folder()));
}
