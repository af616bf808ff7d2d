#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "geometry/cloud/FusePointCloud.h"
#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/NNQuery.h"
#include "geometry/foundation/Parser.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/PointCloudInfo.h"
#include "geometry/foundation/PointCloudUtil.h"
#include "geometry/foundation/PointList.h"
#include "geometry/foundation/Services.h"
#include "geometry/depthseq/FitGate.h"
#include "geometry/depthseq/SteadyMotion.h"
#include "geometry/registration/AlignNoMarkInfo.h"
#include "geometry/registration/RegistratePointCloud.h"
#include "scan/slam/Fusion.h"
#include "scan/slam/RIRWrapper.h"
#include "scan/slam/SLAMManager.h"
#include "scan/slam/detail/FusionLog.h"
#include "scan/utils/ConsoleLine.h"
#include "scan/utils/FileUtils.h"
#include "scan/utils/QuenbyUtils.h"

namespace QN {

namespace {

constexpr double kDegree = 0.017453292519943295;

// "<label> time = <s>" on the console and in the geometry log; the seconds since start.
void LogTime(const char* label, double start) {
  const double seconds = RIR::Profiler::GetTime() - start;
  QN_LOG_INFO("%s time = %f", label, seconds);
  RIR_LOG(1) << label << " time = " << seconds;
}

void LogInfoBoth(const std::string& text) { detail::LogBoth("INFO", __LINE__, text, text); }

std::string DataPath(const std::string& folder, const std::string& name) {
  return FileUtils::ConcatPaths(folder, name);
}

// A cloud of the given points (for the marker dumps).
std::unique_ptr<RIR::PointCloud> CloudOfPoints(const std::vector<RIR::Vector3>& points) {
  auto cloud = std::make_unique<RIR::PointCloud>();
  for (const RIR::Vector3& p : points) cloud->InsertPoint(p);
  return cloud;
}

}  // namespace

// ---- Alignment onto the scan so far ----

namespace {

// The coarse search stops early only on a pose this good: a wrong pose that lays the frame's
// flat part on the turntable already reaches the engine's acceptance overlap.
constexpr double kResumeStopScore = 0.9;
// Distinct coarse poses refined and compared when the best one does not hold after ICP.
constexpr int kResumeHypotheses = 8;
// Frame points scored per pose.
constexpr int kResumeSamples = 2000;
// A refined pose holds when its samples on the reference also lie on its surface...
constexpr double kResumeConsistencyMin = 0.97;
// ...within this RMS (in reference spacings) along its normals...
constexpr double kResumeRmsMax = 0.2;
// ...without looking through more than this share of the scanned surface in its view...
constexpr double kResumeThroughMax = 0.03;
// ...and no distinct pose comes within this overlap of it.
constexpr double kResumeAmbiguityMargin = 0.1;

// How well a pose lays the frame onto the reference, from a fixed subset of frame points.
struct ResumeFit {
  double near = 0;     // share of samples with a reference point close by, facing alike
  double overlap = 0;  // share that also lie on that point's tangent plane
  double rms = 0;      // point-to-plane distance of the latter
  double through = 0;  // share of the reference in view that the frame saw through
  double Consistency() const { return near > 0 ? overlap / near : 0; }
};

ResumeFit ScoreResumePose(const RIR::PointCloud* reference, const RIR::NNQuery* tree,
                          const RIR::PointCloud* frame, const std::vector<int>& samples,
                          const RIR::Matrix4x4& pose, double spacing) {
  ResumeFit fit;
  const double cut = 2.0 * spacing;
  const double planeTol = 0.5 * spacing;
  const double cosLimit = std::cos(30.0 * kDegree);
  double sum = 0;
  int near = 0, on = 0;
  for (int id : samples) {
    const RIR::Vector3 p = pose.TransformPoint(frame->GetPointCoord(id));
    const double q[3] = {p.x, p.y, p.z};
    int refId = -1;
    double d2 = 0;
    if (tree->FindNearestSingleThread(q, 1, cut * cut, nullptr, &refId, &d2) != 0 || refId < 0)
      continue;
    const RIR::Vector3 n = reference->GetPointNormal(refId);
    if (n * pose.RotateVector(frame->GetPointNormal(id)) < cosLimit) continue;
    ++near;
    const double along = std::fabs(n * (p - reference->GetPointCoord(refId)));
    if (along > planeTol) continue;
    sum += along * along;
    ++on;
  }
  if (!samples.empty()) {
    fit.near = static_cast<double>(near) / samples.size();
    fit.overlap = static_cast<double>(on) / samples.size();
  }
  fit.rms = on > 0 ? std::sqrt(sum / on) : 0;
  return fit;
}

// The frame's pixel grid as seen from its camera: column = a X / Z + b, row = c Y / Z + d,
// fitted on the frame's own points.
struct GridProjection {
  double a = 0, b = 0, c = 0, d = 0;
  bool valid = false;
};

GridProjection FitGridProjection(const RIR::PointCloud* frame) {
  GridProjection g;
  if (!frame->HasGridTopology()) return g;
  // Least squares of column on X/Z and of row on Y/Z.
  double sx = 0, sxx = 0, su = 0, sxu = 0, sy = 0, syy = 0, sv = 0, syv = 0;
  int n = 0;
  const int stride = std::max(1, frame->GetPointCount() / 4000);
  for (int i = 0; i < frame->GetPointCount(); i += stride) {
    const RIR::Vector3 p = frame->GetPointCoord(i);
    if (!(p.z > 0)) continue;
    int col = 0, row = 0;
    frame->GetPointGridId(i, col, row);
    const double x = p.x / p.z, y = p.y / p.z;
    sx += x, sxx += x * x, su += col, sxu += x * col;
    sy += y, syy += y * y, sv += row, syv += y * row;
    ++n;
  }
  const double detX = n * sxx - sx * sx, detY = n * syy - sy * sy;
  if (n < 10 || !(std::fabs(detX) > 1e-12) || !(std::fabs(detY) > 1e-12)) return g;
  g.a = (n * sxu - sx * su) / detX;
  g.b = (su - g.a * sx) / n;
  g.c = (n * syv - sy * sv) / detY;
  g.d = (sv - g.c * sy) / n;
  g.valid = std::isfinite(g.a) && std::isfinite(g.b) && std::isfinite(g.c) && std::isfinite(g.d);
  return g;
}

// Share of the reference points in the frame's view that lie in front of the surface it saw
// (space it looked through), among those in front of or on it. A pose that fits part of the
// frame while the rest cuts through scanned surface is wrong, however well that part fits.
double SeenThroughShare(const RIR::PointCloud* reference, const RIR::PointCloud* frame,
                        const GridProjection& g, const RIR::Matrix4x4& pose, double tol) {
  const RIR::Matrix4x4 toCamera = pose.AffineInverse();
  const int w = frame->GetWidth(), h = frame->GetHeight();
  const int stride = std::max(1, reference->GetPointCount() / 100000);
  int seen = 0, through = 0;
  for (int i = 0; i < reference->GetPointCount(); i += stride) {
    const RIR::Vector3 q = toCamera.TransformPoint(reference->GetPointCoord(i));
    if (!(q.z > 0)) continue;
    const double col = g.a * q.x / q.z + g.b, row = g.c * q.y / q.z + g.d;
    if (!(col > -0.5 && row > -0.5 && col < w - 0.5 && row < h - 0.5)) continue;
    const int x = static_cast<int>(col + 0.5), y = static_cast<int>(row + 0.5);
    if (!frame->IsGridValid(x, y)) continue;
    // Height over the tangent plane of the cell's point (its normal faces the camera), so that
    // a point beside the cell's centre on a slope does not count.
    const RIR::Vector3 p = frame->GetGridCoord(x, y);
    const RIR::Vector3 n = frame->GetGridNormal(x, y);
    const double toward = (q - p) * n * (n * p < 0 ? 1.0 : -1.0);
    if (toward > tol) {
      ++through;
      ++seen;
    } else if (toward >= -tol) {
      ++seen;
    }
  }
  return seen > 0 ? static_cast<double>(through) / seen : 0.0;
}

// Two poses place the frame alike: within 2 degrees and 2 spacings at the frame's centre.
bool SameResumePose(const RIR::Matrix4x4& a, const RIR::Matrix4x4& b, const RIR::Vector3& centre,
                    double spacing) {
  return RIR::TurnBetween(a, b) < 2.0 &&
         (a.TransformPoint(centre) - b.TransformPoint(centre)).Length() < 2.0 * spacing;
}

struct ResumeCandidate {
  RIR::Matrix4x4 pose;
  ResumeFit fit;
};

}  // namespace

bool SLAMManager::alignPrePointCloud(int inputNumber, RIR::PointCloud* cloud,
                                     RIR::Matrix4x4* transform,
                                     const ResumeExpectation* expected) {
  RIR::PointCloud* reference = getFusedPointCloud(false, false);
  if (reference == nullptr) return false;
  if (reference->GetPointCount() == 0) {
    QN_LOG_ERROR("AlignPrePointCloud ERROR! preview point count %d", reference->GetPointCount());
    return false;
  }
  transform->InitIdentityTransform();
  if (cloud == nullptr || cloud->GetPointCount() < 3) return false;
  if (mFusedAlignInfo == nullptr || mFusedCloudInfo == nullptr) return false;  // released

  // Coarse poses: the best one first; unless it is near certain and holds after refinement,
  // several distinct ones from a search over every drawn triangle. The reference preparation
  // is cached across attempts.
  const double stopScore = std::max(kResumeStopScore, mAlignOverlapRatioOK);
  auto coarse = [&](int poses, std::vector<std::pair<double, RIR::Matrix4x4>>& out) {
    RIR::AlignNoMarkInfo fromInfo;
    out.clear();
    if (poses == 1) {
      RIR::Matrix4x4 pose;
      double score = 0;
      const int code = RIR::AlignPointCloudInternal(
          reference, *mFusedAlignInfo, cloud, fromInfo, &pose, &score, nullptr, 300, 0.0, 1,
          true, mAlignOverlapRatioMin, stopScore, true, mAlignOverlapDistRatio, 1.0);
      if (code == 0 && score > mAlignOverlapRatioMin) out.emplace_back(score, pose);
      return code;
    }
    return RIR::AlignPointCloudInternal(reference, *mFusedAlignInfo, cloud, fromInfo, nullptr,
                                        nullptr, &out, 300, 0.0, poses, true,
                                        mAlignOverlapRatioMin, 1.0, true, mAlignOverlapDistRatio,
                                        1.0);
  };
  std::vector<std::pair<double, RIR::Matrix4x4>> hypotheses;
  double start = RIR::Profiler::GetTime();
  int code = coarse(1, hypotheses);
  LogTime("AlignPointCloud", start);
  if (RIR::Profiler::GetTime() - start > 1.0 && mDumpAlign) {
    const int n = RIRWrapper::Dump();
    coarse(1, hypotheses);
    const double score = hypotheses.empty() ? 0.0 : hypotheses[0].first;
    const std::string text = FormatText("%f", score);
    FileUtils::SaveString2File(
        DataPath(mDataFolder, FormatText("dump_%d_%d_%s.txt", n, mAlignFailures, text.c_str()))
            .c_str(),
        text);
    RIR::Parser::ExportPointCloud(
        DataPath(mDataFolder,
                 FormatText("align%06d_%.2f_%d_%d_1.obj", inputNumber, score, n, mAlignFailures)),
        reference);
    RIR::Parser::ExportPointCloud(
        DataPath(mDataFolder,
                 FormatText("align%06d_%.2f_%d_%d_2.obj", inputNumber, score, n, mAlignFailures)),
        cloud);
  }
  if (code != 0) {
    QN_LOG_INFO("AlignPrePointCloud %d  failed %d", inputNumber, code);
    return false;
  }

  // The fit score's reference tree (shared with ICP) and spacing, measured on a subset.
  if (mFusedCloudInfo->GetNNQuery() == nullptr) {
    RIR::PointCloudPointList list(reference);
    if (mFusedCloudInfo->InitNNQuery(&list, 1) != 0) return false;
  }
  const RIR::NNQuery* tree = mFusedCloudInfo->GetNNQuery();
  std::vector<int> refSamples;
  const int refStride = std::max(1, reference->GetPointCount() / 1000);
  for (int i = 0; i < reference->GetPointCount(); i += refStride) refSamples.push_back(i);
  double spacing = 0;
  if (RIR::CalculatePointCloudDensity(reference, mFusedCloudInfo, 5, spacing, &refSamples) != 0 ||
      !(spacing > 0)) {
    QN_LOG_INFO("AlignPrePointCloud %d  reference spacing failed", inputNumber);
    return false;
  }
  std::vector<int> samples;
  RIR::Vector3 centre(0, 0, 0);
  const int stride = std::max(1, cloud->GetPointCount() / kResumeSamples);
  for (int i = 0; i < cloud->GetPointCount(); i += stride) {
    samples.push_back(i);
    centre = centre + cloud->GetPointCoord(i);
  }
  centre = centre / static_cast<double>(samples.size());

  const GridProjection projection = FitGridProjection(cloud);
  // Depth within a frame cell varies with its size as well as with the reference spacing.
  double frameSpacing = 0;
  if (cloud->HasGridTopology()) RIR::CalculateGridDensity(cloud, frameSpacing);
  const double throughTol = 2.0 * std::max(spacing, frameSpacing);
  // Each coarse pose refined by ICP and scored tightly on the frame.
  std::vector<ResumeCandidate> candidates;
  auto refine = [&](const std::vector<std::pair<double, RIR::Matrix4x4>>& poses) {
    for (const auto& h : poses) {
      RIR::Matrix4x4 startPose = h.second;
      RIR::Matrix4x4 refinement;
      refinement.InitIdentityTransform();
      const double icpStart = RIR::Profiler::GetTime();
      const bool refined = RIRWrapper::ICPGridFast(reference, mFusedCloudInfo, cloud, nullptr,
                                                   &startPose, &refinement);
      LogTime("ICPRegistrate", icpStart);
      if (!refined) continue;  // without a refinement there is no pose to trust
      ResumeCandidate c;
      c.pose = refinement * startPose;
      c.fit = ScoreResumePose(reference, tree, cloud, samples, c.pose, spacing);
      if (projection.valid)
        c.fit.through = SeenThroughShare(reference, cloud, projection, c.pose, throughTol);
      candidates.push_back(c);
    }
  };
  auto holds = [&](const ResumeFit& f) {
    return f.Consistency() >= kResumeConsistencyMin && f.rms <= kResumeRmsMax * spacing &&
           f.through <= kResumeThroughMax;
  };
  // Only a pose near the expected one can be the frame's place: elsewhere it is a look-alike.
  auto near = [&](const RIR::Matrix4x4& pose) {
    return expected == nullptr || expected->starts.empty() ||
           RIR::TurnBetween(pose, expected->starts.front()) <= expected->allowedDeg;
  };
  auto best = [&]() -> const ResumeCandidate* {
    const ResumeCandidate* b = nullptr;
    for (const ResumeCandidate& c : candidates)
      if (holds(c.fit) && near(c.pose) && (b == nullptr || c.fit.overlap > b->fit.overlap)) b = &c;
    return b;
  };

  const double needed = std::max(0.3, mAlignOverlapRatioOK - 0.01 * mAlignFailures);
  // The expected poses are starts of their own: the coarse search ranks poses by fit alone,
  // and on a near-symmetric object its best may all be look-alikes.
  if (expected != nullptr) {
    for (const RIR::Matrix4x4& pose : expected->starts) refine({{0.0, pose}});
  }
  const size_t fromStarts = candidates.size();
  refine(hypotheses);
  const ResumeCandidate* chosen = best();
  bool searchedAll = false;
  // Only a coarse pose that stopped the search is taken without comparing it to others.
  const bool confident = !hypotheses.empty() && hypotheses[0].first >= stopScore &&
                         chosen != nullptr &&
                         static_cast<size_t>(chosen - candidates.data()) >= fromStarts;
  // With an expected pose its starts stand in for the full search, whose second or so on a
  // 2-core host let the scanner move on by a good part of the view before the next attempt.
  // ICP from a start near a wrong place settles in the nearest minimum, so a pose found so
  // must have been reached from two starts.
  const bool byStarts = expected != nullptr && !confident;
  if (!byStarts && (chosen == nullptr || chosen->fit.overlap < needed || !confident)) {
    start = RIR::Profiler::GetTime();
    code = coarse(kResumeHypotheses, hypotheses);
    LogTime("AlignPointCloud", start);
    searchedAll = true;
    if (code == 0) refine(hypotheses);
    chosen = best();
  }
  if (candidates.empty() && (!hypotheses.empty() || expected != nullptr)) {
    QN_LOG_INFO("AlignPrePointCloud %d ICP failed", inputNumber);
    return false;
  }
  const ResumeFit fit = chosen != nullptr ? chosen->fit : ResumeFit();
  LogInfoBoth(FormatText(
      "AlignPrePointCloud %d, count :%d, overlapratio:%f, minOverlapRatioOK:%f, refCount:%d, "
      "fromCount:%d",
      inputNumber, mAlignFailures, fit.overlap, needed, reference->GetPointCount(),
      cloud->GetPointCount()));
  if (chosen == nullptr || fit.overlap < needed) {
    LogInfoBoth(FormatText(
        "AlignPrePointCloud failed: no pose fits%s (best overlap %f, rms %f of spacing %f)",
        expected != nullptr ? " near the expected one" : "", fit.overlap, fit.rms, spacing));
    ++mAlignFailures;
    return false;
  }
  if (byStarts) {
    int reached = 0;
    for (const ResumeCandidate& c : candidates)
      if (SameResumePose(c.pose, chosen->pose, centre, spacing)) ++reached;
    if (reached < 2) {
      LogInfoBoth(FormatText("AlignPrePointCloud failed: the pose near the expected one was "
                             "reached from one start only (overlap %f)",
                             fit.overlap));
      ++mAlignFailures;
      return false;
    }
  }
  // A scene that fits as well in another place (a plane, a symmetric part) gives no pose to
  // trust: a frame placed wrongly is worse than none. Places far from the expected pose are
  // no rivals.
  if (searchedAll || byStarts) {
    for (const ResumeCandidate& c : candidates) {
      if (&c == chosen || !holds(c.fit) || !near(c.pose) ||
          SameResumePose(c.pose, chosen->pose, centre, spacing))
        continue;
      if (c.fit.overlap > fit.overlap - kResumeAmbiguityMargin) {
        LogInfoBoth(FormatText(
            "AlignPrePointCloud failed: ambiguous, overlaps %f and %f in distinct places",
            fit.overlap, c.fit.overlap));
        ++mAlignFailures;
        return false;
      }
    }
  }
  mAlignFailures = 0;
  *transform = chosen->pose;
  // One more refinement from the chosen pose: a coarse start may leave ICP short of converging.
  RIR::Matrix4x4 polished = chosen->pose, refinement;
  refinement.InitIdentityTransform();
  if (RIRWrapper::ICPGridFast(reference, mFusedCloudInfo, cloud, nullptr, &polished,
                              &refinement)) {
    polished = refinement * polished;
    const ResumeFit again = ScoreResumePose(reference, tree, cloud, samples, polished, spacing);
    if (holds(again) && again.overlap >= needed) *transform = polished;
  }
  QN_LOG_INFO("AlignPrePointCloud OK!");
  return true;
}

bool SLAMManager::alignPrePointCloudByMark(int inputNumber, std::vector<RIR::Vector3>* marks,
                                           RIR::PointCloud* cloud, RIR::Matrix4x4* transform) {
  std::vector<RIR::Vector3>* previewMarks = nullptr;
  RIR::IPointCloud* markCloud = getPreviewMark(&previewMarks, false);
  if (markCloud == nullptr || previewMarks == nullptr || previewMarks->empty()) {
    QN_LOG_INFO("AlignPrePointCloudByMark %d preview is null", inputNumber);
    return false;
  }
  QN_LOG_INFO("AlignPrePointCloudByMark Begin:id %d", inputNumber);
  RIR::PointCloud* reference = nullptr;
  if (cloud != nullptr) {
    reference = getFusedPointCloud(false, false);
    if (reference == nullptr || reference->GetPointCount() == 0) {
      reference = nullptr;
      cloud = nullptr;
    }
  }
  double refDensity = mPreviewDensity;
  if (reference == nullptr ||
      RIR::CalculatePointCloudDensity(reference, mFusedCloudInfo, 5, refDensity, nullptr) != 0) {
    QN_LOG_INFO("AlignPrePointCloudByMark %d  calc preview density failed", inputNumber);
    return false;
  }
  QN_LOG_INFO("AlignPointCloudByMark RefDensity:%f, FromDensity:%f", refDensity,
              static_cast<double>(mTargetInterval));

  const std::vector<RIR::Vector3> noMarks;
  const std::vector<RIR::Vector3>& frameMarks = marks != nullptr ? *marks : noMarks;
  double overlap = 0, score = 0;
  auto align = [&] {
    return RIR::RegistratePointCloud::AlignPointCloudByMark(
        reference, mFusedCloudInfo, &refDensity, *previewMarks, cloud, nullptr, frameMarks,
        mPreviewDensity * 5.0, mMinOverlapRatio, mMaxOverlapNormalAngle * kDegree, true,
        transform, &overlap, &score);
  };
  double start = RIR::Profiler::GetTime();
  const int code = align();
  LogTime("AlignPointCloudByMark", start);
  QN_LOG_INFO("AlignPrePointCloudByMark End:id %d", inputNumber);
  if (RIR::Profiler::GetTime() - start > 1.0 && mDumpAlign) {
    const int n = RIRWrapper::Dump();
    align();
    FileUtils::SaveString2File(
        DataPath(mDataFolder, FormatText("dump_%d_%f.txt", n, overlap)).c_str(),
        FormatText("%f", overlap));
    RIR::Parser::ExportPointCloud(
        DataPath(mDataFolder, FormatText("align%06d_%d_mark_ref.obj", inputNumber, n)),
        markCloud);
    RIR::Parser::ExportPointCloud(
        DataPath(mDataFolder, FormatText("align%06d_%d_mark_from.obj", inputNumber, n)),
        CloudOfPoints(frameMarks).get());
    RIR::Parser::ExportPointCloud(
        DataPath(mDataFolder, FormatText("align%06d_%d_pc_ref.obj", inputNumber, n)), reference);
    if (cloud != nullptr) {
      RIR::Parser::ExportPointCloud(
          DataPath(mDataFolder, FormatText("align%06d_%d_pc_from.obj", inputNumber, n)), cloud);
    }
  }
  if (code != 0) {
    QN_LOG_INFO("AlignPrePointCloudByMark %d  failed %d", inputNumber, code);
    return false;
  }
  if (overlap < mAlignOverlapRatioOK) {
    QN_LOG_INFO("AlignPrePointCloudByMark %d failed ,overlapratio  %f", inputNumber, overlap);
    return false;
  }

  RIR::RegistratePointCloud::ICPParm icp;
  icp.distanceTol = mPreviewDensity;
  icp.maxTryCount = 10;
  icp.maxDistTolCount = 5.0;
  icp.hasNormalInfo = true;
  icp.regEnergy = RIR::RegistratePointCloud::REGISTRATE_ENERGY_POINT2PLANE;
  RIR::Matrix4x4 refinement;
  refinement.InitIdentityTransform();
  const RIR::Matrix4x4 coarse = *transform;
  start = RIR::Profiler::GetTime();
  if (RIR::RegistratePointCloud::ICPRegistrateWithMarks(reference, mFusedCloudInfo, cloud, nullptr,
                                                        &refinement, &coarse, &icp, &overlap,
                                                        *previewMarks, frameMarks, 5.0) != 0) {
    QN_LOG_INFO("AlignPrePointCloudByMark %d ICP failed ,overlapratio  %f", inputNumber, overlap);
    return false;
  }
  *transform = refinement * coarse;
  LogTime("ICPRegistrate", start);
  return true;
}

// ---- Earlier data from the frame cache or a model ----

bool SLAMManager::loadProjectFrames(const std::map<int, std::map<int, SLAMFrameFiles>>& cache,
                                    bool buildPreview) {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  const double start = RIR::Profiler::GetTime();
  size_t listed = 0;
  for (const auto& entry : cache) listed += entry.second.size();
  if (listed > static_cast<size_t>(SLAMFrameFiles::kMaxCachedFrames)) {
    QN_LOG_ERROR("frame cache of %zu frames refused: a project reopens with at most %d", listed,
                 SLAMFrameFiles::kMaxCachedFrames);
    return false;
  }
  mFrameId = 0;
  std::vector<uint16_t> spacingDepth;  // only for the first usable frame

  // False at the first unreadable depth size or failed fusion creation; what was loaded
  // before stays. A frame whose files cannot be read is skipped.
  auto loadFusions = [&]() {
    for (const auto& [fusionId, frames] : cache) {
      Fusion* fusion = nullptr;
      int largest = 0;
      for (const auto& [index, files] : frames) {
        // The numbering goes on after the largest index: a damaged one must not choose it.
        if (index < 0 || index > SLAMFrameFiles::kMaxFrameIndex) {
          QN_LOG_ERROR("frame cache: %s skipped, frame index %d outside 0 to %d",
                       files.depthPath.c_str(), index, SLAMFrameFiles::kMaxFrameIndex);
          continue;
        }
        largest = std::max(largest, index);
        if (mTargetInterval < 1e-15) {
          int width = mPlMatrix.width, height = mPlMatrix.height;
          // Only a regular file is read: a pipe in a frame's place would hold the reload.
          const long bytes = SLAMFrameFiles::RegularFileSize(files.depthPath.c_str());
          if (width == 0 && height == 0) {
            if (bytes < 0 || !QuenbyUtils::GetDepthSize(files.depthPath.c_str(), width, height)) {
              QN_LOG_ERROR("load depth failed! %s", files.depthPath.c_str());
              return false;
            }
            if (width != mPlMatrix.width || height != mPlMatrix.height) {
              QuenbyUtils::AdjustPlMatrix(static_cast<uint16_t>(width),
                                          static_cast<uint16_t>(height), mPlMatrix);
            }
          }
          const int count = width * height;
          spacingDepth.assign(static_cast<size_t>(count), 0);
          const bool read = bytes == 2L * count &&
                            FileUtils::LoadShortData(files.depthPath.c_str(), count,
                                                     spacingDepth.data(), false) >= count;
          if (!read) {
            QN_LOG_ERROR("load depth failed! %s", files.depthPath.c_str());
            continue;
          }
          std::unique_ptr<RIR::PointCloud> cloud(QuenbyUtils::ParsePointCloud(
              spacingDepth.data(), &mPlMatrix, false, false, 0, 0, nullptr, 1, nullptr, 0, 0, 0,
              3, 2560, nullptr, nullptr, nullptr, nullptr, nullptr));
          if (cloud) {
            RIRWrapper::CalcPointCloudNormal(cloud.get(), nullptr, true, true);
            prepareWorkflow(cloud.get());
          }
          std::vector<uint16_t>().swap(spacingDepth);
        }
        if (fusion == nullptr) {
          fusion = createFusion(mFrameId, true);
          if (fusion == nullptr) {
            QN_LOG_ERROR("loadProject createFusion failed! %d", fusionId);
            return false;
          }
          RIR::Matrix4x4 identity;
          identity.InitIdentityTransform();
          fusion->setFusionTransform(identity);
          fusion->setState(Fusion::STATE_FINISHED);
        }
        fusion->setFrameFiles(index, files);
      }
      if (fusion != nullptr) {
        // Finished: nothing registers into it again, so its kit's stage threads go (three a
        // fusion; 1000 cached fusions kept 3000 threads waking and the machine loaded).
        fusion->clear(false);
        // The next fusion starts after this one's last frame, as live numbering has it.
        mFrameId += largest + 1;
      }
    }
    return true;
  };
  const bool result = loadFusions();
  std::vector<uint16_t>().swap(spacingDepth);
  LogTime("load frames", start);

  if (buildPreview && !cache.empty()) {
    const double previewStart = RIR::Profiler::GetTime();
    RIR::FusePointCloud fuser;
    fuser.Init(mPreviewDensity, RIR::Vector3(0, 0, 0), true, mFuseColor != 0);
    // Counted over the whole cache: a cache split into many small fusions costs what its
    // frames cost (one frame fused per fusion made 100 one-frame fusions take 8 times as long
    // as one fusion of 100 frames).
    int withDepth = 0;
    for (Fusion* fusion : mFusions) {
      const int slots = fusion->getDataCount();
      for (int i = 0; i < slots; ++i) {
        if (!fusion->hasData(i)) continue;
        if (withDepth++ % 8 != 0) continue;
        RIR::Matrix4x4 pose;
        std::unique_ptr<RIR::PointCloud> frame(
            fusion->getPointCloud(i, true, mFuseColor != 0, false, 0, 0, &pose, nullptr, nullptr,
                                  nullptr, nullptr, nullptr));
        if (frame) fuser.UpdateFuseFunction(frame.get(), &pose, nullptr, 0, false);
      }
    }
    auto preview = std::make_unique<RIR::PointCloud>();
    if (fuser.ExtractPointCloud(preview.get(), nullptr, nullptr, mCredibleRatio) == 0) {
      setOriginModelData(preview.release());
    }
    LogTime("create preview", previewStart);
  }
  return result;
}

void SLAMManager::setOriginModelData(RIR::PointCloud* model) {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  delete mOriginModel;
  mOriginModel = model;
  if (mPreviewCache == nullptr || model == nullptr) return;
  mPreviewCache->SetHasColor(model->HasColor());
  if (mPreviewCache->AppendPointCloud(model, nullptr, nullptr) != 0) {
    QN_LOG_ERROR(
        "setOriginModelData: the model cannot join the preview, normals or colours missing "
        "(%d points, normals %d, colours %d)",
        model->GetPointCount(), model->HasNormal() ? 1 : 0, model->HasColor() ? 1 : 0);
    mPreviewCache->Clear();
    delete mOriginModel;
    mOriginModel = nullptr;
    return;
  }
  mPreviewCacheChanged = true;
  mFusedDirty = true;
}

}  // namespace QN
