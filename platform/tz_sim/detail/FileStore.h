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

using Bytes = std::shared_ptr<const std::vector<uint8_t>>;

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
