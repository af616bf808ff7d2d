/*
 * Gives tests access to KrProcessor's private members. Most calls lock the processor's mtx and
 * then read, write or run one private step, so they serialise with the processor's entry points
 * and return snapshots taken under that lock. A few calls set a single member or queue a frame
 * without taking mtx. holdLock and touchLock use mtx itself, either to make another thread wait or
 * to wait for one. holdOriginSlot uses a separate mutex.
 */
#include "processor/testing/KrProcessorProbe.h"

void KrProcessorProbe::installEngine(KrProcessor& p, ScanEngine* engine) {
  std::lock_guard<std::mutex> lock(p.mtx);
  // The old engine is removed through the processor's own path while mtx is held. Passing null for
  // engine afterwards leaves the processor with no engine, so hasEngine reports false.
  p.deleteEngine();
  // engine_ takes ownership of the raw pointer here.
  p.engine_.reset(engine);
}

bool KrProcessorProbe::hasEngine(KrProcessor& p) {
  std::lock_guard<std::mutex> lock(p.mtx);
  return p.engine_ != nullptr;
}

void KrProcessorProbe::changeStatus(KrProcessor& p, int status) {
  std::lock_guard<std::mutex> lock(p.mtx);
  p.changeStatus(status);
}

void KrProcessorProbe::runStatusWork(KrProcessor& p, ChunkNode* depth, ChunkNode* colour) {
  std::lock_guard<std::mutex> lock(p.mtx);
  // Runs doStatusWork exactly as the loop would, but with the caller's frames.
  p.doStatusWork(depth, colour);
}

KrProcessorProbe::Flags KrProcessorProbe::flags(KrProcessor& p) {
  std::lock_guard<std::mutex> lock(p.mtx);
  // All nine values are copied under one lock, so they describe a single moment.
  return Flags{p.capturePending_, p.transformRefresh_, p.homePending_, p.busy_,
               p.feeding_,        p.backgroundShown_,  p.progress_,    p.frameCount_,
               p.rollbackDirection_};
}

void KrProcessorProbe::setChangeFlags(KrProcessor& p, bool on) {
  std::lock_guard<std::mutex> lock(p.mtx);
  p.capturePending_ = on;
  // Raised or cleared together, as a status change would leave them.
  p.transformRefresh_ = on;
  p.homePending_ = on;
}

void KrProcessorProbe::setRollbackDirection(KrProcessor& p, int direction) {
  std::lock_guard<std::mutex> lock(p.mtx);
  p.rollbackDirection_ = direction;
}

void KrProcessorProbe::setNotify(KrProcessor& p, NotifyCallback notify) {
  std::lock_guard<std::mutex> lock(p.mtx);
  // Stored with atomic_store, so a reader that loads notify_ atomically sees either the old
  // callback or the new one whole. The callback is moved into a shared const copy.
  std::atomic_store(&p.notify_, std::shared_ptr<const NotifyCallback>(
                                    std::make_shared<NotifyCallback>(std::move(notify))));
}

// feeding_ is set without taking mtx, so this call returns even while another thread holds the
// lock, for example during holdLock.
void KrProcessorProbe::setFeeding(KrProcessor& p, bool on) { p.feeding_ = on; }

void KrProcessorProbe::setColourOn(KrProcessor& p, bool on) {
  std::lock_guard<std::mutex> lock(p.mtx);
  p.colourOn_ = on;
}

void KrProcessorProbe::setBackgroundEnabled(KrProcessor& p, bool on) {
  // Also set without mtx, like setFeeding.
  p.backgroundEnabled_ = on;
}

// Appends to the depth queue exactly as given; nothing checks for null or duplicate nodes.
void KrProcessorProbe::queueDepth(KrProcessor& p, ChunkNode* node) { p.depthQueue_.push_back(node); }

void KrProcessorProbe::queueColour(KrProcessor& p, ChunkNode* node) {
  p.colourList_.push_back(node);
}

size_t KrProcessorProbe::queuedFrames(KrProcessor& p) {
  // The total of both queues; for example, two depth nodes and one colour node give 3.
  return p.depthQueue_.size() + p.colourList_.size();
}

void KrProcessorProbe::holdLock(KrProcessor& p, std::chrono::microseconds time) {
  std::lock_guard<std::mutex> lock(p.mtx);
  // mtx stays locked for the whole sleep, so every entry point called meanwhile blocks for at
  // least the given time.
  std::this_thread::sleep_for(time);
}

// Returns only after every earlier holder of mtx has released it, which makes this call usable as
// a barrier.
void KrProcessorProbe::touchLock(KrProcessor& p) { std::lock_guard<std::mutex> lock(p.mtx); }

void KrProcessorProbe::setDepthSize(KrProcessor& p, int width, int height) {
  std::lock_guard<std::mutex> lock(p.mtx);
  p.depthWidth_ = static_cast<uint16_t>(width);
  p.depthHeight_ = static_cast<uint16_t>(height);
  // pixelCount_ comes from the int arguments; for example, 640 by 480 gives 307200.
  p.pixelCount_ = width * height;
}

void KrProcessorProbe::setTimestampMode(KrProcessor& p, int mode) { p.timestampMode_ = mode; }

void KrProcessorProbe::setRunning(KrProcessor& p, bool on) { p.running_ = on; }

void KrProcessorProbe::runPass(KrProcessor& p) {
  std::lock_guard<std::mutex> lock(p.mtx);
  p.runPass();
}

