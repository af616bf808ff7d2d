// The frame registration path: every converted frame goes through the point-count check,
// marker detection (marker mode), preprocessing, the plane test and the choice or creation of
// its fusion before the hand-over to real-time registration. The outcome is the frame's
// RegDepthErrorCode, which the scan processor turns into a tip.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "geometry/cloud/FusePointCloud.h"
#include "geometry/depthseq/FitGate.h"
#include "geometry/foundation/Parser.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/Services.h"
#include "scan/markers/MarkPointUtils.h"
#include "scan/slam/DepthPreprocess.h"
#include "scan/slam/Fusion.h"
#include "scan/slam/RIRWrapper.h"
#include "scan/slam/SLAMManager.h"
#include "scan/slam/detail/FusionLog.h"
#include "scan/utils/ConsoleLine.h"
#include "scan/utils/FileUtils.h"
#include "scan/utils/ImageUtils.h"
#include "scan/utils/QuenbyUtils.h"

namespace QN {

namespace {

constexpr double kDegreesToRadians = 0.017453292519943295;

std::string MarkDumpPath(const std::string& folder, const char* pattern, int inputNumber,
                         const char* extension = nullptr) {
  char name[64];
  if (extension)
    std::snprintf(name, sizeof name, pattern, inputNumber, extension);
  else
    std::snprintf(name, sizeof name, pattern, inputNumber);
  return FileUtils::ConcatPaths(folder, name);
}

// A fusion that neither takes input nor shows anything is passed over by every search.
bool IsHidden(Fusion* fusion) { return fusion->isInputStopped() && fusion->getFragmentCount() <= 0; }

// A resume's turn away from the predicted one: always allowed (below a bump's spacing on a
// near-symmetric object), and never more.
constexpr double kResumeSlackDeg = 10;
constexpr double kResumeMaxDeg = 35;
// The motion before a loss predicts where the scanner is for this long: a resume onto a
// look-alike part of a near-symmetric object fits as well as the true one, and only the turn
// tells them apart. After it the user has paused or gone back on purpose, and only the
// alignment's own checks and the confirmation hold.
constexpr double kPredictionHorizonSeconds = 10;
// The hand's steady motion before a loss is read off the posed frames of this much stream
// time before the last, and at least kRateStepsMin of them (at most kRateStepsMax).
constexpr double kRateSeconds = 1.0;
constexpr int kRateStepsMin = 6;
constexpr int kRateStepsMax = 40;
// Frames of a swing's start the engine accepted before it lost the track (each step of frames
// taken far apart passed the checks: at 4 frames a second a 60 degree swing in 0.2 s gave one
// at 16 degrees): up to this many newest posed frames, over up to this much stream time, may
// be passed over, when they lie off the steady motion of the frames before them by more than
// this (or half their step's turn).
constexpr int kSwingFramesPassed = 3;
constexpr double kSwingPassedSeconds = 1.0;
constexpr double kSteadyAgreeDeg = 2;
// A resume is confirmed by the next alignment, this soon, that lies near the turn the steady
// motion predicts from the first (within half that turn, and at least this far).
constexpr double kResumeConfirmSeconds = 3;
constexpr double kResumeAgreeDeg = 6;

std::atomic<long long> sTrackingLost{0}, sTrackingResumed{0}, sResumesRefused{0};

}  // namespace

SLAMManager::TrackingCounts SLAMManager::trackingCounts() {
  TrackingCounts counts;
  counts.lost = sTrackingLost.load();
  counts.resumed = sTrackingResumed.load();
  counts.refusedFits = RIR::RegistrateDepthSeqs::RefusedFitCount();
  counts.refusedResumes = sResumesRefused.load();
  return counts;
}

SLAMManager::MotionBeforeLoss SLAMManager::motionBeforeLoss() {
  MotionBeforeLoss before;
  Fusion* placed = nullptr;
  for (auto it = mFusions.rbegin(); it != mFusions.rend() && placed == nullptr; ++it) {
    if ((*it)->isLoadedFromCache()) break;
    if ((*it)->lastPosedFrame(&before.last, &before.lastSeconds)) placed = *it;
  }
  if (placed == nullptr) return before;
  before.posed = true;
  // The frames of the last second or so before it (at least a few): over a longer span the
  // stamps' noise matters less.
  std::vector<RIR::Matrix4x4> poses{before.last};
  std::vector<double> seconds{before.lastSeconds};
  RIR::Matrix4x4 pose;
  double at = 0;
  for (int back = 1; back <= kRateStepsMax && placed->lastPosedFrame(&pose, &at, back); ++back) {
    if (!(at < seconds.back())) break;
    poses.push_back(pose);
    seconds.push_back(at);
    if (back >= kRateStepsMin && before.lastSeconds - at >= kRateSeconds + kSwingPassedSeconds)
      break;
  }
  // The newest frames may already belong to the jump that lost the track: the motion runs on
  // from the newest frame that still follows the steady motion.
  const size_t from = RIR::NewestSteadyPose(poses, seconds, kSwingFramesPassed, kSteadyAgreeDeg);
  before.last = poses[from];
  before.lastSeconds = seconds[from];
  poses.erase(poses.begin(), poses.begin() + static_cast<std::ptrdiff_t>(from));
  seconds.erase(seconds.begin(), seconds.begin() + static_cast<std::ptrdiff_t>(from));
  before.steady = RIR::FitSteadyMotion(poses, seconds, &before.motion);
  return before;
}

bool SLAMManager::MotionBeforeLoss::predict(double streamSeconds,
                                            ResumeExpectation* expected) const {
  const double gap = streamSeconds - lastSeconds;
  if (!posed || streamSeconds < 0 || gap < 0 || gap > kPredictionHorizonSeconds) return false;
  // The bound widens with the time lost, up to a limit.
  const double rate = steady ? motion.rateDegPerSecond : 0;
  const double turn = rate * gap;
  expected->allowedDeg = std::min(kResumeMaxDeg, std::max(kResumeSlackDeg, 0.5 * turn));
  expected->starts.clear();
  // Without a motion read (a single posed frame), where the scanner was.
  if (!steady) {
    expected->starts.push_back(last);
    return true;
  }
  expected->starts.push_back(motion.Carry(last, gap));
  // A hand that slowed or hurried within the bound: starts half the bound short and beyond,
  // along the motion (a motion without a turn has no direction to vary).
  if (turn > 0 && motion.spanDeg > 1) {
    const double share = 0.5 * expected->allowedDeg / turn;
    for (double factor : {1 - share, 1 + share}) {
      expected->starts.push_back(motion.Carry(last, factor * gap));
    }
  }
  return true;
}

bool SLAMManager::resumeIsPlausible(const RIR::Matrix4x4& transform, double streamSeconds,
                                    const MotionBeforeLoss& before) {
  // Without the frames' times there is no motion to judge: the alignment's own checks decide.
  if (!before.posed || streamSeconds < 0) return true;
  RIR::FitSample sample;
  RIR::RigidMotion(before.last.AffineInverse() * transform, &sample.rotationDeg,
                   &sample.translation);
  sample.seconds = streamSeconds - before.lastSeconds;
  const RIR::FitGate gate;
  RIR::FitGate::Verdict verdict = gate.Judge(sample);
  const double rate = before.steady ? before.motion.rateDegPerSecond : 0;
  // The angle between the turn the steady motion predicts t seconds after from and the turn
  // found; with no motion read, the turn from `from` itself.
  auto offPrediction = [&](const RIR::Matrix4x4& from, const RIR::Matrix4x4& to, double t) {
    return before.steady ? before.motion.OffDeg(from, to, t) : RIR::TurnBetween(from, to);
  };
  // An alignment onto a look-alike part of the object lands far from the predicted turn.
  double deviation = 0, allowed = 180;
  ResumeExpectation expected;
  if (verdict == RIR::FitGate::kAccept && before.predict(streamSeconds, &expected)) {
    allowed = expected.allowedDeg;
    deviation = RIR::TurnBetween(expected.starts.front(), transform);
    if (deviation > allowed) verdict = RIR::FitGate::kPrediction;
  }
  if (verdict == RIR::FitGate::kAccept) {
    // The next alignment, of a frame soon after, must agree: one look-alike fit is not enough
    // to place the scan's next part.
    const double since = streamSeconds - mResumeCandidateSeconds;
    const bool confirms =
        mHasResumeCandidate && since > 0 && since <= kResumeConfirmSeconds &&
        offPrediction(mResumeCandidate, transform, since) <=
            std::max(kResumeAgreeDeg, 0.5 * rate * since);
    if (!confirms) {
      mHasResumeCandidate = true;
      mResumeCandidate = transform;
      mResumeCandidateSeconds = streamSeconds;
      detail::LogBoth(
          "INFO", __LINE__,
          FormatText("Resume pose awaits a second alignment: %.1f deg, %.1f mm in %.2f s, "
                     "%.1f deg from the predicted turn",
                     sample.rotationDeg, sample.translation, sample.seconds, deviation),
          "Resume pose awaits a second alignment");
      return false;
    }
    mHasResumeCandidate = false;
    detail::LogBoth("INFO", __LINE__,
                         FormatText("Resume pose: %.1f deg, %.1f mm in %.2f s, %.1f deg from the "
                                    "predicted turn",
                                    sample.rotationDeg, sample.translation, sample.seconds,
                                    deviation),
                         "Resume pose accepted");
    return true;
  }
  ++sResumesRefused;
  if (mResumeRefusals++ == 0) {  // once per loss
    detail::LogBoth(
        "INFO", __LINE__,
        FormatText("Resume refused: %s (%.1f deg, %.1f mm in %.2f s, %.1f deg from the "
                   "predicted turn, %.1f allowed)",
                   RIR::FitGate::Reason(verdict), sample.rotationDeg, sample.translation,
                   sample.seconds, deviation, allowed),
        FormatText("Resume refused: %s", RIR::FitGate::Reason(verdict)));
  }
  return false;
}

bool SLAMManager::addOnePointCloudFromQueue() {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  FramePoolElement* element = nullptr;
  {
    // The preload thread appends while we look.
    std::lock_guard<std::mutex> queueLock(mtxPoolQueue);
    if (mParsedQueue.empty()) return false;
    element = mParsedQueue.front();
  }
  const int inputNumber = mInputFrameCount++;
  mLastErrorCode = REG_DEPTH_OK;
  RegDepthErrorCode code = REG_DEPTH_NO_CLOUD;
  if (element->mPointCloud != nullptr) {
    RIR::PointCloud* cloud = element->mPointCloud;
    element->mPointCloud = nullptr;  // the path owns it now
    code = addPointCloud(inputNumber, cloud, element->mDepth, element->mDepthCount, element->mRGB,
                         element->mRGBSize, element->mTimeOffset, element->mStreamSeconds,
                         element->mBeyondLimit);
  }
  mLastErrorCode = code;
  {
    // The element is still the front: only this path removes parsed elements, and the undo
    // commit that empties the queue waits for the engine mutex.
    std::lock_guard<std::mutex> queueLock(mtxPoolQueue);
    if (!mParsedQueue.empty() && mParsedQueue.front() == element) mParsedQueue.pop_front();
  }
  element->mInUse = false;
  return true;
}

bool SLAMManager::addDepthFrame(const uint16_t* depth, size_t sampleCount, const uint8_t* rgb,
                                size_t rgbSize, int timeOffset, std::optional<int32_t> stampMs) {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  const int inputNumber = mInputFrameCount++;
  mLastErrorCode = REG_DEPTH_OK;
  // A larger frame than any before gets a larger buffer instead of overrunning it.
  if (mDepthBuffer == nullptr || mDepthBufferSize < sampleCount) {
    delete[] mDepthBuffer;
    mDepthBuffer = new uint16_t[std::max<size_t>(sampleCount, 1)];
    mDepthBufferSize = sampleCount;
  }
  if (sampleCount > 0) std::memcpy(mDepthBuffer, depth, sampleCount * sizeof(uint16_t));
  int beyondLimit = 0;
  RIR::PointCloud* cloud =
      parsePointCloud(inputNumber, depth, sampleCount, mDepthBuffer, rgb, rgbSize, &beyondLimit);
  if (cloud == nullptr) {
    mLastErrorCode = REG_DEPTH_NO_CLOUD;
    return false;
  }
  // No arrival time stands in for a missing stamp: each frame comes once the one before is
  // placed, so arrivals measure the registration, not the hand.
  const double streamSeconds = stampMs.has_value() ? deviceStreamSeconds(*stampMs) : -1;
  mSettleFrames = true;
  mLastErrorCode = addPointCloud(inputNumber, cloud, mDepthBuffer, sampleCount, rgb, rgbSize,
                                 timeOffset, streamSeconds, beyondLimit);
  mSettleFrames = false;
  return mLastErrorCode == REG_DEPTH_OK;
}

RegDepthErrorCode SLAMManager::settleFrame(Fusion* fusion) {
  fusion->setSynchronous(true);
  const bool registered = fusion->WaitRawRegFrames(fusion->getInputCount());
  checkProcessState();
  // A registration that ended before the frame's turn never took it.
  return registered ? static_cast<RegDepthErrorCode>(fusion->getLastRegResult())
                    : REG_DEPTH_REFUSED;
}

void SLAMManager::dropFrame(RIR::PointCloud* cloud) {
  ++mDroppedFrameCount;
  delete cloud;
}

void SLAMManager::noteDepthRefusal(int inputNumber, bool tooFar, int points, int beyondLimit) {
  const double limit = QuenbyUtils::sClipDistance.load();
  if (tooFar) {
    if (mDepthRefusals++ == 0) {
      detail::LogBoth("WARN", __LINE__,
                      FormatText("Frame %d refused for its depth: %d of its points lie beyond the "
                                 "depth limit of %.0f mm, %d within it (%d needed)",
                                 inputNumber, beyondLimit, limit, points, mMinPointCount),
                      FormatText("Frames refused for their depth beyond %.0f mm", limit));
    }
    return;
  }
  if (mDepthRefusals == 0) return;
  const std::string text =
      FormatText("%d frames refused for their depth beyond the limit", mDepthRefusals);
  detail::LogBoth("INFO", __LINE__, text + FormatText(", until frame %d", inputNumber), text);
  mDepthRefusals = 0;
}

RegDepthErrorCode SLAMManager::addPointCloud(int inputNumber, RIR::PointCloud* cloud,
                                             const uint16_t* depth, size_t sampleCount,
                                             const uint8_t* rgb, size_t rgbSize,
                                             int timeOffset, double streamSeconds,
                                             int beyondLimit) {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  if (cloud == nullptr) return REG_DEPTH_NO_CLOUD;
  const int points = cloud->GetPointCount();
  // Refused for its depth when the points the limit took would have made up the minimum.
  const bool tooFar = points < mMinPointCount && points + beyondLimit >= mMinPointCount;
  noteDepthRefusal(inputNumber, tooFar, points, beyondLimit);
  if (points < mMinPointCount) {
    dropFrame(cloud);
    return tooFar ? REG_DEPTH_TOO_FAR : REG_DEPTH_FEW_POINTS;
  }
  std::vector<RIR::Vector3> marks;
  const bool markerMode = mAlignMode == ALIGN_MARK;
  if (markerMode && !detectMarks(inputNumber, *cloud, depth, sampleCount, marks)) {
    dropFrame(cloud);
    return REG_DEPTH_FEW_MARKS;
  }
  return registerFrame(inputNumber, cloud, depth, rgb, rgbSize, timeOffset,
                       markerMode ? &marks : nullptr, streamSeconds);
}

bool SLAMManager::detectMarks(int inputNumber, const RIR::PointCloud& cloud,
                              const uint16_t* depth, size_t sampleCount,
                              std::vector<RIR::Vector3>& marks) {
  // The two infrared planes follow the depth plane; a frame too short for them is refused
  // instead of read beyond its end.
  const size_t depthPixels = static_cast<size_t>(mPlMatrix.width) * mPlMatrix.height;
  const size_t irPixels = static_cast<size_t>(std::max(0, mInfraredWidth)) *
                          static_cast<size_t>(std::max(0, mInfraredHeight));
  if (depth == nullptr || irPixels == 0 || 2 * sampleCount < 2 * depthPixels + 2 * irPixels) {
    QN_LOG_ERROR("AddDepthFrame no infrared pair: %zu samples, depth %zu and infrared %dx%d "
                 "pixels needed, Frame:%d",
                 sampleCount, depthPixels, mInfraredWidth, mInfraredHeight, mFrameId);
    return false;
  }
  const auto* left = reinterpret_cast<const uint8_t*>(depth + depthPixels);
  // Wrapped, not copied; the detection only reads them.
  const cv::Mat leftImage(mInfraredHeight, mInfraredWidth, CV_8UC1, const_cast<uint8_t*>(left));
  const cv::Mat rightImage(mInfraredHeight, mInfraredWidth, CV_8UC1,
                           const_cast<uint8_t*>(left + irPixels));
  std::vector<cv::Point3d> markers;
  MarkPointUtils::CalcMarkPointsByRectifyImage(leftImage, rightImage, false, markers, mDataFolder);
  const int found = static_cast<int>(markers.size());
  QN_LOG_INFO("|-MarkPointSize: %d", found);
  if (found < mMarkPointMinCount) {
    if (mDumpInfrared) {
      ImageUtils::SaveImage(leftImage, MarkDumpPath(mDataFolder, "_markLessIRL%06d.jpg", inputNumber));
      ImageUtils::SaveImage(rightImage, MarkDumpPath(mDataFolder, "_markLess%06d.jpg", inputNumber));
    }
    QN_LOG_ERROR("AddDepthFrame FEW_MARK , Point Count:%d, Frame:%d", found, mFrameId);
    return false;
  }
  if (mDumpInputData) {
    RIR::Parser::ExportGridPointCloud(MarkDumpPath(mDataFolder, "_mark%06d.%s", inputNumber, "gbg"),
                                      &cloud);
    MarkPointUtils::ExportMarkPoints(MarkDumpPath(mDataFolder, "_mark%06d.ref", inputNumber),
                                     markers);
    MarkPointUtils::ExportMarkPointsDebug(MarkDumpPath(mDataFolder, "_mark%06d.txt", inputNumber),
                                          markers);
  }
  marks.clear();
  marks.reserve(markers.size());
  for (const cv::Point3d& m : markers) marks.emplace_back(m.x, m.y, m.z);
  return true;
}

RegDepthErrorCode SLAMManager::registerFrame(int inputNumber, RIR::PointCloud* cloud,
                                             const uint16_t* depth, const uint8_t* rgb,
                                             size_t rgbSize, int timeOffset,
                                             const std::vector<RIR::Vector3>* marks,
                                             double streamSeconds) {
  std::vector<int> sampleIndices;
  double planeRatio = 0;
  if (!DepthPreprocess::PreProcDepthData(inputNumber, cloud, &sampleIndices, &planeRatio,
                                         mRegDepthParams, false)) {
    QN_LOG_ERROR("AddDepthFrame PreProcDepthData failed, Frame:%d", mFrameId);
    dropFrame(cloud);
    return REG_DEPTH_PREPROCESS_FAILED;
  }
  // The input cache shows the frame even when it is refused below.
  RIR::PointCloud* copy =
      cloud->GetCopy(cloud->HasNormal(), cloud->HasColor(), cloud->HasGridTopology());

  RegDepthErrorCode code = REG_DEPTH_OK;
  // Plane test: a frame that only shows a plane cannot be placed. The walk stops at a fusion
  // rebuilt from the cache.
  bool hasCandidate = false;
  for (auto it = mFusions.rbegin(); it != mFusions.rend(); ++it) {
    if ((*it)->isLoadedFromCache()) break;
    if (IsHidden(*it)) continue;
    hasCandidate = true;
    break;
  }
  const double planeLimit = hasCandidate ? mPlaneRatioActive : mPlaneRatioContinue;
  if (planeRatio > planeLimit && mAlignMode != ALIGN_MARK) {
    QN_LOG_INFO("|-- Drop Plane, Frame:%d, plane ratio:%f", mFrameId, planeRatio);
    code = REG_DEPTH_PLANE;
  }

  Fusion* fusion = nullptr;
  if (code == REG_DEPTH_OK) {
    prepareWorkflow(cloud);
    fusion = getActiveFusion();
    if (fusion == nullptr) {
      int live = 0;
      for (Fusion* f : mFusions)
        if (!f->isLoadedFromCache() && !IsHidden(f)) ++live;
      if (live == 0 && mOriginModel == nullptr) {
        fusion = createFusion(mFrameId, false);
      } else if (!mFeedbackDropped) {
        // This frame only makes the scan processor show the tip.
        QN_LOG_INFO("----------------Drop one frame for feedback----------------");
        mFeedbackDropped = true;
      } else {
        // The coarse search's threads race for the best pose and stop at the first good one:
        // on one thread the synchronous entry finds the same pose on every run.
        const int threads = mSettleFrames ? 1 : std::max(1, RIRWrapper::sCPUCount - 2);
        if (RIR::GetThreadCount() != threads) {
          RIR::SetThreadCount(threads);
          QN_LOG_INFO("|-SLAMManager::addPointCloud SetThreadCount:%d", threads);
        }
        RIR::Matrix4x4 transform;
        transform.InitIdentityTransform();
        bool aligned = false;
        // The motion before the loss tells where to look first, and which look-alike places
        // to pass over.
        const MotionBeforeLoss before = motionBeforeLoss();
        if (mAlignMode == ALIGN_FEATURE) {
          ResumeExpectation expected;
          const bool predicted = before.predict(streamSeconds, &expected);
          aligned = alignPrePointCloud(inputNumber, cloud, &transform,
                                       predicted ? &expected : nullptr);
        } else if (mAlignMode == ALIGN_MARK) {
          std::vector<RIR::Vector3> frameMarks = marks ? *marks : std::vector<RIR::Vector3>();
          aligned = alignPrePointCloudByMark(inputNumber, &frameMarks, cloud, &transform);
        } else {
          QN_LOG_INFO("------------TODO: mAlignMode == AlignMode::MixRGB---------------");
        }
        // A resume must pass the motion checks every fit passes.
        if (aligned && !resumeIsPlausible(transform, streamSeconds, before)) aligned = false;
        if (aligned) {
          mFeedbackDropped = false;
          fusion = createFusion(mFrameId, false);
          if (fusion != nullptr) {
            fusion->setFusionTransform(transform);
            if (mTrackingLost) {
              ++sTrackingResumed;
              detail::LogBoth("INFO", __LINE__,
                                   FormatText("Tracking resumed on frame %d", mFrameId),
                                   FormatText("Tracking resumed on frame %d", mFrameId));
            }
            mTrackingLost = false;
            mResumeRefusals = 0;
          }
          RIR::SetThreadCount(2);
        }
      }
      if (fusion == nullptr) {
        QN_LOG_INFO("AddDepthFrame Need Match Pre Data, Frame: %d", mFrameId);
        code = REG_DEPTH_NEEDS_ALIGNMENT;
        if (!mTrackingLost) {
          // Once per loss: the frames after it say the same until tracking resumes.
          mTrackingLost = true;
          ++sTrackingLost;
          detail::LogBoth("INFO", __LINE__,
                               FormatText("Tracking lost before frame %d", mFrameId),
                               FormatText("Tracking lost before frame %d", mFrameId));
        }
      }
    }
    if (fusion != nullptr) {
      RIR::RegistrateDepthSeqs::DepthParm parm;
      parm.planeRatio = &planeRatio;
      parm.sampleIndexList = &sampleIndices;
      parm.marks = marks;
      parm.streamSeconds = streamSeconds >= 0 ? &streamSeconds : nullptr;
      const bool keep = mFrameId % std::max(1, mFinalSampleInterval) == 0;
      code = fusion->addDepthFrame(mFrameId, cloud, &parm, depth, rgb, static_cast<int>(rgbSize),
                                   timeOffset, keep)
                 ? REG_DEPTH_OK
                 : REG_DEPTH_REFUSED;
    }
  }

  addInputCache(mFrameId, copy, false, marks);
  if (code == REG_DEPTH_OK) {
    ++mFrameId;  // the fusion owns the cloud now
    if (mSettleFrames) code = settleFrame(fusion);
  } else {
    dropFrame(cloud);
  }
  return code;
}

bool SLAMManager::prepareWorkflow(RIR::PointCloud* cloud) {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  if (mTargetInterval >= 1e-15) return true;
  double spacing = 0;
  if (!RIRWrapper::CalcPointCloudDensity(cloud, nullptr, spacing, 5)) {
    QN_LOG_INFO(" CalculateGridDensity failed");
    return false;
  }
  mTargetInterval = spacing;
  QN_LOG_INFO(" targetInterval= %f", mTargetInterval);
  mPreviewDensity = mTargetInterval * mPreviewIntervalScale;
  mOutputDensity = mTargetInterval * mTargetIntervalScale;
  mRegDepthParams.baseDensity = mOutputDensity;
  if (mPreviewFuser == nullptr) {
    mPreviewFuser = new RIR::FusePointCloud();
    mPreviewFuser->Init(mPreviewDensity, RIR::Vector3(0, 0, 0), true, mFuseColor != 0);
  }
  return true;
}

Fusion* SLAMManager::createFusion(int startId, bool loadedFromCache) {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  QN_LOG_INFO("---------Fusion.Init------------");
  QN_LOG_INFO("mTargetInterval %f", static_cast<double>(mTargetInterval));
  QN_LOG_INFO("mMaxFragmentSize %d", mMaxFragmentSize);
  QN_LOG_INFO("mMaxGroupSize %d", mMaxGroupSize);
  QN_LOG_INFO("mMinOverlapRatio %f", static_cast<double>(mMinOverlapRatio));
  QN_LOG_INFO("mMaxOverlapNormalAngle %f", static_cast<double>(mMaxOverlapNormalAngle));
  QN_LOG_INFO("mMaxOverlapDensityScale %f", static_cast<double>(mMaxOverlapDensityScale));
  QN_LOG_INFO("mMaxRegDensityScale %f", static_cast<double>(mMaxRegDensityScale));
  QN_LOG_INFO("mCredibleRatio %f", static_cast<double>(mCredibleRatio));
  QN_LOG_INFO("mFuseColor %d", static_cast<int>(mFuseColor));
  QN_LOG_INFO("mPreviewDensity %f", mPreviewDensity);
  QN_LOG_INFO("mMaxFps %d", mMaxFps);
  QN_LOG_INFO("mBreakPointTryCount %d", mBreakPointTryCount);
  QN_LOG_INFO("mOptimiseType %d", mOptimiseType);
  QN_LOG_INFO("mMaxSeqs %d", mMaxSeqs);
  QN_LOG_INFO("mNeedFragment %d", mNeedFragment ? 1 : 0);

  Fusion::FusionParam param;
  param.fusionId = static_cast<int>(mFusions.size());
  param.startId = startId;
  param.loadedFromCache = loadedFromCache;
  param.fuseColor = mFuseColor != 0;
  param.clipPlane = mClipPlane;
  param.keepPointCloud = mKeepPointCloud;
  param.keepRGBInMemory = mKeepRGBInMemory;
  param.erodeRadius = mErodeRadius;
  param.closeRadius = mCloseRadius;
  param.targetInterval = static_cast<float>(mTargetInterval);
  param.previewDensity = static_cast<float>(mPreviewDensity);
  param.credibleRatio = static_cast<float>(mCredibleRatio);
  param.dataFolder = mDataFolder;
  param.cacheFolder = mCacheFolder;
  auto* fusion = new Fusion(param, mFusionHooks);
  fusion->setPlMatrix(mPlMatrix);
  fusion->setRTMatrix(mRTMatrix);
  fusion->setPRGBMatrix(mPRGBMatrix);
  if (mHasDistortion) fusion->setDistortMatrix(mDistortMatrix);
  fusion->setRGBInfo(mImageWidth, mImageHeight, mImageChannels);
  fusion->setRGBWidthMax(mTextureWidthMax);
  mFusions.push_back(fusion);

  const int code = fusion->Init(
      RIR::Vector3(0, 0, 0), mTargetInterval, mMaxFragmentSize, mMaxGroupSize, mMinOverlapRatio,
      mMaxOverlapNormalAngle * kDegreesToRadians, mMaxOverlapDensityScale, mMaxRegDensityScale,
      mCredibleRatio, mFuseColor != 0, mPreviewDensity, mMaxFps, mBreakPointTryCount,
      static_cast<RIR::RegistrateDepthSeqs::OptimiseType>(mOptimiseType), mMaxSeqs,
      mNeedFragment);
  if (code == 0) {
    QN_LOG_INFO("fusion.Init ok");
    return fusion;
  }
  QN_LOG_ERROR("fusion.Init failed");
  // A fusion whose registration never started would take every later frame and register
  // none of them.
  mFusions.pop_back();
  delete fusion;
  return nullptr;
}

Fusion* SLAMManager::getActiveFusion() {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  for (auto it = mFusions.rbegin(); it != mFusions.rend(); ++it) {
    Fusion* fusion = *it;
    if (fusion->isLoadedFromCache()) return nullptr;
    if (IsHidden(fusion)) continue;
    const bool takesFrames = fusion->getState() != Fusion::STATE_FINISHED &&
                             !fusion->IsSeqFilled() && !fusion->isInputStopped();
    return takesFrames ? fusion : nullptr;
  }
  return nullptr;
}

}  // namespace QN
