#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <exception>
#include <system_error>

#include "geometry/depthseq/detail/RegistrateDepthSeqsImpl.h"
#include "geometry/cloud/SamplePointCloud.h"
#include "geometry/foundation/Constants.h"
#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/NNQuery.h"
#include "geometry/foundation/PointCloudUtil.h"
#include "geometry/foundation/PointList.h"

namespace RIR {

namespace {

Matrix4x4 Identity() {
  Matrix4x4 m;
  m.InitIdentityTransform();
  return m;
}

std::atomic<long long> sRefusedFits{0};

}  // namespace

long long RegistrateDepthSeqs::RefusedFitCount() { return sRefusedFits.load(); }

// ---------------------------------------------------------------- tree ahead

TreeAhead::~TreeAhead() {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mQuit = true;
  }
  mCondition.notify_all();
  if (mThread.joinable()) mThread.join();
}

bool TreeAhead::Start(const IPointCloud* cloud) {
  std::unique_lock<std::mutex> lock(mMutex);
  // One build at a time: a build nobody took is waited for and dropped.
  mCondition.wait(lock, [this] { return !mBusy; });
  mResult.reset();
  if (!mThread.joinable()) {
    try {
      mThread = std::thread(&TreeAhead::Loop, this);
    } catch (const std::system_error&) {
      return false;
    }
  }
  mCloud = cloud;
  mBusy = true;
  lock.unlock();
  mCondition.notify_all();
  return true;
}

std::unique_ptr<PointCloudInfo> TreeAhead::Take() {
  std::unique_lock<std::mutex> lock(mMutex);
  mCondition.wait(lock, [this] { return !mBusy; });
  return std::move(mResult);
}

void TreeAhead::Loop() {
  std::unique_lock<std::mutex> lock(mMutex);
  for (;;) {
    mCondition.wait(lock, [this] { return mQuit || mCloud; });
    if (mQuit) return;
    const IPointCloud* cloud = mCloud;
    mCloud = nullptr;
    lock.unlock();
    // The call ICP makes on its reference, then the build its first search would do. A
    // failure leaves nothing: ICP then tries itself, as without this build.
    std::unique_ptr<PointCloudInfo> info;
    try {
      info.reset(new PointCloudInfo());
      PointCloudPointList list(cloud);
      if (info->InitNNQuery(&list, 3) != 0 || info->GetNNQuery()->BuildNearestWalk() != 0)
        info.reset();
    } catch (const std::exception&) {
      info.reset();
    }
    lock.lock();
    mResult = std::move(info);
    mBusy = false;
    mCondition.notify_all();
  }
}

// ---------------------------------------------------------------- reference frame

ReferenceFrame::ReferenceFrame() {
  mRefTransform.InitIdentityTransform();
  mLastTransform.InitIdentityTransform();
}

ReferenceFrame::~ReferenceFrame() {
  // A build still running reads a frame's cloud.
  mTreeAhead.Take();
  ReleaseFrame(mRefFrame);
  mRefFrame = nullptr;
}

void ReferenceFrame::Init(double minOverlapRatio, double maxOverlapNormalAngle,
                          double maxOverlapDensityScale, double maxRegDensityScale,
                          int breakPointTryCount, const DepthSeqHooks* hooks) {
  mMinOverlapRatio = minOverlapRatio;
  mMaxOverlapNormalAngle = maxOverlapNormalAngle;
  mMaxOverlapDensityScale = maxOverlapDensityScale;
  mMaxRegDensityScale = maxRegDensityScale;
  mBreakPointTryCount = breakPointTryCount;
  mHooks = hooks;
  ReleaseFrame(mRefFrame);
  mRefFrame = nullptr;
  mRefTransform.InitIdentityTransform();
  mLastTransform.InitIdentityTransform();
  mAbandonCount = 0;
  mDensity = 0;
  mDensityCount = 0;
  mGate = FitGate(hooks ? hooks->gateLimits : FitGate::Limits());
  mRefusalRun = 0;
  mLastSeconds = -1;
  mRecentRefused.clear();
}

