/*
 * Stands in for the scan engine in tests: each call is appended by name to calls_ and, once a
 * SharedLog is given, also to that log, which outlives the engine and ends with "destroyed".
 * Answers come from public fields the test sets beforehand. The post-scan steps go through
 * runStep, which can wait on workCond_ while holdWork_ is set until releaseWork, abort or, for a
 * cancellable step, cancelStep wakes it. Those flags, the call list, the frame stamps and the
 * progress scripts share mutex_, and the progress getters walk the scripted lists through next.
 */
#include "processor/testing/StandInEngine.h"

#include <algorithm>
#include <cstdio>

#include "scan/utils/ParamParser.h"

StandInEngine::StandInEngine(std::shared_ptr<std::atomic<bool>> destroyed)
    : destroyed_(std::move(destroyed)) {}

StandInEngine::~StandInEngine() {
  // The flag is a shared_ptr, so the test can still read it after the engine is gone. It is raised
  // before "destroyed" is added to the shared log.
  if (destroyed_) *destroyed_ = true;
  if (sharedLog_) {
    std::lock_guard<std::mutex> lock(sharedLog_->mutex);
    sharedLog_->lines.push_back("destroyed");
  }
}

void StandInEngine::record(std::string name) {
  // The log pointer is copied under mutex_ and written after that lock is released, so the two
  // locks are never held together. calls_ gets a copy because name is moved into the shared log
  // afterwards.
  std::shared_ptr<SharedLog> shared;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(name);
    shared = sharedLog_;
  }
  if (shared) {
    std::lock_guard<std::mutex> lock(shared->mutex);
    shared->lines.push_back(std::move(name));
  }
}

void StandInEngine::shareLog(std::shared_ptr<SharedLog> log) {
  std::lock_guard<std::mutex> lock(mutex_);
  sharedLog_ = std::move(log);
}

void StandInEngine::holdWork() {
  std::lock_guard<std::mutex> lock(mutex_);
  holdWork_ = true;
}

// Wakes under the lock: the woken step may end and its engine be deleted at once.
void StandInEngine::releaseWork() {
  std::lock_guard<std::mutex> lock(mutex_);
  holdWork_ = false;
  workCond_.notify_all();
}

bool StandInEngine::aborted() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return aborted_;
}

bool StandInEngine::stepCancelled() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return cancelled_;
}

bool StandInEngine::runStep(const std::string& name, bool cancellable) {
  record(name);
  // working rises only after the step is recorded, so a test that sees it go up knows the step's
  // name is already in calls().
  ++working;
  std::unique_lock<std::mutex> lock(mutex_);
  // A held step leaves when the hold is lifted, or, unless ignoreAbort is set, on abort or, for a
  // cancellable step, on cancel. Without a hold there is no wait. For example, holdWork, then
  // generateMesh, then cancelStep ends the mesh step, but a held generatePointCloud keeps waiting.
  workCond_.wait(lock, [this, cancellable] {
    return !holdWork_ || (!ignoreAbort && (aborted_ || (cancellable && cancelled_)));
  });
  // The answer is worked out even when nothing was held, so a step started after abort answers
  // false at once. aborted_ is not cleared by any method here, and cancelled_ is cleared only by
  // clearStepCancel.
  const bool ok = ignoreAbort || (!aborted_ && !(cancellable && cancelled_));
  // The lock is released before working drops, so once working falls back the step no longer holds
  // mutex_.
  lock.unlock();
  --working;
  return ok;
}

namespace {
std::string Number(double value) {
  char text[32];
  // %g gives a short form with six significant digits: 4.0 becomes "4", 0.25 stays "0.25", and
  // true becomes "1".
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}
}  // namespace

bool StandInEngine::generatePointCloud() {
  // The scripted answer is read only when the step itself succeeds, so an aborted step answers
  // false whatever fuseResult holds.
  return runStep("generatePointCloud") && fuseResult.load();
}
bool StandInEngine::generateMesh(float q, float holeRatio, bool s) {
  // For example, quality 4, holeRatio 0.5 and simplify false record "generateMesh(4,0.5,0)".
  return runStep("generateMesh(" + Number(q) + "," + Number(holeRatio) + "," + Number(s) + ")",
                 true) &&
         meshResult.load();
}
bool StandInEngine::generateMeshByLevel(float holeRatio, bool lower, bool s) {
  return runStep("generateMeshByLevel(" + Number(holeRatio) + "," + Number(lower) + "," +
                 Number(s) + ")",
                 true) &&
         meshResult.load();
}
bool StandInEngine::generateTexture() {
  return runStep("generateTexture", true) && textureResult.load();
}

