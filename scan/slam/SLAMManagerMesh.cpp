/*
 * Builds a triangle mesh from the final point cloud and then textures it from the recorded frames,
 * with progress reports and a shared cancel flag. generateMesh reconstructs into a new mesh and
 * hands it to finishMesh for decimation, removal of isolated parts and smoothing.
 * textureFromFrames collects filtered frame clouds, images and poses, then textures a copy of
 * mFinalMesh. Each run replaces the stored mesh or texture only when it was not cancelled. Both
 * runs hold mMutex and set the worker count first. A stage value (mMeshProgress or
 * mTextureProgress) is mixed with library progress and passed through RaiseTo, so the progress the
 * getters report never goes down.
 */
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "geometry/cloud/ConsolidateGrid.h"
#include "geometry/cloud/PointCloudNormal.h"
#include "geometry/foundation/ApiProgress.h"
#include "geometry/foundation/Color.h"
#include "geometry/foundation/MeshUtil.h"
#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/Parser.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/Services.h"
#include "geometry/foundation/StageTimer.h"
#include "geometry/foundation/StepCancel.h"
#include "geometry/foundation/TriMesh.h"
#include "geometry/reconstruct/ConsolidateMesh.h"
#include "geometry/reconstruct/ReconstructMesh.h"
#include "geometry/texture/QNMeshTexture.h"
#include "scan/modelio/ModelParser.h"
#include "scan/slam/DepthPreprocess.h"
#include "scan/slam/Fusion.h"
#include "scan/slam/RIRWrapper.h"
#include "scan/slam/SLAMManager.h"
#include "scan/slam/detail/ColouredReconstruct.h"
#include "scan/slam/detail/FusionLog.h"
#include "scan/slam/detail/MeshDecimate.h"
#include "scan/slam/detail/ReturnMemory.h"
#include "scan/utils/ConsoleLine.h"
#include "scan/utils/FileUtils.h"
#include "scan/utils/ImageUtils.h"
#include "scan/utils/QuenbyUtils.h"

namespace QN {

namespace {

using detail::TimingLine;

// Texture size passed to GenerateTexture.
constexpr int kTextureSize = 2048;

int SetWorkerCount(const char* caller) {
  // At least one thread, even when the stored CPU count is zero or negative.
  const int threads = std::max(1, RIRWrapper::sCPUCount);
  RIR::SetThreadCount(threads);
  QN_LOG_INFO("|-SLAMManager::%s SetThreadCount:%d", caller, threads);
  return threads;
}

// The pattern must take one unsigned value; snprintf cuts the name at 63 characters.
std::string NumberedFile(const std::string& folder, const char* pattern, unsigned n) {
  char name[64];
  std::snprintf(name, sizeof name, pattern, n);
  return FileUtils::ConcatPaths(folder, name);
}

// The larger of value and the highest value shown so far, which it becomes.
int RaiseTo(std::atomic<int>& shown, int value) {
  // On failure, compare_exchange_weak reloads seen, and the loop ends once the stored value is at
  // least value. With shown 40, the value 35 returns 40 and leaves it as is, while 45 stores 45
  // and returns it.
  int seen = shown;
  while (value > seen && !shown.compare_exchange_weak(seen, value)) {
  }
  return std::max(value, seen);
}

// The four parallel frame lists the texture pipeline takes; owns what they point to.
struct TextureFrames {
  std::vector<RIR::IPointCloud*> clouds;
  std::vector<RIR::ImageInfo*> images;
  std::vector<std::vector<int>> pixels;
  std::vector<RIR::Matrix4x4> poses;