void ReferenceFrame::Replace(Frame* frame, bool isBreak) {
  // Only this stage touches the caches; the old reference's tree is of no further use.
  if (mRefFrame) mRefFrame->mInfo.reset();
  ReleaseFrame(mRefFrame);
  if (isBreak) {
    mRefTransform.InitIdentityTransform();
    mLastTransform.InitIdentityTransform();
    mGate.Reset();
    mLastSeconds = -1;
    mRecentRefused.clear();
  }
  mRefFrame = frame;
  RetainFrame(frame);
  mRefTransform = frame->mTransform;
  mAbandonCount = 0;
}

void ReferenceFrame::PrepareReference() {
  // Scripted registrations use no tree; a cloud ICP rejects never gets one.
  if (mHooks && mHooks->icp) return;
  if (!mRefFrame || !mRefFrame->mPointCloud) return;
  if (mRefFrame->mPointCloud->GetPointCount() < 3) return;
  if (!mRefFrame->mInfo) mRefFrame->mInfo.reset(new PointCloudInfo());
  if (!mRefFrame->mInfo->GetNNQuery()) {
    // The same call ICP makes, which then finds the cache; after a failure ICP tries again.
    PointCloudPointList refList(mRefFrame->mPointCloud);
    if (mRefFrame->mInfo->InitNNQuery(&refList, 3) != 0) {
      mRefFrame->mInfo->Clear();
      return;
    }
  }
  // A structure that cannot be built fails the first search, now or later alike.
  mRefFrame->mInfo->GetNNQuery()->BuildNearestWalk();
}

RegistrateType ReferenceFrame::Abandon(int number, const char* operation, int code,
                                       const Frame* frame) {
  RIR_LOG(1) << "abandon" << number << ": ReferenceFrame::RegistrateFrame: " << operation
             << " failed " << code << " frameId=" << frame->mFrameId;
  ++mAbandonCount;
  return REGISTRATE_TYPE_ABANDONED;
}

int ReferenceFrame::Overlap(const IPointCloud* ref, PointCloudInfo* refInfo, const double* bound,
                            const Frame* frame, const Matrix4x4& transform, double& overlap) {
  if (mHooks && mHooks->overlap) {
    return mHooks->overlap(ref, refInfo, bound, frame->mPointCloud, frame->mSampleIndexList,
                           &transform, mMaxOverlapNormalAngle, overlap);
  }
  return RegistratePointCloud::ComputeOverlapRatio(ref, refInfo, bound, frame->mPointCloud,
                                                   frame->mSampleIndexList, &transform,
                                                   mMaxOverlapNormalAngle, overlap);
}

int ReferenceFrame::Icp(PointCloudInfo* refInfo, const Frame* frame, PointCloudInfo* fromInfo,
                        Matrix4x4* result, const Matrix4x4* init,
                        const RegistratePointCloud::ICPParm* parm) {
  if (mHooks && mHooks->icp) {
    return mHooks->icp(mRefFrame->mPointCloud, refInfo, frame->mPointCloud, fromInfo, result,
                       init, parm);
  }
  return RegistratePointCloud::ICPRegistrate(mRefFrame->mPointCloud, refInfo,
                                             frame->mPointCloud, fromInfo, result, init, parm,
                                             nullptr);
}

int ReferenceFrame::Residual(const IPointCloud* ref, PointCloudInfo* refInfo, double bound,
                             const Frame* frame, const Matrix4x4& transform, double& residual) {
  residual = 0;
  if (mHooks && mHooks->residual) {
    return mHooks->residual(ref, frame->mPointCloud, frame->mSampleIndexList, transform, bound,
                            residual);
  }
  if (!ref || !refInfo || !refInfo->GetNNQuery() || !(mDensity > REAL_TOL)) return -2;
  const NNQuery* query = refInfo->GetNNQuery();
  const IPointCloud* from = frame->mPointCloud;
  const int fromCount = from->GetPointCount();
  const double cut = bound * bound;
  std::vector<double> distances;
  distances.reserve(frame->mSampleIndexList.size());
  for (int id : frame->mSampleIndexList) {
    if (id < 0 || id >= fromCount) continue;
    const Vector3 p = transform.TransformPoint(from->GetPointCoord(id));
    const double q[3] = {p.x, p.y, p.z};
    int refId = -1;
    double d2 = 0;
    if (query->FindNearestSingleThread(q, 1, cut, nullptr, &refId, &d2) != 0) return -3;
    if (refId < 0 || d2 > cut) continue;
    const Vector3 n = ref->GetPointNormal(refId);
    const Vector3 diff = p - ref->GetPointCoord(refId);
    distances.push_back(std::fabs(diff * n));
  }
  if (distances.empty()) return -3;
  const size_t mid = distances.size() / 2;
  std::nth_element(distances.begin(), distances.begin() + mid, distances.end());
  residual = distances[mid] / mDensity;
  return 0;
}

