// Scan set-up (start, load, createSLAM), the parameter layering, the origin-model loader and
// the scan controls.
#include <QDebug>
#include <QFileInfo>

#include "app/core/UserHome.h"
#include "geometry/cloud/PointCloudNormal.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/PointCloudUtil.h"
#include "geometry/foundation/TriMesh.h"
#include "processor/KrModel.h"
#include "processor/KrProcessor.h"
#include "processor/detail/SlamEngine.h"
#include "processor/detail/ScanPath.h"
#include "scan/modelio/ModelParser.h"
#include "scan/modelio/ModelProcess.h"
#include "scan/slam/SLAMParams.h"
#include "scan/utils/FileUtils.h"
#include "scan/utils/ParamParser.h"
#include "scan/utils/QuenbyUtils.h"
#include "scan/utils/Timer.h"

using processor_detail::FromScanPath;
using processor_detail::ToScanPath;

namespace {

constexpr int kTipException = 0x10001;
constexpr int kTipOriginLoading = 0x10009;

// The free form of the scan-method table: methods 1 and 2 also set the general target; any
// other method leaves both as they are.
[[maybe_unused]] void SwitchAlignMode(int method, int& alignMode, int& targetType) {
  switch (method) {
    case 0:
    case 6:
      alignMode = 0;
      targetType = 0;
      break;
    case 1:
    case 2:
      alignMode = method;
      targetType = 0;
      break;
    case 3:
    case 4:
    case 5:
      alignMode = 0;
      targetType = method - 2;
      break;
    default:
      break;
  }
}

// The engine's non-rigid setting from a setting or a project file, through the parameter
// table's range like the engine's own texts.
int NonRigidSize(int value) {
  return static_cast<int>(QN::SLAMParams::Checked("nonrigidGlobalReg", value));
}

}  // namespace

void KrProcessor::MethodToAlign(int method, int& alignMode, int& targetType) {
  alignMode = (method == 1 || method == 2) ? method : 0;
  targetType = (method >= 3 && method <= 5) ? method - 2 : 0;
}

void KrProcessor::LayerParameters(int alignMode, int targetType, int width, int height,
                                  QN::ParamParser& parser) {
  QN::SLAMParams::LayerParams(static_cast<QN::AlignMode>(alignMode),
                              static_cast<QN::SLAMTargetType>(targetType), width, height, parser);
}

void KrProcessor::setEngineFactory(std::function<ScanEngine*()> factory) {
  std::lock_guard<std::mutex> lock(mtx);
  engineFactory_ = std::move(factory);
}

void KrProcessor::setUserHome(const UserHome& home) {
  std::lock_guard<std::mutex> lock(mtx);
  userHome_ = std::make_shared<const UserHome>(home);
}

KrModel* KrProcessor::refuseSetup(const char* why) {
  qCritical("scan set-up refused: %s", why);
  // What set-up made so far stays, and stays the user's.
  if (model_) HandOver(*userHome_, model_->folder, {});
  discardModel();
  showTips(kTipException);
  return nullptr;
}

void KrProcessor::discardModel() {
  model_.reset();
}

