/*
 * Drives the static frame store and the batch entry points of RIRWrapper: adding and popping
 * frames, progress reporting, queued merging in PushUnAlignData, and the full Reconstruction run
 * with its return codes. All state lives in RIRWrapper statics, so every fixture clears it before
 * and after each test and resets the API progress. Reconstruction tests write into a fresh
 * temporary folder and then read back the mesh and texture statics that the run leaves behind.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "geometry/foundation/ApiProgress.h"
#include "geometry/foundation/Color.h"
#include "geometry/foundation/Matrix4x4.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/TriMesh.h"
#include "geometry/texture/QNMeshTexture.h"
#include "scan/slam/RIRWrapper.h"
#include "scan/slam/tests/BatchFrames.h"
#include "scan/utils/tests/TempFolder.h"

namespace {

using QN::RIRWrapper;

// n points along the x axis at 0, 1, ..., n - 1, with no normals, colours or grid.
std::shared_ptr<RIR::PointCloud> CloudOfCount(int n) {
  std::vector<RIR::Vector3> coords;
  for (int i = 0; i < n; ++i) coords.emplace_back(i, 0, 0);
  return std::make_shared<RIR::PointCloud>(coords, nullptr, nullptr, nullptr, nullptr, 0, 0);
}

class RIRWrapperBatch : public testing::Test {
 protected:
  // Clears the static lists before each test, so counts left by an earlier test cannot leak in.
  void SetUp() override { RIRWrapper::Clear(); }
  void TearDown() override {
    RIRWrapper::Clear();
    RIR::ResetApiProgress();
  }
  // Frame f has f + 1 points, a pixel list of 2(f + 1) entries all equal to f, and the mask list
  // {f}. For example, frame 2 has 3 points and six 2s.
  static void AddFrames(int count) {
    for (int f = 0; f < count; ++f) {
      std::vector<int> pixels(2 * (f + 1), f), masks{f};
      RIRWrapper::AddData(CloudOfCount(f + 1), std::make_shared<RIR::ImageInfo>(), pixels, masks);
    }
  }
};

TEST_F(RIRWrapperBatch, ListsCountPopOnEmptyAndClear) {
  AddFrames(3);
  EXPECT_EQ(RIRWrapper::mPointCloudList.size(), 3u);
  EXPECT_EQ(RIRWrapper::mPoint2ImageList[2], std::vector<int>(6, 2));
  // The total is the sum of the point counts: 1 + 2 + 3.
  EXPECT_EQ(RIRWrapper::GetTotalPointCloud(), 1 + 2 + 3);

  // The merge queue is empty while frames are not: only the frame lists lose an entry.
  RIRWrapper::PopUnAlignData();
  EXPECT_EQ(RIRWrapper::mPointCloudList.size(), 2u);
  EXPECT_EQ(RIRWrapper::mPointImageMaskList.size(), 2u);
  EXPECT_EQ(RIRWrapper::GetTotalPointCloud(), 3);
  // Three calls would empty the two frames left; the fourth goes past empty.
  for (int i = 0; i < 4; ++i) RIRWrapper::PopUnAlignData();  // past empty: no fault
  EXPECT_TRUE(RIRWrapper::mPointCloudList.empty());
  EXPECT_TRUE(RIRWrapper::mImageList.empty());

  AddFrames(2);
  RIRWrapper::SetProgress(5);
  // Clear also resets the progress code to 0 and the total to 0.
  RIRWrapper::Clear();
  EXPECT_TRUE(RIRWrapper::mPointCloudList.empty());
  EXPECT_TRUE(RIRWrapper::mPoint2ImageList.empty());
  EXPECT_EQ(RIRWrapper::sProgress.load(), 0);
  EXPECT_EQ(RIRWrapper::GetTotalPointCloud(), 0);
}

TEST_F(RIRWrapperBatch, ProgressPercentPerCode) {
  AddFrames(3);
  struct Case {
    int code;
    int percent;
  };
  for (const Case& c : {Case{0, 3}, Case{-1, 3}, Case{1, 13}, Case{6, 36}, Case{11, 99},
                        Case{12, 100}, Case{20, 100}}) {
    // With local progress fixed at 0.5, each code maps to the listed percent. Codes at or below 0
    // read 3, and codes at or above 12 read 100.
    RIRWrapper::SetProgress(c.code);  // resets the geometry progress
    RIR::ApiProgress::Get()->SetLocalProgress(0.5);
    EXPECT_EQ(RIRWrapper::GetProgress(), c.percent) << "code " << c.code;
  }
  // Texturing reads the texture progress: 50 % of its span from 56 to 98.
  QN::MeshTextureUtils::sProgress = 1;           // texture stage 30 .. 80
  QN::MeshTextureUtils::sProgressFake = 0.395f;  // one poll later 0.405: 50 %
  RIRWrapper::SetProgress(10);
  EXPECT_EQ(RIRWrapper::GetProgress(), 77);
  QN::MeshTextureUtils::ResetProgress();
}


// Exact to 1e-12, entry by entry.
bool IsIdentity(const RIR::Matrix4x4& m) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      if (std::fabs(m.GetValue(r, c) - (r == c ? 1.0 : 0.0)) > 1e-12) return false;
  return true;
}

TEST_F(RIRWrapperBatch, PushUnAlignDataMergesIntoABoundedOrOpenQueue) {
  const batchfix::BatchFrames frames(5, 10);
  // A limit of 3 caps the queue length; a limit of 0 lets it grow with every frame.
  for (int limit : {3, 0}) {
    RIRWrapper::Clear();
    for (int f = 0; f < 5; ++f) {
      // Filled with 7.0 in advance, so the first frame's check shows the call overwrote the pose
      // with the identity.
      RIR::Matrix4x4 pose(7.0);
      std::vector<int> pixels = frames.pixels[f], masks;
      ASSERT_TRUE(RIRWrapper::PushUnAlignData(frames.clouds[f], frames.images[f], pixels, masks,
                                              pose, limit))
          << "frame " << f << " limit " << limit;
      const auto& queue = RIRWrapper::mMergePointCloudQueue;
      // Each sample holds at most 10000 points.
      const int sampled = std::min(10000, frames.clouds[f]->GetPointCount());
      if (f == 0) {
        // The first sample starts the queue as it is.
        EXPECT_TRUE(IsIdentity(pose));
        ASSERT_EQ(queue.size(), 1u);
        EXPECT_EQ(queue[0]->GetPointCount(), sampled);
      } else {
        // Each merge result holds the one before it and the new sample.
        const int before = queue[queue.size() - 2]->GetPointCount();
        EXPECT_EQ(queue.back()->GetPointCount(), before + sampled);
      }
      if (f == 1) {
        // A coarse alignment into frame 0's camera: near the truth, not on it.
        const RIR::Matrix4x4 truth = frames.poses[0].AffineInverse() * frames.poses[1];
        double angle = 0, shift = 0;
        RIR::testscan::PoseError(pose, truth, angle, shift);
        EXPECT_LT(angle, 3.0);
        EXPECT_LT(shift, 6.0);
      }
      // For example, with limit 3 the sizes run 1, 2, 3, 3, 3; with limit 0 they run 1 to 5.
      const size_t expected = limit > 0 ? std::min<size_t>(f + 1, limit) : f + 1;
      EXPECT_EQ(queue.size(), expected) << "limit " << limit;
    }
    // The frame list keeps all five frames, whatever the queue limit.
    EXPECT_EQ(RIRWrapper::mPointCloudList.size(), 5u);
  }
}

TEST_F(RIRWrapperBatch, PushUnAlignDataKeepsTheFrameWhenTheSampleFails) {
  RIR::Matrix4x4 pose;
  std::vector<int> pixels, masks;
  auto empty = std::make_shared<RIR::PointCloud>(true, false, false);
  EXPECT_FALSE(RIRWrapper::PushUnAlignData(empty, std::make_shared<RIR::ImageInfo>(), pixels,
                                           masks, pose, 3));
  // The frame is stored before sampling fails, so it stays in the list while the queue stays
  // empty.
  EXPECT_EQ(RIRWrapper::mPointCloudList.size(), 1u);
  EXPECT_TRUE(RIRWrapper::mMergePointCloudQueue.empty());
}

// A fresh dump folder per test, removed afterwards.
class RIRWrapperReconstruction : public RIRWrapperBatch {
 protected:
  bool Exists(const char* name) const { return std::filesystem::exists(mDir->Join(name)); }
  std::vector<RIR::Vector3> MeshPoints() const {
    std::vector<RIR::Vector3> points;
    // An empty list is returned when no mesh has been built.
    const RIR::TriMesh* mesh = RIRWrapper::spTriMesh.get();
    for (int v = 0; mesh != nullptr && v < mesh->GetVertexCount(); ++v)
      points.push_back(mesh->GetVertexCoord(v));
    return points;
  }
  // Reconstructs the frames (normals dropped first) without alignment and checks the mesh.
  void RunUnaligned(const batchfix::BatchFrames& frames, bool textured);
  // A fresh folder per fixture; replacing it gives a later run a new folder.
  std::unique_ptr<qn_test::TempFolder> mDir = std::make_unique<qn_test::TempFolder>();
};

TEST_F(RIRWrapperReconstruction, AlignedFramesWithoutImagesGiveAnUntexturedMesh) {
  const batchfix::BatchFrames frames(3, 20);
  std::vector<std::shared_ptr<RIR::PointCloud>> clouds;
  for (int f = 0; f < 3; ++f) clouds.push_back(frames.WorldCloud(f));
  std::vector<std::shared_ptr<RIR::ImageInfo>> images;
  std::vector<std::vector<int>> pixels, masks;
  // Aligned world-space clouds with empty image, pixel and mask lists.
  EXPECT_EQ(RIRWrapper::Reconstruction(mDir->Path(), "cfg", clouds, images, pixels, masks, true),
            0);
  // A completed run leaves progress code 12.
  EXPECT_EQ(RIRWrapper::sProgress.load(), 12);
  EXPECT_EQ(RIRWrapper::sConfigDir, "cfg");
  EXPECT_TRUE(Exists("FinalModel_texture.ply"));
  EXPECT_FALSE(Exists("texture.jpg"));
  EXPECT_EQ(RIRWrapper::spTexture, nullptr);
  ASSERT_NE(RIRWrapper::spTriMesh, nullptr);
  EXPECT_GT(RIRWrapper::spTriMesh->GetTriangleCount(), 1000);
  EXPECT_LT(frames.Rms(MeshPoints()), 0.5);
  // The configuration folder is kept but not read.
  RIRWrapper::SetConfigFileDir("elsewhere");
  EXPECT_EQ(RIRWrapper::sConfigDir, "elsewhere");
  // The lookup returns the given default.
  EXPECT_EQ(RIRWrapper::GetConfigValue("mesh", "quality", 2.5f), 2.5f);
}

TEST_F(RIRWrapperReconstruction, UnalignedFramesAreRegisteredAndTextured) {
  // Three frames go onto frame 0 directly; a fourth and fifth onto the first three together.
  for (int count : {3, 5}) {
    SCOPED_TRACE(count);
    // Each pass gets its own folder, so the earlier pass's output files cannot satisfy this pass's
    // existence checks.
    mDir = std::make_unique<qn_test::TempFolder>();
    // Only the three-frame pass passes images, pixels and masks.
    RunUnaligned(batchfix::BatchFrames(count, 15), count == 3);
  }
}

void RIRWrapperReconstruction::RunUnaligned(const batchfix::BatchFrames& frames, bool textured) {
  std::vector<std::shared_ptr<RIR::PointCloud>> clouds = frames.clouds;
  std::vector<std::shared_ptr<RIR::ImageInfo>> images;
  std::vector<std::vector<int>> pixels, masks;
  if (textured) {
    images = frames.images;
    pixels = frames.pixels;
    masks = frames.masks;
  }
  // Frames start without normals: the run computes them facing the camera.
  for (auto& c : clouds) {
    // The vector copy shares its clouds with frames, so each cloud is cloned before its normals
    // are dropped; otherwise frames itself would be changed.
    c = std::make_shared<RIR::PointCloud>(*c);
    c->SetHasNormal(false);
  }
  ASSERT_EQ(
      RIRWrapper::Reconstruction(mDir->Path(), "", clouds, images, pixels, masks, false), 0);
  EXPECT_TRUE(Exists("FinalModel_texture.ply"));
  EXPECT_EQ(Exists("texture.jpg"), textured);
  if (textured) {
    ASSERT_NE(RIRWrapper::spTexCoords, nullptr);
    // Six doubles per triangle: a (u, v) pair per corner.
    EXPECT_EQ(RIRWrapper::spTexCoords->size(), 6u * RIRWrapper::spTriMesh->GetTriangleCount());
  }
  // The mesh lies in frame 0's camera coordinates: back to the world by its true pose.
  std::vector<RIR::Vector3> world = MeshPoints();
  // Maps each vertex out of frame 0's camera space before it is compared with the world surface.
  for (RIR::Vector3& p : world) p = frames.poses[0].TransformPoint(p);
  EXPECT_LT(frames.Rms(world), 0.5);
}

TEST_F(RIRWrapperReconstruction, RefusedInputsReturnOneWithTheReason) {
  const batchfix::BatchFrames frames(2, 20);
  std::vector<std::shared_ptr<RIR::ImageInfo>> images;
  std::vector<std::vector<int>> pixels, masks;
  struct Case {
    std::vector<std::shared_ptr<RIR::PointCloud>> clouds;
    bool aligned;
    const char* reason;
  };
  // Two unaligned frames fall below the minimum of three; no frames at all is refused; and a null
  // cloud is refused even on the aligned path.
  const Case cases[] = {
      {frames.clouds, false, "2 unaligned frames, at least 3 are needed"},
      {{}, false, "0 unaligned frames"},
      {{frames.clouds[0], nullptr, frames.clouds[1]}, true, "frame 1 has no cloud"},
  };
  for (const Case& c : cases) {
    std::vector<std::shared_ptr<RIR::PointCloud>> clouds = c.clouds;
    testing::internal::CaptureStdout();
    const int code =
        RIRWrapper::Reconstruction(mDir->Path(), "", clouds, images, pixels, masks, c.aligned);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(code, 1) << c.reason;
    // Each refusal must print its reason and return 1 without writing the model.
    EXPECT_NE(out.find(c.reason), std::string::npos) << out;
    EXPECT_FALSE(Exists("FinalModel_texture.ply"));
  }
}

TEST_F(RIRWrapperReconstruction, FailedStepsReturnTheirCode) {
  const batchfix::BatchFrames frames(3, 20);
  std::vector<std::shared_ptr<RIR::ImageInfo>> images;
  std::vector<std::vector<int>> pixels, masks;
  // An empty aligned list returns 8.
  std::vector<std::shared_ptr<RIR::PointCloud>> none;
  // No frame to register.
  EXPECT_EQ(RIRWrapper::Reconstruction(mDir->Path(), "", none, images, pixels, masks, true), 8);
  // A folder that does not exist: the mesh is built but cannot be written.
  std::vector<std::shared_ptr<RIR::PointCloud>> clouds;
  for (int f = 0; f < 3; ++f) clouds.push_back(frames.WorldCloud(f));
  // The folder does not exist, so writing fails and the run returns 15.
  EXPECT_EQ(RIRWrapper::Reconstruction(mDir->Join("missing"), "", clouds, images, pixels,
                                       masks, true),
            15);
  // Progress stops at code 11, one short of the 12 a finished run reaches.
  EXPECT_EQ(RIRWrapper::sProgress.load(), 11);
}

}  // namespace
