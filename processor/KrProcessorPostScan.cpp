// Post-scan work: fusion on the fuse task, meshing and texturing on their workers, undo and
// redo of fragments, and the export of the results.
//
// A worker runs its engine calls and exports without mtx and takes mtx only for short turns
// (overlay, project file, mesh texture, end status). Whoever deletes the engine or the project
// record first ends the workers: exit waits for them without mtx (they finish normally); the
// holders of mtx (status 1, createSLAM, start, load) retire them, and a retired worker gives
// up its remaining turns instead of waiting for the mtx its retirer holds.
#include <QCoreApplication>
#include <algorithm>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <osg/Texture2D>

#ifdef __linux__
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#endif

#include "app/core/UserHome.h"
#include "geometry/foundation/Color.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/TriMesh.h"
#include "processor/KrModel.h"
#include "processor/KrProcessor.h"
#include "processor/detail/ScanPath.h"
#include "scan/modelio/ModelParser.h"
#include "scan/slam/SLAMConfig.h"
#include "scan/utils/FileUtils.h"
#include "scan/utils/Timer.h"

using processor_detail::FromScanPath;
using processor_detail::ToScanPath;

namespace {

constexpr int kTipFused = 0x10000001;
constexpr int kTipFuseFailed = 0x10000002;
constexpr int kTipFusing = 0x10000003;
constexpr int kTipMeshed = 0x10000011;
constexpr int kTipMeshFailed = 0x10000012;
constexpr int kTipMeshing = 0x10000013;
constexpr int kTipTextured = 0x10000021;
constexpr int kTipTextureFailed = 0x10000022;
constexpr int kTipTexturing = 0x10000023;

const char* const kComment = "created by brennic 3D";

// `label` is marked at the call with QT_TRANSLATE_NOOP so that lupdate finds it.
std::wstring OverlayLine(const char* label, long long count) {
  return (QCoreApplication::translate("KrProcessor", label) + QString::number(count))
      .toStdWString();
}

// The file name of a record entry without its extension ("fuse.ply" -> "fuse").
std::string BaseName(const QString& fileName) {
  return QN::FileUtils::GetNameLessExtension(ToScanPath(fileName));
}

// What an export writes into folder: <written>.<ext>, and beside a textured mesh (the engine
// added "_tex" to the asked name) its texture image and, for OBJ, its material file.
void AddExportedFiles(const std::string& folder, const std::string& asked,
                      const std::string& written, const std::string& ext,
                      std::vector<std::string>& files) {
  files.push_back(QN::FileUtils::ConcatPaths(folder, written + "." + ext));
  if (written != asked + "_tex") return;
  files.push_back(QN::FileUtils::ConcatPaths(folder, written + ".jpg"));
  if (ext == "obj") files.push_back(QN::FileUtils::ConcatPaths(folder, written + ".mtl"));
}

// A post-scan step keeps every core busy for minutes; below the interface thread's priority
// it takes only what the window leaves (bench_ui_scan on two cores: texturing held the
// window for seconds at p95 at equal priority). The step's pools and OpenMP teams are made
// by this thread and inherit its priority.
void LowerStepPriority() {
#ifdef __linux__
  constexpr int kNiceStep = 10;
  const id_t self = static_cast<id_t>(syscall(SYS_gettid));
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, self);
  if (errno == 0) setpriority(PRIO_PROCESS, self, std::min(nice + kNiceStep, 19));
#endif
}

}  // namespace

// ---- Worker bookkeeping ----

void KrProcessor::workerStarted() {
  std::lock_guard<std::mutex> lock(workCountMutex_);
  ++workRunning_;
}

void KrProcessor::workerEnded() {
  {
    std::lock_guard<std::mutex> lock(workCountMutex_);
    --workRunning_;
  }
  workCountCond_.notify_all();
}

