#include <algorithm>
#include <memory>
#include <vector>

#include "geometry/cloud/FusePointCloud.h"
#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/Parser.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/PointCloudInfo.h"
#include "geometry/foundation/PointCloudUtil.h"
#include "geometry/foundation/Services.h"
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

// Consecutive failed feature alignments, for the whole process: each lowers the overlap the
// next attempt needs. Only one scan registers frames at a time.
int sAlignCount = 0;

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

bool SLAMManager::alignPrePointCloud(int inputNumber, RIR::PointCloud* cloud,
                                     RIR::Matrix4x4* transform) {
  RIR::RegistratePointCloud::AlignNoMarkParm parm;
  parm.accuracy = 0;
  parm.overlapRatioMin = mAlignOverlapRatioMin;
  parm.overlapRatioOK = mAlignOverlapRatioOK;
  parm.hasNormalInfo = true;
  parm.simplifyRef = true;
  parm.overlapDistRatio = mAlignOverlapDistRatio;
  parm.overlapAngleRatio = 1.0;

  RIR::PointCloud* reference = getFusedPointCloud(false, false);
  if (reference == nullptr) return false;
  if (reference->GetPointCount() == 0) {
    QN_LOG_ERROR("AlignPrePointCloud ERROR! preview point count %d", reference->GetPointCount());
    return false;
  }

  double overlap = 0;
  double start = RIR::Profiler::GetTime();
  int code = RIR::RegistratePointCloud::AlignPointCloud(reference, mFusedAlignInfo, cloud, nullptr,
                                                        transform, &overlap, &parm);
  LogTime("AlignPointCloud", start);
  if (RIR::Profiler::GetTime() - start > 1.0 && mDumpAlign) {
    const int n = RIRWrapper::Dump();
    RIR::RegistratePointCloud::AlignPointCloud(reference, mFusedAlignInfo, cloud, nullptr,
                                               transform, &overlap, &parm);
    const std::string text = FormatText("%f", overlap);
    FileUtils::SaveString2File(
        DataPath(mDataFolder, FormatText("dump_%d_%d_%s.txt", n, sAlignCount, text.c_str()))
            .c_str(),
        text);
    RIR::Parser::ExportPointCloud(
        DataPath(mDataFolder,
                 FormatText("align%06d_%.2f_%d_%d_1.obj", inputNumber, overlap, n, sAlignCount)),
        reference);
    RIR::Parser::ExportPointCloud(
        DataPath(mDataFolder,
                 FormatText("align%06d_%.2f_%d_%d_2.obj", inputNumber, overlap, n, sAlignCount)),
        cloud);
  }
  if (code != 0) {
    QN_LOG_INFO("AlignPrePointCloud %d  failed %d", inputNumber, code);
    return false;
  }

  const double needed = std::max(0.3, mAlignOverlapRatioOK - 0.01 * sAlignCount);
  LogInfoBoth(FormatText(
      "AlignPrePointCloud %d, count :%d, overlapratio:%f, minOverlapRatioOK:%f, refCount:%d, "
      "fromCount:%d",
      inputNumber, sAlignCount, overlap, needed, reference->GetPointCount(),
      cloud->GetPointCount()));
  if (overlap < needed) {
    QN_LOG_INFO("AlignPrePointCloud failed");
    ++sAlignCount;
    return false;
  }
  sAlignCount = 0;

  RIR::Matrix4x4 refinement;
  refinement.InitIdentityTransform();
  start = RIR::Profiler::GetTime();
  const bool refined =
      RIRWrapper::ICPGridFast(reference, mFusedCloudInfo, cloud, nullptr, transform, &refinement);
  LogTime("ICPRegistrate", start);
  if (RIR::Profiler::GetTime() - start > 1.0 && mDumpAlign) {
    const int n = RIRWrapper::Dump();
    RIR::Matrix4x4 again;
    RIRWrapper::ICPGridFast(reference, mFusedCloudInfo, cloud, nullptr, transform, &again);
    const std::string text = FormatText("%f", overlap);
    FileUtils::SaveString2File(
        DataPath(mDataFolder, FormatText("dump_%d_%s.txt", n, text.c_str())).c_str(), text);
  }
  // Without a refinement there is no pose to trust (the marker variant fails alike).
  if (!refined) {
    QN_LOG_INFO("AlignPrePointCloud %d ICP failed", inputNumber);
    return false;
  }
  *transform = refinement * *transform;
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
      // The next fusion starts after this one's last frame, as live numbering has it.
      if (fusion != nullptr) mFrameId += largest + 1;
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
    for (Fusion* fusion : mFusions) {
      int withDepth = 0;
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
