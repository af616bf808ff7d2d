// The batch reconstruction: frame lists, merging, the whole chain and its progress.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <iostream>
#include <mutex>
#include <thread>

#include "geometry/cloud/ConsolidatePointCloud.h"
#include "geometry/cloud/PointCloudNormal.h"
#include "geometry/depthseq/SumPointCloud.h"
#include "geometry/foundation/ApiProgress.h"
#include "geometry/foundation/Color.h"
#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/Matrix4x4.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/PointCloudInfo.h"
#include "geometry/foundation/PointCloudUtil.h"
#include "geometry/foundation/Services.h"
#include "geometry/foundation/TriMesh.h"
#include "geometry/registration/RegistratePointCloud.h"
#include "geometry/texture/QNMeshTexture.h"
#include "scan/modelio/ModelParser.h"
#include "scan/slam/RIRWrapper.h"
#include "scan/slam/detail/ColouredReconstruct.h"
#include "scan/slam/detail/FusionLog.h"
#include "scan/utils/ConsoleLine.h"
#include "scan/utils/FileUtils.h"
#include "scan/utils/ImageUtils.h"

namespace QN {

// Percent at the start of each progress code from 0 to 12. GetProgress moves from entry code
// towards entry code + 1, so code 7 spans 50 to 52 and code 10 spans 56 to 98.
const int ProgressValue[13] = {10, 12, 14, 16, 18, 20, 22, 50, 52, 54, 56, 98, 100};

// The last percent the monitor printed. It prints again only when the new value is more than 4
// above this.
std::atomic<int> RIRWrapper::sProgressPercent{0};
// With 1, SumAndClean passes true as SumPointCloudList's fourth argument; any other value passes
// false.
int RIRWrapper::sMode = 1;
// Set by SetConfigFileDir, and overwritten by every Reconstruction run with its config folder.
std::string RIRWrapper::sConfigDir;

// The four frame lists grow and shrink together in AddData, PopUnAlignData and Clear, so index i
// in each names the same frame.
std::vector<std::shared_ptr<RIR::PointCloud>> RIRWrapper::mPointCloudList;
std::vector<std::shared_ptr<RIR::ImageInfo>> RIRWrapper::mImageList;
std::vector<std::vector<int>> RIRWrapper::mPoint2ImageList;
std::vector<std::vector<int>> RIRWrapper::mPointImageMaskList;
// Merged clouds from PushUnAlignData. The back is the reference each new frame aligns to, and the
// front is dropped once the caller's limit is passed.
std::deque<std::shared_ptr<RIR::PointCloud>> RIRWrapper::mMergePointCloudQueue;
// Outputs of the last run: the mesh, and, when images were given, its texture coordinates, texture
// ids and texture image. Clear and the next run replace them.
std::unique_ptr<RIR::TriMesh> RIRWrapper::spTriMesh;
std::unique_ptr<std::vector<double>> RIRWrapper::spTexCoords;
std::unique_ptr<std::vector<int>> RIRWrapper::spTexIds;
std::unique_ptr<RIR::ImageInfo> RIRWrapper::spTexture;

void RIRWrapper::AddData(const std::shared_ptr<RIR::PointCloud>& cloud,
                         const std::shared_ptr<RIR::ImageInfo>& image, std::vector<int>& pixels,
                         std::vector<int>& masks) {
  // LazyInit runs on every call, so frames can be added before any other facade call. The pixel
  // and mask vectors are copied into the stored lists.
  LazyInit("");
  mPointCloudList.push_back(cloud);
  mImageList.push_back(image);
  mPoint2ImageList.push_back(pixels);
  mPointImageMaskList.push_back(masks);
  QN_LOG_INFO("AddData %d", static_cast<int>(mPointCloudList.size()));
}

void RIRWrapper::PopUnAlignData() {
  // Popping an empty list is undefined: a list already empty is left alone.
  if (!mPointCloudList.empty()) mPointCloudList.pop_back();
  if (!mImageList.empty()) mImageList.pop_back();
  if (!mPoint2ImageList.empty()) mPoint2ImageList.pop_back();
  if (!mPointImageMaskList.empty()) mPointImageMaskList.pop_back();
  // The merge queue is popped as well, which drops its newest merged cloud.
  if (!mMergePointCloudQueue.empty()) mMergePointCloudQueue.pop_back();
}

// Sums the point counts over the stored frames. Null entries add nothing, and an empty list gives
// 0.
int RIRWrapper::GetTotalPointCloud() {
  int total = 0;
  for (const std::shared_ptr<RIR::PointCloud>& cloud : mPointCloudList) {
    if (cloud) total += cloud->GetPointCount();
  }
  return total;
}

// Frees the frames, the merge queue and the last run's outputs, then sets code 0, so GetProgress
// afterwards reports a frame count of 0.
void RIRWrapper::Clear() {
  mPointCloudList.clear();
  mImageList.clear();
  mPoint2ImageList.clear();
  mPointImageMaskList.clear();
  mMergePointCloudQueue.clear();
  spTriMesh.reset();
  spTexCoords.reset();
  spTexIds.reset();
  spTexture.reset();
  SetProgress(0);
}

// Code 0 returns the number of frames added, not a percentage, and codes 12 and above give 100.
// Otherwise the step's fraction x, from 0 to 1, moves from ProgressValue[code] towards
// ProgressValue[code + 1]. Example: code 3 with x = 0.5 gives 16 + 0.5 × (18 − 16) = 17.
int RIRWrapper::GetProgress() {
  // A negative code is read as 0.
  const int code = std::max(0, sProgress.load());
  if (code == 0) return static_cast<int>(mPointCloudList.size());
  if (code >= 12) return ProgressValue[12];
  const int base = ProgressValue[code];
  const int next = ProgressValue[code + 1];
  // During texturing (code 10) the texture generator's progress is scaled by 0.01. A value of 40
  // becomes 0.4, and 56 + 0.4 × 42 = 72.8 is returned as 72.
  const double x = code == 10 ? MeshTextureUtils::GetProgress() * 0.01 : RIR::GetApiProgress();
  return static_cast<int>(base + x * (next - base));
}

// Stores the frame, then aligns a sample of it to the newest merged cloud and writes the frame's
// pose into pose. The first frame becomes the queue's first entry with an identity pose. The frame
// stays stored even when sampling or alignment fails and false is returned.
bool RIRWrapper::PushUnAlignData(const std::shared_ptr<RIR::PointCloud>& cloud,
                                 const std::shared_ptr<RIR::ImageInfo>& image,
                                 std::vector<int>& pixels, std::vector<int>& masks,
                                 RIR::Matrix4x4& pose, int limit) {
  AddData(cloud, image, pixels, masks);
  auto sample = std::make_shared<RIR::PointCloud>(true, false, false);
  // The queue holds the samples SamplePointCloud makes with the count 10000, never the full
  // frames.
  if (!SamplePointCloud(10000, 1, cloud.get(), sample.get(), nullptr, nullptr)) return false;
  if (mMergePointCloudQueue.empty()) {
    mMergePointCloudQueue.push_back(sample);
    pose.InitIdentityTransform();
    return true;
  }
  auto merged = std::make_shared<RIR::PointCloud>(true, false, false);
  const bool aligned =
      AlignAndSumPointCloud(sample.get(), mMergePointCloudQueue.back().get(), &pose, merged.get());
  // A failed alignment leaves the queue as it was, so the next frame aligns against the same
  // reference.
  if (aligned) mMergePointCloudQueue.push_back(merged);
  // A limit of 0 or below keeps every merged cloud. With limit 3, a fourth entry drops the oldest.
  if (limit > 0 && static_cast<int>(mMergePointCloudQueue.size()) > limit) {
    mMergePointCloudQueue.pop_front();
  }
  return aligned;
}

// Aligns cloud to reference, writing the transform into pose, then appends reference and the
// transformed cloud into result. On a nonzero alignment code nothing is appended and false is
// returned.
bool RIRWrapper::AlignAndSumPointCloud(RIR::IPointCloud* cloud, RIR::IPointCloud* reference,
                                       RIR::Matrix4x4* pose, RIR::IPointCloud* result) {
  // Best effort: the alignment below works with whatever normals these leave.
  RIR::PointCloudNormal::Update(cloud, nullptr, 9);
  RIR::PointCloudNormal::Smooth(cloud, nullptr, 0.5, 2, 9, nullptr);
  const int code =
      RIR::RegistratePointCloud::AlignPointCloud(reference, nullptr, cloud, nullptr, pose, nullptr,
                                                 nullptr);
  if (code != 0) return false;
  // The reference goes in unmoved and cloud goes in through pose, so result lies in the
  // reference's frame.
  RIR::AppendPointCloud(result, reference, nullptr, nullptr);
  RIR::AppendPointCloud(result, cloud, pose, nullptr);
  return true;
}

// ---- Console monitor ----

namespace {

// Every return of Reconstruction counts here and wakes the monitor, so a monitor ends with
// the run it watched (also a failed one) instead of polling for a code no failure sets.
std::atomic<unsigned> gRunsEnded{0};
// True while a monitor thread started by OpenProgress runs. The compare-exchange there lets only
// one run at a time.
std::atomic<bool> gMonitorOpen{false};

// The detached monitor may still wait when the process exits: its mutex and condition are
// never destroyed, so exit does not tear them down under it.
std::mutex& MonitorMutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}
std::condition_variable& MonitorWake() {
  static std::condition_variable* wake = new std::condition_variable;
  return *wake;
}

// The count changes under the mutex, so a monitor between its predicate check and its wait cannot
// miss this notify.
void EndOfRun() {
  {
    std::lock_guard<std::mutex> lock(MonitorMutex());
    ++gRunsEnded;
  }
  MonitorWake().notify_all();
}

// The monitor's loop, ending at code 12 or above or once the count of ended runs is no longer
// startRuns.
int RecordProgressFrom(unsigned startRuns) {
  // Each pass waits at most 2 seconds, and a run's end wakes it earlier.
  for (;;) {
    // Read before the percentage, so the last print of a finished run is its final value.
    const int code = RIRWrapper::sProgress.load();
    const bool runEnded = gRunsEnded.load() != startRuns;
    const int percent = RIRWrapper::GetProgress();
    // Example: from 16, a percent of 20 stays silent, while 21 prints and becomes the new base.
    if (percent - RIRWrapper::sProgressPercent.load() > 4) {
      std::printf("progress%d\n", percent);
      std::fflush(stdout);
      RIRWrapper::sProgressPercent = percent;
    }
    // Returns the code read at the top of this pass, after the print has shown the final percent.
    if (code >= 12 || runEnded) return code;
    std::unique_lock<std::mutex> lock(MonitorMutex());
    MonitorWake().wait_for(lock, std::chrono::seconds(2),
                           [startRuns] { return gRunsEnded.load() != startRuns; });
  }
}

}  // namespace

