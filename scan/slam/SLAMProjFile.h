#pragma once

#include <map>
#include <string>

#include "scan/slam/SLAMFrameFiles.h"

struct cJSON;

namespace QN {

// One scan project's settings and results as one JSON object, kept in the project file
// <folder>/<name>.tzprj, with typed accessors, the stage the project has reached, and the
// listing and removal of its frame cache <folder>/cache.
//
// Items are looked up without regard to case; setting an existing item replaces it in its
// place, a new one is appended. The reading operations expect a project (newProject or
// loadProject first). No lock: one thread at a time.
class SLAMProjFile {
 public:
  // Fusion id -> frame index -> the frame's cache files, both levels ascending.
  typedef std::map<int, std::map<int, SLAMFrameFiles>> CacheFiles;

  SLAMProjFile();
  ~SLAMProjFile();
  SLAMProjFile(const SLAMProjFile&) = delete;
  SLAMProjFile& operator=(const SLAMProjFile&) = delete;

  // Deletes the JSON object; folder and file path stay.
  void clear();
  // A fresh project: "version" "4.0", "path", "name", "date_new". Nothing is written.
  bool newProject(const std::string& folder, const std::string& name);
  // Reads <folder>/<name>.tzprj and takes the given folder and name as "path" and "name".
  // False, with an empty project (every accessor at its default), when the file is missing,
  // empty, not valid JSON, or not a regular file (a pipe or a device is refused at once,
  // never waited on).
  bool loadProject(const std::string& folder, const std::string& name);
  // Sets "date_edit" and writes the formatted object and a line end to a temporary file in
  // the project's folder, renamed over the project file once complete. False, with the old
  // file untouched and a log line, without a project, when the project path is not a regular
  // file, or when the new file could not be completely written.
  bool saveProject();

  // Replace or append; false without a project (or for a null object).
  bool setItem(const char* key, const char* value);
  bool setItem(const char* key, int value);
  bool setItem(const char* key, double value);
  bool setItem(const char* key, bool value);
  static bool setItem(cJSON* object, const char* key, const char* value);
  static bool setItem(cJSON* object, const char* key, int value);
  static bool setItem(cJSON* object, const char* key, double value);
  static bool setItem(cJSON* object, const char* key, bool value);

  // The item's value, or the default when there is no item of that name or it holds another
  // JSON type (a bool is true only for the JSON literal true). A text stays owned by the
  // object, valid until the item is replaced or the object deleted.
  int getItem(const char* key, int defaultValue) const;
  double getItem(const char* key, double defaultValue) const;
  bool getItem(const char* key, bool defaultValue) const;
  const char* getItem(const char* key, const char* defaultValue) const;
  static int getItem(const cJSON* object, const char* key, int defaultValue);
  static double getItem(const cJSON* object, const char* key, double defaultValue);
  static bool getItem(const cJSON* object, const char* key, bool defaultValue);
  static const char* getItem(const cJSON* object, const char* key, const char* defaultValue);

  std::string propFolder() const { return mFolder; }
  std::string propName() const;
  std::string propDateNew() const;
  std::string propDateEdit() const;
  // File names of the exported cloud ("ptc") and mesh ("mesh"): only plain file names in the
  // project folder count; anything else (a folder part, "..", control characters) is "".
  std::string propPointCloud() const;
  std::string propMesh() const;
  std::string propPreviewImage() const;
  int propDepthWidth() const;
  int propDepthHeight() const;
  int propInfraredWidth() const;
  int propInfraredHeight() const;
  int propZMax() const;
  int propNonRigidSize() const;
  int propColorType() const;
  int propAlignType() const;
  int propTargetType() const;
  int propAccuracyType() const;
  int propSceneType() const;

  // The results named by the project exist in its folder.
  bool hasPointCloud() const;
  bool hasMesh() const;
  // A coloured scan whose mesh has its texture image (<mesh name>.jpg) beside it.
  bool hasMeshTexture() const;
  bool hasCache() const;
  // 3 textured mesh, 2 mesh, 1 cloud, 0 nothing.
  int getStep() const;
  // Lists the cache folder (not its subfolders) into files (emptied first); names whose
  // extension is dph, inf or img (any case) and whose "_"-separated parts 1 and 2 give the
  // fusion id (0 to 9999) and frame index (0 to SLAMFrameFiles::kMaxFrameIndex) in decimal
  // digits; a file of those extensions whose name does not is skipped with a log line naming
  // it. False when the folder is missing (files untouched) or nothing was found. A cache of
  // more than SLAMFrameFiles::kMaxCachedFrames frames is refused whole: false, files emptied,
  // tooMany (when given) set and a log line naming the cap.
  bool getCacheFiles(CacheFiles& files, bool* tooMany = nullptr) const;
  // Deletes the cache folder and everything in it, never following a link out of it. Refused
  // (logged) for an empty or relative project folder.
  void removeCacheFiles();

  // FileUtils::IsPlainFileName. The file names a project file holds ("ptc", "mesh", "mark") are
  // used only when they pass.
  static bool IsPlainFileName(const std::string& name);

 private:
  std::string plainFileItem(const char* key) const;

  cJSON* mRoot = nullptr;
  std::string mFilePath;
  std::string mFolder;
};

}  // namespace QN