Matrix4x4 ReferenceFrame::PredictedTransform(const Frame* frame) const {
  if (!(mLastSeconds > 0) || frame->mStreamTime < 0 || mRefFrame->mStreamTime < 0) {
    return mLastTransform;
  }
  // Stamps taken on arrival bunch behind a stall: the same floor as the gate's, and no more
  // than a few times the last motion (a stall longer than that is no steady motion).
  const double seconds =
      std::max(frame->mStreamTime - mRefFrame->mStreamTime, mGate.GetLimits().minSeconds);
  const double factor = std::min(seconds / std::max(mLastSeconds, mGate.GetLimits().minSeconds), 4.0);
  Matrix4x4 predicted = ScaledRotation(mLastTransform, factor);
  for (int r = 0; r < 3; ++r) predicted.SetValue(r, 3, factor * mLastTransform.GetValue(r, 3));
  return predicted;
}

bool ReferenceFrame::PredictionUncertain(const Frame* frame, const Matrix4x4& predicted) const {
  // Frames without stream times (replayed lists) keep the plain start.
  if (frame->mStreamTime < 0 || mRefFrame->mStreamTime < 0) return false;
  if (!(mLastSeconds > 0)) return true;  // no motion seen yet: the start is the old pose
  double degrees = 0;
  RigidMotion(predicted, &degrees, nullptr);
  return degrees > kConfidentStepDeg;
}

int ReferenceFrame::RecentRefusals() const {
  return static_cast<int>(std::count(mRecentRefused.begin(), mRecentRefused.end(), true));
}

bool ReferenceFrame::PassesGate(const Frame* frame, const FitSample& sample) {
  const FitGate::Verdict verdict = mGate.Judge(sample);
  mLastVerdict = verdict;
  mRecentRefused.push_back(verdict != FitGate::kAccept);
  while (static_cast<int>(mRecentRefused.size()) > std::max(1, mGate.GetLimits().refusalWindow)) {
    mRecentRefused.pop_front();
  }
  if (verdict == FitGate::kAccept) {
    mLastSeconds = sample.seconds;
    if (mRefusalRun > 0) {
      RIR_LOG(1) << "fit accepted again after " << mRefusalRun
                 << " refused, frameId=" << frame->mFrameId;
    }
    mRefusalRun = 0;
    mGate.Accept(sample);
    return true;
  }
  ++sRefusedFits;
  // Once per run: a lost track would otherwise log every frame.
  if (mRefusalRun++ == 0) {
    RIR_LOG(1) << "fit refused: " << FitGate::Reason(verdict) << ", frameId=" << frame->mFrameId
               << " overlap=" << sample.overlap << " residual=" << sample.residual
               << " rotation=" << sample.rotationDeg << "deg translation=" << sample.translation
               << " in " << sample.seconds << "s (window " << mGate.HistorySize() << ")";
  }
  return false;
}

void ReferenceFrame::AdoptTree(Frame* frame, bool keep) {
  std::unique_ptr<PointCloudInfo> built = mTreeAhead.Take();
  if (!built || !keep || !frame) return;
  // A cache that has a tree already (the density of a cloud without a grid builds one) is kept.
  if (!frame->mInfo || !frame->mInfo->GetNNQuery()) frame->mInfo = std::move(built);
}