// Blocks the calling thread until the next run to end, or code 12, stops the loop.
int RIRWrapper::RecordProgress() { return RecordProgressFrom(gRunsEnded.load()); }

// Starts the detached monitor unless one is already open; a second call while it runs returns at
// once.
void RIRWrapper::OpenProgress() {
  bool expected = false;
  if (!gMonitorOpen.compare_exchange_strong(expected, true)) return;
  // Reset so the first print of the new run is not held back by the previous run's value.
  sProgressPercent = 0;
  // Counted here, not on the new thread: a run that ends before that thread gets going still
  // ends this monitor (it would otherwise wait for the next run).
  const unsigned startRuns = gRunsEnded.load();
  std::thread([startRuns] {
    RecordProgressFrom(startRuns);
    // Cleared only after the loop returns, so IsProgressOpen stays true for as long as the monitor
    // prints.
    gMonitorOpen = false;
  }).detach();
}

bool RIRWrapper::IsProgressOpen() { return gMonitorOpen.load(); }

void RIRWrapper::SetConfigFileDir(const std::string& folder) { sConfigDir = folder; }

// Section and key are not read; the caller's default is returned as it is.
float RIRWrapper::GetConfigValue(const std::string& /*section*/, const std::string& /*key*/,
                                 float defaultValue) {
  return defaultValue;
}

