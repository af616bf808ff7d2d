#pragma once

#include <sys/types.h>

#include <cstddef>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace RIR {

// Saves a file so that a failed save cannot harm the file it replaces, and so that nothing
// found beside the target can turn the save elsewhere.
//
// The content goes to a new temporary file "<fileName>.tmp-<n>" (n from 0 to 15, the first
// free one) in the same folder. It is created exclusive: an entry already at that name (a
// file, a link, a pipe) is never opened, followed or truncated, and a save whose sixteen
// names are all taken fails with EEXIST. The temporary is locked while its save runs.
// Commit flushes and closes it and, only when every write, the flush and the close succeeded,
// renames it over the target in one step. A save that is not committed, or whose commit fails
// (a full disk, a file-size limit, a folder that turned read-only), removes its temporary file
// and leaves the target byte for byte as it was. The folder is opened once, when the save
// starts (a link at its own name is followed, as in any path to a folder): the clean-up below,
// the temporary, the rename and every removal act through that descriptor, so a folder renamed
// or swapped for a link meanwhile cannot send any of them to another folder.
//
// A new file gets newFileMode less the umask (by default 0666, the usual mode of a new file);
// a file that replaces a regular file gets that file's permission bits, without set-user-id
// and set-group-id. The new file belongs
// to the user who saves (an elevated caller hands it to its user afterwards). A target that is
// a symbolic link is replaced by the new file; the link is never followed. A target that is
// itself a device or a pipe is written in place (TempName() is then the target itself),
// opened without waiting: a pipe that no program reads fails at once (ENXIO) instead of
// holding the save until a reader comes. One with a reader is written as it reads; a reader
// that leaves fails the save with EPIPE, without the SIGPIPE that would end the process.
//
// A process killed while saving leaves its temporary behind. The next save of the same file
// removes such leftovers first: entries at the sixteen names that are regular files with one
// link, owned by the saving user or by the folder's owner (for whom an elevated run saves), and
// that no running save holds locked, whatever their mode (one of mode 0000, a replaced
// file's, is given owner read for the check and its mode back should it stay). Anything else
// there is left alone.
// Streams are binary (no newline translation); callers set a locale when they write numbers.
class SaveFile {
 public:
  // The most bytes a temporary's name adds to its file's (".tmp-15"): a name that must stay
  // within the system's limit through a save leaves this much room.
  static constexpr int kTempSuffixMaxBytes = 7;

  explicit SaveFile(const std::string& fileName, mode_t newFileMode = 0666);
  ~SaveFile();
  SaveFile(const SaveFile&) = delete;
  SaveFile& operator=(const SaveFile&) = delete;

  // False when the temporary file could not be created (missing folder, no right to write).
  bool IsOpen() const { return mOpen; }
  std::ostream& Stream() { return mOut; }
  // True when the target now holds exactly what was written; false after a failure (the
  // temporary file is gone, the target untouched). Once only: later calls return false.
  bool Commit();
  const std::string& FileName() const { return mFileName; }
  // The temporary file being written ("<fileName>.tmp-<n>"); empty when none could be created.
  const std::string& TempName() const { return mTempName; }
  // The errno of the first failure (creating, writing, closing or renaming), 0 while none;
  // EIO when a step failed without one.
  int Error() const { return mError; }
  // The first failure for a log line: the file and strerror of Error(), e.g.
  // "/a/b.ply.tmp-0: No space left on device", and what it means where strerror cannot tell
  // ("/a/b.ply: No such device or address (a pipe that no program reads)"); empty while
  // nothing failed.
  std::string ErrorText() const;

 private:
  friend class SaveFileSet;
  class Buffer;
  void Open(mode_t newFileMode);
  void Fail(int error, const std::string& path);
  // Flushes and closes the temporary file; false (temporary removed) when any write failed.
  bool Complete();
  // Moves the completed temporary file over the target.
  bool Replace();
  void Discard();

  std::string mFileName;
  std::string mBase;  // mFileName's last part, in the folder mDirFd
  std::string mTempName;
  std::string mTempBase;  // mTempName's last part
  int mDirFd = -1;  // the folder, for the save's whole life
  std::unique_ptr<Buffer> mBuffer;
  std::ostream mOut;
  std::string mErrorPath;
  int mError = 0;
  int mLockFd = -1;  // holds the temporary's lock from Complete to Replace
  bool mOpen = false;
  bool mDirect = false;
  bool mFinished = false;
  const char* mErrorNote = nullptr;  // what the first failure means, when errno cannot say
};

// Saves several files as one (a mesh with its material file and texture image): each goes to
// its own temporary file beside it, made as SaveFile makes it; Commit completes all of them
// first and renames them into place, in the order they were added, only when every one was
// completely written. Any failure (or no Commit) removes all the temporary files and leaves
// every target as it was. A process killed while writing leaves at most those temporaries,
// which the next save of the same names removes. Renames are not one step together: the last
// added file (the one that names the others) appears last, so it never points at companions
// older than itself.
class SaveFileSet {
 public:
  SaveFileSet() = default;
  ~SaveFileSet() = default;  // uncommitted files are discarded
  SaveFileSet(const SaveFileSet&) = delete;
  SaveFileSet& operator=(const SaveFileSet&) = delete;

  // Starts the next file of the set; the reference stays valid as long as the set. A file that
  // cannot be created (see SaveFile::IsOpen) makes Commit fail.
  SaveFile& Add(const std::string& fileName);
  // True when every file is now in place; false after any failure (or when the set is empty
  // or was committed before), with every temporary file removed.
  bool Commit();
  // The first failure of the set's files (SaveFile::ErrorText); empty while none.
  std::string ErrorText() const;

 private:
  std::vector<std::unique_ptr<SaveFile>> mFiles;
  bool mFinished = false;
};

// Saves size bytes of data as the whole file, through a SaveFile. False on any failure.
bool SaveFileContent(const std::string& fileName, const void* data, size_t size,
                     mode_t newFileMode = 0666);

}  // namespace RIR
