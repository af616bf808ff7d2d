/*
 * Keeps a project as a cJSON tree in memory (mRoot), made by newProject or read by loadProject
 * from "<folder>/<name>.tzprj", changed through setItem and read through getItem, which falls back
 * to a default for a missing or wrongly typed key. Nothing reaches disk until saveProject prints
 * the tree and writes it. File names stored in the tree are used only when they are plain file
 * names, and they are resolved under mFolder; getStep ranks progress by which of those files
 * exist. Frame cache files in the "cache" subfolder are grouped by the fusion id and frame index
 * in their names, and can be removed.
 */
#include "scan/slam/SLAMProjFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <cjson/cJSON.h>

#include "geometry/foundation/SaveFile.h"

#include "scan/utils/ConsoleLine.h"
#include "scan/utils/FileUtils.h"
#include "scan/utils/Timer.h"
#include "scan/utils/Utils.h"

namespace QN {

namespace {

// Subfolder of mFolder holding frame cache files; hasCache, getCacheFiles and removeCacheFiles all
// resolve it the same way.
const char* const kCacheFolder = "cache";
// Fusion ids of a cache listing: a fusion per id is made on reload, and each one's frames
// are numbered after the last one's.
constexpr int kMaxFusionId = 9999;

// A null string is stored as an empty string, so the key is still written and later reads find a
// string item.
cJSON* NewItem(const char* value) { return cJSON_CreateString(value ? value : ""); }
cJSON* NewItem(int value) { return cJSON_CreateNumber(value); }
cJSON* NewItem(double value) { return cJSON_CreateNumber(value); }
cJSON* NewItem(bool value) { return cJSON_CreateBool(value); }

// Replaces an existing key instead of adding a second item with the same key, which lookups would
// shadow; the replaced item is freed by cJSON. False for a null object or key, e.g. setItem on a
// project after clear().
template <typename T>
bool SetItem(cJSON* object, const char* key, T value) {
  if (object == nullptr || key == nullptr) return false;
  cJSON* item = NewItem(value);
  if (cJSON_GetObjectItem(object, key) != nullptr) {
    cJSON_ReplaceItemInObject(object, key, item);
  } else {
    cJSON_AddItemToObject(object, key, item);
  }
  return true;
}

// A frame cache name's number: decimal digits only, at most max. The writer never makes
// anything else, and a damaged name must not choose the size of a fusion's lists.
bool ParseCacheNumber(const std::string& text, int max, int* value) {
  // Nine digits at most keeps n below 10^9, which fits a long on every platform. Example: "0042"
  // with max 9999 gives 42; "12a", "" and "10000" are refused.
  if (text.empty() || text.size() > 9) return false;
  long n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  if (n > max) return false;
  *value = static_cast<int>(n);
  return true;
}

// The whole project file. A pipe or a device in its place is refused, not waited on: the
// open does not block and the open descriptor must be a regular file.
bool ReadProjectText(const std::string& path, std::string& text) {
  // O_NONBLOCK makes the open of a FIFO with no writer return at once, so the fstat check can
  // refuse it; on a regular file the flag changes nothing. An open failure returns false without a
  // log line.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    QN_LOG_ERROR("project file %s is not a regular file: refused", path.c_str());
    return false;
  }
  text.clear();
  char block[16384];
  bool ok = true;
  for (;;) {
    const ssize_t r = ::read(fd, block, sizeof block);
    // A read interrupted by a signal is retried; 0 ends the file, a real error ends the loop with
    // false and text holding only what was read so far.
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) ok = false;
    if (r <= 0) break;
    text.append(block, static_cast<size_t>(r));
  }
  ::close(fd);
  return ok;
}

// Tolerates a null object, so every getItem works on a cleared project and just returns its
// default.
const cJSON* Find(const cJSON* object, const char* key) {
  if (object == nullptr || key == nullptr) return nullptr;
  return cJSON_GetObjectItem(object, key);
}

}  // namespace

SLAMProjFile::SLAMProjFile() = default;

SLAMProjFile::~SLAMProjFile() { clear(); }

// cJSON_Delete does nothing for null, so a repeated clear is harmless; mFolder and mFilePath are
// kept.
void SLAMProjFile::clear() {
  cJSON_Delete(mRoot);
  mRoot = nullptr;
}

