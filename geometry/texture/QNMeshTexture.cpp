/*
 * Builds a mesh texture from a scan's frames: per-frame clouds, images, per-point pixel lists and
 * poses. GenerateTexture checks the frame lists and applies optional masks. It then gets
 * per-corner UVs and image colour ids in one of two ways: colour ids first with an atlas cut from
 * them, or the UV atlas task and the colour-id task running side by side in a pool. It writes the
 * UVs into the mesh, frees the frames, paints a square texture from the frame images and may tune
 * its colours. ComputeImageColorIdTask projects each frame in its own FrameProjectionTask through
 * ProjectImageColorId, gathers per-vertex candidates, fuses them and spreads them over face
 * corners, while static progress fields let another thread poll the stage.
 */
#include "geometry/texture/QNMeshTexture.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <numeric>
#include <string>

#include "geometry/foundation/ApiProgress.h"
#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/PointCloudUtil.h"
#include "geometry/foundation/PointList.h"
#include "geometry/foundation/Services.h"
#include "geometry/foundation/StepCancel.h"
#include "geometry/texture/TextureImage.h"
#include "geometry/texture/detail/MeshTextureDetail.h"
#include "geometry/unfold/UnfoldMesh.h"

namespace QN {

using detail::CornerColors;
using detail::ExpandCornerCoords;
using detail::PrintError;
using detail::PrintInfo;
using detail::StepTimer;

// Percent at the start of each progress stage; GetProgress interpolates from one entry toward the
// next.
const int TextureProgressValue[5] = {0, 30, 80, 90, 100};

// Written by the texturing thread, read (and the simulated part advanced) by the polling
// thread; a lost increment only changes the displayed percent, so relaxed order is enough.
std::atomic<int> MeshTextureUtils::sProgress{0};
// Simulated fraction within the current stage, reset at each stage change.
std::atomic<float> MeshTextureUtils::sProgressFake{0.0f};
// HSV difference triple passed to TuneTextureImageColor.
RIR::Vector3 MeshTextureUtils::sFuseHSVDiff(0.1, 0.5, 0.5);
bool MeshTextureUtils::sIsometric = false;
std::string MeshTextureUtils::sDebugOutDir;

namespace {

// Width and height of the generated texture, in pixels.
constexpr int kTextureSide = 2048;

// Swapping with an empty temporary frees the capacity, which clear() would keep.
template <typename T>
void Release(std::vector<T>& list) {
  std::vector<T>().swap(list);
}

// The frame lists must describe the same n >= 1 frames consistently before anything is freed.
bool CheckInputs(const RIR::TriMesh* mesh, const std::vector<RIR::IPointCloud*>& clouds,
                 const std::vector<RIR::ImageInfo*>& images,
                 const std::vector<std::vector<int>>& pixelLists,
                 const std::vector<RIR::Matrix4x4>& poses,
                 const std::vector<std::vector<int>>* masks) {
  if (mesh == nullptr || mesh->GetVertexCount() < 3 || mesh->GetTriangleCount() < 1) {
    PrintError(__LINE__, "GenerateTexture: the mesh needs 3 vertices and 1 triangle");
    return false;
  }
  const size_t n = clouds.size();
  if (n == 0) {
    PrintError(__LINE__, "GenerateTexture: no frames");
    return false;
  }
  if (images.size() != n || pixelLists.size() != n || poses.size() != n ||
      (masks != nullptr && masks->size() != n)) {
    PrintError(__LINE__, "GenerateTexture: frame lists differ in size");
    return false;
  }
  for (size_t i = 0; i < n; ++i) {
    if (clouds[i] == nullptr || images[i] == nullptr) {
      PrintError(__LINE__, "GenerateTexture: frame %d has no cloud or image", static_cast<int>(i));
      return false;
    }
    // Each frame's pixel list holds one x, y pair per cloud point.
    if (pixelLists[i].size() != 2 * static_cast<size_t>(clouds[i]->GetPointCount())) {
      PrintError(__LINE__, "GenerateTexture: pixel list %d is not two per point", static_cast<int>(i));
      return false;
    }
    const RIR::ImageInfo& image = *images[i];
    if (image.width < 0 || image.height < 0 ||
        image.pixels.size() != static_cast<size_t>(image.width) * image.height) {
      PrintError(__LINE__, "GenerateTexture: image %d is not width x height pixels", static_cast<int>(i));
      return false;
    }
  }
  return true;
}

// Clears each cloud and frees the image pixels, pixel lists and masks; the outer vectors keep
// their sizes and pointers.
void ReleaseFrames(std::vector<RIR::IPointCloud*>& clouds, std::vector<RIR::ImageInfo*>& images,
                   std::vector<std::vector<int>>& pixelLists,
                   std::vector<std::vector<int>>* masks) {
  for (RIR::IPointCloud* cloud : clouds) {
    if (cloud != nullptr) cloud->Clear();
  }
  for (RIR::ImageInfo* image : images) {
    if (image != nullptr) Release(image->pixels);
  }
  for (auto& list : pixelLists) Release(list);
  if (masks != nullptr) {
    for (auto& list : *masks) Release(list);
  }
}

}  // namespace

// Entering a stage restarts both the simulated fraction and the API progress, so the reported
// percent restarts at the stage's base.
void MeshTextureUtils::SetProgress(ProgressCode code) {
  sProgressFake.store(0.0f, std::memory_order_relaxed);
  sProgress.store(code, std::memory_order_relaxed);
  RIR::ResetApiProgress();
}

void MeshTextureUtils::ResetProgress() { SetProgress(PROGRESS_IMAGE_MASK); }

int MeshTextureUtils::GetProgress() {
  // Negative stages count as 0, and stages from 4 up report the last entry, 100.
  const int stage = std::max(0, sProgress.load(std::memory_order_relaxed));
  const int base = TextureProgressValue[std::min(stage, 4)];
  if (stage >= 4) return base;
  const int next = TextureProgressValue[stage + 1];
  float fake = sProgressFake.load(std::memory_order_relaxed);
  // Each poll adds 0.01 until the fraction passes 0.9, so simulation alone stops near 0.91 and
  // does not reach the next stage's base.
  if (fake <= 0.9f) {
    fake += 0.01f;
    sProgressFake.store(fake, std::memory_order_relaxed);
  }
  // Stage 1 with a fraction of 0.5 and lower API progress gives 30 + (80 - 30) * 0.5 = 55.
  const float p = std::max(fake, static_cast<float>(RIR::GetApiProgress()));
  return static_cast<int>(static_cast<float>(base) + static_cast<float>(next - base) * p);
}

bool MeshTextureUtils::SetMeshTriangleUV(RIR::TriMesh* mesh,
                                         const std::vector<double>* texCoordinates,
                                         const std::vector<int>* faceTextureIds) {
  // All ids are checked before the mesh changes, so a false return leaves its texture coordinates
  // as they were.
  if (mesh == nullptr || texCoordinates == nullptr || faceTextureIds == nullptr) return false;
  const int faceCount = mesh->GetTriangleCount();
  if (faceCount <= 0 || faceTextureIds->size() < 3 * static_cast<size_t>(faceCount)) return false;
  for (int c = 0; c < 3 * faceCount; ++c) {
    const int id = (*faceTextureIds)[c];
    // texCoordinates is a flat u, v list: id 4 reads entries 8 and 9, so 2*id+1 must be in range.
    if (id < 0 || 2 * static_cast<size_t>(id) + 1 >= texCoordinates->size()) return false;
  }
  mesh->SetHasTriangleTexCoord(true);
  for (int f = 0; f < faceCount; ++f) {
    for (int k = 0; k < 3; ++k) {
      const int id = (*faceTextureIds)[3 * f + k];
      mesh->SetTriangleTexcoord(
          f, k, RIR::Vector3((*texCoordinates)[2 * id], (*texCoordinates)[2 * id + 1], 0.0));
    }
  }
  return true;
}

int MeshTextureUtils::GetVertexIndexByUV(const RIR::TriMesh* mesh, float u, float v,
                                         float uTolerance, float vTolerance) {
  if (mesh == nullptr) return -1;
  if (!mesh->HasVertexTexCoord()) {
    PrintInfo(__LINE__, "GetVertexIndexByUV HasVertexTexCoord error");
    return -1;
  }
  const int vertexCount = mesh->GetVertexCount();
  // Linear scan returning the first vertex whose u and v are both strictly within tolerance, or
  // -1.
  for (int i = 0; i < vertexCount; ++i) {
    const RIR::Vector3 t = mesh->GetVertexTexcoord(i);
    if (std::fabs(static_cast<double>(u) - t[0]) < uTolerance &&
        std::fabs(static_cast<double>(v) - t[1]) < vTolerance) {
      return i;
    }
  }
  return -1;
}

bool MeshTextureUtils::GenerateTexture(
    RIR::TriMesh* mesh, std::vector<RIR::IPointCloud*>& frameClouds,
    std::vector<RIR::ImageInfo*>& frameImages, std::vector<std::vector<int>>& framePixelLists,
    const std::vector<RIR::Matrix4x4>& framePoses, std::vector<std::vector<int>>* frameMaskLists,
    std::vector<double>& texCoordinates, std::vector<int>& faceTextureIds,
    RIR::ImageInfo& texture, RIR::FuseImageColorIdType fuseType, bool textureFast,
    bool textureFuseColor, int /*textureSize*/, bool atlasSwitch, bool textureHole,
    bool textureIsom) {
  // Resets progress first, so a poller sees this run's start even if the checks fail.
  SetProgress(PROGRESS_IMAGE_MASK);
  StepTimer timer;
  if (!CheckInputs(mesh, frameClouds, frameImages, framePixelLists, framePoses, frameMaskLists)) {
    return false;
  }
  if (frameMaskLists != nullptr) {
    if (!ProcessImageMask(frameClouds, framePixelLists, *frameMaskLists, framePoses, 3.0)) {
      return false;
    }
    timer.Mark(__LINE__, "|--ProcessImageMask");
  }

  SetProgress(PROGRESS_UV_AND_COLOR);
  const int threadCount = RIR::GetThreadCount();
  RIR::SetThreadCount(threadCount);
  const int faceCount = mesh->GetTriangleCount();

  std::vector<RIR::ImageColorId> colorIds;
  std::vector<std::vector<RIR::Color4>> refImageList;
  std::vector<int> refImageInfos;
  // Fast path: colour ids come first and the atlas is cut from them, all on the calling thread.
  if (textureFast) {
    ComputeImageColorIdTask task(mesh, &frameClouds, &framePoses, &framePixelLists, &frameImages,
                                 &colorIds, &refImageList, &refImageInfos, fuseType, textureHole);
    const int code = task.Run();
    if (code != 0) {
      PrintError(__LINE__, "ComputeImageColorIdTask.Run failed %d", code);
      return false;
    }
    // corners numbers every face corner, from 0 to 3 * faceCount - 1, in face order.
    std::vector<int> corners(3 * static_cast<size_t>(faceCount));
    std::iota(corners.begin(), corners.end(), 0);
    std::vector<double> uv;
    const int atlasCode = RIR::UnfoldMesh::GenerateUVAtlasByImageColorId(mesh, colorIds, corners,
                                                                         &uv, &faceTextureIds);
    timer.Mark(__LINE__, "|--UnfoldMesh::GenerateUVAtlasByImageColorId");
    // ExpandCornerCoords turns the atlas UVs into per-corner lists; a failure here returns before
    // the mesh is touched.
    if (atlasCode != 0 || !ExpandCornerCoords(uv, faceCount, texCoordinates, faceTextureIds)) {
      return false;
    }
  } else {
    RIR::ThreadPool pool;
    // Otherwise the UV atlas and the colour ids are computed at the same time as two pool tasks;
    // the pool must start every requested thread.
    if (pool.Init(threadCount) != threadCount) {
      PrintError(__LINE__, "ThreadPool Init failed ");
      return false;
    }
    pool.InsertTask(new ComputeTextCoordTask(mesh, &texCoordinates, &faceTextureIds, atlasSwitch,
                                             textureIsom));
    pool.InsertTask(new ComputeImageColorIdTask(mesh, &frameClouds, &framePoses, &framePixelLists,
                                                &frameImages, &colorIds, &refImageList,
                                                &refImageInfos, fuseType, textureHole));
    // Both tasks must finish before texCoordinates and colorIds are read.
    pool.WaitUntilAllDone();
  }

  timer.Mark(__LINE__, "|--Texture UV");
  // The stages below are checked between; a cancelled task above has left partial lists.
  if (RIR::StepCancelRequested()) return false;
  // Always the new coordinates: a second run on the same mesh must not keep the old ones,
  // which the mesh writers prefer over the returned list. A failed UV task writes nothing.
  SetMeshTriangleUV(mesh, &texCoordinates, &faceTextureIds);
  timer.Mark(__LINE__, "|--Texture Color");

  SetProgress(PROGRESS_TEXTURE_IMAGE);
  // Frames are freed only here: the colour-id task has already read the clouds and pixel lists and
  // moved the image pixels into refImageList, and nothing after this reads the frames.
  ReleaseFrames(frameClouds, frameImages, framePixelLists, frameMaskLists);

  std::vector<RIR::Color4> textureColors;
  // Paints a kTextureSide square from the reference images using each corner's UV and colour id.
  int code = RIR::TextureImage::CreateTextureImageByRefImages(
      texCoordinates, faceTextureIds, colorIds, refImageList, refImageInfos, kTextureSide,
      kTextureSide, textureColors, nullptr, -1, RIR::TextureImage::InterpolationType(0));
  timer.Mark(__LINE__, "|--TextureImage::CreateTextureImageByRefImages");
  if (RIR::StepCancelRequested()) return false;
  if (code != 0) {
    PrintError(__LINE__, "CreateTextureImageByRefImages failed %d", code);
    return false;
  }

  SetProgress(PROGRESS_TUNE_COLOR);
  if (textureFuseColor) {
    std::vector<RIR::Color4> cornerColors;
    std::vector<int> cornerImages;
    // Corner colours are sampled before colorIds and refImageList are freed, which lowers peak
    // memory during tuning.
    CornerColors(colorIds, refImageList, refImageInfos, cornerColors, cornerImages);
    Release(colorIds);
    Release(refImageList);  // the corners hold their colours now
    code = RIR::OptimiseTexture::TuneTextureImageColor(mesh, texCoordinates, cornerColors,
                                                       cornerImages, kTextureSide, kTextureSide,
                                                       textureColors, sFuseHSVDiff);
    timer.Mark(__LINE__, "|--OptimiseTexture::TuneTextureImageColor");
    if (RIR::StepCancelRequested()) return false;
    if (code != 0) {
      PrintError(__LINE__, "TuneTextureImageColor failed %d", code);
      return false;
    }
  }

  SetProgress(PROGRESS_DONE);
  texture.width = kTextureSide;
  texture.height = kTextureSide;
  // Moving hands over the pixel buffer without copying it.
  texture.pixels = std::move(textureColors);
  return true;
}

ComputeTextCoordTask::ComputeTextCoordTask(RIR::TriMesh* mesh,
                                           std::vector<double>* texCoordinates,
                                           std::vector<int>* faceTextureIds, bool atlasSwitch,
                                           bool isometric)
    : RIR::TaskBase(RIR::TASK_WORK),
      mpMesh(mesh),
      mpTexCoordinates(texCoordinates),
      mpFaceTextureIds(faceTextureIds),
      mAtlasSwitch(atlasSwitch),
      mIsometric(isometric) {}

int ComputeTextCoordTask::Run() {
  try {
    if (mIsometric) {
      MeshTextureUtils::UnfoldTriMesh(mpMesh, mpTexCoordinates, mpFaceTextureIds, 1, true);
      PrintInfo(__LINE__, "ComputeTextCoordTask Finish");
      return 0;
    }
    StepTimer timer;
    // One chart per 20000 vertices, with at least 36: 1,000,000 vertices give 50 charts and
    // 300,000 give 36.
    const int chartCount = std::max(36, mpMesh->GetVertexCount() / 20000);
    std::vector<double> uv;
    std::vector<int> ids;
    const int code = RIR::UnfoldMesh::GenerateUVAtlas(mpMesh, chartCount, &uv, &ids,
                                                      mAtlasSwitch, false, false, nullptr);
    timer.Mark(__LINE__, "|--|--UnfoldMesh::GenerateUVAtlas");
    if (RIR::StepCancelRequested()) return RIR::kStepCancelled;
    if (code != 0) {
      RIR_LOG(1) << "GenerateUVAtlas failed " << code;
      return code;
    }
    std::vector<double> texCoordinates;
    // Results go into locals and are swapped into the outputs only on success.
    if (!ExpandCornerCoords(uv, mpMesh->GetTriangleCount(), texCoordinates, ids)) return -3;
    mpTexCoordinates->swap(texCoordinates);
    mpFaceTextureIds->swap(ids);
    PrintInfo(__LINE__, "ComputeTextCoordTask Finish");
    return 0;
  } catch (const std::exception&) {
    return -3;
  }
}

namespace {

// One frame's projection, whose per-point colour ids are made from the pixel list only when it
// runs and whose cloud and pixel list are released as soon as it ends: made up front for all
// frames, ids and clouds of the whole scan were held at once (about 1.5 GB of 74 frames at
// 640 x 400).
class FrameProjectionTask : public RIR::TaskBase {
 public:
  FrameProjectionTask(const RIR::ITriMesh* mesh, RIR::IPointCloud* cloud,
                      const RIR::Matrix4x4* pose, std::vector<int>* pixels, int frame,
                      std::vector<std::pair<int, RIR::ImageColorId>>* meshColorIds,
                      bool holeSwitch)
      : RIR::TaskBase(RIR::TASK_WORK),
        mpMesh(mesh),
        mpCloud(cloud),
        mpPose(pose),
        mpPixels(pixels),
        mFrame(frame),
        mpMeshColorIds(meshColorIds),
        mHoleSwitch(holeSwitch) {}

