#include "geometry/foundation/SaveFile.h"

#include <sys/stat.h>

#include <cstdio>

namespace RIR {

SaveFile::SaveFile(const std::string& fileName) : mFileName(fileName), mTempName(fileName + ".tmp") {
  // A device or a pipe is written in place: renaming over it would replace it by a plain file.
  struct stat st;
  if (stat(mFileName.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    mDirect = true;
    mTempName = mFileName;
  }
  mOut.open(mTempName, std::ios::out | std::ios::trunc | std::ios::binary);
  mOpen = mOut.is_open();
  if (!mOpen) mFinished = true;
}

SaveFile::~SaveFile() {
  if (!mFinished) Discard();
}

void SaveFile::Discard() {
  if (mOut.is_open()) mOut.close();
  if (!mDirect) std::remove(mTempName.c_str());
  mFinished = true;
}

bool SaveFile::Commit() {
  if (mFinished) return false;
  // The stream's failure state is sticky: a write that failed half way is still seen here.
  mOut.flush();
  mOut.close();
  if (mOut.fail()) {
    Discard();
    return false;
  }
  mFinished = true;
  if (mDirect) return true;
  // The new file replaces the old one with the old one's permissions.
  struct stat st;
  if (stat(mFileName.c_str(), &st) == 0 && S_ISREG(st.st_mode))
    chmod(mTempName.c_str(), st.st_mode & 07777);
  if (std::rename(mTempName.c_str(), mFileName.c_str()) != 0) {
    std::remove(mTempName.c_str());
    return false;
  }
  return true;
}

bool SaveFileContent(const std::string& fileName, const void* data, size_t size) {
  SaveFile file(fileName);
  if (!file.IsOpen()) return false;
  file.Stream().write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  return file.Commit();
}

}  // namespace RIR
