// The read side of a fusion: previews, frame clouds and fragment visibility.

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "geometry/cloud/FusePointCloud.h"
#include "geometry/cloud/PointCloudNormal.h"
#include "geometry/foundation/Color.h"
#include "geometry/foundation/PointCloud.h"
#include "scan/modelio/ModelProcess.h"
#include "scan/slam/Fusion.h"
#include "scan/slam/RIRWrapper.h"
#include "scan/slam/detail/FusionLog.h"
#include "scan/utils/ConsoleLine.h"
#include "scan/utils/QuenbyUtils.h"

namespace QN {

namespace {

// The model-file transform runs in parallel above this many points.
constexpr int kParallelTransformPoints = 10000;

// Runs in parallel only for clouds of more than kParallelTransformPoints points.
void TransformCloud(RIR::PointCloud* cloud, const RIR::Matrix4x4& matrix) {
  ModelProcess::Transform(cloud, &matrix, cloud->GetPointCount() > kParallelTransformPoints);
}

}  // namespace

// Returns the cached preview unless it is marked dirty or force is set. While input runs, the
// preview is a prepared copy of GetPreview(). After input stops, it is rebuilt by fusing the
// visible fragments at mPreviewDensity. Either way it is moved by the fusion transform read once
// at the start.
RIR::PointCloud* Fusion::getPreview(bool force) {
  if (!mPreviewDirty && !force) return mPreview.get();
  // Tells getPreviewMark to rebuild the markers on its next call.
  mPreviewChanged = true;
  mPreviewDirty = false;
  const RIR::Matrix4x4 transform = getFusionTransform();
  if (!mInputStopped) {
    // The copy is made and prepared outside the process-wide lock; only the swap is inside.
    std::unique_ptr<RIR::PointCloud> copy(GetPreview());
    if (copy && !copy->HasNormal()) {
      QN_LOG_ERROR("Preview miss normal");
      RIR::PointCloudNormal::Compute(copy.get(), nullptr, false, 9, nullptr);
    }
    if (copy) TransformCloud(copy.get(), transform);
    std::lock_guard<std::mutex> lock(mtxFusionGetPreview);
    mPreview = std::move(copy);
    return mPreview.get();
  }

  // Follows rollbacks: only fragments below the visible count take part.
  const int visible = getFragmentCount();
  if (visible == 0) {
    std::lock_guard<std::mutex> lock(mtxFusionGetPreview);
    mPreview.reset();
    return nullptr;
  }
  std::vector<std::unique_ptr<RIR::PointCloud>> fragments;
  for (int i = 0; i < visible; ++i) {
    // Fragments are fetched before mtxFusionGetPreview is taken, so the lock covers only the fuse
    // and the swap.
    std::unique_ptr<RIR::PointCloud> fragment(GetFragment(i, false));
    if (fragment) fragments.push_back(std::move(fragment));
  }
  std::lock_guard<std::mutex> lock(mtxFusionGetPreview);
  QN_LOG_INFO("Fusion::getPreview list size:%d", static_cast<int>(fragments.size()));
  if (mPreview) {
    // The existing cloud object is reused, so a pointer handed out earlier still refers to the
    // current preview.
    mPreview->Clear();
  } else {
    mPreview = std::make_unique<RIR::PointCloud>();
  }
  RIR::FusePointCloud fuser(mPreviewDensity, RIR::Vector3(0, 0, 0), true, mFuseColor);
  for (const auto& fragment : fragments) {
    fuser.UpdateFuseFunction(fragment.get(), nullptr, nullptr, 0, false);
  }
  fuser.ExtractPointCloud(mPreview.get(), nullptr, nullptr, mCredibleRatio);
  TransformCloud(mPreview.get(), transform);
  return mPreview.get();
}

// Rebuilds only when the preview changed or force is set; otherwise the last result is returned.
// *points is set to a member vector that stays valid until the next rebuild.
RIR::IPointCloud* Fusion::getPreviewMark(std::vector<RIR::Vector3>** points, bool force) {
  if (mPreviewChanged || force) {
    if (mPreviewMark) {
      mPreviewMark->Clear();
    } else {
      mPreviewMark = std::make_unique<RIR::PointCloud>();
    }
    mPreviewMarkPoints.clear();

    // The frames' markers and poses are copied out under the lock, fused outside it.
    struct FrameMarks {
      RIR::Matrix4x4 pose;
      std::vector<RIR::Vector3> marks;
    };
    std::vector<FrameMarks> frames;
    bool anyMarkEntry = false;
    {
      std::lock_guard<std::mutex> lock(mDataMutex);
      anyMarkEntry = !mMarkPoints.empty();
      // Bounded by all three sizes, so every index read below exists in each vector.
      const size_t count = std::min({mDepthFrames.size(), mPoses.size(), mMarkPoints.size()});
      for (size_t i = 0; i < count; ++i) {
        // Dropped frames and frames without markers are left out.
        if (!mDepthFrames[i] || mMarkPoints[i].empty()) continue;
        frames.push_back({mFusionTransform * mPoses[i], mMarkPoints[i]});
      }
    }
    if (anyMarkEntry) {
      if (mMarkFuser) {
        mMarkFuser->Clear();
      } else {
        mMarkFuser = std::make_unique<RIR::FusePointCloud>();
      }
      // Markers are fused with a voxel size ten times the preview's.
      mMarkFuser->Init(mPreviewDensity * 10.0, RIR::Vector3(0, 0, 0), false, false);
      for (const FrameMarks& frame : frames) {
        RIR::PointCloud cloud;
        cloud.ReservePoint(static_cast<int>(frame.marks.size()));
        for (const RIR::Vector3& p : frame.marks) cloud.InsertPoint(p);
        // Marker points are frame-local; the fuser applies the world pose copied above.
        mMarkFuser->UpdateFuseFunction(&cloud, &frame.pose, nullptr, 0, false);
      }
    }
    // With no marker entries the fuser is not reset, so an earlier one is extracted again.
    if (mMarkFuser) {
      if (mMarkFuser->ExtractPointCloud(mPreviewMark.get(), nullptr, nullptr, mCredibleRatio) != 0) {
        QN_LOG_ERROR("check reason");
      } else {
        for (int i = 0; i < mPreviewMark->GetPointCount(); ++i) {
          mPreviewMarkPoints.push_back(mPreviewMark->GetPointCoord(i));
        }
      }
    }
  }
  if (points) *points = &mPreviewMarkPoints;
  return mPreviewMark.get();
}

void Fusion::releaseFrontEndResource() {
  {
    // Taken because getPreview swaps mPreview under the same lock.
    std::lock_guard<std::mutex> lock(mtxFusionGetPreview);
    mPreview.reset();
  }
  mPreviewMark.reset();
  mMarkFuser.reset();
}

// The three unnamed parameters are ignored. The returned cloud is new and owned by the caller.
// pose receives the world pose, mFusionTransform times the frame's pose, and seqId is offset by
// mStartId unless negative.
RIR::PointCloud* Fusion::getPointCloud(int index, bool computeNormals, bool withColour, bool,
                                       int, int, RIR::Matrix4x4* pose, int* seqId,
                                       std::vector<RIR::Vector3>* marks, RIR::ImageInfo* image,
                                       std::vector<int>* pixelIndices, int* colourTimeOffset) {
  // Everything the frame needs is copied out under the lock: a drop on another thread may
  // free the entries right after.
  std::unique_ptr<uint16_t[]> depth;
  std::unique_ptr<RIR::PointCloud> kept;
  int offset = 0;
  {
    std::lock_guard<std::mutex> lock(mDataMutex);
    const int depthSize = static_cast<int>(mDepthFrames.size());
    if (index < 0 || index >= depthSize || !mDepthFrames[index]) return nullptr;
    if (pose) {
      if (index >= static_cast<int>(mPoses.size())) {
        QN_LOG_ERROR("Fusion data error: fid:%d, pose size:%u, depth size:%u", mFusionId,
                     static_cast<unsigned>(mPoses.size()), static_cast<unsigned>(depthSize));
        return nullptr;
      }
      *pose = mFusionTransform * mPoses[index];
    }
    if (seqId) {
      if (index >= static_cast<int>(mSeqIds.size())) {
        QN_LOG_ERROR("Fusion data error: fid:%d, seq size:%u, depth size:%u", mFusionId,
                     static_cast<unsigned>(mSeqIds.size()), static_cast<unsigned>(depthSize));
        return nullptr;
      }
      const int id = mSeqIds[index];
      *seqId = id >= 0 ? id + mStartId : id;
    }
    if (marks) {
      if (index < static_cast<int>(mMarkPoints.size())) {
        *marks = mMarkPoints[index];
      } else {
        marks->clear();
      }
    }
    if (index < static_cast<int>(mColourTimeOffsets.size())) offset = mColourTimeOffsets[index];
    // The kept cloud has no colour image and no pixel of each point: texturing, which asks
    // for both, rebuilds the frame from its depth like a fusion that keeps none.
    if (mKeepPointCloud && image == nullptr && pixelIndices == nullptr) {
      // A fusion that keeps clouds returns a copy of the kept cloud, or nothing if it is missing,
      // and never rebuilds from depth on this path.
      if (index >= static_cast<int>(mClouds.size()) || !mClouds[index]) return nullptr;
      if (colourTimeOffset) *colourTimeOffset = offset;
      const RIR::PointCloud& c = *mClouds[index];
      return c.GetCopy(c.HasNormal(), c.HasColor(), c.HasGridTopology());
    }
    // The depth is copied so the cloud can be built after the lock is released.
    const int count = mDepthPixelCount;
    depth.reset(new uint16_t[count]);
    std::copy(mDepthFrames[index].get(), mDepthFrames[index].get() + count, depth.get());
  }

  cv::Mat colour;
  if (withColour) {
    getRGBData(index, colour);
    if (colour.empty()) {
      detail::LogBoth(
          "ERROR", __LINE__,
          FormatText("Fusion::getPointCloud getImageData failed, FusionId:%d, innerId:", mFusionId),
          FormatText("Fusion::getPointCloud getImageData failed, FusionId: %d, innerId: %d",
                     mFusionId, index));
      return nullptr;
    }
    // Keeps the aspect ratio: 1920x1080 with mRGBWidthMax 960 gives 960x540.
    if (mRGBWidthMax >= 1 && colour.cols > mRGBWidthMax) {
      const int rows = colour.rows * mRGBWidthMax / colour.cols;
      cv::Mat scaled;
      cv::resize(colour, scaled, cv::Size(mRGBWidthMax, rows), 0, 0, cv::INTER_LINEAR);
      colour = scaled;
    }
  }
  RIR::PointCloud* cloud = QuenbyUtils::Depth2PointCloud(
      depth.get(), &mPlMatrix, false, false, 0, 0, nullptr, 1, withColour ? &colour : nullptr,
      true, &mRTMatrix, &mPRGBMatrix, image, pixelIndices);
  // Set even when no cloud was built.
  if (colourTimeOffset) *colourTimeOffset = offset;
  if (computeNormals && cloud) {
    RIR::PointCloudNormal::ComputeGridNormal(cloud);
    RIRWrapper::InversePointCloudNormal(cloud, cloud->GetPointCount() > kParallelTransformPoints);
  }
  return cloud;
}

// The last raw-registered frame is raw - 1, and it is used only while it lies within the depth
// slots. The cloud is moved into world coordinates by its pose. Any failure gives an empty cloud,
// never null.
std::shared_ptr<RIR::PointCloud> Fusion::getLastRegistedPointCloud(
    RegDepthErrorCode& code, RIR::Matrix4x4* pose, std::vector<RIR::Vector3>**) {
  code = static_cast<RegDepthErrorCode>(mLastRegResult.load());
  const int raw = mRawRegCount;
  if (raw > 0 && raw <= mDepthSlotCount) {
    RIR::Matrix4x4 local;
    RIR::Matrix4x4* worldPose = pose ? pose : &local;
    int seqId = -1;
    std::shared_ptr<RIR::PointCloud> cloud(getPointCloud(raw - 1, true, mFuseColor, false, 0, 0,
                                                         worldPose, &seqId, nullptr, nullptr,
                                                         nullptr, nullptr));
    if (cloud) {
      TransformCloud(cloud.get(), *worldPose);
      return cloud;
    }
  }
  return std::make_shared<RIR::PointCloud>();
}

bool Fusion::getLastRegistedInfo(RegDepthErrorCode& code, int& frameNumber,
                                 RIR::Matrix4x4* pose) {
  code = static_cast<RegDepthErrorCode>(mLastRegResult.load());
  const int raw = mRawRegCount;
  if (raw < 1) return false;
  const int i = raw - 1;
  if (pose) {
    std::lock_guard<std::mutex> lock(mDataMutex);
    if (static_cast<int>(mPoses.size()) < raw) {
      QN_LOG_WARN("Fusion:getLastRegistedInfo miss pose: fid:%d, pose size:%u, depth size:%u, "
                  "state:%d",
                  i, static_cast<unsigned>(mPoses.size()),
                  static_cast<unsigned>(mDepthFrames.size()), mLastRegResult.load());
      return false;
    }
    *pose = mFusionTransform * mPoses[i];
  }
  // For example, with 5 raw registrations and mStartId 100 the frame number is 104.
  frameNumber = i + mStartId;
  return true;
}

// -1 means no rollback has fixed the count, so every fragment is visible.
int Fusion::getFragmentCount() {
  const int visible = mVisibleFragmentCount;
  return visible == -1 ? GetFragmentCount() : visible;
}

// Stops input and fixes the visible count on first use. It then hides the last visible fragment
// only if GetFragmentInfo finds it, so 5 visible becomes 4 and 0 stays 0.
int Fusion::rollbackOneFragment() {
  mInputStopped = true;
  if (mVisibleFragmentCount == -1) mVisibleFragmentCount = GetFragmentCount();
  const int visible = mVisibleFragmentCount;
  if (visible <= 0) return visible;
  if (GetFragmentInfo(visible - 1, nullptr)) {
    mVisibleFragmentCount = visible - 1;
    mPreviewDirty = true;
  }
  return mVisibleFragmentCount;
}

// A negative count asks for one more fragment, so 3 visible becomes 4. Targets above
// GetFragmentCount() are refused and the current count is returned. When nothing has been rolled
// back (-1), a count of -1 returns at once.
int Fusion::recoverFragment(int count) {
  const int visible = mVisibleFragmentCount;
  if (count == visible) return count;
  const int target = count < 0 ? visible + 1 : count;
  if (target > GetFragmentCount()) return visible;
  mVisibleFragmentCount = target;
  mPreviewDirty = true;
  return target;
}

// Always returns 0. A count above the total changes nothing. Otherwise, data from the first frame
// of fragment count onwards is dropped, when that fragment exists.
int Fusion::setFragmentCount(int count, bool refresh) {
  if (count > GetFragmentCount()) return 0;
  mVisibleFragmentCount = count;
  std::pair<int, int> range;
  if (GetFragmentInfo(count, &range)) dropDataRange(range.first, -1);
  if (refresh) mPreviewDirty = true;
  return 0;
}

// A fusion loaded from cache is never valid. A running one always is, and a stopped one is valid
// only while a fragment remains visible.
bool Fusion::isValid() {
  if (mLoadedFromCache) return false;
  if (!mInputStopped) return true;
  return getFragmentCount() > 0;
}

}  // namespace QN