// Only the in-memory tree and paths are set here; the .tzprj file appears on the first
// saveProject.
bool SLAMProjFile::newProject(const std::string& folder, const std::string& name) {
  clear();
  mRoot = cJSON_CreateObject();
  setItem("version", "4.0");
  setItem("path", folder.c_str());
  setItem("name", name.c_str());
  setItem("date_new", Timer::GetTimeInfo().c_str());
  mFolder = folder;
  mFilePath = FileUtils::ConcatPaths(folder, name) + ".tzprj";
  return true;
}

// mRoot is an empty object before the read, so after a failed load setItem still works and every
// getter returns its default.
bool SLAMProjFile::loadProject(const std::string& folder, const std::string& name) {
  clear();
  mRoot = cJSON_CreateObject();
  mFolder = folder;
  mFilePath = FileUtils::ConcatPaths(folder, name) + ".tzprj";
  std::string text;
  // An empty file is treated like an unreadable one.
  if (!ReadProjectText(mFilePath, text) || text.empty()) return false;
  cJSON* parsed = cJSON_Parse(text.c_str());
  if (parsed == nullptr || !cJSON_IsObject(parsed)) {
    // Not a project object: every accessor keeps its default instead of reading through null.
    cJSON_Delete(parsed);
    QN_LOG_ERROR("project file %s is not valid JSON", mFilePath.c_str());
    return false;
  }
  cJSON_Delete(mRoot);
  mRoot = parsed;
  // The stored path and name are overwritten with the ones used to open the project, whatever the
  // file held.
  setItem("path", folder.c_str());
  setItem("name", name.c_str());
  return true;
}

