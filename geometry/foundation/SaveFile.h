#pragma once

#include <cstddef>
#include <fstream>
#include <ostream>
#include <string>

namespace RIR {

// Saves a file so that a failed save cannot harm the file it replaces. The content goes to
// "<fileName>.tmp" in the same folder; Commit flushes and closes it and, only when every write,
// the flush and the close succeeded, renames it over the target in one step. A save that is
// not committed, or whose commit fails (a full disk, a file-size limit, a folder that turned
// read-only), removes the temporary file and leaves the target byte for byte as it was. A
// replaced file keeps its permissions. A target that is a device or a pipe is written in place
// (TempName() is then the target itself).
// Streams are binary (no newline translation); callers set a locale when they write numbers.
class SaveFile {
 public:
  explicit SaveFile(const std::string& fileName);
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
  const std::string& TempName() const { return mTempName; }

 private:
  void Discard();

  std::string mFileName;
  std::string mTempName;
  std::ofstream mOut;
  bool mOpen = false;
  bool mDirect = false;
  bool mFinished = false;
};

// Saves size bytes of data as the whole file, through a SaveFile. False on any failure.
bool SaveFileContent(const std::string& fileName, const void* data, size_t size);

}  // namespace RIR
