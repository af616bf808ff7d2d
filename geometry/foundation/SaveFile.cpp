#include "geometry/foundation/SaveFile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <system_error>

namespace RIR {

// A file buffer that keeps the errno of its first failed write: a stream only keeps a bad
// bit, and by the time of the commit errno tells nothing any more.
class SaveFile::Buffer : public std::filebuf {
 public:
  int error = 0;
  void Note() {
    if (error == 0) error = errno != 0 ? errno : EIO;
  }

 protected:
  int_type overflow(int_type c) override {
    const int_type r = std::filebuf::overflow(c);
    if (traits_type::eq_int_type(r, traits_type::eof())) Note();
    return r;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    const std::streamsize r = std::filebuf::xsputn(s, n);
    if (r < n) Note();
    return r;
  }
  int sync() override {
    const int r = std::filebuf::sync();
    if (r != 0) Note();
    return r;
  }
};

SaveFile::SaveFile(const std::string& fileName)
    : mFileName(fileName), mTempName(fileName + ".tmp"), mBuffer(new Buffer), mOut(mBuffer.get()) {
  // A device or a pipe is written in place: renaming over it would replace it by a plain file.
  struct stat st;
  if (stat(mFileName.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    mDirect = true;
    mTempName = mFileName;
  }
  errno = 0;
  mOpen = mBuffer->open(mTempName, std::ios::out | std::ios::trunc | std::ios::binary) != nullptr;
  if (!mOpen) {
    Fail(errno, mTempName);
    mOut.setstate(std::ios::badbit);
    mFinished = true;
  }
}

SaveFile::~SaveFile() {
  if (!mFinished) Discard();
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
  if (mBuffer->is_open()) mBuffer->close();
  if (!mDirect) std::remove(mTempName.c_str());
  mFinished = true;
}

bool SaveFile::Complete() {
  if (mFinished) return false;
  // The failure state is sticky: a write that failed half way is still seen here.
  mOut.flush();
  errno = 0;
  if (mBuffer->close() == nullptr) mBuffer->Note();
  if (mOut.fail() || mBuffer->error != 0) {
    Fail(mBuffer->error, mTempName);
    Discard();
    return false;
  }
  return true;
}

bool SaveFile::Replace() {
  mFinished = true;
  if (mDirect) return true;
  // The new file replaces the old one with the old one's permissions.
  struct stat st;
  if (stat(mFileName.c_str(), &st) == 0 && S_ISREG(st.st_mode))
    chmod(mTempName.c_str(), st.st_mode & 07777);
  if (std::rename(mTempName.c_str(), mFileName.c_str()) != 0) {
    Fail(errno, mFileName);
    std::remove(mTempName.c_str());
    return false;
  }
  return true;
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

bool SaveFileContent(const std::string& fileName, const void* data, size_t size) {
  SaveFile file(fileName);
  if (!file.IsOpen()) return false;
  file.Stream().write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  return file.Commit();
}

}  // namespace RIR
