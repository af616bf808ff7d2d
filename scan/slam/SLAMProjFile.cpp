#include "scan/slam/SLAMProjFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cjson/cJSON.h>

#include "scan/utils/ConsoleLine.h"
#include "scan/utils/FileUtils.h"
#include "scan/utils/Timer.h"
#include "scan/utils/Utils.h"

namespace QN {

namespace {

const char* const kCacheFolder = "cache";

cJSON* NewItem(const char* value) { return cJSON_CreateString(value ? value : ""); }
cJSON* NewItem(int value) { return cJSON_CreateNumber(value); }
cJSON* NewItem(double value) { return cJSON_CreateNumber(value); }
cJSON* NewItem(bool value) { return cJSON_CreateBool(value); }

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

const cJSON* Find(const cJSON* object, const char* key) {
  if (object == nullptr || key == nullptr) return nullptr;
  return cJSON_GetObjectItem(object, key);
}

}  // namespace

SLAMProjFile::SLAMProjFile() = default;

SLAMProjFile::~SLAMProjFile() { clear(); }

void SLAMProjFile::clear() {
  cJSON_Delete(mRoot);
  mRoot = nullptr;
}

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

bool SLAMProjFile::loadProject(const std::string& folder, const std::string& name) {
  clear();
  mRoot = cJSON_CreateObject();
  mFolder = folder;
  mFilePath = FileUtils::ConcatPaths(folder, name) + ".tzprj";
  std::string text;
  if (FileUtils::LoadFile2String(mFilePath.c_str(), text) < 1) return false;
  cJSON* parsed = cJSON_Parse(text.c_str());
  if (parsed == nullptr || !cJSON_IsObject(parsed)) {
    // Not a project object: every accessor keeps its default instead of reading through null.
    cJSON_Delete(parsed);
    QN_LOG_ERROR("project file %s is not valid JSON", mFilePath.c_str());
    return false;
  }
  cJSON_Delete(mRoot);
  mRoot = parsed;
  setItem("path", folder.c_str());
  setItem("name", name.c_str());
  return true;
}

bool SLAMProjFile::saveProject() {
  if (mRoot == nullptr) return false;
  setItem("date_edit", Timer::GetTimeInfo().c_str());
  char* text = cJSON_Print(mRoot);
  if (text == nullptr) return false;
  const bool saved = FileUtils::SaveString2File(mFilePath.c_str(), text);
  cJSON_free(text);
  return saved;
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
  return cJSON_IsTrue(item);
}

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
  if (name.empty() || name.find("..") != std::string::npos) return false;
  if (name == ".") return false;
  for (unsigned char c : name) {
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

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

int SLAMProjFile::getStep() const {
  if (hasMeshTexture()) return 3;
  if (hasMesh()) return 2;
  if (hasPointCloud()) return 1;
  return 0;
}

bool SLAMProjFile::getCacheFiles(CacheFiles& files) const {
  const std::string cache = FileUtils::ConcatPaths(mFolder, kCacheFolder);
  if (!FileUtils::IsFileExists(cache.c_str())) return false;
  files.clear();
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
    const std::vector<std::string> parts = Utils::Split(name, "_", true);
    if (parts.size() < 3) continue;
    const int fusionId = Utils::String2Int(parts[1]);
    const int frameIndex = Utils::String2Int(parts[2]);
    files[fusionId][frameIndex].*slot = path;
  }
  return !files.empty();
}

void SLAMProjFile::removeCacheFiles() {
  if (mFolder.empty() || !FileUtils::IsAbsolutePath(mFolder)) {
    // A relative folder names a place that depends on the working folder of the moment.
    QN_LOG_ERROR("removeCacheFiles refused for the project folder \"%s\"", mFolder.c_str());
    return;
  }
  const std::string cache = FileUtils::ConcatPaths(mFolder, kCacheFolder);
  struct stat st;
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