KrModel* KrProcessor::start(QMap<QString, QString> params) {
  std::lock_guard<std::mutex> lock(mtx);
  clearQueueData();
  const QString name = params["mid"];
  if (!KrModel::IsValidProjectName(name)) {
    // Refused before anything is made: the open record stays as it was.
    qCritical() << "scan set-up refused: not a valid project name:" << name;
    showTips(kTipException);
    return nullptr;
  }
  retireWorkLocked();  // they use the record and the project file
  discardModel();
  model_ = std::make_unique<KrModel>(name, true, QDate::currentDate(), this);
  if (!model_->folderReady()) {
    // Not made, in use by another scan, or holding a project already (the record says which).
    const std::string why = "project folder cannot be claimed: " + model_->folder.toStdString();
    return refuseSetup(why.c_str());
  }
  model_->settings = params;
  projectName_ = ToScanPath(name);
  originModelPath_ = params["model"].isEmpty() ? std::string() : ToScanPath(params["model"]);
  saveDeviceParameters(model_->folder);

  highAccuracy_ = params["accuracy_type"].toInt() > 0;
  qDebug("----------------HighAccuracy:%d", highAccuracy_ ? 1 : 0);
  zmax_ = params["zmax"].toInt();
  QN::QuenbyUtils::sClipDistance = static_cast<float>(zmax_.load());
  nonRigidSize_ = 0;
  if (!params.contains("target_type")) {
    MethodToAlign(params["method"].toInt(), alignMode_, targetType_);
  } else {
    alignMode_ = params["method"].toInt();
    targetType_ = params["target_type"].toInt();
  }
  if (targetType_ >= 1 && targetType_ <= 3)
    nonRigidSize_ = NonRigidSize(params["non_rigid_size"].toInt());
  projectFolder_ = ToScanPath(model_->folder);
  colourOn_ = static_cast<unsigned char>(params["texture"].toInt()) != 0;
  setRenderColorLocked(colourOn_);
  depthWidth_ = static_cast<uint16_t>(params["width"].toInt());
  depthHeight_ = static_cast<uint16_t>(params["height"].toInt());
  irWidth_ = static_cast<uint16_t>(params["ir_width"].toInt());
  irHeight_ = static_cast<uint16_t>(params["ir_height"].toInt());
  qDebug("start zmax:%d, depth (%d,%d), infrared (%d,%d)", zmax_.load(), depthWidth_,
         depthHeight_, irWidth_, irHeight_);
  pixelCount_ = depthWidth_ * depthHeight_;
  model_->width = depthWidth_;
  model_->height = depthHeight_;

  projectFile_.newProject(projectFolder_, projectName_);
  projectFile_.setItem("depth_width", static_cast<int>(depthWidth_));
  projectFile_.setItem("depth_height", static_cast<int>(depthHeight_));
  projectFile_.setItem("ir_width", static_cast<int>(irWidth_));
  projectFile_.setItem("ir_height", static_cast<int>(irHeight_));
  projectFile_.setItem("zmax", zmax_.load());
  projectFile_.setItem("non_ridig", nonRigidSize_);
  projectFile_.setItem("color_type", colourOn_ ? 1 : 0);
  projectFile_.setItem("align_type", alignMode_);
  projectFile_.setItem("target_type", targetType_);
  projectFile_.setItem("accuracy_type", params["accuracy_type"].toInt());
  projectFile_.setItem("scene_type", params["scene_type"].toInt());

  if (!loadMatrixDataLocked(projectFolder_, depthWidth_, depthHeight_)) {
    const std::string why = "no usable Pl.bin (missing, short or zero) in " + projectFolder_;
    return refuseSetup(why.c_str());
  }
  if (!createSLAM(&projectFile_, false,
                  originModelPath_.empty() ? nullptr : originModelPath_.c_str(), true, nullptr)) {
    // An engine that is not set up would lose every frame of the scan.
    deleteEngine();
    return refuseSetup("the SLAM engine could not be set up");
  }
  // A project whose file is missing can never be opened again: no scan goes into it.
  if (!projectFile_.saveProject()) {
    deleteEngine();
    return refuseSetup("the project file cannot be saved");
  }
  // The new folder (with tessarydata when it was made with it), the engine's folders and log,
  // the scanner's parameters and the project file.
  HandOver(*userHome_, model_->folder, {});
  changeStatus(kScanReady);
  return model_.get();
}

