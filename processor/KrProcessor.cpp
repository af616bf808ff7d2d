#include "processor/KrProcessor.h"

#include <QCoreApplication>
#include <QDebug>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "app/core/UserHome.h"
#include "device/pool/MemoryPool.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/LogSystem.h"
#include "platform/resources/VersionName.h"
#include "processor/KrModel.h"
#include "processor/detail/ProcessorColors.h"
#include "processor/detail/ScanPath.h"
#include "processor/detail/WidgetViewPort.h"
#include "scan/slam/RIRWrapper.h"
#include "scan/utils/QuenbyUtils.h"
#include "scan/utils/Timer.h"

using std::chrono::milliseconds;

using processor_detail::ColorFrontCur;
using processor_detail::ColorFrontPreview;

using processor_detail::ToScanPath;

KrProcessor::KrProcessor(MemoryPool* pool) : KrProcessor(pool, UserHome()) {}

KrProcessor::KrProcessor(MemoryPool* pool, const UserHome& home)
    : userHome_(std::make_shared<const UserHome>(home)),
      widgetView_(std::make_unique<processor_detail::WidgetViewPort>()),
      pool_(pool),
      versionText_(Platform::VersionName()) {
  lastPose_.InitIdentityTransform();
  createMaterials();
}

KrProcessor::~KrProcessor() {
  // The threads stop first, so the queues, view data and engine are released after their
  // last user.
  exit();
  finishWork(true);  // workers started after a stop (exit then had nothing to do)
  clearQueueData();
  std::lock_guard<std::mutex> lock(mtx);
  // The view may already be gone (the window is freed before the process-wide processor):
  // the layers are only released.
  widgetView_->setWidget(nullptr);
  view_ = nullptr;
  clearViewData();
  deleteEngine();
  takeLoadedOrigin(false);
  discardModel();
}

void KrProcessor::init(QMap<QString, QString> params, NotifyCallback notify) {
  if (initialised_.exchange(true)) {
    qCritical("duplicate init!");
    return;
  }
  QN::RIRWrapper::LazyInit("");
  zmax_ = params["zmax"].toInt();
  if (zmax_ > 0) QN::QuenbyUtils::sClipDistance = static_cast<float>(zmax_);
  std::atomic_store(&notify_,
                    std::shared_ptr<const NotifyCallback>(
                        std::make_shared<NotifyCallback>(std::move(notify))));
  // The settings are read before the thread starts, so it never sees them half written.
  storagePath_ = ToScanPath(params["storage_path"]);
  paramPath_ = ToScanPath(params["param_path"]);
  backgroundEnabled_ = params["rgbBackground"].toInt() > 0;
  colourAlignment_ = params["rgbAlign"].toInt() > 0;
  if (params.contains("export_format")) exportFormat_ = params["export_format"].toInt();
  if (!processingThread_.joinable()) {
    running_ = true;
    processingThread_ = std::thread(&KrProcessor::onRun, this);
  }
}

void KrProcessor::bindView(osgQt::QNGLWidget* widget) {
  std::lock_guard<std::mutex> lock(mtx);
  widgetView_->setWidget(widget);
  view_ = widget ? widgetView_.get() : nullptr;
}

void KrProcessor::bindViewPort(ScanViewPort* view) {
  std::lock_guard<std::mutex> lock(mtx);
  widgetView_->setWidget(nullptr);
  view_ = view;
}

void KrProcessor::restart() {
  std::lock_guard<std::mutex> lock(mtx);
  changeStatus(kPreview);
}

void KrProcessor::preview() { restart(); }

void KrProcessor::stop() { exit(); }

void KrProcessor::exit() {
  {
    std::lock_guard<std::mutex> lock(pauseMutex_);
    if (!running_.exchange(false)) return;
  }
  pauseCond_.notify_all();
  feeding_ = false;
  {
    // Only long enough to pass on the request: the pass in flight ends within its pause,
    // which the wake-up above has cut short.
    std::lock_guard<std::mutex> lock(mtx);
    if (engine_) {
      engine_->abort();
      engine_->cancelStep();  // a mesh or texture step stops too: closing waits for no step
    }
  }
  // The waits run without mtx: the workers end by taking it to set their end status.
  if (processingThread_.joinable()) processingThread_.join();
  if (loaderThread_.joinable()) loaderThread_.join();
  finishWork(false);  // asked to abort above
  std::lock_guard<std::mutex> lock(mtx);
  clearQueueData();
  discardModel();  // the project record goes with the processor's work
}

void KrProcessor::clearData() {
  frameCount_ = 0;
  clearQueueData();
}