bool StandInEngine::exportPointCloud(const std::string& folder, const std::string& name,
                                     const std::string& extension, const std::string& comment) {
  // Exports skip runStep and are never held. The comment is not recorded; it goes to lastComment,
  // which each later export overwrites.
  record("exportPointCloud(" + folder + "|" + name + "|" + extension + ")");
  lastComment = comment;
  return exportCloudResult.load();
}
bool StandInEngine::exportMark(const std::string& folder, const std::string& name,
                               const std::string& extension, const std::string& comment) {
  record("exportMark(" + folder + "|" + name + "|" + extension + ")");
  lastComment = comment;
  return exportMarkResult.load();
}
bool StandInEngine::exportMeshWithSuffix(const std::string& folder, std::string& name,
                                         const std::string& extension, bool textured,
                                         const std::string& comment) {
  record("exportMeshWithSuffix(" + folder + "|" + name + "|" + extension + "|" +
         Number(textured) + ")");
  lastComment = comment;
  // With no final mesh this answers false with name unchanged, though the call is already
  // recorded. Otherwise a textured export with a texture appends "_tex", so "scan" becomes
  // "scan_tex". A textured export without a texture falls through to the vertex-colour check and
  // may get "_rgb".
  if (finalMesh == nullptr) return false;
  if (textured && meshTexture)
    name += "_tex";
  else if (finalMesh->HasVertexColor())
    name += "_rgb";
  return exportMeshResult.load();
}

namespace {
std::string Call(const char* name, std::initializer_list<long> args) {
  std::string text = std::string(name) + "(";
  // The comma is skipped only right after "(", so {640,480,3} gives "setImageInfo(640,480,3)" and
  // an empty list gives "name()".
  for (long a : args) text += (text.back() == '(' ? "" : ",") + std::to_string(a);
  return text + ")";
}
}  // namespace

bool StandInEngine::addDepthFrameToPreloadQueue(const uint16_t*, int count,
                                                const unsigned char* colour, int colourBytes,
                                                int offset, std::optional<int32_t> stampMs) {
  // With no colour pointer, colourBytes is recorded as -1, which tells "no colour" apart from a
  // zero size. The depth pointer is never read. The stamp goes to depthStamps_ in the same order
  // as these calls.
  record(Call("addDepthFrameToPreloadQueue", {count, colour ? colourBytes : -1, offset}));
  {
    std::lock_guard<std::mutex> lock(mutex_);
    depthStamps_.push_back(stampMs);
  }
  return acceptFrames.load();
}
bool StandInEngine::addDepthFrame(const uint16_t*, int count, const unsigned char* colour,
                                  int colourBytes, int offset, std::optional<int32_t> stampMs) {
  record(Call("addDepthFrame", {count, colour ? colourBytes : -1, offset}));
  {
    std::lock_guard<std::mutex> lock(mutex_);
    depthStamps_.push_back(stampMs);
  }
  return acceptFrames.load();
}
void StandInEngine::setImageInfo(int width, int height, int channels) {
  record(Call("setImageInfo", {width, height, channels}));
}
void StandInEngine::setCalibrationSize(int width, int height) {
  record(Call("setCalibrationSize", {width, height}));
}

int StandInEngine::next(std::vector<int>& list, size_t& at) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (list.empty()) return 0;
  // The index is clamped to the last entry, so {10,50,100} yields 10, 50, 100, 100 and so on,
  // while at keeps growing. An empty list yields 0 and leaves at unchanged.
  const int value = list[std::min(at, list.size() - 1)];
  ++at;
  return value;
}

bool StandInEngine::isProcessing() {
  record("isProcessing");
  return processing.load();
}
bool StandInEngine::addOnePointCloudFromQueue() {
  record("addOnePointCloudFromQueue");
  return frameReady.load();
}
void StandInEngine::process() { record("process"); }
int StandInEngine::getGlobalFuesProgress() {
  record("getGlobalFuesProgress");
  return next(fuse_, fuseAt_);
}
int StandInEngine::getMeshProgress() {
  record("getMeshProgress");
  return next(mesh_, meshAt_);
}
int StandInEngine::getTextureProgress() {
  record("getTextureProgress");
  return next(texture_, textureAt_);
}
void StandInEngine::rollbackStart() { record("rollbackStart"); }
// Rollback and recover succeed on every call.
bool StandInEngine::rollbackOneFragment() {
  record("rollbackOneFragment");
  return true;
}
bool StandInEngine::recoverOneFragment() {
  record("recoverOneFragment");
  return true;
}
void StandInEngine::rollbackEnd() { record("rollbackEnd"); }
void StandInEngine::abort() {
  record("abort");
  std::lock_guard<std::mutex> lock(mutex_);
  // Every held step is woken, and the flag stays set, so later steps answer false at once unless
  // ignoreAbort is set.
  aborted_ = true;
  workCond_.notify_all();
}