  int Run() override {
    int code = -3;
    try {
      const int count = mpCloud->GetPointCount();
      std::vector<RIR::ImageColorId> pointIds(count);
      const std::vector<int>& pixels = *mpPixels;
      // The frame index becomes every point id's image index, with the point's pixel pair as its
      // local x and y.
      for (int j = 0; j < count; ++j) pointIds[j].Set(mFrame, pixels[2 * j], pixels[2 * j + 1]);
      // The pixel list is freed as soon as the ids exist.
      std::vector<int>().swap(*mpPixels);
      ProjectImageColorId projection(mpMesh, mpCloud, mpPose, pointIds, mpMeshColorIds,
                                     mHoleSwitch);
      std::vector<RIR::ImageColorId>().swap(pointIds);
      code = projection.Run();
    } catch (const std::exception&) {
      code = -3;
    }
    // The cloud is cleared whether the projection succeeded, failed or threw.
    mpCloud->Clear();
    return code;
  }

 private:
  const RIR::ITriMesh* mpMesh;
  RIR::IPointCloud* mpCloud;
  const RIR::Matrix4x4* mpPose;
  std::vector<int>* mpPixels;
  int mFrame;
  std::vector<std::pair<int, RIR::ImageColorId>>* mpMeshColorIds;
  bool mHoleSwitch;
};

}  // namespace

ComputeImageColorIdTask::ComputeImageColorIdTask(
    const RIR::ITriMesh* mesh, const std::vector<RIR::IPointCloud*>* frameClouds,
    const std::vector<RIR::Matrix4x4>* framePoses, std::vector<std::vector<int>>* framePixelLists,
    std::vector<RIR::ImageInfo*>* frameImages, std::vector<RIR::ImageColorId>* colorIds,
    std::vector<std::vector<RIR::Color4>>* refImageList, std::vector<int>* refImageInfos,
    RIR::FuseImageColorIdType fuseType, bool holeSwitch)
    : RIR::TaskBase(RIR::TASK_WORK),
      mpMesh(mesh),
      mpFrameClouds(frameClouds),
      mpFramePoses(framePoses),
      mpFrameImages(frameImages),
      mpFramePixelLists(framePixelLists),
      mpColorIds(colorIds),
      mpRefImageList(refImageList),
      mpRefImageInfos(refImageInfos),
      mFuseType(fuseType),
      mHoleSwitch(holeSwitch) {}

// Any std::exception from RunUnguarded is returned as -3.
int ComputeImageColorIdTask::Run() {
  try {
    return RunUnguarded();
  } catch (const std::exception&) {
    return -3;
  }
}

int ComputeImageColorIdTask::RunUnguarded() {
  StepTimer timer;
  const int n = static_cast<int>(mpFrameClouds->size());
  std::vector<std::vector<std::pair<int, RIR::ImageColorId>>> framePairs(n);
  {
    // Each projection has long single-threaded parts (its density and neighbour index): with
    // only as many frames in flight as cores, two cores stood half idle (measured on 75
    // frames); four frames keep them busy, and each frame's memory is freed when it ends.
    const int poolSize = std::min(std::max(4, RIR::GetThreadCount()), n);
    RIR::ThreadPool pool;
    // poolSize drops below 1 only with no frames; 2 threads and 75 frames give 4 workers, and 8
    // threads and 3 frames give 3.
    if (poolSize < 1 || pool.Init(poolSize) != poolSize) return -3;
    // Every pixel list is checked before any task starts, so a short list fails with -2 and
    // nothing is projected.
    for (int i = 0; i < n; ++i) {
      const RIR::IPointCloud* cloud = (*mpFrameClouds)[i];
      const std::vector<int>& pixels = (*mpFramePixelLists)[i];
      if (pixels.size() < 2 * static_cast<size_t>(cloud->GetPointCount())) return -2;
    }
    for (int i = 0; i < n; ++i) {
      // Each frame writes only its own framePairs entry, so the tasks share no output.
      const int code = pool.InsertTask(new FrameProjectionTask(
          mpMesh, (*mpFrameClouds)[i], &(*mpFramePoses)[i], &(*mpFramePixelLists)[i], i,
          &framePairs[i], mHoleSwitch));
      if (code != 0) {
        // Queued tasks hold pointers into framePairs, so they must finish before it goes out of
        // scope.
        pool.WaitUntilAllDone();
        return code;
      }
    }
    pool.WaitUntilAllDone();
  }
  // Frames skipped on cancellation leave empty pairs, so cancellation is checked before the pairs
  // are used.
  if (RIR::StepCancelRequested()) return RIR::kStepCancelled;

  const int vertexCount = mpMesh->GetVertexCount();
  std::vector<std::vector<RIR::ImageColorId>> candidates(vertexCount);
  for (int i = 0; i < n; ++i) {
    const RIR::ImageInfo* image = (*mpFrameImages)[i];
    for (const auto& pair : framePairs[i]) {
      const RIR::ImageColorId& id = pair.second;
      // Drops ids whose pixel lies outside that frame's image or whose vertex index is out of
      // range; each frame's pairs are freed as soon as they are gathered.
      if (id.GetImageIndex() < 0 || id.GetLocalX() < 0 || id.GetLocalX() >= image->width ||
          id.GetLocalY() < 0 || id.GetLocalY() >= image->height || pair.first < 0 ||
          pair.first >= vertexCount) {
        continue;
      }
      candidates[pair.first].push_back(id);
    }
    std::vector<std::pair<int, RIR::ImageColorId>>().swap(framePairs[i]);
  }

  mpRefImageList->resize(n);
  // refImageInfos holds width then height for each frame: frame 3 uses entries 6 and 7.
  mpRefImageInfos->resize(2 * static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    RIR::ImageInfo* image = (*mpFrameImages)[i];
    // The pixels move: the frame image is released here anyway.
    (*mpRefImageList)[i] = std::move(image->pixels);
    // The swap leaves the moved-from vector empty with no capacity.
    std::vector<RIR::Color4>().swap(image->pixels);
    (*mpRefImageInfos)[2 * i] = image->width;
    (*mpRefImageInfos)[2 * i + 1] = image->height;
  }
  timer.Mark(__LINE__, "|--|--OptimiseTexture::Prepare");

  std::vector<RIR::ImageColorId> fused;
  std::vector<int> faceColorIds;
  // faceColorIds is read below as one index into fused per face corner.
  int code = RIR::OptimiseTexture::FuseImageColorIds(mpMesh, candidates, fused, faceColorIds,
                                                     mFuseType, nullptr, mpRefImageList,
                                                     mpRefImageInfos, nullptr);
  timer.Mark(__LINE__, "|--|--OptimiseTexture::FuseImageColorIds");
  if (RIR::StepCancelRequested()) return RIR::kStepCancelled;
  if (code != 0) {
    RIR_LOG(1) << "FuseImageColorIds failed " << code;
    return code;
  }
  std::vector<std::vector<RIR::ImageColorId>>().swap(candidates);
  code = RIR::OptimiseTexture::InterpolateFaceImageColorIds(mpMesh, fused, faceColorIds);
  timer.Mark(__LINE__, "|--|--OptimiseTexture::InterpolateFaceImageColorIds");
  if (code != 0) {
    RIR_LOG(1) << "InterpolateFaceImageColorIds failed " << code;
    return code;
  }
  const int cornerCount = 3 * mpMesh->GetTriangleCount();
  // Corners without a valid index keep ImageColorId(0, 0, 0).
  mpColorIds->assign(cornerCount, RIR::ImageColorId(0, 0, 0));
  for (int c = 0; c < cornerCount && c < static_cast<int>(faceColorIds.size()); ++c) {
    const int id = faceColorIds[c];
    if (id >= 0 && id < static_cast<int>(fused.size())) (*mpColorIds)[c] = fused[id];
  }
  PrintInfo(__LINE__, "ComputeImageColorIdTask Finish");
  return 0;
}

ProjectImageColorId::ProjectImageColorId(const RIR::ITriMesh* mesh, const RIR::IPointCloud* cloud,
                                         const RIR::Matrix4x4* pose,
                                         const std::vector<RIR::ImageColorId>& colorIds,
                                         std::vector<std::pair<int, RIR::ImageColorId>>* meshColorIds,
                                         bool holeSwitch)
    : RIR::TaskBase(RIR::TASK_WORK),
      mpMesh(mesh),
      mpCloud(cloud),
      mpPose(pose),
      mColorIds(colorIds),
      mpMeshColorIds(meshColorIds),
      mHoleSwitch(holeSwitch) {}

int ProjectImageColorId::Run() {
  // A cancelled step skips the frames not yet projected.
  if (RIR::StepCancelRequested()) return RIR::kStepCancelled;
  try {
    RIR::PointCloudPointList points(mpCloud);
    double spacing = 0.0;
    // Ten times the spacing this yields becomes the neighbour radius for the projection: a spacing
    // of 0.002 gives 0.02.
    int code = RIR::CalculatePointListDensity(&points, 5, spacing);
    if (code != 0) return code;
    StepTimer timer;
    code = RIR::OptimiseTexture::ProjectImageColorIdToMesh(mpCloud, mpPose, mColorIds,
                                                           10.0 * spacing, mpMesh, mHoleSwitch,
                                                           *mpMeshColorIds);
    timer.Mark(__LINE__, "|--|--OptimiseTexture::ProjectImageColorIdToMesh");
    return code;
  } catch (const std::exception&) {
    return -3;
  }
}

}  // namespace QN
