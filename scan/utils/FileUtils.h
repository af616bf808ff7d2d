#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace QN {

// Path and whole-file helpers of the scan layer. Paths are byte strings; '/' and '\' both
// separate components when a path is taken apart, and '/' is written when one is built.
// The last separator is the last '/' or '\'; a '.' starts an extension only after it.
class FileUtils {
 public:
  // ---- Paths (no file-system access) ----
  // Text before the last separator; empty when there is none or it is the first byte.
  static std::string GetFilePath(const std::string& path);
  // Last component; empty when the path ends with a separator.
  static std::string GetFileNameWithExt(const std::string& path);
  // Text after the last '.' of the last component, without the dot; empty when none.
  static std::string GetFileExtension(const std::string& path);
  static std::string GetLowerCaseFileExtension(const std::string& path);
  // The path without its last extension (a/b.tar.gz -> a/b.tar).
  static std::string GetNameLessExtension(const std::string& path);
  // The path without every extension of its last component (a/b.tar.gz -> a/b).
  static std::string GetNameLessAllExtensions(const std::string& path);
  // Last component without its last extension.
  static std::string GetFileNameNoExt(const std::string& path);
  // folder = text before the last separator; the last component goes through SplitFileName.
  static void SplitFile(const std::string& path, std::string& folder, std::string& name,
                        std::string& extension);
  // Splits at the last '.'; without a '.' name and extension are left as they were.
  static void SplitFileName(const std::string& fileName, std::string& name, std::string& extension);
  // Name of the folder the path denotes (a/b/, a/b/c) or lies in (a/b/c.txt gives b).
  static std::string GetCurrentFolderName(const std::string& path);
  // True for a leading '/' or a drive letter ("C:"); false for an empty path.
  static bool IsAbsolutePath(const std::string& path);
  // A name (UTF-8) that stays one entry inside the folder it is joined to: not empty, not ".",
  // no ".." anywhere, no "/" or "\", no drive letter ("C:"), no control characters (C0, DEL
  // or C1).
  static bool IsPlainFileName(const std::string& name);
  // Joins with '/'; a trailing '\' of the first part becomes '/'. The second part is taken as
  // it is (a and /b give a//b); an empty first part gives the second.
  static std::string ConcatPaths(const std::string& first, const std::string& second);
  // Resolves relative against the folder of the file path base: "." components are dropped,
  // ".." removes the component before it; the final component is kept as it is, even "." or
  // "..". An absolute relative path, or an empty base, gives relative unchanged; an empty
  // relative path gives base.
  static std::string GetFullPath(const std::string& base, const std::string& relative);
  // Bytewise tolower (C locale rules of the C library).
  static std::string ConvertToLowerCase(const std::string& text);
  static bool EqualCaseInsensitive(const std::string& a, const std::string& b);
  // False for a null b.
  static bool EqualCaseInsensitive(const std::string& a, const char* b);

  // ---- Files and folders ----
  // True when the path exists (a file or a folder).
  static bool IsFileExists(const char* path);
  // Creates the folder (recursive: every missing folder on the way) with mode 0777 under the
  // umask. False when the path already exists or a creation fails. A trailing separator is
  // ignored in the recursive form.
  static bool MakeDir(const char* path, bool recursive);
  static bool RemoveFile(const char* path);
  // Deletes a folder's entries. Sub-folders are deleted whole when recursive and left alone
  // otherwise; symbolic links are removed as links and never followed. Single failures are
  // ignored. Result: true, or with removeFolder, whether the folder itself could then be
  // removed (false while a sub-folder is left behind). A folder that cannot be listed gives
  // true (nothing to delete).
  static bool RemoveFiles(const char* folder, bool recursive, bool removeFolder);
  // Without recursive: removes an empty folder. With it: deletes the whole tree (links are
  // removed, not followed) and returns true when the folder is gone; an empty path and "/"
  // are refused (false).
  static bool RemoveDir(const char* folder, bool recursive);
  // Appends the paths of the files in the folder (recursive: depth first into sub-folders,
  // never through links); folders themselves are not listed. Always true.
  static bool GetFiles(const char* folder, std::vector<std::string>& files, bool recursive);
  // Size in bytes; -1 when the file cannot be opened.
  static long GetFileSize(const char* path);

  // Reads up to count bytes into buffer (one read for a regular file); the number read. 0 for
  // a null buffer, and 0 after an error line when the file cannot be opened.
  static int LoadByteData(const char* path, int count, char* buffer);
  // The whole file into data (replaced); the byte count. 0 and data unchanged when the file
  // cannot be opened or read.
  static int LoadByteData(const char* path, std::vector<char>& data);
  // The whole file in a new array (delete[] by the caller), size = its byte count; null and
  // size unchanged when the file cannot be opened or read.
  static char* LoadByteData(const char* path, int& size);
  // Up to count 16-bit values (machine byte order) into buffer; the number read. Chunked reads
  // in blocks of 1024 values with the same result. 0 for a null buffer, and 0 after an error
  // line when the file cannot be opened.
  static int LoadShortData(const char* path, int count, unsigned short* buffer, bool chunked);
  // The whole file into text (replaced); its length. 0 and text unchanged when the file cannot
  // be opened. Contents are never logged.
  static int LoadFile2String(const char* path, std::string& text);

  // The saves write a new file and rename it over the old one (RIR::SaveFile: a link at the
  // name is replaced, never written through; a failed save keeps the old file) and return true
  // only when it was created, every byte written and the close succeeded (a full disk gives
  // false). mode applies when the file is created (before the umask); an existing file keeps
  // its mode.
  static bool SaveByteData(const char* path, const char* data, int size, mode_t mode = 0666);
  // count values of 2 bytes, machine byte order (little-endian).
  static bool SaveShortData(const char* path, const unsigned short* data, int count);
  // The text followed by one "\n". Contents are never logged.
  static bool SaveString2File(const char* path, const std::string& text, mode_t mode = 0666);
};

}  // namespace QN
