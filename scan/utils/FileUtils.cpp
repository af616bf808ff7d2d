/*
 * Provides the scan layer's path-string helpers along with its whole-file loads, saves and folder
 * walks. The path functions work on bytes alone. They split at '/' or '\' and build with '/', and
 * several are built from others, such as GetFileNameNoExt from GetFileNameWithExt and
 * GetNameLessExtension. Every read opens through OpenForReading and fills its buffer through
 * ReadFull, and the whole-file loads share ReadWholeFile. All saves go through WriteWholeFile into
 * RIR::SaveFileContent. Removal and listing recurse through readdir and follow a symbolic link
 * only for the folder first passed in.
 */
#include "scan/utils/FileUtils.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "geometry/foundation/SaveFile.h"
#include "scan/utils/ConsoleLine.h"

namespace QN {

namespace {

const char* const kSeparators = "/\\";

size_t LastSeparator(const std::string& path) { return path.find_last_of(kSeparators); }

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Reads until n bytes or the end of the file; the bytes read, or -1 when the first read fails.
long ReadFull(int fd, char* dst, size_t n) {
  size_t done = 0;
  while (done < n) {
    const ssize_t r = ::read(fd, dst + done, n - done);
    if (r < 0) {
      if (errno == EINTR) continue;
      // A failure after some bytes returns the partial count so the caller keeps them, and only a
      // failure before any byte gives -1.
      return done > 0 ? static_cast<long>(done) : -1;
    }
    // A zero-byte read is end of file, so a short file returns fewer than n bytes without an
    // error.
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  return static_cast<long>(done);
}

int OpenForReading(const char* path) {
  if (!path) return -1;
  int fd;
  do {
    // Open is retried when a signal interrupts it; O_CLOEXEC keeps the descriptor from leaking
    // into a spawned process.
    fd = ::open(path, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// The whole file; false when it cannot be opened or read.
bool ReadWholeFile(const char* path, std::vector<char>& out) {
  const int fd = OpenForReading(path);
  if (fd < 0) return false;
  std::vector<char> data;
  struct stat st;
  size_t expected = 0;
  // The size is trusted only for regular files reporting more than 0 bytes; pipes and files
  // reporting 0 start with a 4096-byte block instead.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    expected = static_cast<size_t>(st.st_size);
  }
  // One read of the known size; files whose size the system does not know (or that grew)
  // are read on in blocks until the end.
  data.resize(expected > 0 ? expected : 4096);
  size_t used = 0;
  bool ok = true;
  for (;;) {
    const long r = ReadFull(fd, data.data() + used, data.size() - used);
    if (r < 0) {
      ok = false;
      break;
    }
    used += static_cast<size_t>(r);
    // A buffer filled exactly may still have more data, so it grows and is read again. For a
    // 4096-byte file, the first pass fills 4096, growth adds max(4096, 2048) to reach 8192, the
    // next read gets 0 bytes, used stays 4096 and the loop ends.
    if (used < data.size()) break;
    data.resize(data.size() + std::max<size_t>(4096, data.size() / 2));
  }
  ::close(fd);
  // Files above INT32_MAX bytes are refused, because the load functions return the byte count as
  // int.
  if (!ok || used > static_cast<size_t>(INT32_MAX)) return false;
  data.resize(used);
  out.swap(data);
  return true;
}

// A new file renamed over the old one (RIR::SaveFile): whatever lies at the name, a link
// above all, is replaced and never written through, and a failed save keeps the old file.
bool WriteWholeFile(const char* path, const char* data, size_t size, mode_t mode) {
  // A null data pointer is accepted only for an empty write.
  if (!path || (!data && size > 0)) return false;
  return RIR::SaveFileContent(path, data, size, mode);
}

bool IsRealFolder(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a link to a folder is not a real folder and is handled like a
  // file by the walks below.
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsDotEntry(const char* name) {
  return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

// Opens a folder for listing; without follow, a symbolic link is not opened.
DIR* OpenFolder(const char* folder, bool follow) {
  if (!folder) return nullptr;
  if (follow) return ::opendir(folder);
  // O_NOFOLLOW makes the open fail on a symbolic link, and O_DIRECTORY makes it fail on anything
  // but a folder.
  const int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return nullptr;
  DIR* dir = ::fdopendir(fd);
  // Once fdopendir succeeds the DIR owns the descriptor and closedir closes it; on failure it must
  // be closed here.
  if (!dir) ::close(fd);
  return dir;
}

bool RemoveFilesImpl(const char* folder, bool recursive, bool removeFolder, bool follow) {
  DIR* dir = OpenFolder(folder, follow);
  // A folder that cannot be opened counts as already empty.
  if (!dir) return true;
  while (struct dirent* entry = ::readdir(dir)) {
    if (IsDotEntry(entry->d_name)) continue;
    const std::string path = FileUtils::ConcatPaths(folder, entry->d_name);
    if (IsRealFolder(path)) {
      // Sub-folders are always emptied and removed, without following links; their results are
      // ignored, so one failure does not stop the walk.
      if (recursive) RemoveFilesImpl(path.c_str(), true, true, false);
    } else {
      // This branch removes files and links to folders alike, since neither is a real folder;
      // failures are ignored.
      std::remove(path.c_str());
    }
  }
  ::closedir(dir);
  if (!removeFolder) return true;
  // rmdir succeeds only on an empty folder, so any entry left behind above makes the result false.
  return FileUtils::IsFileExists(folder) && ::rmdir(folder) == 0;
}

void GetFilesImpl(const char* folder, std::vector<std::string>& files, bool recursive,
                  bool follow) {
  DIR* dir = OpenFolder(folder, follow);
  if (!dir) return;
  while (struct dirent* entry = ::readdir(dir)) {
    if (IsDotEntry(entry->d_name)) continue;
    std::string path = FileUtils::ConcatPaths(folder, entry->d_name);
    if (IsRealFolder(path)) {
      if (recursive) GetFilesImpl(path.c_str(), files, true, false);
    } else {
      // Links and other non-folder entries are listed with the files.
      files.push_back(std::move(path));
    }
  }
  ::closedir(dir);
}

}  // namespace

// ---- Paths ----

std::string FileUtils::GetFilePath(const std::string& path) {
  const size_t sep = LastSeparator(path);
  // A separator at byte 0 gives an empty folder, so "/a" yields "".
  if (sep == std::string::npos) return std::string();
  return path.substr(0, sep);
}

std::string FileUtils::GetFileNameWithExt(const std::string& path) {
  const size_t sep = LastSeparator(path);
  if (sep == std::string::npos) return path;
  return path.substr(sep + 1);
}

std::string FileUtils::GetFileExtension(const std::string& path) {
  const size_t sep = LastSeparator(path);
  const size_t dot = path.rfind('.');
  // A dot before the last separator belongs to a folder name, so "a.b/c" has no extension;
  // ".bashrc" gives "bashrc".
  if (dot == std::string::npos || (sep != std::string::npos && dot < sep)) return std::string();
  return path.substr(dot + 1);
}

std::string FileUtils::GetLowerCaseFileExtension(const std::string& path) {
  return ConvertToLowerCase(GetFileExtension(path));
}

std::string FileUtils::GetNameLessExtension(const std::string& path) {
  const size_t sep = LastSeparator(path);
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || (sep != std::string::npos && dot < sep)) return path;
  return path.substr(0, dot);
}

std::string FileUtils::GetNameLessAllExtensions(const std::string& path) {
  const size_t sep = LastSeparator(path);
  const size_t from = sep == std::string::npos ? 0 : sep + 1;
  // The search starts after the last separator, so "a.b/c.tar.gz" becomes "a.b/c" and dots in
  // folder names are kept.
  const size_t dot = path.find('.', from);
  if (dot == std::string::npos) return path;
  return path.substr(0, dot);
}

std::string FileUtils::GetFileNameNoExt(const std::string& path) {
  return GetNameLessExtension(GetFileNameWithExt(path));
}

void FileUtils::SplitFile(const std::string& path, std::string& folder, std::string& name,
                          std::string& extension) {
  folder = GetFilePath(path);
  SplitFileName(GetFileNameWithExt(path), name, extension);
}

void FileUtils::SplitFileName(const std::string& fileName, std::string& name,
                              std::string& extension) {
  const size_t dot = fileName.rfind('.');
  // name and extension keep their earlier values here, so SplitFile can leave stale ones while it
  // still resets folder.
  if (dot == std::string::npos) return;
  name = fileName.substr(0, dot);
  extension = fileName.substr(dot + 1);
}

std::string FileUtils::GetCurrentFolderName(const std::string& path) {
  const size_t sep = LastSeparator(path);
  if (sep == std::string::npos) return std::string();
  // A trailing separator names the component before it, so "a/b/" gives "b".
  if (sep + 1 == path.size()) return GetFileNameWithExt(path.substr(0, sep));
  const std::string last = path.substr(sep + 1);
  // A last component without a dot is taken as a folder, so "a/b/c" gives "c" while "a/b/c.txt"
  // gives "b".
  if (last.find('.') == std::string::npos) return last;
  return GetFileNameWithExt(path.substr(0, sep));
}

bool FileUtils::IsAbsolutePath(const std::string& path) {
  if (path.empty()) return false;
  // Any second byte ':' counts as a drive, so "C:x" is absolute as well.
  return path[0] == '/' || (path.size() > 1 && path[1] == ':');
}

bool FileUtils::IsPlainFileName(const std::string& name) {
  // ".." is rejected anywhere in the name, including "a..b", not only as a whole component.
  if (name.empty() || name == "." || name.find("..") != std::string::npos) return false;
  if (name.size() >= 2 && name[1] == ':') return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) return false;
    // C1 controls, U+0080..U+009F, are 0xC2 0x80..0x9F in UTF-8.
    if (c == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) <= 0x9F) {
      return false;
    }
  }
  return true;
}

std::string FileUtils::ConcatPaths(const std::string& first, const std::string& second) {
  if (first.empty()) return second;
  std::string out = first;
  // Only the last byte is checked, so a first part ending in several separators keeps all but the
  // last as they are.
  if (out.back() == '\\') {
    out.back() = '/';
  } else if (out.back() != '/') {
    out += '/';
  }
  return out + second;
}

std::string FileUtils::GetFullPath(const std::string& base, const std::string& relative) {
  if (IsAbsolutePath(relative) || base.empty()) return relative;
  if (relative.empty()) return base;
  // base is a file path, so its folder is used: "a/b/c.txt" with "../d.txt" joins to
  // "a/b/../d.txt", where ".." drops "b" and the result is "a/d.txt".
  const std::string joined = ConcatPaths(GetFilePath(base), relative);
  std::vector<std::string> kept;
  size_t start = 0;
  for (size_t i = 0; i < joined.size(); ++i) {
    if (!IsSeparator(joined[i])) continue;
    const std::string part = joined.substr(start, i - start);
    if (part == "..") {
      // A ".." with nothing left to remove is dropped, so the result cannot climb above the first
      // kept component.
      if (!kept.empty()) kept.pop_back();
    } else if (part != ".") {
      // Empty parts, from a leading '/' or '//', are kept and written back as separators; every
      // kept part is rejoined with '/', so backslashes become '/'.
      kept.push_back(part);
    }
    start = i + 1;
  }
  std::string out;
  for (const std::string& part : kept) out += part + "/";
  return out + joined.substr(start);
}

std::string FileUtils::ConvertToLowerCase(const std::string& text) {
  std::string out = text;
  // The cast to unsigned char keeps bytes of 0x80 and above from reaching tolower as negative
  // values.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool FileUtils::EqualCaseInsensitive(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

bool FileUtils::EqualCaseInsensitive(const std::string& a, const char* b) {
  if (!b) return false;
  return EqualCaseInsensitive(a, std::string(b));
}

// ---- Files and folders ----

bool FileUtils::IsFileExists(const char* path) { return path && ::access(path, F_OK) == 0; }

bool FileUtils::MakeDir(const char* path, bool recursive) {
  // Any existing path, folder or file, gives false, so asking again for a folder that exists is
  // reported as failure.
  if (!path || !*path || IsFileExists(path)) return false;
  if (!recursive) return ::mkdir(path, 0777) == 0;
  std::string target = path;
  while (target.size() > 1 && IsSeparator(target.back())) target.pop_back();
  // access on "a/b/" fails when "a/b" is a file, so the trimmed name is checked again to catch an
  // existing file.
  if (target != path && IsFileExists(target.c_str())) return false;
  std::vector<std::string> missing{target};
  std::string parent = GetFilePath(target);
  // Collects missing ancestors until one exists or the path runs out. For "x/y/z" with only "x"
  // present, missing is [x/y/z, x/y].
  while (!parent.empty() && !IsFileExists(parent.c_str())) {
    missing.push_back(parent);
    parent = GetFilePath(parent);
  }
  // Creation runs outermost first, giving x/y and then x/y/z; folders made before a failed mkdir
  // stay behind.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0777) != 0) return false;
  }
  return true;
}

bool FileUtils::RemoveFile(const char* path) { return path && std::remove(path) == 0; }

bool FileUtils::RemoveFiles(const char* folder, bool recursive, bool removeFolder) {
  return RemoveFilesImpl(folder, recursive, removeFolder, true);
}

bool FileUtils::RemoveDir(const char* folder, bool recursive) {
  if (!folder) return false;
  if (!recursive) return IsFileExists(folder) && ::rmdir(folder) == 0;
  // An empty path or the root (any number of separators) would mean the whole disk.
  std::string trimmed = folder;
  while (!trimmed.empty() && IsSeparator(trimmed.back())) trimmed.pop_back();
  if (trimmed.empty()) return false;
  // The removal's own result is ignored; success is judged only by whether the path is gone
  // afterwards.
  RemoveFilesImpl(folder, true, true, true);
  return !IsFileExists(folder);
}

bool FileUtils::GetFiles(const char* folder, std::vector<std::string>& files, bool recursive) {
  GetFilesImpl(folder, files, recursive, true);
  return true;
}

long FileUtils::GetFileSize(const char* path) {
  // The file is opened rather than only stat'ed, so an existing file that cannot be read gives -1.
  const int fd = OpenForReading(path);
  if (fd < 0) return -1;
  struct stat st;
  long size = -1;
  if (::fstat(fd, &st) == 0) size = static_cast<long>(st.st_size);
  ::close(fd);
  return size;
}

int FileUtils::LoadByteData(const char* path, int count, char* buffer) {
  if (!buffer) return 0;
  const int fd = OpenForReading(path);
  if (fd < 0) {
    QN_LOG_ERROR("open %s failed", path ? path : "(null)");
    return 0;
  }
  // A count of 0 or below reads nothing, and a read that fails before any byte gives -1, which
  // becomes 0.
  long n = count > 0 ? ReadFull(fd, buffer, static_cast<size_t>(count)) : 0;
  ::close(fd);
  return n > 0 ? static_cast<int>(n) : 0;
}

int FileUtils::LoadByteData(const char* path, std::vector<char>& data) {
  std::vector<char> read;
  if (!ReadWholeFile(path, read)) return 0;
  data.swap(read);
  return static_cast<int>(data.size());
}

char* FileUtils::LoadByteData(const char* path, int& size) {
  std::vector<char> read;
  if (!ReadWholeFile(path, read)) return nullptr;
  // An empty file still gets a non-null zero-length array that the caller must delete[].
  char* out = new char[read.size()];
  if (!read.empty()) std::memcpy(out, read.data(), read.size());
  size = static_cast<int>(read.size());
  return out;
}

int FileUtils::LoadShortData(const char* path, int count, unsigned short* buffer, bool chunked) {
  if (!buffer) return 0;
  const int fd = OpenForReading(path);
  if (fd < 0) {
    QN_LOG_ERROR("open %s failed", path ? path : "(null)");
    return 0;
  }
  const size_t wanted = count > 0 ? static_cast<size_t>(count) : 0;
  size_t total = 0;
  if (!chunked) {
    const long n = wanted > 0 ? ReadFull(fd, reinterpret_cast<char*>(buffer), wanted * 2) : 0;
    // An odd trailing byte is not counted, so a 5-byte file with count 4 gives 2 values.
    total = n > 0 ? static_cast<size_t>(n) / 2 : 0;
  } else {
    // Each block is 2048 bytes on the stack; only as many values as still fit under count are
    // copied into buffer.
    unsigned short block[1024];
    while (total < wanted) {
      const long n = ReadFull(fd, reinterpret_cast<char*>(block), sizeof(block));
      const size_t values = n > 0 ? static_cast<size_t>(n) / 2 : 0;
      // Stops at end of file or on a read error, returning the values copied so far.
      if (values == 0) break;
      const size_t m = std::min(wanted - total, values);
      std::memcpy(buffer + total, block, m * 2);
      total += m;
    }
  }
  ::close(fd);
  return static_cast<int>(total);
}

int FileUtils::LoadFile2String(const char* path, std::string& text) {
  std::vector<char> read;
  if (!ReadWholeFile(path, read)) return 0;
  text.assign(read.begin(), read.end());
  return static_cast<int>(text.size());
}

bool FileUtils::SaveByteData(const char* path, const char* data, int size, mode_t mode) {
  if (size < 0) return false;
  return WriteWholeFile(path, data, static_cast<size_t>(size), mode);
}

bool FileUtils::SaveShortData(const char* path, const unsigned short* data, int count) {
  if (count < 0) return false;
  // The byte count is computed in size_t, so count times 2 cannot overflow int.
  return WriteWholeFile(path, reinterpret_cast<const char*>(data), static_cast<size_t>(count) * 2,
                        0666);
}

bool FileUtils::SaveString2File(const char* path, const std::string& text, mode_t mode) {
  std::string withEnd = text;
  // Because of the added newline, loading the saved file gives back text plus "\n".
  withEnd += '\n';
  return WriteWholeFile(path, withEnd.data(), withEnd.size(), mode);
}

}  // namespace QN