void StandInEngine::cancelStep() {
  record("cancelStep");
  std::lock_guard<std::mutex> lock(mutex_);
  // Only the held cancellable steps, mesh and texture, end; a held generatePointCloud wakes and
  // waits again.
  cancelled_ = true;
  workCond_.notify_all();
}

void StandInEngine::clearStepCancel() {
  record("clearStepCancel");
  std::lock_guard<std::mutex> lock(mutex_);
  // Clearing the flag wakes no one, and a step that has already ended stays ended.
  cancelled_ = false;
}

void StandInEngine::scriptProgress(std::vector<int> fuse, std::vector<int> mesh,
                                   std::vector<int> texture) {
  std::lock_guard<std::mutex> lock(mutex_);
  fuse_ = std::move(fuse);
  mesh_ = std::move(mesh);
  texture_ = std::move(texture);
  // All three positions are reset, so a new script starts again from its first values.
  fuseAt_ = meshAt_ = textureAt_ = 0;
}

std::vector<std::string> StandInEngine::calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

int StandInEngine::count(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Names must match exactly, so a call with arguments is counted only by its full text, for
  // example "setImageInfo(640,480,3)".
  return static_cast<int>(std::count(calls_.begin(), calls_.end(), name));
}

std::vector<std::optional<int32_t>> StandInEngine::depthStamps() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return depthStamps_;
}

void StandInEngine::clearCalls() {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.clear();
  // The stamps are cleared together with the calls, so both lists start again at the same point.
  depthStamps_.clear();
}

bool StandInEngine::init(const char* folder, const QN::ParamParser& parser) {
  record("init");
  initFolder = folder;
  // The parser is copied into a shared_ptr, so the test can read it after the caller's parser is
  // gone.
  initParser = std::make_shared<QN::ParamParser>(parser);
  return initResult;
}
void StandInEngine::setPlMatrix(const QN::st_pl_matrix& pl) {
  // Only the width and height of the matrix are recorded.
  record(Call("setPlMatrix", {pl.width, pl.height}));
}
void StandInEngine::setKeepRGBInMemory(bool keep) { record(Call("setKeepRGBInMemory", {keep})); }
void StandInEngine::setFuseColor(bool on) { record(Call("setFuseColor", {on})); }
void StandInEngine::setClipPlane(bool on) { record(Call("setClipPlane", {on})); }
void StandInEngine::setAlignMode(int mode) { record(Call("setAlignMode", {mode})); }
void StandInEngine::setSizes(int nonRigidSize, int depthWidth, int depthHeight, int irWidth,
                             int irHeight) {
  record(Call("setSizes", {nonRigidSize, depthWidth, depthHeight, irWidth, irHeight}));
}
void StandInEngine::setOriginModelData(RIR::PointCloud* cloud) {
  record(Call("setOriginModelData", {cloud ? cloud->GetPointCount() : -1}));
  // The engine takes ownership of the cloud and deletes any earlier origin. A null cloud records
  // -1 and clears origin.
  origin.reset(cloud);
}
void StandInEngine::loadProjectFrames(const QN::SLAMProjFile::CacheFiles& frames,
                                      bool buildPreview) {
  int n = 0;
  // The sizes of the fusions' frame lists are summed, and that total is recorded with buildPreview
  // as 0 or 1.
  for (const auto& fusion : frames) n += static_cast<int>(fusion.second.size());
  cachedFrames = n;
  record(Call("loadProjectFrames", {n, buildPreview}));
}
const RIR::PointCloud* StandInEngine::getPreviewCache(bool) {
  record("getPreviewCache");
  return previewCache.get();
}
const RIR::PointCloud* StandInEngine::getPendPreview() {
  record("getPendPreview");
  return pendPreview.get();
}
const RIR::PointCloud* StandInEngine::getLastRegistedPointCloud(
    int& code, RIR::Matrix4x4& pose, const std::vector<RIR::Vector3>*& marks) {
  record("getLastRegistedPointCloud");
  // marks points into the engine's own lastMarks only when withMarks is set. The returned cloud
  // stays owned by the engine and is null while lastCloud is unset.
  code = result.load();
  pose = lastPose;
  marks = withMarks ? &lastMarks : nullptr;
  return lastCloud.get();
}
