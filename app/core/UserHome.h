#pragma once

#include <sys/types.h>

#include <QByteArray>
#include <QString>
#include <functional>

// The user's home folder, and the ownership of what the application makes in it.
//
// Started through pkexec the process runs as root with root's home, and the user who asked
// for it is named by PKEXEC_UID. Their settings, data and projects still belong in their own
// home and to them: when the process runs as root and PKEXEC_UID names a known user, the home
// folder is that user's (from the password database) and `handToUser` gives created files
// and folders to that user (owner and primary group). Otherwise the home is the usual one and
// `handToUser` changes nothing.
//
// What is handed is what the elevated run made: entries of the process's own (effective) user,
// which the invoking user cannot make. Only folders and plain files with a single link are
// handed, each changed through a descriptor of the entry itself. The folders on the way are
// walked by descriptor (from the home down, or from "/" for a path outside the home), and a
// symbolic link among them is followed only to a folder of the invoking user's own (their data
// moved to another disk) or, outside the home, where no user can have placed it (in a folder
// of root's that no one else may write); in the home a folder of another user is not entered
// either. An entry that is the user's already is left as it is; anything else met is left
// too, logged, and makes the call false.
class UserHome {
 public:
  // What the class asks of the system; `real()` holds the real calls, tests replace them.
  struct System {
    std::function<bool()> runningAsRoot;                   // effective user id 0
    std::function<QByteArray(const char*)> environment;    // empty when unset
    // The home folder and primary group of a user id; false for an unknown user.
    std::function<bool(uid_t, QString* home, gid_t* group)> lookUpUser;
    // Changes the owner of the open entry `entry` (a folder, or a file opened without being
    // followed or read); `path` names it, for logs and tests.
    std::function<bool(int entry, const QString& path, uid_t, gid_t)> changeOwner;
    // The usual home folder (HOME).
    std::function<QString()> ownHome;
    // The process's real user id; unset: getuid().
    std::function<uid_t()> realUser;

    static System real();
  };

  explicit UserHome(System system = System::real());

  // The home folder, without a trailing "/".
  QString folder() const;
  // Gives `path` to the invoking user, and every folder between the home folder and `path`
  // when `path` lies inside the home (a new file may have brought new folders with it); the
  // home itself is never changed. Outside the home only `path` is handed. True when nothing
  // had to change or every change succeeded.
  bool handToUser(const QString& path) const;
  // Gives `folder` as handToUser does, and every entry below it; links in it are neither
  // followed nor handed, and `folder` itself must be no link. Only for a folder whose whole
  // content the application may hand over (a project folder in the user's data).
  bool handTreeToUser(const QString& folder) const;
  // True when the process runs elevated for another user (the two operations above differ).
  bool actsForInvokingUser() const;
  // The user whose home this is: the invoking user when the process acts for one, else the
  // real user. Files the user placed in the home (a secret) must be theirs, not root's.
  uid_t user() const;

  // The process's own instance (the real system).
  static const UserHome& process();
  // Points HOME at `process().folder()` when the process acts for the invoking user, so Qt and
  // the lower layers (which read HOME) agree with this class. Call once, before any thread.
  static void adoptForProcess();

 private:
  struct Invoker {
    bool valid = false;
    uid_t user = 0;
    gid_t group = 0;
    QString home;
  };
  Invoker invoker() const;
  bool hand(const QString& path, bool wholeTree) const;

  System system_;
};
