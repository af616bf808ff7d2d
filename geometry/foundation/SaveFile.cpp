#include "geometry/foundation/SaveFile.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <streambuf>
#include <system_error>

namespace RIR {

namespace {

constexpr int kTempSlots = 16;
static_assert(sizeof(".tmp-15") - 1 == SaveFile::kTempSuffixMaxBytes && kTempSlots <= 100,
              "the longest temporary's suffix is .tmp- and two digits");

std::string TempSlot(const std::string& name, int slot) {
  return name + ".tmp-" + std::to_string(slot);
}

std::string FolderOf(const std::string& fileName) {
  const size_t slash = fileName.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : fileName.substr(0, slash);
}

std::string BaseOf(const std::string& fileName) {
  const size_t slash = fileName.rfind('/');
  return slash == std::string::npos ? fileName : fileName.substr(slash + 1);
}

bool IsDeviceOrPipe(mode_t mode) { return S_ISCHR(mode) || S_ISBLK(mode) || S_ISFIFO(mode); }

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Opens name in the folder dirFd without following a link at it.
int OpenAt(int dirFd, const std::string& name, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::openat(dirFd, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool StatAt(int dirFd, const std::string& name, struct stat& st) {
  return ::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// Opens the leftover `seen` at name for its lock check, without blocking (a pipe planted
// there would wait for a writer). A killed save's temporary has whatever mode its save gave
// it, 0000 too (the mode of the file it replaced), which neither read nor write opens for
// its owner: it is then given owner read through a descriptor of the entry itself, so the
// change cannot reach another file. restoreMode gets the mode to put back should the file
// stay; -1 when unchanged.
int OpenLeftover(int dirFd, const std::string& name, const struct stat& seen, int& restoreMode) {
  restoreMode = -1;
  int fd = OpenAt(dirFd, name, O_RDONLY | O_NONBLOCK);
  if (fd < 0 && errno == EACCES) fd = OpenAt(dirFd, name, O_WRONLY | O_NONBLOCK);
  if (fd >= 0 || errno != EACCES || seen.st_uid != ::geteuid()) return fd;
  const int entry = OpenAt(dirFd, name, O_PATH);
  if (entry < 0) return -1;
  struct stat opened;
  const std::string self = "/proc/self/fd/" + std::to_string(entry);
  if (::fstat(entry, &opened) == 0 && S_ISREG(opened.st_mode) && SameFile(opened, seen) &&
      ::chmod(self.c_str(), (opened.st_mode & 07777) | S_IRUSR) == 0) {
    fd = ::open(self.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0)
      restoreMode = static_cast<int>(opened.st_mode & 07777);
    else
      ::chmod(self.c_str(), opened.st_mode & 07777);
  }
  ::close(entry);
  return fd;
}

// Removes the entry name in the folder dirFd when it is a temporary that a killed save left: a
// regular file with one link, owned by this user or the folder's owner, that no save holds
// locked. It is checked on its open descriptor and removed under its lock after the name was
// seen to still lead to it. Every step names it through the folder's descriptor, so a folder
// swapped for a link meanwhile cannot send the removal to another folder; nothing follows a
// link at the name itself.
void RemoveLeftover(int dirFd, const std::string& name, uid_t folderOwner) {
  struct stat seen;
  if (!StatAt(dirFd, name, seen) || !S_ISREG(seen.st_mode) || seen.st_nlink != 1) return;
  if (seen.st_uid != ::geteuid() && seen.st_uid != folderOwner) return;
  int restoreMode;
  const int fd = OpenLeftover(dirFd, name, seen, restoreMode);
  if (fd < 0) return;
  struct stat opened;
  struct stat now;
  // A running save holds its lock until its temporary is renamed or removed.
  if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && SameFile(opened, seen) &&
      ::flock(fd, LOCK_EX | LOCK_NB) == 0 && StatAt(dirFd, name, now) && SameFile(now, opened) &&
      ::unlinkat(dirFd, name.c_str(), 0) == 0)
    restoreMode = -1;
  if (restoreMode >= 0) ::fchmod(fd, static_cast<mode_t>(restoreMode));
  ::close(fd);
}

// write() to a pipe whose reader has left: EPIPE, not the SIGPIPE that would end the process.
// The signal is held back on this thread for the call and taken away again when this write
// raised it.
ssize_t WriteToPipe(int fd, const char* data, size_t size) {
  sigset_t pipeSignal;
  sigset_t previous;
  sigset_t pending;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  sigpending(&pending);
  const bool pendingBefore = sigismember(&pending, SIGPIPE) == 1;
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
  const ssize_t done = ::write(fd, data, size);
  const int error = errno;
  if (done < 0 && error == EPIPE && !pendingBefore) {
    const timespec now = {0, 0};
    while (sigtimedwait(&pipeSignal, nullptr, &now) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = error;
  return done;
}

}  // namespace

// Writes to a file descriptor through a buffer and keeps the errno of its first failed write:
// a stream only keeps a bad bit, and by the time of the commit errno tells nothing any more.
// After a failure nothing more is written, so the stream turns bad at once.
class SaveFile::Buffer : public std::streambuf {
 public:
  Buffer() : mData(new char[kSize]) { setp(mData.get(), mData.get() + kSize); }
  ~Buffer() override { Close(); }

  // pipe: fd is a pipe, whose reader may leave while it is written.
  void Attach(int fd, bool pipe = false) {
    mFd = fd;
    mPipe = pipe;
  }
  int Fd() const { return mFd; }
  int Error() const { return mError; }
  void Note(int error) {
    if (mError == 0) mError = error != 0 ? error : EIO;
  }
  // Writes what is buffered; false after any failure.
  bool Flush() {
    const bool ok = WriteAll(pbase(), static_cast<size_t>(pptr() - pbase()));
    setp(mData.get(), mData.get() + kSize);
    return ok;
  }
  // Closes the descriptor; false when the close failed (a delayed write's first report).
  bool Close() {
    if (mFd < 0) return true;
    const int fd = mFd;
    mFd = -1;
    if (::close(fd) != 0 && errno != EINTR) {
      Note(errno);
      return false;
    }
    return true;
  }

 protected:
  int_type overflow(int_type c) override {
    if (!Flush()) return traits_type::eof();
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (mError != 0 || n <= 0) return 0;
    const std::streamsize room = epptr() - pptr();
    if (n <= room) {
      std::memcpy(pptr(), s, static_cast<size_t>(n));
      pbump(static_cast<int>(n));
      return n;
    }
    // Large blocks go straight to the file after what is buffered.
    if (!Flush() || !WriteAll(s, static_cast<size_t>(n))) return 0;
    return n;
  }
  int sync() override { return Flush() ? 0 : -1; }

 private:
  static constexpr size_t kSize = 1 << 16;

  bool WriteAll(const char* data, size_t size) {
    if (mError != 0) return false;
    if (mFd < 0) {
      Note(EBADF);
      return false;
    }
    while (size > 0) {
      const ssize_t done = mPipe ? WriteToPipe(mFd, data, size) : ::write(mFd, data, size);
      if (done < 0) {
        if (errno == EINTR) continue;
        Note(errno);
        return false;
      }
      data += done;
      size -= static_cast<size_t>(done);
    }
    return true;
  }

  std::unique_ptr<char[]> mData;
  int mFd = -1;
  int mError = 0;
  bool mPipe = false;
};

SaveFile::SaveFile(const std::string& fileName, mode_t newFileMode)
    : mFileName(fileName), mBuffer(new Buffer), mOut(mBuffer.get()) {
  Open(newFileMode & 0777);
  if (!mOpen) {
    mOut.setstate(std::ios::badbit);
    mFinished = true;
  }
}

void SaveFile::Open(mode_t newFileMode) {
  mBase = BaseOf(mFileName);
  if (mBase.empty()) {
    Fail(EISDIR, mFileName);
    return;
  }
  // The folder is taken once: whatever its name leads to later, the sweep, the temporary, the
  // rename and every removal stay in this one. O_PATH: a folder that may be written and
  // searched but not listed still takes saves.
  do {
    mDirFd = ::open(FolderOf(mFileName).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  } while (mDirFd < 0 && errno == EINTR);
  if (mDirFd < 0) {
    // Named as before the folder was opened first: by the temporary that cannot be made.
    const int error = errno;
    Fail(error, TempSlot(mFileName, 0));
    return;
  }
  struct stat target;
  const bool exists = StatAt(mDirFd, mBase, target);
  if (exists && IsDeviceOrPipe(target.st_mode)) {
    // A device or a pipe is written in place: renaming over it would replace it by a plain
    // file. Only the entry itself counts: a link is replaced like any other entry, since
    // following it could send the save to any device or file it names. Opened without
    // waiting: a pipe that no program reads fails at once (ENXIO) instead of holding the save
    // until a reader comes, which may be never.
    const int fd = OpenAt(mDirFd, mBase, O_WRONLY | O_NONBLOCK);
    struct stat opened;
    if (fd >= 0 && (::fstat(fd, &opened) != 0 || !IsDeviceOrPipe(opened.st_mode))) {
      ::close(fd);
      Fail(EEXIST, mFileName);
      return;
    }
    if (fd < 0) {
      const int error = errno;
      if (error == ENXIO && S_ISFIFO(target.st_mode)) mErrorNote = "a pipe that no program reads";
      Fail(error, mFileName);
      return;
    }
    // A reader is there: the writes wait for it as any pipe's writer does.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    mDirect = true;
    mTempName = mFileName;
    mBuffer->Attach(fd, S_ISFIFO(opened.st_mode));
    mOpen = true;
    return;
  }

  struct stat folder;
  const uid_t folderOwner = ::fstat(mDirFd, &folder) == 0 ? folder.st_uid : ::geteuid();
  for (int slot = 0; slot < kTempSlots; ++slot)
    RemoveLeftover(mDirFd, TempSlot(mBase, slot), folderOwner);

  const bool replacing = exists && S_ISREG(target.st_mode);
  const mode_t mode = replacing ? (target.st_mode & 0777) : newFileMode;
  // A slot is tried again when a sweep of another save took the new file away before this
  // save held its lock; the count only bounds that rare race.
  int slot = 0;
  for (int attempt = 0; slot < kTempSlots && attempt < 4 * kTempSlots; ++attempt) {
    const std::string name = TempSlot(mBase, slot);
    const int fd = OpenAt(mDirFd, name, O_WRONLY | O_CREAT | O_EXCL, mode);
    if (fd < 0) {
      const int error = errno;
      if (error == EEXIST && slot + 1 < kTempSlots) {
        ++slot;
        continue;
      }
      if (error == EEXIST) mErrorNote = "every temporary name is taken";
      Fail(error, TempSlot(mFileName, slot));
      return;
    }
    // Until the lock is held, a sweep may take the new, empty file for a leftover: the name
    // must still lead to it afterwards, as no sweep removes a locked file. A file system
    // without locks saves all the same, only unguarded against a sweep at the same moment.
    int locked;
    do {
      locked = ::flock(fd, LOCK_EX);
    } while (locked != 0 && errno == EINTR);
    struct stat opened;
    struct stat now;
    if (locked == 0 &&
        (::fstat(fd, &opened) != 0 || !StatAt(mDirFd, name, now) || !SameFile(now, opened))) {
      ::close(fd);
      continue;
    }
    // The umask narrowed the mode given to open; a replaced file's bits are kept exactly.
    if (replacing) ::fchmod(fd, mode);
    mTempBase = name;
    mTempName = TempSlot(mFileName, slot);
    mBuffer->Attach(fd);
    mOpen = true;
    return;
  }
  mErrorNote = "every temporary name is taken";
  Fail(EEXIST, TempSlot(mFileName, kTempSlots - 1));
}

SaveFile::~SaveFile() {
  if (!mFinished) Discard();
  if (mLockFd >= 0) ::close(mLockFd);
  if (mDirFd >= 0) ::close(mDirFd);
}

void SaveFile::Fail(int error, const std::string& path) {
  if (mError != 0) return;
  mError = error != 0 ? error : EIO;
  mErrorPath = path;
}

std::string SaveFile::ErrorText() const {
  if (mError == 0) return std::string();
  std::string text =
      mErrorPath + ": " + std::error_code(mError, std::generic_category()).message();
  if (mErrorNote != nullptr) text += std::string(" (") + mErrorNote + ")";
  return text;
}

void SaveFile::Discard() {
  // Removed while still locked: once unlocked, the name may be a new save's temporary.
  if (!mDirect && !mTempBase.empty()) ::unlinkat(mDirFd, mTempBase.c_str(), 0);
  mBuffer->Close();
  if (mLockFd >= 0) {
    ::close(mLockFd);
    mLockFd = -1;
  }
  mFinished = true;
}

bool SaveFile::Complete() {
  if (mFinished) return false;
  // The failure state is sticky: a write that failed half way is still seen here.
  mOut.flush();
  mBuffer->Flush();
  // The lock stays with a second descriptor until the rename: the written one is closed
  // now, since its close can be the first report of a failed delayed write.
  if (!mDirect && mBuffer->Fd() >= 0) mLockFd = ::fcntl(mBuffer->Fd(), F_DUPFD_CLOEXEC, 0);
  mBuffer->Close();
  if (mOut.fail() || mBuffer->Error() != 0) {
    Fail(mBuffer->Error(), mTempName);
    Discard();
    return false;
  }
  return true;
}

bool SaveFile::Replace() {
  mFinished = true;
  bool ok = true;
  if (!mDirect && ::renameat(mDirFd, mTempBase.c_str(), mDirFd, mBase.c_str()) != 0) {
    Fail(errno, mFileName);
    ::unlinkat(mDirFd, mTempBase.c_str(), 0);
    ok = false;
  }
  if (mLockFd >= 0) {
    ::close(mLockFd);
    mLockFd = -1;
  }
  return ok;
}

bool SaveFile::Commit() { return Complete() && Replace(); }

SaveFile& SaveFileSet::Add(const std::string& fileName) {
  mFiles.push_back(std::make_unique<SaveFile>(fileName));
  return *mFiles.back();
}

bool SaveFileSet::Commit() {
  if (mFinished) return false;
  mFinished = true;
  bool ok = true;
  for (auto& file : mFiles) {
    if (!file->Complete()) {
      ok = false;
      break;
    }
  }
  // Nothing is renamed before every file is complete; after a failed rename the rest are
  // dropped rather than mixed further with the old files.
  for (auto& file : mFiles) {
    if (ok)
      ok = file->Replace();
    else if (!file->mFinished)
      file->Discard();
  }
  return ok;
}

std::string SaveFileSet::ErrorText() const {
  for (const auto& file : mFiles)
    if (file->Error() != 0) return file->ErrorText();
  return std::string();
}

bool SaveFileContent(const std::string& fileName, const void* data, size_t size,
                     mode_t newFileMode) {
  SaveFile file(fileName, newFileMode);
  if (!file.IsOpen()) return false;
  file.Stream().write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  return file.Commit();
}

}  // namespace RIR