RegistrateType ReferenceFrame::RegistrateFrame(Frame* frame, Matrix4x4& transform, bool blank,
                                               bool treeAhead) {
  double start = Profiler::GetTime();
  transform.InitIdentityTransform();
  if (!frame) {
    RIR_LOG(1) << "abandon0: ReferenceFrame::RegistrateFrame: frame is NULL";
    ++mAbandonCount;
    return REGISTRATE_TYPE_ABANDONED;
  }
  if (!frame->mPointCloud) {
    RIR_LOG(1) << "abandon1: ReferenceFrame::RegistrateFrame: frame " << frame->mFrameId
               << " pointCloud is NULL";
    ++mAbandonCount;
    return REGISTRATE_TYPE_ABANDONED;
  }
  frame->mTransform = mRefTransform;
  if (!mRefFrame || !mRefFrame->mPointCloud) {
    frame->mTransform.InitIdentityTransform();
    mLastTransform.InitIdentityTransform();
    return REGISTRATE_TYPE_REGISTERED;
  }

  // The reference frame's neighbour cache is kept while it stays the reference (its tree
  // does not depend on the frame registered against it); the frame's own cache becomes the
  // reference cache when the frame is taken as reference.
  if (!mRefFrame->mInfo) mRefFrame->mInfo.reset(new PointCloudInfo());
  if (!frame->mInfo) frame->mInfo.reset(new PointCloudInfo());
  PointCloudInfo* refInfo = mRefFrame->mInfo.get();
  PointCloudInfo* frameInfo = frame->mInfo.get();
  const IPointCloud* refCloud = mRefFrame->mPointCloud;

  // Density.
  DepthSeqProfiler& prof = GetDepthSeqProfiler();
  double densityStart = Profiler::GetTime();
  double d;
  if (mDensityCount % 4 == 0) {
    double measured = 0;
    int result;
    bool grid = frame->mPointCloud->HasGridTopology();
    if (mHooks && mHooks->density) {
      result = mHooks->density(frame->mPointCloud, *frameInfo, measured);
    } else if (grid) {
      result = CalculateGridDensity(frame->mPointCloud, measured);
    } else {
      result = FastCalculateDistanceTol(frame->mPointCloud, *frameInfo, 5, 100, measured);
    }
    // A spacing of zero (at most one valid cell) is no measurement: averaging it in would
    // shrink the tolerances of the frames that follow.
    if (result == 0 && !(measured > REAL_TOL)) result = -3;
    if (result != 0) {
      DepthSeqProfiler::Add(prof.gRegDensity, Profiler::GetTime() - densityStart);
      return grid ? Abandon(2, "CalculateGridDensity", result, frame)
                  : Abandon(3, "FastCalculateDistanceTol", result, frame);
    }
    int q = mDensityCount / 4;
    mDensity = (mDensity * q + measured) / (q + 1);
  }
  d = mDensity;
  ++mDensityCount;
  DepthSeqProfiler::Add(prof.gRegDensity, Profiler::GetTime() - densityStart);

  // The frame's own tree, needed once it is the reference, is built meanwhile (scripted
  // registrations use none; a cloud ICP rejects never gets one; the blank mode's overlap
  // builds its own).
  if (treeAhead && !blank && !(mHooks && mHooks->icp) && !frameInfo->GetNNQuery() &&
      frame->mPointCloud->GetPointCount() >= 3) {
    mTreeAhead.Start(frame->mPointCloud);
  }

  double bestOverlap = -REAL_TOL;
  Matrix4x4 bestTransform = Identity();
  double bound = d * mMaxOverlapDensityScale;
  bool accepted;

  // A failed operation returns the best transform found so far.
  auto failed = [&](int number, const char* operation, int code) {
    transform = bestOverlap > -REAL_TOL ? bestTransform : Identity();
    return Abandon(number, operation, code, frame);
  };

  if (blank) {
    transform = frame->mInitialTransform ? *frame->mInitialTransform : Identity();
    double o = 0;
    int result = Overlap(refCloud, nullptr, &bound, frame, transform, o);
    if (result != 0) return Abandon(4, "ComputeOverlapRatio", result, frame);
    accepted = o > mMinOverlapRatio;
    bestOverlap = o;
    bestTransform = transform;
  } else {
    RegistratePointCloud::ICPParm parm;
    parm.distanceTol = d;
    parm.maxTryCount = 3;
    parm.maxDistTolCount = mMaxRegDensityScale;
    parm.hasNormalInfo = true;
    parm.regEnergy = RegistratePointCloud::REGISTRATE_ENERGY_POINT2PLANE;
    parm.fromSampleIndex = &frame->mSampleIndexList;
    parm.pointWeights = nullptr;

    // Tries T; false when the overlap could not be computed.
    int tryResult = 0;
    auto tryTransform = [&](const Matrix4x4& t) {
      double o = 0;
      tryResult = Overlap(refCloud, refInfo, &bound, frame, t, o);
      if (tryResult != 0) return false;
      if (o > bestOverlap) {
        bestOverlap = o;
        bestTransform = t;
      }
      return true;
    };

    Matrix4x4 result = Identity();
    // The recent motion carried on is the start ICP needs at a hand's pace: from the last
    // step alone it settles near the old pose when the frames are far apart.
    const Matrix4x4 predicted = PredictedTransform(frame);
    if (frame->mInitialTransform) {
      if (frame->mPlaneRatio > 0.7) {
        parm.regEnergy = RegistratePointCloud::REGISTRATE_ENERGY_POINT2POINT;
      }
      int r = Icp(refInfo, frame, frameInfo, &result, frame->mInitialTransform, &parm);
      if (r != 0) return failed(5, "ICPRegistrate", r);
      if (!tryTransform(result * (*frame->mInitialTransform))) {
        return failed(6, "ComputeOverlapRatio", tryResult);
      }
      if (bestOverlap < mMinOverlapRatio && !tryTransform(*frame->mInitialTransform)) {
        return failed(7, "ComputeOverlapRatio", tryResult);
      }
    }
    if (bestOverlap < mMinOverlapRatio) {
      parm.regEnergy = RegistratePointCloud::REGISTRATE_ENERGY_POINT2PLANE;
      Matrix4x4 candidate;
      if (frame->mMarks.empty() || mRefFrame->mMarks.empty()) {
        Matrix4x4 start = predicted;
        if (PredictionUncertain(frame, predicted)) {
          // Pairs beyond the tolerance are dropped, so after a large step only the pairs
          // that cannot tell it (a turntable's plane) remain, and ICP stays near its start,
          // short of the turn: a first pass with a wide tolerance brings it within reach.
          RegistratePointCloud::ICPParm wide = parm;
          wide.maxDistTolCount = parm.maxDistTolCount * kWideTolerance;
          wide.maxTryCount = 2;
          Matrix4x4 coarse = Identity();
          if (Icp(refInfo, frame, frameInfo, &coarse, &predicted, &wide) == 0) {
            start = coarse * predicted;
          }
        }
        int r = Icp(refInfo, frame, frameInfo, &result, &start, &parm);
        if (r != 0) return failed(8, "ICPRegistrate", r);
        candidate = result * start;
      } else {
        Matrix4x4 guess = predicted;
        if (mRefFrame->mMarks.size() < 3 || frame->mMarks.size() < 3) {
          RIR_LOG(1) << "mark size is small " << mRefFrame->mMarks.size() << " / "
                     << frame->mMarks.size() << " frameId=" << frame->mFrameId;
        } else {
          Matrix4x4 markTransform = Identity();
          double markOverlap = 0;
          double markTol = d * mMaxRegDensityScale * 0.5;
          int r;
          if (mHooks && mHooks->alignByMark) {
            r = mHooks->alignByMark(mRefFrame->mMarks, frame->mMarks, markTol, mMinOverlapRatio,
                                    mMaxOverlapNormalAngle, &markTransform, &markOverlap);
          } else {
            r = RegistratePointCloud::AlignPointCloudByMark(
                nullptr, nullptr, nullptr, mRefFrame->mMarks, nullptr, nullptr, frame->mMarks,
                markTol, mMinOverlapRatio, mMaxOverlapNormalAngle, false, &markTransform,
                &markOverlap, nullptr);
          }
          if (r != 0) return failed(9, "AlignPointCloudByMark", r);
          if (markOverlap > REAL_TOL) {
            guess = markTransform;
          } else {
            RIR_LOG(1) << "align by mark is not good, markOverlap=" << markOverlap << " / "
                       << mMinOverlapRatio << " frameId=" << frame->mFrameId;
          }
        }
        double markWeight = mMaxRegDensityScale * 0.5;
        int r;
        if (mHooks && mHooks->icpWithMarks) {
          r = mHooks->icpWithMarks(refCloud, refInfo, frame->mPointCloud, frameInfo, &result,
                                   &guess, &parm, mRefFrame->mMarks, frame->mMarks, markWeight);
        } else {
          r = RegistratePointCloud::ICPRegistrateWithMarks(
              refCloud, refInfo, frame->mPointCloud, frameInfo, &result, &guess, &parm,
              nullptr, mRefFrame->mMarks, frame->mMarks, markWeight);
        }
        if (r != 0) return failed(10, "ICPRegistrateWithMarks", r);
        candidate = result * guess;
      }
      if (!tryTransform(candidate)) return failed(11, "ComputeOverlapRatio", tryResult);
    }
    if (bestOverlap < mMinOverlapRatio) {
      int r = Icp(refInfo, frame, frameInfo, &result, nullptr, &parm);
      if (r != 0) return failed(12, "ICPRegistrate", r);
      if (!tryTransform(result)) return failed(13, "ComputeOverlapRatio", tryResult);
      if (bestOverlap > 0.001 && bestOverlap < mMinOverlapRatio && !tryTransform(Identity())) {
        return failed(14, "ComputeOverlapRatio", tryResult);
      }
      if (bestOverlap > 0.001 && bestOverlap < mMinOverlapRatio &&
          !tryTransform(predicted)) {
        return failed(15, "ComputeOverlapRatio", tryResult);
      }
    }
    accepted = bestOverlap > mMinOverlapRatio;
    if (accepted) {
      // ICP settles in some minimum: a wrong one must not be fused.
      FitSample sample;
      sample.overlap = bestOverlap;
      RigidMotion(bestTransform, &sample.rotationDeg, &sample.translation);
      sample.seconds = frame->mStreamTime >= 0 && mRefFrame->mStreamTime >= 0
                           ? frame->mStreamTime - mRefFrame->mStreamTime
                           : -1;
      sample.steps = std::max(1, frame->mFrameId - mRefFrame->mFrameId);
      double residual = 0;
      sample.residual =
          Residual(refCloud, refInfo, bound, frame, bestTransform, residual) == 0 ? residual : -1;
      // Frames without times are predicted by the last step alone, which tells the overlap
      // rule whether the fit lies on the steady motion.
      if (!frame->mInitialTransform &&
          (mLastSeconds > 0 || (sample.seconds < 0 && mGate.HistorySize() > 0))) {
        Matrix4x4 off = predicted.AffineInverse() * bestTransform;
        RigidMotion(off, &sample.offPredictionDeg, &sample.offPredictionDistance);
      }
      accepted = PassesGate(frame, sample);
    }
  }

  // Decision.
  if (accepted) {
    transform = bestTransform;
  } else {
    transform = frame->mInitialTransform ? *frame->mInitialTransform : Identity();
  }
  frame->mTransform = mRefTransform * transform;
  RegistrateType type;
  if (accepted) {
    mLastTransform = transform;
    type = REGISTRATE_TYPE_REGISTERED;
  } else if (mAbandonCount >= mBreakPointTryCount ||
             RecentRefusals() >= mGate.GetLimits().refusalsToLose ||
             mLastVerdict == FitGate::kGap) {
    // Refusals with accepted fits between them are no better: the accepted ones are likely
    // stuck near the old pose.
    if (mAbandonCount < mBreakPointTryCount) {
      RIR_LOG(1) << "tracking break after " << RecentRefusals() << " refused of the last "
                 << mRecentRefused.size() << " fits, frameId=" << frame->mFrameId;
    }
    mLastTransform = transform;
    RIR_LOG(1) << "loop break, frameId=" << frame->mFrameId << " overlap=" << bestOverlap << "/"
               << mMinOverlapRatio;
    type = REGISTRATE_TYPE_BREAK;
  } else {
    ++mAbandonCount;
    RIR_LOG(1) << "frameId=" << frame->mFrameId << ", is abandon " << mAbandonCount << " / "
               << mBreakPointTryCount;
    return REGISTRATE_TYPE_ABANDONED;
  }
  double elapsed = Profiler::GetTime() - start;
  if (gLogStat && elapsed > 0.1) {
    RIR_LOG(1) << "RegistrateFrame time " << elapsed << ", frameId=" << frame->mFrameId;
  }
  return type;
}