bool KrProcessor::lockForWorker(std::unique_lock<std::mutex>& lock) {
  // Polled rather than blocking: a retirer holds mtx until this worker has ended.
  while (!lock.try_lock()) {
    if (retiringWork_) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void KrProcessor::HandOver(const UserHome& home, const QString& projectFolder,
                           const std::vector<std::string>& files) {
  if (!home.actsForInvokingUser()) return;
  // Only a folder in the user's data is handed whole: a project opened elsewhere (even
  // through a link) may share its folder with files that are not the user's.
  const bool whole = !projectFolder.isEmpty() && QFileInfo(projectFolder).isDir() &&
                     KrModel::InDataRoot(projectFolder);
  if (whole && !home.handTreeToUser(projectFolder))
    qWarning() << "project folder not fully handed to the invoking user:" << projectFolder;
  for (const std::string& file : files) {
    const QString path = FromScanPath(file);
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink()) continue;  // not written
    if (whole && path.startsWith(projectFolder + "/")) continue;
    if (!home.handToUser(path)) qWarning() << "not handed to the invoking user:" << path;
  }
}

void KrProcessor::endRetiredWorker(const PostScanJob& job) {
  HandOver(*job.home, job.projectFolder, job.written);
  workerEnded();
}

void KrProcessor::endWorker(const PostScanJob& job, int endStatus) {
  HandOver(*job.home, job.projectFolder, job.written);
  std::unique_lock<std::mutex> lock(mtx, std::defer_lock);
  if (lockForWorker(lock)) {
    changeStatus(endStatus);
    lock.unlock();
  }
  workerEnded();
}

KrProcessor::Workers KrProcessor::takeWorkersLocked() {
  Workers workers;
  workers.fuse = std::move(fuseTask_);
  workers.mesh = std::move(meshWorker_);
  workers.texture = std::move(textureWorker_);
  return workers;
}

void KrProcessor::JoinWorkers(Workers& workers) {
  if (workers.fuse.valid()) workers.fuse.wait();
  if (workers.mesh.joinable()) workers.mesh.join();
  if (workers.texture.joinable()) workers.texture.join();
}

void KrProcessor::finishWork(bool abort) {
  Workers workers;
  {
    std::lock_guard<std::mutex> lock(mtx);
    workers = takeWorkersLocked();
    if (abort && engine_) {
      std::lock_guard<std::mutex> count(workCountMutex_);
      if (workRunning_ > 0) {
        engine_->abort();
        engine_->cancelStep();
      }
    }
  }
  JoinWorkers(workers);
}

void KrProcessor::retireWorkLocked() {
  Workers workers = takeWorkersLocked();
  std::unique_lock<std::mutex> count(workCountMutex_);
  if (workRunning_ == 0) {
    count.unlock();
    JoinWorkers(workers);  // ended already: only their threads are left
    return;
  }
  retiringWork_ = true;
  if (engine_) {
    engine_->abort();
    engine_->cancelStep();  // a mesh or texture step would otherwise run to its end
  }
  // Also workers whose handles another thread is joining without mtx.
  workCountCond_.wait(count, [this] { return workRunning_ == 0; });
  count.unlock();
  JoinWorkers(workers);
  retiringWork_ = false;
  busy_ = false;  // the work is over, though no end status says so (resume checks busy)
}

KrProcessor::PostScanJob KrProcessor::postScanJob(bool fillHoles) {
  PostScanJob job;
  job.engine = engine_.get();
  job.model = model_.get();
  job.folder = projectFolder_;
  // Without a record the default result names serve.
  job.cloudName = BaseName(model_ ? model_->cloudFileName : QString("fuse.ply"));
  job.meshName = BaseName(model_ ? model_->meshFileName : QString("fuse_mesh.ply"));
  job.extension = QN::ModelParser::FormatString(static_cast<QN::ModelParser::Format>(exportFormat_));
  job.markerMode = alignMode_ == QN::ALIGN_MARK;
  job.highAccuracy = highAccuracy_;
  job.fillHoles = fillHoles;
  job.targetType = targetType_;
  job.logLevel = logLevel_;
  job.home = userHome_;
  job.projectFolder = model_ ? model_->folder : FromScanPath(projectFolder_);
  return job;
}

bool KrProcessor::saveProjectItem(const char* key, const std::string& value) {
  projectFile_.setItem(key, value.c_str());
  return projectFile_.saveProject();
}

void KrProcessor::clearCancelLocked() {
  cancelRequested_ = false;
  if (engine_) engine_->clearStepCancel();
}

void KrProcessor::cancel() {
  std::lock_guard<std::mutex> lock(mtx);
  const int status = status_.load();
  if (status != kMeshing && status != kTexturing) return;
  cancelRequested_ = true;
  if (engine_) engine_->cancelStep();
}

void KrProcessor::endCancelledWorker(const PostScanJob& job) {
  if (job.model) job.model->meshed = job.wasMeshed;
  // The tip of the status the step goes back to, so the view offers what it offered then.
  const int tip = job.startStatus == kFused    ? kTipFused
                  : job.startStatus == kMeshed ? kTipMeshed
                                               : kTipTextured;
  showTips(tip);
  std::unique_lock<std::mutex> lock(mtx, std::defer_lock);
  if (!lockForWorker(lock)) return endRetiredWorker(job);
  meshTexture_ = job.startTexture;
  changeStatus(job.startStatus);
  lock.unlock();
  workerEnded();
}

KrProcessor::PostScanJob KrProcessor::cancellableJob(int fallbackStatus) {
  PostScanJob job = postScanJob(false);
  const int status = status_.load();
  // A step started from the undo status (its commit comes first) goes back to the result.
  job.startStatus =
      status == kFused || status == kMeshed || status == kTextured ? status : fallbackStatus;
  job.wasMeshed = model_ && model_->meshed;
  job.startTexture = meshTexture_;
  clearCancelLocked();
  return job;
}

// ---- Fusion ----

bool KrProcessor::fuse() {
  feeding_ = false;
  finishWork(false);
  std::lock_guard<std::mutex> lock(mtx);
  if (engine_ == nullptr) {
    showTips(kTipFuseFailed);
    return true;
  }
  changeStatus(kFusing);
  workerStarted();
  fuseTask_ = std::async(std::launch::async, &KrProcessor::runFuseTask, this, postScanJob(false));
  return true;
}

void KrProcessor::runFuseTask(PostScanJob job) {
  LowerStepPriority();
  qDebug("fuse thread run %.3f", QN::Timer::GetTime());
  showTips(kTipFusing);
  if (job.model) {
    job.model->fused = false;
    job.model->meshed = false;
  }
  bool ok = job.engine->generatePointCloud();
  std::unique_lock<std::mutex> lock(mtx, std::defer_lock);
  if (ok) {
    if (!lockForWorker(lock)) return endRetiredWorker(job);
    const RIR::PointCloud* cloud = job.engine->getFinalPointCloud();
    if (cloud)
      if (ScanViewPort* v = view())
        v->showMessage({OverlayLine(QT_TRANSLATE_NOOP("KrProcessor", "Points = "), cloud->GetPointCount())});
    lock.unlock();

    const std::string ext = QN::ModelParser::CloudExtension(job.extension);
    const bool cloudSaved = job.engine->exportPointCloud(job.folder, job.cloudName, ext, kComment);
    const bool markSaved =
        job.markerMode && job.engine->exportMark(job.folder, "mark", "ply", kComment);
    AddExportedFiles(job.folder, job.cloudName, job.cloudName, ext, job.written);
    if (job.markerMode) AddExportedFiles(job.folder, "mark", "mark", "ply", job.written);
    if (!cloudSaved) qCritical("fused cloud not written to %s", job.folder.c_str());
    if (!lockForWorker(lock)) return endRetiredWorker(job);
    // The project points only at files that were written.
    if (cloudSaved) projectFile_.setItem("ptc", (job.cloudName + "." + ext).c_str());
    if (markSaved) projectFile_.setItem("mark", "mark.ply");
    // A result the project file does not record is lost to the next opening (without a
    // record there is no project to open).
    const bool recorded = projectFile_.saveProject() || !job.model;
    lock.unlock();
    if (!recorded) ok = false;
  }
  showTips(ok ? kTipFused : kTipFuseFailed);
  if (job.model) job.model->fused = ok;
  endWorker(job, kFused);
}

// ---- Meshing ----

void KrProcessor::mesh(bool fillHoles) {
  finishWork(false);
  std::lock_guard<std::mutex> lock(mtx);
  PostScanJob job = cancellableJob(kFused);
  job.fillHoles = fillHoles;
  changeStatus(kMeshing);
  meshTexture_ = nullptr;  // the new mesh has no texture yet
  workerStarted();
  meshWorker_ = std::thread(&KrProcessor::runMeshWorker, this, std::move(job));
}

void KrProcessor::runMeshWorker(PostScanJob job) {
  LowerStepPriority();
  showTips(kTipMeshing);
  if (job.model) job.model->meshed = false;
  int result = kTipMeshFailed;
  ScanEngine* engine = job.engine;
  std::unique_lock<std::mutex> lock(mtx, std::defer_lock);
  if (engine && engine->getFinalPointCloud()) {
    const float holeRatio = job.fillHoles ? static_cast<float>(engine->fillHoleRatio()) : 0.0f;
    float quality = engine->meshQuality();
    bool simplify = engine->meshSimplify();
    if (job.highAccuracy && (job.targetType == 2 || job.targetType == 3)) {
      quality = 6;
      simplify = true;
    }
    qDebug("mesh param: quality:%f, fillHoleRatio:%f, simplify:%d", quality, holeRatio,
           simplify ? 1 : 0);
    const bool ok = quality > 0.1f ? engine->generateMesh(quality, holeRatio, simplify)
                                   : engine->generateMeshByLevel(holeRatio, false, simplify);
    // A request that came too late must not stop later geometry work.
    engine->clearStepCancel();
    if (!ok && cancelRequested_) return endCancelledWorker(job);
    if (ok) {
      if (!lockForWorker(lock)) return endRetiredWorker(job);
      if (const RIR::TriMesh* mesh = engine->getFinalMesh()) {
        if (ScanViewPort* v = view())
          v->showMessage({OverlayLine(QT_TRANSLATE_NOOP("KrProcessor", "Vertices = "), mesh->GetVertexCount()),
                          OverlayLine(QT_TRANSLATE_NOOP("KrProcessor", "Faces = "), mesh->GetTriangleCount())});
      }
      lock.unlock();
      std::string name = job.meshName;
      const bool saved =
          engine->exportMeshWithSuffix(job.folder, name, job.extension, false, kComment);
      AddExportedFiles(job.folder, job.meshName, name, job.extension, job.written);
      if (job.logLevel <= 1) geometryLog("--KrProcessor::mesh export");
      if (!saved) qCritical("mesh not written to %s", job.folder.c_str());
      if (!lockForWorker(lock)) return endRetiredWorker(job);
      const bool recorded =
          !saved || saveProjectItem("mesh", name + "." + job.extension) || !job.model;
      lock.unlock();
      if (job.logLevel <= 1) geometryLog("--KrProcessor::mesh save project");
      if (recorded) result = kTipMeshed;
    }
  }
  showTips(result);
  if (job.logLevel <= 1) geometryLog("--KrProcessor::mesh showTips");
  if (job.model) job.model->meshed = result == kTipMeshed;
  endWorker(job, kMeshed);
}

// ---- Texturing ----

void KrProcessor::texture() {
  finishWork(false);
  std::lock_guard<std::mutex> lock(mtx);
  if (!colourOn_) return;
  PostScanJob job = cancellableJob(kMeshed);
  changeStatus(kTexturing);
  workerStarted();
  textureWorker_ = std::thread(&KrProcessor::runTextureWorker, this, std::move(job));
}

void KrProcessor::runTextureWorker(PostScanJob job) {
  LowerStepPriority();
  showTips(kTipTexturing);
  int result = kTipTextureFailed;
  ScanEngine* engine = job.engine;
  std::unique_lock<std::mutex> lock(mtx, std::defer_lock);
  const bool ok = engine && engine->generateTexture();
  if (engine) engine->clearStepCancel();  // as for meshing
  if (!ok && cancelRequested_) return endCancelledWorker(job);
  if (ok) {
    std::string name = job.meshName;
    const std::string ext = QN::ModelParser::CloudExtension(job.extension);
    const bool saved = engine->exportMeshWithSuffix(job.folder, name, ext, true, kComment);
    AddExportedFiles(job.folder, job.meshName, name, ext, job.written);
    if (!saved) qCritical("textured mesh not written to %s", job.folder.c_str());
    if (!lockForWorker(lock)) return endRetiredWorker(job);
    // Under mtx: the processing thread draws the mesh with this texture.
    if (const RIR::ImageInfo* image = engine->getMeshTexture()) {
      osg::ref_ptr<osg::Texture2D> texture = new osg::Texture2D(covertImage(*image));
      texture->setFilter(osg::Texture::MIN_FILTER, osg::Texture::LINEAR);
      texture->setFilter(osg::Texture::MAG_FILTER, osg::Texture::LINEAR);
      texture->setWrap(osg::Texture::WRAP_S, osg::Texture::CLAMP);
      texture->setWrap(osg::Texture::WRAP_T, osg::Texture::CLAMP);
      meshTexture_ = texture;
    }
    const bool recorded = !saved || saveProjectItem("mesh", name + "." + ext) || !job.model;
    lock.unlock();
    if (recorded) result = kTipTextured;
  }
  showTips(result);
  endWorker(job, kTextured);
}

// ---- Undo and redo ----

void KrProcessor::undo() { requestRollback(1); }

void KrProcessor::redo() { requestRollback(2); }

void KrProcessor::requestRollback(int direction) {
  finishWork(false);
  std::lock_guard<std::mutex> lock(mtx);
  changeStatus(kRollback);
  if (rollbackDirection_ == 0)
    rollbackDirection_ = direction;
  else
    rollbackRequests_.push_back(direction);
}

// ---- Export ----

bool KrProcessor::saveTo(const char* path, std::vector<std::string>* writtenOut,
                         std::vector<std::string>* failedOut) {
  finishWork(false);
  std::lock_guard<std::mutex> lock(mtx);
  std::string folder, name, ext;
  if (path) {
    folder = QN::FileUtils::GetFilePath(path);
    name = QN::FileUtils::GetFileNameNoExt(path);
    ext = QN::FileUtils::GetLowerCaseFileExtension(path);
  } else {
    if (model_ == nullptr) return false;
    folder = projectFolder_;
    name = ToScanPath(model_->name);
    ext = "ply";
  }
  if (engine_ == nullptr) return false;
  bool attempted = false;
  bool ok = true;
  std::vector<std::string> written, failed;
  if (engine_->getFinalPointCloud()) {
    attempted = true;
    const std::string cloudExt = QN::ModelParser::CloudExtension(ext);
    if (!engine_->exportPointCloud(folder, name, ext, kComment)) {
      ok = false;
      failed.push_back(QN::FileUtils::ConcatPaths(folder, name + "." + cloudExt));
    }
    AddExportedFiles(folder, name, name, cloudExt, written);
  }
  if (engine_->getFinalMesh()) {
    attempted = true;
    std::string meshName = name + "_mesh";
    // The name comes back with the suffix the mesh was written under, a failed one's too.
    if (!engine_->exportMeshWithSuffix(folder, meshName, ext, engine_->getMeshTexture() != nullptr,
                                       kComment)) {
      ok = false;
      failed.push_back(QN::FileUtils::ConcatPaths(folder, meshName + "." + ext));
    }
    AddExportedFiles(folder, name + "_mesh", meshName, ext, written);
  }
  // An export into the project folder hands the folder with it.
  HandOver(*userHome_, path ? QString() : model_->folder, written);
  if (writtenOut) writtenOut->insert(writtenOut->end(), written.begin(), written.end());
  if (failedOut) failedOut->insert(failedOut->end(), failed.begin(), failed.end());
  // A partial export is not a saved model.
  return attempted && ok;
}
