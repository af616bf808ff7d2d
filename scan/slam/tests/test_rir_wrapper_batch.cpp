#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "geometry/foundation/ApiProgress.h"
#include "geometry/foundation/Color.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/texture/QNMeshTexture.h"
#include "scan/slam/RIRWrapper.h"

namespace {

using QN::RIRWrapper;

std::shared_ptr<RIR::PointCloud> CloudOfCount(int n) {
  std::vector<RIR::Vector3> coords;
  for (int i = 0; i < n; ++i) coords.emplace_back(i, 0, 0);
  return std::make_shared<RIR::PointCloud>(coords, nullptr, nullptr, nullptr, nullptr, 0, 0);
}

class RIRWrapperBatch : public testing::Test {
 protected:
  void SetUp() override { RIRWrapper::Clear(); }
  void TearDown() override {
    RIRWrapper::Clear();
    RIR::ResetApiProgress();
  }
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
  EXPECT_EQ(RIRWrapper::GetTotalPointCloud(), 1 + 2 + 3);

  // The merge queue is empty while frames are not: only the frame lists lose an entry.
  RIRWrapper::PopUnAlignData();
  EXPECT_EQ(RIRWrapper::mPointCloudList.size(), 2u);
  EXPECT_EQ(RIRWrapper::mPointImageMaskList.size(), 2u);
  EXPECT_EQ(RIRWrapper::GetTotalPointCloud(), 3);
  for (int i = 0; i < 4; ++i) RIRWrapper::PopUnAlignData();  // past empty: no fault
  EXPECT_TRUE(RIRWrapper::mPointCloudList.empty());
  EXPECT_TRUE(RIRWrapper::mImageList.empty());

  AddFrames(2);
  RIRWrapper::SetProgress(5);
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

}  // namespace