void KrProcessor::clearQueueData() {
  // Under mtxColor like every other change of the queues: post's trimming checks the count
  // before it takes, and fetchFrame looks at queued frames before it takes them.
  std::lock_guard<std::mutex> pairing(mtxColor);
  ChunkNode* node = nullptr;
  while (colourList_.take_front(node)) releaseFrame(node);
  while (depthQueue_.take_front(node)) releaseFrame(node);
}

void KrProcessor::onRun() {
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mtx);
      ScanViewPort* v = view();
      if (v && v->isInitialized()) {
        logLevel_ = RIR::gSystemLogLevel;
        changeStatus(kPreview);
        break;
      }
    }
    // A view that never becomes ready (no window shown, no OpenGL) must not hold up stop.
    if (!running_) return;
    pauseFor(milliseconds(100));
  }
  while (running_) {
    std::unique_lock<std::mutex> lock(mtx, std::try_to_lock);
    if (!lock.owns_lock()) {
      pauseFor(milliseconds(20));
      continue;
    }
    passPause_ = milliseconds(0);
    runPass();
    // The pass's pauses are taken without mtx: the interface thread's entry points wait for
    // the status work only, never for a progress poll's second.
    const milliseconds pause = passPause_ + milliseconds(5);
    lock.unlock();
    pauseFor(pause);
  }
}

void KrProcessor::runPass() {
  ChunkNode* depth = nullptr;
  ChunkNode* colour = nullptr;
  if (!fetchFrame(&depth, &colour)) pauseAfterPass(milliseconds(20));
  takeLoadedOrigin(true);
  if (depth && !fitsDepthSize(depth)) {
    releaseFrame(depth);
    depth = nullptr;
  }
  doStatusWork(depth, colour);
  releaseFrame(depth);
  releaseFrame(colour);
}

bool KrProcessor::fitsDepthSize(const ChunkNode* depth) {
  const uint64_t need = 2ull * depthWidth_ * depthHeight_;
  if (depth->width == depthWidth_ && depth->height == depthHeight_ && depth->size >= need &&
      need > 0) {
    refusedWidth_ = refusedHeight_ = 0;
    return true;
  }
  if (depth->width != refusedWidth_ || depth->height != refusedHeight_) {
    refusedWidth_ = depth->width;
    refusedHeight_ = depth->height;
    qWarning("depth frame %dx%d (%llu bytes) does not fit the project's %dx%d: not used",
             depth->width, depth->height, static_cast<unsigned long long>(depth->size),
             depthWidth_, depthHeight_);
  }
  return false;
}

void KrProcessor::doStatusWork(ChunkNode* depth, ChunkNode* colour) {
  const int status = status_.load();
  if (status == kPreview || status == kScanReady) {
    if (depth == nullptr)
      pauseAfterPass(milliseconds(80));
    else if (status == kPreview)
      renderPreview(depth, colour);
    else
      renderScanReady(depth, colour);
    return;
  }
  // The later statuses are entered only once an engine exists; a status left without one
  // (restart deleted it) has nothing to do.
  if (engine_ == nullptr) return;
  switch (status) {
    case kScanning: {
      bool handed = false;
      if (depth && feeding_ && originReady_)
        handed = onReceiveData(depth, colour);
      else if (!engine_->isProcessing())
        return;
      // In step the frame has registered already; nothing waits in the engine's queue.
      const bool ok = synchronous_ ? handed : engine_->addOnePointCloudFromQueue();
      engine_->process();
      if (ok || engine_->frameResult()) {
        renderScanning();
        engine_->setFrameResult(false);
      }
      return;
    }
    case kFusing:
      pollProgress(engine_->getGlobalFuesProgress(), nullptr, milliseconds(200));
      return;
    case kFused:
      finishProgress("point progress %d");
      pace([this] { renderFinalPointCloud(); });
      return;
    case kMeshing:
      pollProgress(engine_->getMeshProgress(), "mesh progress %d", milliseconds(200));
      return;
    case kMeshed:
      if (logLevel_ <= 1) geometryLog("--KrProcessor::onRun MeshEnd");
      finishProgress("mesh progress %d");
      pace([this] { renderMesh(); });
      return;
    case kTexturing:
      // Texturing is entered only with colour on; without it there is no progress to poll.
      pollProgress(colourOn_ ? engine_->getTextureProgress() : progress_, "texture progress %d",
                   milliseconds(1000));
      return;
    case kTextured:
      finishProgress("texture progress %d");
      pace([this] { renderMesh(); });
      return;
    case kRollback: {
      const auto start = std::chrono::steady_clock::now();
      const int direction = rollbackDirection_;
      if (direction == 1)
        engine_->rollbackOneFragment();
      else if (direction == 2)
        engine_->recoverOneFragment();
      if (direction != 0) {
        rollbackDirection_ = 0;
        if (!rollbackRequests_.empty()) {
          rollbackDirection_ = rollbackRequests_.front();
          rollbackRequests_.pop_front();
        }
        engine_->setPendingPreview(true);
        engine_->setPreviewRefresh(true);
      }
      renderRollback();
      const int cost = static_cast<int>(
          std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start)
              .count());
      qDebug("Rollback cost:%d ms", cost);
      if (cost <= 89) pauseAfterPass(milliseconds(100 - cost));
      return;
    }
    default:
      return;
  }
}