KrModel* KrProcessor::load(const QString& path, QMap<QString, QString> params) {
  std::lock_guard<std::mutex> lock(mtx);
  retireWorkLocked();  // they use the record and the project file
  clearQueueData();
  const std::string p = ToScanPath(path);
  projectFolder_ = QN::FileUtils::GetFilePath(p);
  projectName_ = QN::FileUtils::GetFileNameNoExt(p);
  if (!projectFile_.loadProject(projectFolder_, projectName_)) {
    // Going on would save a near-empty project over the one that could not be read; the
    // cleared file object refuses every later save.
    projectFile_.clear();
    discardModel();
    showTips(kTipException);
    qCritical("load: the project file of %s cannot be read; nothing is loaded or saved",
              p.c_str());
    return nullptr;
  }
  // A reopen keeps every cached frame in memory: a cache beyond the cap is refused whole.
  QN::SLAMProjFile::CacheFiles cached;
  bool tooMany = false;
  projectFile_.getCacheFiles(cached, &tooMany);
  if (tooMany) {
    projectFile_.clear();
    discardModel();
    showTips(kTipException);
    qCritical("load: the frame cache of %s holds more than %d frames, the most a project "
              "reopens with; nothing is loaded",
              p.c_str(), QN::SLAMFrameFiles::kMaxCachedFrames);
    return nullptr;
  }

  discardModel();
  model_ = std::make_unique<KrModel>(FromScanPath(projectName_), false, QDate::currentDate(), this);
  model_->load(path);
  params["texture"] = QString::number(projectFile_.propColorType());
  model_->settings = params;
  zmax_ = projectFile_.getItem("zmax", params["zmax"].toInt());
  QN::QuenbyUtils::sClipDistance = static_cast<float>(zmax_.load());
  depthWidth_ = static_cast<uint16_t>(params["width"].toInt());
  depthHeight_ = static_cast<uint16_t>(params["height"].toInt());
  irWidth_ = static_cast<uint16_t>(params["ir_width"].toInt());
  irHeight_ = static_cast<uint16_t>(params["ir_height"].toInt());
  if (projectFile_.propDepthWidth() != depthWidth_ ||
      projectFile_.propDepthHeight() != depthHeight_) {
    // The record goes under mtx and the member with it: nothing may reach it afterwards.
    discardModel();
    showTips(kTipException);
    qCritical("inconsistency of data");
    return nullptr;
  }
  pixelCount_ = depthWidth_ * depthHeight_;
  model_->width = depthWidth_;
  model_->height = depthHeight_;
  colourOn_ = projectFile_.propColorType() > 0;
  highAccuracy_ = projectFile_.getItem("accuracy_type", 0) > 0;
  if (projectFile_.getItem("target_type", -1) < 0) {
    MethodToAlign(projectFile_.propAlignType(), alignMode_, targetType_);
  } else {
    alignMode_ = projectFile_.propAlignType();
    targetType_ = projectFile_.propTargetType();
  }
  setRenderColorLocked(colourOn_);
  const std::string cloud = projectFile_.propPointCloud();
  originModelPath_ = cloud.empty() ? std::string() : QN::FileUtils::ConcatPaths(projectFolder_, cloud);
  nonRigidSize_ = NonRigidSize(projectFile_.propNonRigidSize());
  if (!loadMatrixDataLocked(projectFolder_, depthWidth_, depthHeight_)) {
    const std::string why = "no usable Pl.bin (missing, short or zero) in " + projectFolder_;
    return refuseSetup(why.c_str());
  }
  if (createSLAM(&projectFile_, false,
                 originModelPath_.empty() ? nullptr : originModelPath_.c_str(), true, nullptr)) {
    projectFile_.saveProject();
  } else {
    qCritical("load: the SLAM engine could not be set up; the project is not saved");
    showTips(kTipException);
  }
  HandOver(*userHome_, model_->folder, {});  // the engine's folders, when it made them
  changeStatus(kScanReady);
  return model_.get();
}

bool KrProcessor::createSLAM(QN::SLAMProjFile* project, bool wait, const char* originPath,
                             bool flip, RIR::PointCloud* origin) {
  if (project == nullptr) {
    delete origin;
    return false;
  }
  if (loaderThread_.joinable()) {
    loaderThread_.join();
    takeLoadedOrigin(false);  // an origin read for the old engine is not the new one's
  }
  retireWorkLocked();  // before the engine goes
  if (engine_) {
    engine_->addDepthFrameComplete();
    deleteEngine();
  }
  const std::string folder = project->propFolder();
  const int w = project->propDepthWidth(), h = project->propDepthHeight();

  engine_.reset(engineFactory_ ? engineFactory_() : new processor_detail::SlamEngine);
  QN::ParamParser parser;
  LayerParameters(alignMode_, targetType_, depthWidth_, depthHeight_, parser);
  if (!engine_->init(folder.c_str(), parser)) {
    qCritical("SLAM engine init failed in %s (%dx%d)", folder.c_str(), w, h);
    delete origin;
    return false;
  }
  engine_->setPlMatrix(plMatrix_);
  engine_->setRTMatrix(rtMatrix_);
  engine_->setPRGBMatrix(prgbMatrix_);
  engine_->setKeepRGBInMemory(false);
  engine_->setFuseColor(colourOn_);
  engine_->setClipPlane(clipPlane_);
  engine_->setSizes(nonRigidSize_, depthWidth_, depthHeight_, irWidth_, irHeight_);

  if (origin) {
    engine_->setOriginModelData(origin);
    originReady_ = true;
  } else if (originPath && *originPath) {
    originReady_ = false;
    loaderThread_ = std::thread(&KrProcessor::LoadOriginModel, this, std::string(originPath), flip);
    if (wait) {
      loaderThread_.join();
      takeLoadedOrigin(true);
    }
  } else {
    originReady_ = true;
  }
  if (alignMode_ == QN::ALIGN_MARK) {
    engine_->setQMatrix(qMatrix_);
    engine_->setMapParamL(mapL_);
    engine_->setMapParamR(mapR_);
  }
  engine_->setAlignMode(alignMode_);

  lastPose_.InitIdentityTransform();
  frameCount_ = 0;
  transformRefresh_ = true;
  homePending_ = true;
  capturePending_ = false;
  previewImagePath_ = project->propPreviewImage();

  QN::SLAMProjFile::CacheFiles frames;
  if (project->getCacheFiles(frames))
    engine_->loadProjectFrames(frames, origin == nullptr && (originPath == nullptr || !*originPath));
  return true;
}