  ~TextureFrames() {
    for (RIR::IPointCloud* c : clouds) delete c;
    for (RIR::ImageInfo* i : images) delete i;
  }
};

}  // namespace

// quality must lie in the mesher's range; a NaN is refused too, because both comparisons fail.
bool SLAMManager::generateMesh(RIR::PointCloud* cloud, float quality, float holeRatio,
                               int simplifyTarget) {
  if (cloud == nullptr) return false;
  if (!(quality >= RIR::ReconstructMesh::kMinQuality &&
        quality <= RIR::ReconstructMesh::kMaxQuality)) {
    QN_LOG_ERROR("Generate Mesh refused: quality %f is outside %g..%g", quality,
                 RIR::ReconstructMesh::kMinQuality, RIR::ReconstructMesh::kMaxQuality);
    return false;
  }
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  SetWorkerCount("generateMesh");
  RIR::ResetApiProgress();
  mMeshProgress = 0;
  mMeshProgressShown = 0;
  QN_LOG_INFO("Generate Mesh Begin; quality:%f, holeRatio:%f", quality, holeRatio);
  RIR_LOG(1) << "Generate Mesh Begin; quality:" << quality << ", holeRatio:" << holeRatio;
  mMeshProgress = 2;
  RIR::ResetApiProgress();
  // Stage 10 makes getMeshProgress map library progress onto 10 to 70 during reconstruction.
  mMeshProgress = 10;

  // Built beside the old mesh, which a cancelled run leaves in place.
  auto mesh = std::make_unique<RIR::TriMesh>();
  double clock = RIR::Profiler::GetTime();
  // Holes are filled only when holeRatio exceeds 0.001. Colour is used only when colour fusion is
  // on and the cloud has colour.
  const int code = detail::ReconstructColoured(cloud, mesh.get(), quality, holeRatio > 0.001f,
                                               holeRatio, mFuseColor != 0 && cloud->HasColor());
  TimingLine("Reconstruct Mesh", clock);
  // finishMesh runs only after a successful reconstruction.
  const bool finished = code == 0 && finishMesh(mesh, simplifyTarget);
  detail::ReturnFreedMemory();
  mMeshProgress = 100;
  QN_LOG_INFO("Generate Mesh End");
  // Checked after progress reaches 100. On cancel, the unique_ptr frees the new mesh and
  // mFinalMesh stays as it was.
  if (RIR::StepCancelRequested()) {
    QN_LOG_INFO("Generate Mesh cancelled");
    return false;
  }
  delete mFinalMesh;
  // What a failed reconstruction leaves is no mesh to export or texture.
  mFinalMesh = finished ? mesh.release() : nullptr;
  return finished;
}

// Decimation runs only when the target is below 90% of the current vertex count. With 100000
// vertices, a target of 95000 is skipped, and 50000 asks for 100000 triangles.
bool SLAMManager::finishMesh(std::unique_ptr<RIR::TriMesh>& mesh, int simplifyTarget) {
  if (RIR::StepCancelRequested()) return false;
  RIR::StageTimer stages;
  const int before = mesh->GetVertexCount();
  if (simplifyTarget > 0 && simplifyTarget < 0.9 * before) {
    // A vertex count about half the triangle count holds for closed and large open meshes.
    double clock = RIR::Profiler::GetTime();
    // Open3D's decimation cannot be interrupted: the mesh goes with it to a thread of its
    // own, which a cancel leaves to finish unobserved.
    auto held = std::make_shared<std::unique_ptr<RIR::TriMesh>>(std::move(mesh));
    auto decimated = std::make_shared<bool>(false);
    const int targetTriangles = 2 * simplifyTarget;
    // When this returns false, held owns the mesh and the caller's pointer is left empty. The
    // shared pointers keep the mesh and the flag alive for as long as the thread runs.
    if (!RIR::RunUnlessCancelled([held, decimated, targetTriangles] {
          *decimated = detail::DecimateMesh(held->get(), targetTriangles);
        }))
      return false;
    mesh = std::move(*held);
    // A failed decimation keeps the mesh as it was and is only logged.
    const bool done = *decimated;
    const double seconds = RIR::Profiler::GetTime() - clock;
    QN_LOG_INFO("Mesh simplification target:%d, vertices %d -> %d, time = %f%s", simplifyTarget,
                before, mesh->GetVertexCount(), seconds, done ? "" : " (failed, kept)");
    stages.Lap("decimation");
  }

  // Each reset starts the library fraction over for the stage set next, so getMeshProgress maps it
  // onto that stage's range.
  RIR::ResetApiProgress();
  mMeshProgress = 70;
  RIR::ResetApiProgress();
  mMeshProgress = 80;
  if (RIR::StepCancelRequested()) return false;
  // Skipped when the ratio is near zero; a failure is only logged and the mesh goes on.
  if (mMeshIsolationRatio > 1e-5f &&
      !RIRWrapper::RemoveIsolation(mesh.get(), mMeshIsolationRatio, nullptr))
    QN_LOG_ERROR("Mesh RemoveIsolation Failed!");
  stages.Lap("isolation removal");
  RIR::ResetApiProgress();
  mMeshProgress = 90;
  if (RIR::StepCancelRequested()) return false;
  // Smoothing needs both a positive count and an intensity above 0.001.
  if (mMeshDenoiseCount > 0 && mMeshDenoiseIntensity > 0.001f) {
    RIR::ConsolidateMesh::SmoothGeometry(mesh.get(), mMeshDenoiseCount, mMeshDenoiseIntensity);
    stages.Lap("denoising");
  }
  return true;
}

bool SLAMManager::generateMesh(float quality, float holeRatio, bool simplify) {
  if (mFinalPointCloud == nullptr) return false;
  // The target is the cloud's point count in vertices, so finishMesh decimates only when that
  // count is below 90% of the mesh's vertices.
  return generateMesh(mFinalPointCloud, quality, holeRatio,
                      simplify ? mFinalPointCloud->GetPointCount() : 0);
}

// The level is estimated from the cloud. lower takes one level off but never goes below 3. The
// offset is added after that, and the sum is clamped.
bool SLAMManager::generateMeshByLevel(float holeRatio, bool lower, bool simplify) {
  if (mFinalPointCloud == nullptr) return false;
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  SetWorkerCount("generateMeshByLevel");
  float q = static_cast<float>(
      RIRWrapper::CalcMeshReconstructQuality2(mFinalPointCloud, nullptr, 0, 5.0, 1.0, 6.0));
  if (lower) q = std::max(3.0f, q - 1);
  // The level grows with the cloud's extent over its spacing (log2 - 4: a body 2 m tall at
  // 0.5 mm spacing gives 7.97) and the offset moves it: the sum stays inside what the mesher
  // takes.
  const float level = std::clamp(q + mMeshQualityFloat,
                                 static_cast<float>(RIR::ReconstructMesh::kMinQuality),
                                 static_cast<float>(RIR::ReconstructMesh::kMaxQuality));
  // Logs only when clamping changed the level.
  if (level != q + mMeshQualityFloat)
    QN_LOG_INFO("mesh level %f (offset %f) taken as %f", q, mMeshQualityFloat, level);
  return generateMesh(mFinalPointCloud, level, holeRatio,
                      simplify ? mFinalPointCloud->GetPointCount() : 0);
}

// Maps the stage to an overall percent by adding the library fraction scaled to the stage's width.
// With stage 10 and p 0.5, the value is 10 + 30 = 40. Stage 100 passes through unchanged.
int SLAMManager::getMeshProgress() {
  const int s = mMeshProgress;
  const double p = RIR::GetApiProgress();
  int value = s;
  if (s <= 9)
    value = static_cast<int>(10 * p);
  else if (s <= 69)
    value = static_cast<int>(10 + 60 * p);
  else if (s <= 79)
    value = static_cast<int>(70 + 10 * p);
  else if (s <= 89)
    value = static_cast<int>(80 + 10 * p);
  else if (s <= 99)
    value = static_cast<int>(90 + 5 * p);
  return RaiseTo(mMeshProgressShown, value);
}

bool SLAMManager::generateTexture() {
  const bool done = textureFromFrames();
  // Runs after textureFromFrames has returned and destroyed its frames and buffers.
  detail::ReturnFreedMemory();  // after the frames' lists are gone
  return done;
}

bool SLAMManager::textureFromFrames() {
  if (mFinalMesh == nullptr) return false;
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  SetWorkerCount("generateTexture");
  QN_LOG_INFO("Generate Texture Begin");
  double clock = RIR::Profiler::GetTime();
  resetTextureProgress();

  // The pipeline writes its coordinates into the mesh: it works on a copy, and the results
  // replace the old ones only when the run was not cancelled.
  std::unique_ptr<RIR::TriMesh> mesh(RIR::CopyTriMesh(mFinalMesh));
  auto coords = std::make_unique<std::vector<double>>();
  auto coordIndices = std::make_unique<std::vector<int>>();
  auto texture = std::make_unique<RIR::ImageInfo>();

  const std::string dumpFolder = FileUtils::ConcatPaths(mDataFolder, "texture");
  if (mDumpTexture) {
    FileUtils::MakeDir(dumpFolder.c_str(), false);
    RIR::Parser::ExportTriMesh(FileUtils::ConcatPaths(dumpFolder, "mesh.ply"), mFinalMesh);
  }

  RIR::StageTimer stages;
  TextureFrames frames;
  // The sampling step is at least 1. The view filter applies only to angles from 10 to 89.
  const int k = std::max(1, mTextureSampleInterval);
  const bool viewFilter = mTextureViewAngle >= 10 && mTextureViewAngle <= 89;
  int c = 0;
  for (int i = 0; i < static_cast<int>(mGlobalFrames.size()); ++i) {
    if (RIR::StepCancelRequested()) break;
    const GlobalFrameFusionInfo& entry = mGlobalFrames[i];
    // The list holds plain pointers; a commit may have deleted the fusion since.
    if (std::find(mFusions.begin(), mFusions.end(), entry.fusion) == mFusions.end()) continue;
    // Only frames with data move the counter, so every k-th such frame is kept. Frames without
    // data skip the counter and are tried directly.
    if (entry.fusion->hasData(entry.frameIndex)) {
      ++c;
      if (c % k != 0) continue;
    }
    auto image = std::make_unique<RIR::ImageInfo>();
    std::vector<int> pixels;
    int offset = 0;
    std::unique_ptr<RIR::PointCloud> cloud(entry.fusion->getPointCloud(
        entry.frameIndex, true, true, false, 0, 0, nullptr, nullptr, nullptr, image.get(),
        &pixels, &offset));
    if (!cloud) continue;
    if (std::abs(offset) > mTextureTimeGap) {
      // The frames right after a late colour frame take its turn.
      i -= k - 1;
      continue;
    }
    // The frame is dropped when it has no image or no pixel map, or when boundary or isolation
    // removal fails. A negative boundary size counts as 0.
    if (image->pixels.empty() || pixels.empty() ||
        !DepthPreprocess::DeleteGridBoundary(
            cloud.get(), static_cast<unsigned>(std::max(0, mRegDepthParams.globalDeleteBoundarySize)),
            &pixels) ||
        !DepthPreprocess::DeleteIsolation(cloud.get(), mRegDepthParams.globalIsolationRate,
                                          &pixels))
      continue;
    if (mRegDepthParams.globalGeometrySmoothCount > 0 &&
        mRegDepthParams.globalGeometrySmoothRadius > 0) {
      // Smoothing moves a point by at most four times the base density, which prepareWorkflow sets
      // to the output density.
      const double maxMove = 4 * mRegDepthParams.baseDensity;
      RIR::ConsolidateGrid::SmoothGridGeometry(cloud.get(),
                                               mRegDepthParams.globalGeometrySmoothRadius,
                                               mRegDepthParams.globalGeometrySmoothCount, &maxMove);
    }
    if (mRegDepthParams.globalNormalSmoothCount > 0 &&
        mRegDepthParams.globalNormalSmoothRadius > 0)
      RIR::PointCloudNormal::SmoothGridNormal(cloud.get(),
                                              mRegDepthParams.globalNormalSmoothRadius,
                                              mRegDepthParams.globalNormalSmoothCount);
    if (viewFilter &&
        !DepthPreprocess::FilterNormalViewAngle(cloud.get(), mTextureViewAngle, &pixels))
      continue;

    // Dump files are numbered from 1 in the order frames are kept, so file n matches list index
    // n-1.
    const unsigned n = static_cast<unsigned>(frames.clouds.size()) + 1;
    if (mDumpTexture) {
      RIR::Parser::ExportGridPointCloud(NumberedFile(dumpFolder, "model_%u.obj", n), cloud.get());
      ImageUtils::ImageInfo2JPEG(*image, NumberedFile(dumpFolder, "image_%u.jpg", n));
      QuenbyUtils::ExportRIRPoint2Image(NumberedFile(dumpFolder, "uv_%u.map", n).c_str(), &pixels,
                                        false, 0, false);
      ModelParser::ExportMatrix(entry.pose, NumberedFile(dumpFolder, "pose_%u.pose", n).c_str());
    }
    frames.clouds.push_back(cloud.release());
    frames.images.push_back(image.release());
    frames.pixels.push_back(std::move(pixels));
    frames.poses.push_back(entry.pose);
    // Frame collection adds one point of progress per kept frame, up to 40.
    if (mTextureProgress < 40) ++mTextureProgress;
  }

  bool result = false;
  // A cancel leaves result false without logging.
  if (RIR::StepCancelRequested()) {
    // Told apart from an empty selection below.
  } else if (frames.clouds.empty()) {
    QN_LOG_ERROR("Gen Texture frame empty!");
    RIR_LOG(1) << "Gen Texture frame empty!";
  } else {
    QN_LOG_INFO("Gen Texture frame count:%u", static_cast<unsigned>(frames.clouds.size()));
    stages.Lap("texture frames");
    mTextureProgress = 40;
    // From here, progress comes from MeshTextureUtils and is scaled onto 40 to 100 by
    // getTextureProgress.
    result = MeshTextureUtils::GenerateTexture(
        mesh.get(), frames.clouds, frames.images, frames.pixels, frames.poses, nullptr,
        *coords, *coordIndices, *texture,
        static_cast<RIR::FuseImageColorIdType>(mColorFuseType), mTextureFast, mTextureFuseColor,
        kTextureSize, true, mTextureHole, mTextureIsom);
  }
  TimingLine("Texture", clock);
  QN_LOG_INFO("Generate Texture End");
  mTextureProgress = 100;
  // On cancel, the copy and the new outputs are freed, and the old mesh and texture stay.
  if (RIR::StepCancelRequested()) {
    QN_LOG_INFO("Generate Texture cancelled");
    return false;
  }
  // Without a cancel, the outputs and the textured copy replace the old ones even when
  // GenerateTexture returned false.
  delete mTextureCoords;
  delete mTextureCoordIndices;
  delete mMeshTexture;
  mTextureCoords = coords.release();
  mTextureCoordIndices = coordIndices.release();
  mMeshTexture = texture.release();
  delete mFinalMesh;
  mFinalMesh = mesh.release();
  return result;
}

void SLAMManager::cancelStep() { RIR::RequestStepCancel(); }

void SLAMManager::clearStepCancel() { RIR::ClearStepCancel(); }

// Both shown counters go back to 0, so RaiseTo can report low values again.
void SLAMManager::resetTextureProgress() {
  mTextureProgress = 0;
  mTextureProgressShown = 0;
  RIR::ResetApiProgress();
  MeshTextureUtils::ResetProgress();
}

// Below 40, the value reports frame collection. From 40, the texture percent is scaled onto 40 to
// 100: 50 gives 40 + 30 = 70. 100 is reported only once mTextureProgress is set to 100.
int SLAMManager::getTextureProgress() {
  const int v = mTextureProgress;
  if (v >= 100) return 100;
  if (v < 40) return RaiseTo(mTextureProgressShown, v);
  return RaiseTo(mTextureProgressShown,
                 static_cast<int>(40 + 60 * MeshTextureUtils::GetProgress() * 0.01));
}

}  // namespace QN
