/*
 * Keeps an in-memory file system: shared byte buffers keyed by path, plus a set of folder paths,
 * all under one mutex. Each write also records the file's parent folders. It also parses the two
 * request layouts that name a device path after a fixed 16-character prefix. Large buffers come
 * from anonymous memory mappings through FileAllocator, small ones from operator new.
 */
#include "platform/tz_sim/detail/FileStore.h"

#include <sys/mman.h>

#include <cstring>
#include <new>

#include "platform/tz_sim/Controller.h"

namespace tzsim::detail {

namespace {

constexpr size_t kPrefixLength = sizeof(kFileAccessPrefix) - 1;
static_assert(kPrefixLength == 16, "the file-access prefix has 16 characters");

// A device path must be absolute and longer than "/". It must not end in a slash, and it must
// contain no "/../" segment and no NUL.
bool ValidDevicePath(const std::string& p) {
  return p.size() > 1 && p[0] == '/' && p.back() != '/' && p.find("/../") == std::string::npos &&
         p.find('\0') == std::string::npos;
}

}  // namespace

template <typename T>
T* FileAllocator<T>::allocate(size_t n) {
  const size_t bytes = n * sizeof(T);
  if (bytes < kLarge) return static_cast<T*>(::operator new(bytes));
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  madvise(p, bytes, MADV_HUGEPAGE);  // advice only: without huge pages it still works
  return static_cast<T*>(p);
}

template <typename T>
void FileAllocator<T>::deallocate(T* p, size_t n) {
  // Deallocate must get the same n that allocate got, so that it takes the same branch: memory
  // from operator new is never unmapped, and a mapping is never passed to delete.
  const size_t bytes = n * sizeof(T);
  if (bytes < kLarge) ::operator delete(p);
  else munmap(p, bytes);
}

// This explicit instantiation emits the member definitions above for byte buffers, which other
// files use.
template struct FileAllocator<uint8_t>;

void FileStore::Write(const std::string& path, Bytes bytes) {
  std::lock_guard<std::mutex> lock(mMutex);
  // Records every prefix that ends before a slash, starting the search after the root slash. For
  // example, "/a/b/c.bin" adds "/a" and "/a/b" but not the file itself.
  for (size_t i = path.find('/', 1); i != std::string::npos; i = path.find('/', i + 1))
    mFolders.insert(path.substr(0, i));
  // An existing file is replaced. A reader still holding the old shared buffer keeps it.
  mFiles[path] = std::move(bytes);
}

void FileStore::Write(const std::string& path, const std::string& text) {
  Write(path, std::make_shared<const FileBytes>(text.begin(), text.end()));
}

Bytes FileStore::Read(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mMutex);
  auto it = mFiles.find(path);
  return it == mFiles.end() ? nullptr : it->second;
}

// Only files count here; a folder path returns false.
bool FileStore::Exists(const std::string& path) const { return Read(path) != nullptr; }

bool FileStore::Move(const std::string& from, const std::string& to) {
  Bytes b;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    auto it = mFiles.find(from);
    if (it == mFiles.end()) return false;
    b = it->second;
    mFiles.erase(it);
  }
  Write(to, std::move(b));
  return true;
}

void FileStore::MakeFolder(const std::string& path) {
  std::lock_guard<std::mutex> lock(mMutex);
  // Unlike Write, the given path itself becomes a folder too.
  mFolders.insert(path);
  for (size_t i = path.find('/', 1); i != std::string::npos; i = path.find('/', i + 1))
    mFolders.insert(path.substr(0, i));
}

bool FileStore::FolderExists(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mFolders.count(path) > 0;
}

int ParseDownloadRequest(const char* request, const int* length, DownloadRequest& out) {
  if (!request || !length || *length < 0 || *length > 1023) return kErrArgument;
  // Scanning at most length+1 bytes, n equals *length only when the request has no NUL before that
  // position and a NUL exactly there. For example, length 20 with a 3-character string gives n = 3
  // and fails.
  const size_t n = strnlen(request, static_cast<size_t>(*length) + 1);
  if (n != static_cast<size_t>(*length)) return kErrArgument;
  if (n < kPrefixLength || std::memcmp(request, kFileAccessPrefix, kPrefixLength) != 0) return kErrPrefix;
  std::string rest(request + kPrefixLength, n - kPrefixLength);
  // The first '|' splits the device path from the local path, so a device path cannot contain '|'
  // but a local path can.
  size_t bar = rest.find('|');
  // The output is reset first, so fields from an earlier call never survive, even when this call
  // fails.
  out = DownloadRequest();
  out.hasLocalPath = bar != std::string::npos;
  out.devicePath = out.hasLocalPath ? rest.substr(0, bar) : rest;
  if (out.hasLocalPath) {
    out.localPath = rest.substr(bar + 1);
    if (out.localPath.empty()) return kErrArgument;
  }
  return ValidDevicePath(out.devicePath) ? 0 : kErrArgument;
}

int ParseUploadRequest(const char* buffer, int length, std::string& devicePath, const uint8_t*& data, size_t& size) {
  if (!buffer || length <= 0) return kErrArgument;
  const size_t n = strnlen(buffer, static_cast<size_t>(length));
  if (n == static_cast<size_t>(length)) return kErrArgument;  // no NUL inside the buffer
  if (n < kPrefixLength || std::memcmp(buffer, kFileAccessPrefix, kPrefixLength) != 0) return kErrPrefix;
  devicePath.assign(buffer + kPrefixLength, n - kPrefixLength);
  if (!ValidDevicePath(devicePath)) return kErrArgument;
  // The payload is whatever follows the path's NUL, and it points into the caller's buffer. For
  // example, length 30 with the NUL at 20 gives 9 bytes, and a NUL in the last byte gives size 0.
  data = reinterpret_cast<const uint8_t*>(buffer) + n + 1;
  size = static_cast<size_t>(length) - n - 1;
  return 0;
}

}  // namespace tzsim::detail