void KrProcessor::LoadOriginModel(KrProcessor* processor, std::string path, bool flip) {
  processor->showTips(kTipOriginLoading);
  qDebug("SetOriginModelData Load ...");
  std::string ext = QN::FileUtils::GetLowerCaseFileExtension(path);
  RIR::PointCloud* model = nullptr;
  if (ext == "ply")
    model = QN::ModelParser::ImportPointCloudPly(path.c_str());
  else if (ext == "obj")
    model = QN::ModelParser::ImportPointCloudObj(path.c_str());
  qDebug("SetOriginModelData Load Finishy");
  if (model) {
    if (flip) {
      RIR::Matrix4x4 m;
      m.InitIdentityTransform();
      m.SetValue(1, 1, -1.0);
      m.SetValue(2, 2, -1.0);
      QN::ModelProcess::Transform(model, &m, model->GetPointCount() > 10000);
    }
    if (!model->HasNormal()) RIR::PointCloudNormal::Compute(model, nullptr, false, 9, nullptr);
    qDebug("SetOriginModelData Finish");
  }
  // Handed to the engine by the processing thread (or createSLAM when it waits) under mtx:
  // the engine is called by one thread at a time, and createSLAM may hold mtx while it waits.
  {
    std::lock_guard<std::mutex> lock(processor->originMutex_);
    processor->loadedOrigin_.reset(model);
    processor->originHandover_ = true;
  }
  processor->originReady_ = true;
  processor->showTips(0);
  qDebug("SetOriginModelData Finish Thread Exit");
}

void KrProcessor::takeLoadedOrigin(bool adopt) {
  std::unique_ptr<RIR::PointCloud> model;
  {
    std::lock_guard<std::mutex> lock(originMutex_);
    if (!originHandover_) return;
    originHandover_ = false;
    std::swap(model, loadedOrigin_);
  }
  if (adopt && engine_) {
    if (model) engine_->setOriginModelData(model.release());  // the engine takes it over
    engine_->setPreviewRefresh(true);
  }
}

void KrProcessor::pause() {
  feeding_ = false;
  std::lock_guard<std::mutex> lock(mtx);
  projectFile_.saveProject();
  setCurGeoShow(false);
  if (status_ == kScanning) showBackground(false);
  clearQueueData();
}

void KrProcessor::resume() {
  if (busy_) return;
  std::lock_guard<std::mutex> lock(mtx);
  const int status = status_;
  if (status < kFused || status == kRollback) {
    if (status == kScanning) showBackground(true);
    changeStatus(kScanning);
  } else {
    patchLocked();
  }
  setCurGeoShow(true);
  feeding_ = true;
  transformRefresh_ = true;
  homePending_ = true;
  clearQueueData();
}

void KrProcessor::patch() {
  std::lock_guard<std::mutex> lock(mtx);
  patchLocked();
}

void KrProcessor::patchLocked() {
  if (engine_) {
    frameCount_ = 0;
    clearQueueData();
    clearViewData();
    initViewData();
    RIR::PointCloud* origin = nullptr;
    if (const RIR::PointCloud* final = engine_->getFinalPointCloud()) {
      origin = RIR::CopyPointCloud(final);
    } else if (const RIR::TriMesh* mesh = engine_->getFinalMesh()) {
      origin = mesh->ExtractPointCloud(true, mesh->HasVertexColor());
    }
    if (origin) createSLAM(&projectFile_, false, nullptr, false, origin);
  }
  changeStatus(kScanning);
}

void KrProcessor::remove() {
  if (!originReady_) {
    showTips(kTipOriginLoading);
    return;
  }
  std::lock_guard<std::mutex> lock(mtx);
  frameCount_ = 0;
  clearQueueData();
  clearViewData();
  initViewData();
  projectFile_.removeCacheFiles();
  createSLAM(&projectFile_, false, nullptr, false, nullptr);
}

void KrProcessor::setClipPlane(bool on) {
  clipPlane_ = on;
  // The engine is reached under mtx like every other engine call; a pass in flight is short.
  std::lock_guard<std::mutex> lock(mtx);
  if (engine_) engine_->setClipPlane(on);
}