bool SLAMProjFile::saveProject() {
  if (mRoot == nullptr) return false;
  // Stamped before printing so the saved file carries it; the stamp stays in memory even when the
  // save then fails.
  setItem("date_edit", Timer::GetTimeInfo().c_str());
  // Only a regular file is replaced: a pipe would hold the save until someone reads it.
  struct stat st;
  // A failed stat (no file yet) falls through, so a first save creates the file.
  if (::stat(mFilePath.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    QN_LOG_ERROR("project file %s is not a regular file: not saved", mFilePath.c_str());
    return false;
  }
  // Formatted output; null when cJSON cannot allocate it.
  char* text = cJSON_Print(mRoot);
  if (text == nullptr) return false;
  std::string content = text;
  cJSON_free(text);
  content += '\n';
  // Through a temporary file renamed over the old one: a full disk or a killed process
  // leaves the previous project whole.
  errno = 0;
  if (!RIR::SaveFileContent(mFilePath, content.data(), content.size())) {
    // The failing call's errno (a full disk, a name too long, no right to write).
    const int why = errno;
    QN_LOG_ERROR("project file %s could not be saved (%s); the previous file is kept",
                 mFilePath.c_str(), why != 0 ? std::strerror(why) : "write failed");
    return false;
  }
  return true;
}

bool SLAMProjFile::setItem(const char* key, const char* value) { return SetItem(mRoot, key, value); }
bool SLAMProjFile::setItem(const char* key, int value) { return SetItem(mRoot, key, value); }
bool SLAMProjFile::setItem(const char* key, double value) { return SetItem(mRoot, key, value); }
bool SLAMProjFile::setItem(const char* key, bool value) { return SetItem(mRoot, key, value); }
bool SLAMProjFile::setItem(cJSON* object, const char* key, const char* value) {
  return SetItem(object, key, value);
}
bool SLAMProjFile::setItem(cJSON* object, const char* key, int value) {
  return SetItem(object, key, value);
}
bool SLAMProjFile::setItem(cJSON* object, const char* key, double value) {
  return SetItem(object, key, value);
}
bool SLAMProjFile::setItem(cJSON* object, const char* key, bool value) {
  return SetItem(object, key, value);
}

int SLAMProjFile::getItem(const char* key, int defaultValue) const {
  return getItem(mRoot, key, defaultValue);
}
double SLAMProjFile::getItem(const char* key, double defaultValue) const {
  return getItem(mRoot, key, defaultValue);
}
bool SLAMProjFile::getItem(const char* key, bool defaultValue) const {
  return getItem(mRoot, key, defaultValue);
}
const char* SLAMProjFile::getItem(const char* key, const char* defaultValue) const {
  return getItem(mRoot, key, defaultValue);
}

int SLAMProjFile::getItem(const cJSON* object, const char* key, int defaultValue) {
  const cJSON* item = Find(object, key);
  if (item == nullptr) return defaultValue;
  // A number gives valueint, which cJSON derives from the stored double; a numeric string such as
  // "5" gives the default.
  return cJSON_IsNumber(item) ? item->valueint : defaultValue;
}

double SLAMProjFile::getItem(const cJSON* object, const char* key, double defaultValue) {
  const cJSON* item = Find(object, key);
  if (item == nullptr) return defaultValue;
  return cJSON_IsNumber(item) ? item->valuedouble : defaultValue;
}

bool SLAMProjFile::getItem(const cJSON* object, const char* key, bool defaultValue) {
  const cJSON* item = Find(object, key);
  if (item == nullptr) return defaultValue;
  // Unlike the other getters, a present item of any other kind gives false, not the default:
  // "flag": 1 reads as false.
  return cJSON_IsTrue(item);
}

// The returned pointer lives in the tree and stays valid only until that key is replaced or the
// tree is cleared or reloaded.
const char* SLAMProjFile::getItem(const cJSON* object, const char* key, const char* defaultValue) {
  const cJSON* item = Find(object, key);
  if (item == nullptr || !cJSON_IsString(item) || item->valuestring == nullptr) {
    return defaultValue;
  }
  return item->valuestring;
}

std::string SLAMProjFile::propName() const { return getItem("name", ""); }
std::string SLAMProjFile::propDateNew() const { return getItem("date_new", ""); }
std::string SLAMProjFile::propDateEdit() const { return getItem("date_edit", ""); }
std::string SLAMProjFile::propPointCloud() const { return plainFileItem("ptc"); }
std::string SLAMProjFile::propMesh() const { return plainFileItem("mesh"); }
// The preview path is fixed and does not depend on the tree or on whether the image exists.
std::string SLAMProjFile::propPreviewImage() const {
  return FileUtils::ConcatPaths(mFolder, "preview.jpg");
}
int SLAMProjFile::propDepthWidth() const { return getItem("depth_width", 320); }
int SLAMProjFile::propDepthHeight() const { return getItem("depth_height", 200); }
int SLAMProjFile::propInfraredWidth() const { return getItem("ir_width", 320); }
int SLAMProjFile::propInfraredHeight() const { return getItem("ir_height", 200); }
int SLAMProjFile::propZMax() const { return getItem("zmax", 400); }
int SLAMProjFile::propNonRigidSize() const { return getItem("non_ridig", 0); }
int SLAMProjFile::propColorType() const { return getItem("color_type", 0); }
int SLAMProjFile::propAlignType() const { return getItem("align_type", 0); }
int SLAMProjFile::propTargetType() const { return getItem("target_type", 0); }
int SLAMProjFile::propAccuracyType() const { return getItem("accuracy_type", 0); }
int SLAMProjFile::propSceneType() const { return getItem("scene_type", 0); }

bool SLAMProjFile::IsPlainFileName(const std::string& name) {
  return FileUtils::IsPlainFileName(name);
}

// A value FileUtils::IsPlainFileName rejects becomes an empty string, which hasPointCloud and
// hasMesh read as absent, so no path is built from it.
std::string SLAMProjFile::plainFileItem(const char* key) const {
  const std::string name = getItem(key, "");
  return IsPlainFileName(name) ? name : std::string();
}

bool SLAMProjFile::hasPointCloud() const {
  const std::string name = propPointCloud();
  return !name.empty() && FileUtils::IsFileExists(FileUtils::ConcatPaths(mFolder, name).c_str());
}

bool SLAMProjFile::hasMesh() const {
  const std::string name = propMesh();
  return !name.empty() && FileUtils::IsFileExists(FileUtils::ConcatPaths(mFolder, name).c_str());
}

// A texture needs color_type present and above 0, the mesh file, and a .jpg of the mesh's name
// beside it: mesh "scan.ply" needs "<folder>/scan.jpg".
bool SLAMProjFile::hasMeshTexture() const {
  const cJSON* colour = Find(mRoot, "color_type");
  if (colour == nullptr || getItem("color_type", 0) <= 0) return false;
  if (!hasMesh()) return false;
  const std::string texture =
      FileUtils::GetNameLessExtension(FileUtils::ConcatPaths(mFolder, propMesh())) + ".jpg";
  return FileUtils::IsFileExists(texture.c_str());
}

bool SLAMProjFile::hasCache() const {
  return FileUtils::IsFileExists(FileUtils::ConcatPaths(mFolder, kCacheFolder).c_str());
}

// The highest stage found wins, so a mesh without a point cloud still gives 2.
int SLAMProjFile::getStep() const {
  if (hasMeshTexture()) return 3;
  if (hasMesh()) return 2;
  if (hasPointCloud()) return 1;
  return 0;
}

// False in three cases: no cache folder (files left untouched), no usable file (files empty), or
// too many frames (files cleared, *tooMany true). Example: "frame_3_0012.DPH" goes to fusion 3,
// frame 12, depthPath; the first part of the name is not read.
bool SLAMProjFile::getCacheFiles(CacheFiles& files, bool* tooMany) const {
  if (tooMany) *tooMany = false;
  const std::string cache = FileUtils::ConcatPaths(mFolder, kCacheFolder);
  if (!FileUtils::IsFileExists(cache.c_str())) return false;
  files.clear();
  int frames = 0;
  std::vector<std::string> paths;
  FileUtils::GetFiles(cache.c_str(), paths, false);
  for (const std::string& path : paths) {
    std::string folder, name, extension;
    FileUtils::SplitFile(path, folder, name, extension);
    extension = FileUtils::ConvertToLowerCase(extension);
    // The extension first: stray files ("notes.txt", ".DS_Store") carry no cache data and
    // need not have a name of three parts.
    std::string SLAMFrameFiles::*slot = nullptr;
    if (extension == "dph") {
      slot = &SLAMFrameFiles::depthPath;
    } else if (extension == "inf") {
      slot = &SLAMFrameFiles::infoPath;
    } else if (extension == "img") {
      slot = &SLAMFrameFiles::imagePath;
    } else {
      continue;
    }
    // Fewer than three parts or a number out of range skips only this file, with a log line.
    const std::vector<std::string> parts = Utils::Split(name, "_", true);
    int fusionId = 0, frameIndex = 0;
    if (parts.size() < 3 || !ParseCacheNumber(parts[1], kMaxFusionId, &fusionId) ||
        !ParseCacheNumber(parts[2], SLAMFrameFiles::kMaxFrameIndex, &frameIndex)) {
      QN_LOG_ERROR("frame cache: %s skipped, its name gives no fusion id and frame index "
                   "(at most %d and %d)", path.c_str(), kMaxFusionId,
                   SLAMFrameFiles::kMaxFrameIndex);
      continue;
    }
    std::map<int, SLAMFrameFiles>& fusion = files[fusionId];
    const auto [entry, added] = fusion.try_emplace(frameIndex);
    // Frames are counted once per distinct (fusion, frame) pair, so the .dph, .inf and .img of one
    // frame add one together.
    if (added && ++frames > SLAMFrameFiles::kMaxCachedFrames) {
      QN_LOG_ERROR("frame cache %s holds more than %d frames, the most a project reopens with: "
                   "refused", cache.c_str(), SLAMFrameFiles::kMaxCachedFrames);
      files.clear();
      if (tooMany) *tooMany = true;
      return false;
    }
    // Two names that parse to the same frame, such as "_3_12" and "_3_0012", share an entry; the
    // one listed later sets the path.
    entry->second.*slot = path;
  }
  return !files.empty();
}

void SLAMProjFile::removeCacheFiles() {
  // An empty or relative folder is refused before anything is deleted.
  if (mFolder.empty() || !FileUtils::IsAbsolutePath(mFolder)) {
    // A relative folder names a place that depends on the working folder of the moment.
    QN_LOG_ERROR("removeCacheFiles refused for the project folder \"%s\"", mFolder.c_str());
    return;
  }
  const std::string cache = FileUtils::ConcatPaths(mFolder, kCacheFolder);
  struct stat st;
  // lstat, not stat, so a link named "cache" is seen as a link; a missing cache returns quietly.
  if (::lstat(cache.c_str(), &st) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    // A link (or file) in the cache's place goes itself; what it points to stays.
    ::unlink(cache.c_str());
    return;
  }
  // Deletes links as links and descends only into real folders.
  FileUtils::RemoveDir(cache.c_str(), true);
}

}  // namespace QN