// ---- Reconstruction ----

namespace {

using detail::TimingLine;

// The error line and the console line of a failed step; returns the run's code for it.
int StepFailed(const char* step, int code, int result) {
  QN_LOG_ERROR("%s failed %d", step, code);
  std::cout << step << " failed " << code << std::endl;
  return result;
}

// The summing, smoothing and clean-up steps, up to the cloud the surface is built from.
// 0 or the step's code; on failure the cloud and its cache are freed by their owners.
int SumAndClean(std::vector<RIR::IPointCloud*>& clouds, const std::vector<RIR::Matrix4x4>& poses,
                RIR::PointCloud& summed, double& clock) {
  int code = RIR::SumPointCloudList(&clouds, &poses, nullptr, RIRWrapper::sMode == 1, &summed,
                                    nullptr, nullptr);
  if (code != 0) {
    QN_LOG_ERROR("SumPointCloudList failed  %d", code);
    // The failure codes in order are 9 for summing, 13 for smoothing, 10 for isolation and 12 for
    // overlap.
    return 9;
  }
  TimingLine("SumPointCloudList", clock);
  RIRWrapper::SetProgress(4);

  RIR::PointCloudInfo info;
  code = RIR::ConsolidatePointCloud::SmoothGeometry(
      &summed, &info, 25, 1, nullptr, static_cast<RIR::ConsolidatePointCloud::SmoothQuality>(1),
      nullptr);
  if (code != 0) return StepFailed("ConsolidatePointCloud::SmoothGeometry", code, 13);
  TimingLine("SmoothGeometry", clock);
  RIRWrapper::SetProgress(5);

  if (!RIRWrapper::RemoveIsolation(&summed, &info, nullptr, 0.05f, 20, 90)) return 10;
  TimingLine("CalculateIsolation", clock);
  if (!RIRWrapper::RemoveOverlap(&summed, 10.0f, 0.0)) return 12;
  return 0;
}

// Frame normals and smoothing: 0 or the code of the failed step.
int PrepareFrames(std::vector<RIR::IPointCloud*>& clouds,
                  std::vector<std::unique_ptr<RIR::PointCloudInfo>>& infos, bool aligned,
                  double& clock) {
  for (size_t i = 0; i < clouds.size(); ++i) {
    int code = 0;
    // Frames that are already aligned skip the normal computation, but Update and SmoothGeometry
    // still run on each frame.
    if (!aligned) {
      code = RIR::PointCloudNormal::Compute(clouds[i], infos[i].get(), true, 9, nullptr);
      if (code != 0) return StepFailed("Compute Normal", code, 4);
    }
    code = RIR::PointCloudNormal::Update(clouds[i], infos[i].get(), 16);
    if (code != 0) return StepFailed("Update Normal", code, 5);
    code = RIR::ConsolidatePointCloud::SmoothGeometry(
        clouds[i], infos[i].get(), 25, 1, nullptr,
        static_cast<RIR::ConsolidatePointCloud::SmoothQuality>(1), nullptr);
    if (code != 0) return StepFailed("PointCloud SmoothGeometry", code, 13);
  }
  TimingLine("PointCloudNormal::PreProcessing", clock);
  RIRWrapper::SetProgress(1);

  // Normal smoothing starts only after every frame has its updated normals and smoothed geometry.
  for (size_t i = 0; i < clouds.size(); ++i) {
    const int code = RIR::PointCloudNormal::Smooth(clouds[i], infos[i].get(), 0.5, 1, 9, nullptr);
    if (code != 0) return StepFailed("Smooth Normal", code, 6);
  }
  TimingLine("PointCloudNormal::Smooth", clock);
  RIRWrapper::SetProgress(2);
  return 0;
}

// One pose per frame: 0, 7 (a coarse alignment) or 8 (the global registration).
int RegisterFrames(std::vector<RIR::IPointCloud*>& clouds,
                   std::vector<std::unique_ptr<RIR::PointCloudInfo>>& infos, bool aligned,
                   std::vector<RIR::Matrix4x4>& poses) {
  std::vector<RIR::PointCloudInfo*> infoList;
  for (auto& info : infos) infoList.push_back(info.get());
  int code = 0;
  // Aligned frames need a single global registration, with frame 0 fixed and no starting poses.
  if (aligned) {
    RIR::RegistratePointCloud::GlobalRegistrateParm parm;
    parm.fixId = 0;
    parm.maxTryCount = 1;
    parm.maxIterationCount = 10;
    parm.distanceTol = -1.0;
    parm.maxDistTolCount = 10.0;
    parm.hasNormalInfo = true;
    parm.regEnergy = RIR::RegistratePointCloud::REGISTRATE_ENERGY_POINT2PLANE;
    parm.cloudValueList = nullptr;
    parm.regSpeed = 0.0;
    code = RIR::RegistratePointCloud::GlobalRegistrate(&clouds, &infoList, &poses, nullptr, &parm,
                                                       nullptr);
  } else {
    // Unaligned frames start from identity poses, so frame 0 stays where it is.
    std::vector<RIR::Matrix4x4> start(clouds.size());
    for (RIR::Matrix4x4& m : start) m.InitIdentityTransform();
    RIR::RegistratePointCloud::AlignNoMarkParm parm;
    parm.accuracy = 0.0;
    parm.overlapRatioMin = 0.05;
    parm.overlapRatioOK = 0.66;
    parm.hasNormalInfo = true;
    parm.simplifyRef = true;
    parm.overlapDistRatio = 1.0;
    parm.overlapAngleRatio = 1.0;
    // Frames 1 and 2 are aligned to frame 0 alone. The caller's check for at least 3 frames keeps
    // these indices valid.
    for (size_t i = 1; i < 3; ++i) {
      if (RIR::RegistratePointCloud::AlignPointCloud(clouds[0], nullptr, clouds[i], nullptr,
                                                     &start[i], nullptr, &parm) != 0) {
        return 7;
      }
    }
    if (clouds.size() > 3) {
      // Clouds 3 onwards go onto the first three together; the reference is not extended.
      RIR::PointCloud firstThree(true, false, false);
      for (size_t i = 0; i < 3; ++i) {
        RIR::AppendPointCloud(&firstThree, clouds[i], &start[i], nullptr);
      }
      for (size_t i = 3; i < clouds.size(); ++i) {
        if (RIR::RegistratePointCloud::AlignPointCloud(&firstThree, nullptr, clouds[i], nullptr,
                                                       &start[i], nullptr, nullptr) != 0) {
          return 7;
        }
      }
    }
    // The coarse poses seed the global registration, which fills poses.
    code = RIR::RegistratePointCloud::GlobalRegistrate(&clouds, &infoList, &poses, &start,
                                                       nullptr, nullptr);
  }
  if (code != 0) return StepFailed("GlobalRegistrate", code, 8);
  return 0;
}

// Sets the geometry thread count for one scope and puts the facade's count back on leaving it,
// also when the reconstruction throws.
class ThreadCountFor {
 public:
  explicit ThreadCountFor(int n) { RIR::SetThreadCount(n); }
  ~ThreadCountFor() { RIR::SetThreadCount(RIRWrapper::sCPUCount); }
  ThreadCountFor(const ThreadCountFor&) = delete;
  ThreadCountFor& operator=(const ThreadCountFor&) = delete;
};

// Runs the whole chain and sets the progress codes along the way: frame preparation (1, 2),
// registration (3), summing and clean-up (4, 5), surface (6, then 7 to 10), texture, timing (11)
// and export (12). A failed step returns its code. A return of 0 means the mesh file was written.
int RunReconstruction(const std::string& dumpFolder, const std::string& configFolder,
                      std::vector<std::shared_ptr<RIR::PointCloud>>& frameClouds,
                      std::vector<std::shared_ptr<RIR::ImageInfo>>& frameImages,
                      std::vector<std::vector<int>>& pixels, std::vector<std::vector<int>>& masks,
                      bool aligned) {
  RIRWrapper::LazyInit("");
  RIRWrapper::sConfigDir = configFolder;
  RIRWrapper::SetProgress(0);
  RIR::SetDumpDirectory(dumpFolder);
  QN_LOG_INFO("%s = %d", "Aligned", aligned ? 1 : 0);

  std::vector<RIR::IPointCloud*> clouds;
  std::vector<std::unique_ptr<RIR::PointCloudInfo>> infos;
  for (size_t i = 0; i < frameClouds.size(); ++i) {
    if (!frameClouds[i]) {
      QN_LOG_ERROR("Reconstruction: frame %d has no cloud", static_cast<int>(i));
      return 1;
    }
    clouds.push_back(frameClouds[i].get());
    infos.push_back(std::make_unique<RIR::PointCloudInfo>());
  }
  // Unaligned registration indexes frames 1 and 2 directly. A null frame and this check both
  // return 1 before any work is done.
  if (!aligned && clouds.size() < 3) {
    QN_LOG_ERROR("Reconstruction: %d unaligned frames, at least 3 are needed",
                 static_cast<int>(clouds.size()));
    return 1;
  }
  std::vector<RIR::ImageInfo*> images;
  for (const std::shared_ptr<RIR::ImageInfo>& image : frameImages) images.push_back(image.get());

  const double runStart = RIR::Profiler::GetTime();
  double clock = runStart;
  int code = PrepareFrames(clouds, infos, aligned, clock);
  if (code != 0) return code;

  std::vector<RIR::Matrix4x4> poses;
  code = RegisterFrames(clouds, infos, aligned, poses);
  if (code != 0) return code;
  // The per-frame infos are freed once registration no longer needs them, before the summed cloud
  // is built.
  infos.clear();
  TimingLine("GlobalRegistrate", clock);
  RIRWrapper::SetProgress(3);

  auto summed = std::make_unique<RIR::PointCloud>(true, false, false);
  code = SumAndClean(clouds, poses, *summed, clock);
  if (code != 0) return code;

  RIRWrapper::SetProgress(6);
  RIRWrapper::spTriMesh = std::make_unique<RIR::TriMesh>();
  RIR::TriMesh* mesh = RIRWrapper::spTriMesh.get();
  {
    // The surface step runs on two geometry threads, and the facade's count is restored when this
    // block ends.
    ThreadCountFor two(2);
    code = detail::ReconstructColoured(summed.get(), mesh, 4, true, 0.01f,
                                            summed->HasColor());
  }
  // The summed cloud is freed before texturing, which works from the frames and their poses.
  summed.reset();
  if (code != 0) return StepFailed("ReconstructMesh::Reconstruct", code, 14);
  TimingLine("Reconstruct", clock);
  // The codes step through to 10, where GetProgress follows the texture generator from 56 to 98.
  for (int c = 7; c <= 10; ++c) RIRWrapper::SetProgress(c);

  // An earlier run's texture outputs are dropped here, so a run without images leaves them null.
  RIRWrapper::spTexCoords.reset();
  RIRWrapper::spTexIds.reset();
  RIRWrapper::spTexture.reset();
  std::string textureName;
  // Without images no texture is made, and the mesh is exported without texture coordinates.
  if (!images.empty()) {
    RIRWrapper::spTexCoords = std::make_unique<std::vector<double>>();
    RIRWrapper::spTexIds = std::make_unique<std::vector<int>>();
    RIRWrapper::spTexture = std::make_unique<RIR::ImageInfo>();
    const bool isometric = MeshTextureUtils::sIsometric;
    MeshTextureUtils::sDebugOutDir = dumpFolder;
    const bool textured = MeshTextureUtils::GenerateTexture(
        mesh, clouds, images, pixels, poses, &masks, *RIRWrapper::spTexCoords,
        *RIRWrapper::spTexIds, *RIRWrapper::spTexture, RIR::FUSE_GRAPH_CUT, false, true, 2048,
        true, false, isometric);
    TimingLine("GenerateTexture", clock);
    if (textured) {
      const std::string path = FileUtils::ConcatPaths(dumpFolder, "texture.jpg");
      // A mesh file naming a texture that was not written would open untextured or not at all.
      if (ImageUtils::ImageInfo2JPEG(*RIRWrapper::spTexture, path)) {
        textureName = "texture.jpg";
      } else {
        QN_LOG_ERROR("Reconstruction: %s could not be written", path.c_str());
      }
    }
  }
  const double seconds = RIR::Profiler::GetTime() - runStart;
  RIR_LOG(1) << "total time = " << seconds;
  double total = runStart;
  TimingLine("total", total);
  RIRWrapper::SetProgress(11);

  const std::string plyPath = FileUtils::ConcatPaths(dumpFolder, "FinalModel_texture.ply");
  // The texture name and coordinates are passed only when the JPEG was written; otherwise both are
  // null.
  const bool exported = ModelParser::ExportTriMesh2Ply(
      mesh, plyPath.c_str(), textureName.empty() ? nullptr : textureName.c_str(),
      textureName.empty() ? nullptr : RIRWrapper::spTexCoords.get(), true, true,
      "created by brennic 3D");
  TimingLine("ExportMesh", clock);
  if (!exported) {
    // The mesh file is what the run is for: not written is not done.
    QN_LOG_ERROR("Reconstruction: %s could not be written", plyPath.c_str());
    return 15;
  }
  RIRWrapper::SetProgress(12);
  QN_LOG_INFO("complete");
  return 0;
}

}  // namespace

// Any exception from the chain is logged and leaves the code at 1. EndOfRun runs after every
// outcome, so a waiting monitor stops.
int RIRWrapper::Reconstruction(const std::string& dumpFolder, const std::string& configFolder,
                               std::vector<std::shared_ptr<RIR::PointCloud>>& clouds,
                               std::vector<std::shared_ptr<RIR::ImageInfo>>& images,
                               std::vector<std::vector<int>>& pixels,
                               std::vector<std::vector<int>>& masks, bool aligned) {
  int code = 1;
  try {
    code = RunReconstruction(dumpFolder, configFolder, clouds, images, pixels, masks, aligned);
  } catch (const std::exception& e) {
    QN_LOG_ERROR("exception");
    QN_LOG_ERROR("%s", e.what());
  } catch (...) {
    QN_LOG_ERROR("exception");
  }
  EndOfRun();
  return code;
}

}  // namespace QN