// ---------------------------------------------------------------- stage 0

void RegistrateDepthSeqsImpl::PublishRawResult(Frame* frame, RegistrateType type,
                                               const Matrix4x4& transform) {
  // An abandoned frame keeps the previous raw pose; a registered or breaking frame's
  // transform is relative to the reference frame, so it composes with the reference's raw
  // pose (not with an abandoned predecessor's).
  Matrix4x4 raw = type == REGISTRATE_TYPE_ABANDONED ? mLastRawTransform
                                                     : mRefRawTransform * transform;
  std::lock_guard<std::mutex> lock(mRawRegMutex);
  mRawRegFrameTransforms.push_back(raw);
  if (type == REGISTRATE_TYPE_ABANDONED) {
    mRawRegSeqIds.push_back(-1);
    RIR_LOG(1) << "abandon frame, frameId=" << frame->mFrameId;
  } else if (type == REGISTRATE_TYPE_BREAK) {
    ++mRawSeqId;
    mRawRegSeqIds.push_back(mRawSeqId);
  } else {
    mRawRegSeqIds.push_back(mRawSeqId);
  }
  mLastRawTransform = raw;
  if (type != REGISTRATE_TYPE_ABANDONED) mRefRawTransform = raw;
  mRawRegCondition.notify_all();
}

