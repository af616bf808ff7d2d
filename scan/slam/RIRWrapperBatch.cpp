// The batch reconstruction's frame lists and progress.
#include <algorithm>

#include "geometry/foundation/ApiProgress.h"
#include "geometry/foundation/Color.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/TriMesh.h"
#include "geometry/texture/QNMeshTexture.h"
#include "scan/slam/RIRWrapper.h"
#include "scan/utils/ConsoleLine.h"

namespace QN {

const int ProgressValue[13] = {10, 12, 14, 16, 18, 20, 22, 50, 52, 54, 56, 98, 100};

std::vector<std::shared_ptr<RIR::PointCloud>> RIRWrapper::mPointCloudList;
std::vector<std::shared_ptr<RIR::ImageInfo>> RIRWrapper::mImageList;
std::vector<std::vector<int>> RIRWrapper::mPoint2ImageList;
std::vector<std::vector<int>> RIRWrapper::mPointImageMaskList;
std::deque<std::shared_ptr<RIR::PointCloud>> RIRWrapper::mMergePointCloudQueue;
std::unique_ptr<RIR::TriMesh> RIRWrapper::spTriMesh;
std::unique_ptr<std::vector<double>> RIRWrapper::spTexCoords;
std::unique_ptr<std::vector<int>> RIRWrapper::spTexIds;
std::unique_ptr<RIR::ImageInfo> RIRWrapper::spTexture;

void RIRWrapper::AddData(const std::shared_ptr<RIR::PointCloud>& cloud,
                         const std::shared_ptr<RIR::ImageInfo>& image, std::vector<int>& pixels,
                         std::vector<int>& masks) {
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
  if (!mMergePointCloudQueue.empty()) mMergePointCloudQueue.pop_back();
}

int RIRWrapper::GetTotalPointCloud() {
  int total = 0;
  for (const std::shared_ptr<RIR::PointCloud>& cloud : mPointCloudList) {
    if (cloud) total += cloud->GetPointCount();
  }
  return total;
}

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

int RIRWrapper::GetProgress() {
  const int code = std::max(0, sProgress.load());
  if (code == 0) return static_cast<int>(mPointCloudList.size());
  if (code >= 12) return ProgressValue[12];
  const int base = ProgressValue[code];
  const int next = ProgressValue[code + 1];
  const double x = code == 10 ? MeshTextureUtils::GetProgress() * 0.01 : RIR::GetApiProgress();
  return static_cast<int>(base + x * (next - base));
}

}  // namespace QN
