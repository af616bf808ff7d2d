/*
 * Forwards each ScanEngine operation to one QN::SLAMManager that the wrapper creates and owns,
 * adapting argument types on the way: booleans become the manager's integer or enum forms, int
 * counts become size_t, and a null colour buffer goes over with zero length. Sizes, settings and
 * the three change flags are read and written straight through the manager's public members, so a
 * caller can read a flag and then clear it with its setter. Clouds, meshes and textures handed
 * back are the manager's own objects. The one exception is a pending preview of another cloud
 * type, which is copied into a cloud the wrapper owns.
 */
#include "processor/detail/SlamEngine.h"

#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/PointCloudUtil.h"
#include "scan/slam/SLAMManager.h"

namespace processor_detail {

SlamEngine::SlamEngine() : engine_(std::make_unique<QN::SLAMManager>()) {}

// Defined here rather than in the header because unique_ptr needs the complete SLAMManager type to
// delete it.
SlamEngine::~SlamEngine() = default;

bool SlamEngine::init(const char* folder, const QN::ParamParser& parser) {
  return engine_->init(folder, parser);
}
void SlamEngine::setPlMatrix(const QN::st_pl_matrix& pl) { engine_->setPlMatrix(pl); }
void SlamEngine::setRTMatrix(const QN::st_rt_matrix& rt) { engine_->setRTMatrix(rt); }
void SlamEngine::setPRGBMatrix(const QN::st_prgb_matrix& prgb) { engine_->setPRGBMatrix(prgb); }
void SlamEngine::setQMatrix(const QN::st_q_matrix& q) { engine_->setQMatrix(q); }
void SlamEngine::setMapParamL(const QN::st_map_param& map) { engine_->setMapParamL(map); }
void SlamEngine::setMapParamR(const QN::st_map_param& map) { engine_->setMapParamR(map); }
void SlamEngine::setKeepRGBInMemory(bool keep) { engine_->setKeepRGBInMemory(keep); }
// The manager takes an integer switch: true passes 1 and false passes 0.
void SlamEngine::setFuseColor(bool on) { engine_->setFuseColor(on ? 1 : 0); }
void SlamEngine::setClipPlane(bool on) { engine_->setClipPlane(on); }
// The int is cast without a check, so the caller must pass a value that exists in QN::AlignMode.
void SlamEngine::setAlignMode(int mode) { engine_->setAlignMode(static_cast<QN::AlignMode>(mode)); }
void SlamEngine::setSizes(int nonRigidSize, int depthWidth, int depthHeight, int irWidth,
                          int irHeight) {
  // Written straight into the manager's public fields with no range checks; for example, depth
  // sizes of 640 and 480 land in mDepthWidth and mDepthHeight exactly as given.
  engine_->mNonrigidGlobalReg = nonRigidSize;
  engine_->mDepthWidth = depthWidth;
  engine_->mDepthHeight = depthHeight;
  engine_->mInfraredWidth = irWidth;
  engine_->mInfraredHeight = irHeight;
}
void SlamEngine::setOriginModelData(RIR::PointCloud* cloud) { engine_->setOriginModelData(cloud); }
void SlamEngine::loadProjectFrames(const QN::SLAMProjFile::CacheFiles& frames, bool buildPreview) {
  engine_->loadProjectFrames(frames, buildPreview);
}
void SlamEngine::addDepthFrameComplete() { engine_->addDepthFrameComplete(); }
const RIR::PointCloud* SlamEngine::getPreviewCache(bool rebuild) {
  return engine_->getPreviewCache(rebuild);
}
const RIR::PointCloud* SlamEngine::getPendPreview() {
  RIR::IPointCloud* pending = engine_->getPendPreview();
  // When nothing is pending, null passes through unchanged.
  if (pending == nullptr) return nullptr;
  // A cloud that already is a PointCloud is returned as it is, without a copy.
  if (auto* cloud = dynamic_cast<RIR::PointCloud*>(pending)) return cloud;
  // Another cloud type is copied once per call into a cloud the view can draw.
  pendCopy_ = std::make_unique<RIR::PointCloud>();
  // Every call that takes this path replaces pendCopy_ and frees the copy returned before. A
  // pointer obtained here therefore stays valid only until the next getPendPreview or the
  // wrapper's destruction.
  RIR::CopyPointCloud(pending, pendCopy_.get());
  return pendCopy_.get();
}
const RIR::PointCloud* SlamEngine::getLastRegistedPointCloud(
    int& result, RIR::Matrix4x4& pose, const std::vector<RIR::Vector3>*& marks) {
  // Start values: if the manager leaves them unset, the caller sees REG_DEPTH_OK and null marks.
  QN::RegDepthErrorCode code = QN::REG_DEPTH_OK;
  std::vector<RIR::Vector3>* found = nullptr;
  const RIR::PointCloud* cloud = engine_->getLastRegistedPointCloud(code, &pose, &found);
  // The error code is widened to int for the interface. marks points into the manager's own
  // vector, and the pose is written in place by the manager.
  result = code;
  marks = found;
  return cloud;
}
const RIR::PointCloud* SlamEngine::getFinalPointCloud() { return engine_->getFinalPointCloud(); }
const RIR::TriMesh* SlamEngine::getFinalMesh() { return engine_->getFinalMesh(); }
const RIR::ImageInfo* SlamEngine::getMeshTexture() { return engine_->getMeshTexture(); }

bool SlamEngine::addDepthFrameToPreloadQueue(const uint16_t* depth, int count,
                                             const unsigned char* colour, int colourBytes,
                                             int offset, std::optional<int32_t> stampMs) {
  // A null colour buffer is passed with length 0, whatever colourBytes says; count becomes size_t
  // for the manager.
  return engine_->addDepthFrameToPreloadQueue(depth, static_cast<size_t>(count), colour,
                                              colour ? static_cast<size_t>(colourBytes) : 0,
                                              offset, stampMs);
}
bool SlamEngine::addDepthFrame(const uint16_t* depth, int count, const unsigned char* colour,
                               int colourBytes, int offset, std::optional<int32_t> stampMs) {
  // Same conversions as the preload path, but the frame goes to the manager's direct add call
  // instead of its preload queue.
  return engine_->addDepthFrame(depth, static_cast<size_t>(count), colour,
                                colour ? static_cast<size_t>(colourBytes) : 0, offset, stampMs);
}
void SlamEngine::setImageInfo(int width, int height, int channels) {
  engine_->setImageInfo(width, height, channels);
}
void SlamEngine::setCalibrationSize(int width, int height) {
  engine_->setCalibrationSize(width, height);
}
// The manager's last error code, read from its member rather than through a call.
int SlamEngine::lastResult() const { return engine_->mLastErrorCode; }
bool SlamEngine::isProcessing() { return engine_->isProcessing(); }
bool SlamEngine::addOnePointCloudFromQueue() { return engine_->addOnePointCloudFromQueue(); }
void SlamEngine::process() { engine_->process(); }
bool SlamEngine::generatePointCloud() { return engine_->generatePointCloud(); }
bool SlamEngine::generateMesh(float quality, float holeRatio, bool simplify) {
  return engine_->generateMesh(quality, holeRatio, simplify);
}
bool SlamEngine::generateMeshByLevel(float holeRatio, bool lower, bool simplify) {
  return engine_->generateMeshByLevel(holeRatio, lower, simplify);
}
bool SlamEngine::generateTexture() { return engine_->generateTexture(); }
// These three return the manager's current hole-fill ratio, mesh quality and vertex-simplify
// setting as stored in its members.
double SlamEngine::fillHoleRatio() const { return engine_->mFillHoleRatio; }
float SlamEngine::meshQuality() const { return engine_->mMeshQuality; }
bool SlamEngine::meshSimplify() const { return engine_->mMeshSimplifyVertex; }
bool SlamEngine::exportPointCloud(const std::string& folder, const std::string& name,
                                  const std::string& extension, const std::string& comment) {
  return engine_->exportPointCloud(folder, name, extension, comment);
}
bool SlamEngine::exportMark(const std::string& folder, const std::string& name,
                            const std::string& extension, const std::string& comment) {
  return engine_->exportMark(folder, name, extension, comment);
}
bool SlamEngine::exportMeshWithSuffix(const std::string& folder, std::string& name,
                                      const std::string& extension, bool textured,
                                      const std::string& comment) {
  // name is passed by reference, so the caller sees any name the manager writes back into it.
  return engine_->exportMeshWithSuffix(folder, name, extension, textured, comment);
}
int SlamEngine::getGlobalFuesProgress() { return engine_->getGlobalFuesProgress(); }
int SlamEngine::getMeshProgress() { return engine_->getMeshProgress(); }
int SlamEngine::getTextureProgress() { return engine_->getTextureProgress(); }
void SlamEngine::rollbackStart() { engine_->rollbackStart(); }
bool SlamEngine::rollbackOneFragment() { return engine_->rollbackOneFragment(); }
bool SlamEngine::recoverOneFragment() { return engine_->recoverOneFragment(); }
void SlamEngine::rollbackEnd() { engine_->rollbackEnd(); }
void SlamEngine::abort() { engine_->abort(); }
void SlamEngine::cancelStep() { engine_->cancelStep(); }
void SlamEngine::clearStepCancel() { engine_->clearStepCancel(); }
// Each getter and setter pair reads or writes one manager flag: mResultUpdated,
// mPreviewCacheChanged or mPendPreviewChanged.
bool SlamEngine::frameResult() const { return engine_->mResultUpdated; }
void SlamEngine::setFrameResult(bool on) { engine_->mResultUpdated = on; }
bool SlamEngine::previewRefresh() const { return engine_->mPreviewCacheChanged; }
void SlamEngine::setPreviewRefresh(bool on) { engine_->mPreviewCacheChanged = on; }
bool SlamEngine::pendingPreview() const { return engine_->mPendPreviewChanged; }
void SlamEngine::setPendingPreview(bool on) { engine_->mPendPreviewChanged = on; }

}  // namespace processor_detail