int RegistrateDepthSeqsImpl::FlushAligned(std::vector<Matrix4x4>& poses,
                                          std::vector<std::pair<RegistrateType, Frame*>>& results,
                                          bool batchEnd, bool lastOfBatch) {
  {
    std::lock_guard<std::mutex> lock(mRegFrameMutex);
    mRegFrameTransforms.insert(mRegFrameTransforms.end(), poses.begin(), poses.end());
  }
  int n;
  {
    std::lock_guard<std::mutex> lock(mAlignedFrameMutex);
    mAlignedFrameList.insert(mAlignedFrameList.end(), results.begin(), results.end());
    if ((batchEnd || lastOfBatch) && mFinishing && mRawFrameCount.load() == 0) mAlignDone = true;
    n = static_cast<int>(mAlignedFrameList.size());
  }
  poses.clear();
  results.clear();
  return n;
}

int RegistrateDepthSeqsImpl::AlignFrame() {
  DepthSeqProfiler& prof = GetDepthSeqProfiler();
  double loopStart = Profiler::GetTime();
  std::vector<Matrix4x4> poses;
  std::vector<std::pair<RegistrateType, Frame*>> results;
  for (;;) {
    int waiting;
    {
      // A frame is taken as soon as it comes; the timeout bounds a missed wake-up (the flags
      // are set outside this lock) to the old 1 ms poll.
      std::unique_lock<std::mutex> lock(mRawFrameMutex);
      mRawFrameCondition.wait_for(lock, std::chrono::milliseconds(1), [this] {
        return !mRawFrameList.empty() || mFinishing || mStop;
      });
    }
    bool finishing = mFinishing;
    {
      std::lock_guard<std::mutex> lock(mRawFrameMutex);
      waiting = static_cast<int>(mRawFrameList.size());
    }
    if (mStop || (finishing && waiting == 0)) {
      mAlignDone = true;
      prof.gAlignFrameThead = Profiler::GetTime() - loopStart;
      return 0;
    }
    if (waiting == 0) continue;
    std::deque<Frame*> batch;
    {
      std::lock_guard<std::mutex> lock(mRawFrameMutex);
      batch.swap(mRawFrameList);
      mRawFrameCount = 0;
    }
    for (size_t i = 0; i < batch.size(); ++i) {
      Frame* frame = batch[i];
      double start = Profiler::GetTime();
      Matrix4x4 transform;
      transform.InitIdentityTransform();
      RegistrateType type;
      if (!mSeqFilled && !mStop) {
        try {
          // The last frame asked for needs no tree: nothing registers against it.
          bool treeAhead = !mStop && !(mFinishing && i + 1 == batch.size() &&
                                       mRawFrameCount.load() == 0);
          type = mReferenceFrame.RegistrateFrame(frame, transform, mRegistrationBlank, treeAhead);
        } catch (const std::exception& e) {
          RIR_LOG(1) << "ReferenceFrame::RegistrateFrame: frame " << frame->mFrameId
                     << " failed with an exception: " << e.what();
          transform.InitIdentityTransform();
          type = REGISTRATE_TYPE_ABANDONED;
        }
        // Sequences are counted by the breaks this stage has emitted: stage 1 counts them
        // later, and two quick breaks would both pass a test against its count.
        if (type == REGISTRATE_TYPE_BREAK && mMaxSeqCount <= mRawSeqId + 1) {
          mSeqFilledFrame = frame->mFrameId;
          mSeqFilled = true;
          type = REGISTRATE_TYPE_ABANDONED;
        }
      } else {
        type = REGISTRATE_TYPE_ABANDONED;
        RIR_LOG(1) << "  seq is filled or force stopped, ignore frame " << frame->mFrameId;
      }
      DepthSeqProfiler::Add(prof.gRegistrateFrame, Profiler::GetTime() - start);

      PublishRawResult(frame, type, transform);
      // The frame's tree is ready before the next frame registers, and before stage 1 may
      // release the frame.
      mReferenceFrame.AdoptTree(frame, type != REGISTRATE_TYPE_ABANDONED);
      poses.push_back(frame->mTransform);
      results.push_back(std::make_pair(type, frame));

      if (type == REGISTRATE_TYPE_ABANDONED) {
        frame->mInfo.reset();
      } else {
        double refStart = Profiler::GetTime();
        mReferenceFrame.Replace(frame, type == REGISTRATE_TYPE_BREAK);
        DepthSeqProfiler::Add(prof.gRefFrame, Profiler::GetTime() - refStart);
      }

      bool stage1Idle;
      {
        std::lock_guard<std::mutex> lock(mAlignedFrameMutex);
        stage1Idle = mAlignedFrameList.empty();
      }
      if (stage1Idle || static_cast<int>(results.size()) > mMaxFragmentSize) {
        int n = FlushAligned(poses, results, false, i + 1 == batch.size());
        if (n > mMaxFragmentSize) {
          double sleep = mMaxFragmentSize * mFramePeriod;
          SleepThread(sleep);
          DepthSeqProfiler::Add(prof.gSleepAlignFrame, sleep);
        }
      }
    }
    int n = results.empty() ? 0 : FlushAligned(poses, results, true, true);
    // The next frame registers against the reference's tree; after the last frame nothing
    // will. Usually the tree was built while the reference registered; the first frame's is
    // built here.
    bool more = !(mFinishing && mRawFrameCount.load() == 0);
    if (more && !mRegistrationBlank && !mStop) {
      double refStart = Profiler::GetTime();
      mReferenceFrame.PrepareReference();
      DepthSeqProfiler::Add(prof.gRefFrame, Profiler::GetTime() - refStart);
    }
    if (n >= 7 && !mStop) {
      while (n >= 4 && !mStop) {
        double sleep = n * mFramePeriod;
        SleepThread(sleep);
        DepthSeqProfiler::Add(prof.gSleepAlignFrame, sleep);
        std::lock_guard<std::mutex> lock(mAlignedFrameMutex);
        n = static_cast<int>(mAlignedFrameList.size());
      }
    }
  }
}

}  // namespace RIR