bool KrProcessorProbe::fetchFrame(KrProcessor& p, ChunkNode** depth, ChunkNode** colour) {
  std::lock_guard<std::mutex> lock(p.mtx);
  return p.fetchFrame(depth, colour);
}

void KrProcessorProbe::onReceiveData(KrProcessor& p, ChunkNode* depth, ChunkNode* colour) {
  std::lock_guard<std::mutex> lock(p.mtx);
  p.onReceiveData(depth, colour);
}

KrProcessorProbe::Calibration KrProcessorProbe::calibration(KrProcessor& p) {
  std::lock_guard<std::mutex> lock(p.mtx);
  // The two extrinsic vectors start empty and are filled only when a colour extrinsic is set.
  Calibration c{p.plMatrix_, p.rtMatrix_, p.prgbMatrix_, {}, {}};
  if (!p.colourExtrinsic_.IsEmpty()) {
    // i/4 is the row and i%4 the column, which gives row-major order; for example, i = 6 reads row
    // 1, column 2.
    for (int i = 0; i < 16; ++i) c.extrinsic.push_back(p.colourExtrinsic_.GetValue(i / 4, i % 4));
    // The view form is read through operator() and filled together with extrinsic, so it is empty
    // exactly when extrinsic is.
    for (int i = 0; i < 16; ++i) c.extrinsicView.push_back(p.colourExtrinsicView_(i / 4, i % 4));
  }
  return c;
}

KrProcessorProbe::Setup KrProcessorProbe::setup(KrProcessor& p) {
  std::lock_guard<std::mutex> lock(p.mtx);
  // zmax_ and renderColour_ are read through load(), since both are atomics.
  return Setup{p.alignMode_, p.targetType_, p.nonRigidSize_, p.zmax_.load(), p.colourOn_,
               p.highAccuracy_, p.renderColour_.load(), p.previewImagePath_};
}

void KrProcessorProbe::setAlignMode(KrProcessor& p, int mode) {
  std::lock_guard<std::mutex> lock(p.mtx);
  p.alignMode_ = mode;
}

void KrProcessorProbe::setInfraredSize(KrProcessor& p, int width, int height) {
  std::lock_guard<std::mutex> lock(p.mtx);
  p.irWidth_ = static_cast<uint16_t>(width);
  p.irHeight_ = static_cast<uint16_t>(height);
}

osg::Geode* KrProcessorProbe::layer(KrProcessor& p, const std::string& name) {
  std::lock_guard<std::mutex> lock(p.mtx);
  // Names are matched exactly; a layer that does not exist yet comes back null through get().
  if (name == "summary") return p.summaryGeo_.get();
  if (name == "pending") return p.pendGeo_.get();
  if (name == "current") return p.curGeo_.get();
  if (name == "markers") return p.markGeo_.get();
  if (name == "final") return p.finalGeo_.get();
  if (name == "mesh") return p.meshGeo_.get();
  // Any other name gives null.
  return nullptr;
}

std::vector<osg::Geode*> KrProcessorProbe::trail(KrProcessor& p) {
  std::lock_guard<std::mutex> lock(p.mtx);
  std::vector<osg::Geode*> out;
  // Copied in trailGeos_'s own order.
  for (const auto& layer : p.trailGeos_) out.push_back(layer.get());
  return out;
}

bool KrProcessorProbe::hasMaterial(KrProcessor& p, osg::Geode* layer) {
  std::lock_guard<std::mutex> lock(p.mtx);
  const osg::StateSet* state = layer->getStateSet();
  // False when the layer has no state set or no material in it.
  return state && state->getAttribute(osg::StateAttribute::MATERIAL) != nullptr;
}

osg::Vec4 KrProcessorProbe::currentFrameColour(KrProcessor& p) {
  std::lock_guard<std::mutex> lock(p.mtx);
  // The front diffuse colour of the current-frame material.
  return p.curMaterial_->getDiffuse(osg::Material::FRONT);
}

std::vector<double> KrProcessorProbe::lastPose(KrProcessor& p) {
  std::lock_guard<std::mutex> lock(p.mtx);
  std::vector<double> out;
  // A pose that was never set gives an empty vector, not 16 zeros.
  if (p.lastPose_.IsEmpty()) return out;
  // GetValue with one index; the header promises row-major order.
  for (int i = 0; i < 16; ++i) out.push_back(p.lastPose_.GetValue(i));
  return out;
}

std::unique_lock<std::mutex> KrProcessorProbe::holdOriginSlot(KrProcessor& p) {
  // Locks originMutex_, not mtx. The slot stays held until the returned lock is unlocked or
  // destroyed.
  return std::unique_lock<std::mutex>(p.originMutex_);
}

void KrProcessorProbe::renderScanReady(KrProcessor& p, ChunkNode* depth) {
  std::lock_guard<std::mutex> lock(p.mtx);
  // Runs with no colour frame.
  p.renderScanReady(depth, nullptr);
}

void KrProcessorProbe::renderPreview(KrProcessor& p, ChunkNode* depth) {
  std::lock_guard<std::mutex> lock(p.mtx);
  p.renderPreview(depth, nullptr);
}

void KrProcessorProbe::setExportFormat(KrProcessor& p, int format) {
  std::lock_guard<std::mutex> lock(p.mtx);
  // The value is stored as given, without a range check.
  p.exportFormat_ = format;
}

bool KrProcessorProbe::hasMeshTexture(KrProcessor& p) {
  std::lock_guard<std::mutex> lock(p.mtx);
  // True once texturing has left a texture in meshTexture_.
  return p.meshTexture_ != nullptr;
}
