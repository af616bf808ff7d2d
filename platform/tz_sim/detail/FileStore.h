#pragma once
// Internal to platform/tz_sim: a device's file system, in memory. Files are shared immutable byte
// blocks, so a download copies out of the lock while an upload replaces the file.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace tzsim::detail {

// Large files (firmware images of tens of megabytes) live in memory mapped with transparent huge
// pages: on virtual machines a first touch of each 4 KB page costs tens of microseconds, which made
// a 64 MB upload take half a second; with 2 MB pages it takes as long as the copy itself.
template <typename T>
struct FileAllocator {
  using value_type = T;
  static constexpr size_t kLarge = 2u << 20;
  FileAllocator() = default;
  template <typename U>
  FileAllocator(const FileAllocator<U>&) {}
  T* allocate(size_t n);
  void deallocate(T* p, size_t n);
  template <typename U>
  bool operator==(const FileAllocator<U>&) const { return true; }
  template <typename U>
  bool operator!=(const FileAllocator<U>&) const { return false; }
};

using FileBytes = std::vector<uint8_t, FileAllocator<uint8_t>>;
using Bytes = std::shared_ptr<const FileBytes>;

class FileStore {
 public:
  // Stores a file and creates its folders.
  void Write(const std::string& path, Bytes bytes);
  void Write(const std::string& path, const std::string& text);
  Bytes Read(const std::string& path) const;  // null when missing
  bool Exists(const std::string& path) const;
  bool Move(const std::string& from, const std::string& to);
  void MakeFolder(const std::string& path);
  bool FolderExists(const std::string& path) const;

 private:
  mutable std::mutex mMutex;
  std::map<std::string, Bytes> mFiles;
  std::set<std::string> mFolders;
};

// Transfer requests: "<prefix><device path>|<local path>" (download) and
// "<prefix><device path>" NUL bytes (upload). Results are 0 or a tzsim error code.
struct DownloadRequest {
  std::string devicePath;
  std::string localPath;  // empty for the form without "|"
  bool hasLocalPath = false;
};
int ParseDownloadRequest(const char* request, const int* length, DownloadRequest& out);
// On success devicePath is set and data / size give the file bytes inside buffer.
int ParseUploadRequest(const char* buffer, int length, std::string& devicePath, const uint8_t*& data,
                       size_t& size);

}  // namespace tzsim::detail
