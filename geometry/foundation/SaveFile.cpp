#include "geometry/foundation/SaveFile.h"

#include <cstdio>

namespace RIR {

SaveFile::SaveFile(const std::string& fileName) : mFileName(fileName), mTempName(fileName + ".tmp") {
  mOut.open(mTempName, std::ios::out | std::ios::trunc | std::ios::binary);
  mOpen = mOut.is_open();
  if (!mOpen) mFinished = true;
}

SaveFile::~SaveFile() {
  if (!mFinished) Discard();
}

void SaveFile::Discard() {
  if (mOut.is_open()) mOut.close();
  std::remove(mTempName.c_str());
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
