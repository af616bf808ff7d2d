#include "geometry/foundation/SaveFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <streambuf>
#include <system_error>

namespace RIR {

namespace {

constexpr int kTempSlots = 16;
static_assert(sizeof(".tmp-15") - 1 == SaveFile::kTempSuffixMaxBytes && kTempSlots <= 100,
              "the longest temporary's suffix is .tmp- and two digits");

std::string TempSlot(const std::string& fileName, int slot) {
  return fileName + ".tmp-" + std::to_string(slot);
}

std::string FolderOf(const std::string& fileName) {
  const size_t slash = fileName.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : fileName.substr(0, slash);
}

bool IsDeviceOrPipe(mode_t mode) { return S_ISCHR(mode) || S_ISBLK(mode) || S_ISFIFO(mode); }

int OpenNoFollow(const std::string& path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Removes the entry at path when it is a temporary that a killed save left: a regular file
// with one link, owned by this user or the folder's owner, that no save holds locked. The
// entry is opened without following and without blocking (a pipe planted there would wait
// for a writer), checked on the open descriptor, and unlinked under its lock after the name
// was seen to still lead to it; unlink never follows a link either.
void RemoveLeftover(const std::string& path, uid_t folderOwner) {
  struct stat seen;
  if (::lstat(path.c_str(), &seen) != 0 || !S_ISREG(seen.st_mode) || seen.st_nlink != 1) return;
  if (seen.st_uid != ::geteuid() && seen.st_uid != folderOwner) return;
  // The save that made it may have narrowed its mode to the replaced file's.
  int fd = OpenNoFollow(path, O_RDONLY | O_NONBLOCK);
  if (fd < 0) fd = OpenNoFollow(path, O_WRONLY | O_NONBLOCK);
  if (fd < 0) return;
  struct stat opened;
  struct stat now;
  // A running save holds its lock until its temporary is renamed or removed.
  if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_dev == seen.st_dev &&
      opened.st_ino == seen.st_ino && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
      ::lstat(path.c_str(), &now) == 0 && now.st_dev == opened.st_dev && now.st_ino == opened.st_ino)
    ::unlink(path.c_str());
  ::close(fd);
}

}  // namespace

// Writes to a file descriptor through a buffer and keeps the errno of its first failed write:
// a stream only keeps a bad bit, and by the time of the commit errno tells nothing any more.
// After a failure nothing more is written, so the stream turns bad at once.
class SaveFile::Buffer : public std::streambuf {
 public:
  Buffer() : mData(new char[kSize]) { setp(mData.get(), mData.get() + kSize); }
  ~Buffer() override { Close(); }

  void Attach(int fd) { mFd = fd; }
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
      const ssize_t done = ::write(mFd, data, size);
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
  struct stat target;
  const bool exists = ::lstat(mFileName.c_str(), &target) == 0;
  if (exists && IsDeviceOrPipe(target.st_mode)) {
    // A device or a pipe is written in place: renaming over it would replace it by a plain
    // file. Only the entry itself counts: a link is replaced like any other entry, since
    // following it could send the save to any device or file it names.
    const int fd = OpenNoFollow(mFileName, O_WRONLY);
    struct stat opened;
    if (fd >= 0 && (::fstat(fd, &opened) != 0 || !IsDeviceOrPipe(opened.st_mode))) {
      ::close(fd);
      Fail(EEXIST, mFileName);
      return;
    }
    if (fd < 0) {
      Fail(errno, mFileName);
      return;
    }
    mDirect = true;
    mTempName = mFileName;
    mBuffer->Attach(fd);
    mOpen = true;
    return;
  }

  struct stat folder;
  const uid_t folderOwner = ::stat(FolderOf(mFileName).c_str(), &folder) == 0 ? folder.st_uid : ::geteuid();
  for (int slot = 0; slot < kTempSlots; ++slot) RemoveLeftover(TempSlot(mFileName, slot), folderOwner);

  const bool replacing = exists && S_ISREG(target.st_mode);
  const mode_t mode = replacing ? (target.st_mode & 0777) : newFileMode;
  // A slot is tried again when a sweep of another save took the new file away before this
  // save held its lock; the count only bounds that rare race.
  int slot = 0;
  for (int attempt = 0; slot < kTempSlots && attempt < 4 * kTempSlots; ++attempt) {
    const std::string name = TempSlot(mFileName, slot);
    const int fd = OpenNoFollow(name, O_WRONLY | O_CREAT | O_EXCL, mode);
    if (fd < 0) {
      if (errno == EEXIST && slot + 1 < kTempSlots) {
        ++slot;
        continue;
      }
      Fail(errno, name);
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
    if (locked == 0 && (::fstat(fd, &opened) != 0 || ::lstat(name.c_str(), &now) != 0 ||
                        now.st_dev != opened.st_dev || now.st_ino != opened.st_ino)) {
      ::close(fd);
      continue;
    }
    // The umask narrowed the mode given to open; a replaced file's bits are kept exactly.
    if (replacing) ::fchmod(fd, mode);
    mTempName = name;
    mBuffer->Attach(fd);
    mOpen = true;
    return;
  }
  Fail(EEXIST, TempSlot(mFileName, kTempSlots - 1));
}

SaveFile::~SaveFile() {
  if (!mFinished) Discard();
  if (mLockFd >= 0) ::close(mLockFd);
}

void SaveFile::Fail(int error, const std::string& path) {
  if (mError != 0) return;
  mError = error != 0 ? error : EIO;
  mErrorPath = path;
}

std::string SaveFile::ErrorText() const {
  if (mError == 0) return std::string();
  return mErrorPath + ": " + std::error_code(mError, std::generic_category()).message();
}

void SaveFile::Discard() {
  // Removed while still locked: once unlocked, the name may be a new save's temporary.
  if (!mDirect && !mTempName.empty()) ::unlink(mTempName.c_str());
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
  if (!mDirect && std::rename(mTempName.c_str(), mFileName.c_str()) != 0) {
    Fail(errno, mFileName);
    ::unlink(mTempName.c_str());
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