void KrProcessor::pollProgress(int percent, const char* label, milliseconds wait) {
  if (percent > progress_) {
    progress_ = percent;
    notifyProgress(percent);
    if (label) qDebug(label, percent);
  }
  pauseAfterPass(wait);
}

void KrProcessor::finishProgress(const char* label) {
  if (progress_ >= 100) return;
  progress_ = 100;
  notifyProgress(100);
  qDebug(label, 100);
}

template <typename Render>
void KrProcessor::pace(Render render) {
  QN::Timer::sTimeStamp = std::chrono::steady_clock::now();
  render();
  QN::Timer::sTimeCost =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - QN::Timer::sTimeStamp)
          .count();
  const int cost = static_cast<int>(QN::Timer::sTimeCost * 1000);
  if (cost <= 189) pauseAfterPass(milliseconds(200 - cost));
}

void KrProcessor::pauseAfterPass(milliseconds time) { passPause_ += time; }

void KrProcessor::pauseFor(milliseconds time) {
  std::unique_lock<std::mutex> lock(pauseMutex_);
  pauseCond_.wait_for(lock, time, [this] { return !running_.load(); });
}

void KrProcessor::changeStatus(int newStatus) {
  const int current = status_.load();
  if (newStatus == current) return;
  if (current == kRollback) {
    // Requests not yet carried out lapse with the commit, or a later undo would act twice.
    rollbackDirection_ = 0;
    rollbackRequests_.clear();
    if (engine_) engine_->rollbackEnd();
  }
  status_ = newStatus;
  ScanViewPort* v = view();
  switch (newStatus) {
    case kPreview:
      retireWorkLocked();  // before the engine goes
      resetLiveView();
      if (loaderThread_.joinable()) {
        loaderThread_.join();
        takeLoadedOrigin(false);
      }
      deleteEngine();
      break;
    case kScanReady:
      resetLiveView();
      feeding_ = false;
      if (v) {
        homePending_ = false;
        v->home();
      }
      break;
    case kScanning:
      setCurGeoShowInfo(false, 2, ColorFrontCur);
      setCurGeoShow(true);
      if (v) {
        homePending_ = false;
        v->home();
      }
      showBackground(true);
      break;
    case kFusing:
      setCurGeoShow(false);
      initPointCloudViewData();
      showBackground(false);
      feeding_ = false;
      progress_ = -1;
      busy_ = true;
      break;
    case kFused:
      busy_ = false;
      clearViewData();
      initPointCloudViewData();
      break;
    case kMeshing:
    case kTexturing:
      progress_ = -1;
      busy_ = true;
      break;
    case kMeshed:
      busy_ = false;
      if (logLevel_ < 2) geometryLog("--KrProcessor::changeStatus in");
      clearViewData();
      if (logLevel_ < 2) geometryLog("--KrProcessor::changeStatus clearViewData");
      initMeshViewData();
      if (logLevel_ < 2) geometryLog("--KrProcessor::changeStatus initMeshViewData");
      break;
    case kTextured:
      busy_ = false;
      break;
    case kRollback:
      clearGeoCacheQueue();
      if (engine_) engine_->rollbackStart();
      showBackground(false);
      break;
    default:
      break;
  }
  if (newStatus >= kPreview && newStatus <= kRollback) {
    capturePending_ = true;
    transformRefresh_ = true;
    homePending_ = true;
  }
}

void KrProcessor::resetLiveView() {
  frameCount_ = 0;
  lastTaken_.clear();
  clearQueueData();
  clearViewData();
  initViewData();
  setCurGeoShowInfo(true, 2, ColorFrontPreview);
  showBackground(true);
}

void KrProcessor::showBackground(bool on) {
  if (!backgroundEnabled_) return;
  backgroundShown_ = on;
  if (ScanViewPort* v = view()) {
    v->setDepthView(on);
    if (!on) v->hideBackgroundImage();
    homePending_ = false;
    v->home();
    v->setTouchEnable(!on);
  }
}

MemoryPool* KrProcessor::framePool() const {
  return pool_;
}

void KrProcessor::releaseFrame(ChunkNode* node) {
  if (node == nullptr) return;
  if (MemoryPool* pool = framePool())
    pool->myFree(node);
  else
    delete node;  // no pool left (process exit): the node would otherwise leak
}

void KrProcessor::deleteEngine() {
  engine_.reset();
}

void KrProcessor::geometryLog(const char* line) const { RIR::LogSystem::WriteLine(line); }
