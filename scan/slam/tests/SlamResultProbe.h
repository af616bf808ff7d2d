#pragma once

#include <stack>
#include <string>
#include <vector>

#include "geometry/foundation/Color.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/PointCloudInfo.h"
#include "geometry/registration/AlignNoMarkInfo.h"
#include "geometry/foundation/TriMesh.h"
#include "scan/slam/Fusion.h"
#include "scan/slam/SLAMManager.h"

namespace QN {

// Sets an engine's results, fusions and preview state from tests, and reads them back.
struct SLAMManagerResultProbe {
  // The engine takes each object over.
  static void setFinalCloud(SLAMManager& e, RIR::PointCloud* cloud) {
    delete e.mFinalPointCloud;
    e.mFinalPointCloud = cloud;
  }
  static void setFinalMesh(SLAMManager& e, RIR::TriMesh* mesh) {
    delete e.mFinalMesh;
    e.mFinalMesh = mesh;
  }
  static void setTexture(SLAMManager& e, RIR::ImageInfo* image, std::vector<double>* coords) {
    delete e.mMeshTexture;
    delete e.mTextureCoords;
    e.mMeshTexture = image;
    e.mTextureCoords = coords;
  }
  static void setAlignMode(SLAMManager& e, AlignMode mode) { e.mAlignMode = mode; }
  static void setFolders(SLAMManager& e, const std::string& work) {
    e.mWorkFolder = work;
    e.mDataFolder = work + "/data";
    e.mCacheFolder = work + "/cache";
  }
  // Spacing of frames and previews as the first frame would set it.
  static bool prepare(SLAMManager& e, RIR::PointCloud* frame) { return e.prepareWorkflow(frame); }
  static void setPreviewScales(SLAMManager& e, double preview, double target) {
    e.mPreviewIntervalScale = preview;
    e.mTargetIntervalScale = target;
  }
  static void setPl(SLAMManager& e, const st_pl_matrix& pl) { e.mPlMatrix = pl; }
  static const st_pl_matrix& pl(SLAMManager& e) { return e.mPlMatrix; }
  static double targetInterval(SLAMManager& e) { return e.mTargetInterval; }
  static void setAlignOverlapOK(SLAMManager& e, double ok) { e.mAlignOverlapRatioOK = ok; }
  static void setAlignOverlapMin(SLAMManager& e, double v) { e.mAlignOverlapRatioMin = v; }
  static void setMaxFragmentSize(SLAMManager& e, int size) { e.mMaxFragmentSize = size; }
  // The fused reference of the resume alignment, as the previews would build it.
  static void setFusedCloud(SLAMManager& e, const RIR::PointCloud& cloud) {
    e.mFusedCloud->Clear();
    e.mFusedCloud->AppendPointCloud(&cloud, nullptr, nullptr);
    e.mFusedCloudInfo->Clear();
    e.mFusedAlignInfo->Clear();
    e.mFusedDirty = false;
  }
  // The marker preview as the poll would leave it (not dirty).
  static void setMarkPreview(SLAMManager& e, const std::vector<RIR::Vector3>& points) {
    if (e.mMarkCloud == nullptr) e.mMarkCloud = new RIR::PointCloud();
    e.mMarkCloud->Clear();
    for (const RIR::Vector3& p : points) e.mMarkCloud->InsertPoint(p);
    e.mMarkPoints = points;
    e.mMarksDirty = false;
  }
  static std::vector<Fusion*>& fusions(SLAMManager& e) { return e.mFusions; }
  static RIR::PointCloud* previewCache(SLAMManager& e) { return e.mPreviewCache; }
  static RIR::PointCloud* originModel(SLAMManager& e) { return e.mOriginModel; }
  static RIR::PointCloud* fusedCloud(SLAMManager& e) { return e.mFusedCloud; }
  static bool fusedDirty(SLAMManager& e) { return e.mFusedDirty; }
  static void setFusedDirty(SLAMManager& e, bool dirty) { e.mFusedDirty = dirty; }
  static int undoCount(SLAMManager& e) { return e.mUndoCount; }
  static size_t undoSteps(SLAMManager& e) { return e.mUndoStack.size(); }
  static int frameId(SLAMManager& e) { return e.mFrameId; }
  static std::vector<SLAMManager::GlobalFrameFusionInfo>& globalFrames(SLAMManager& e) {
    return e.mGlobalFrames;
  }
  // Queues a converted frame as the preload thread would (the element stays the pool's).
  static FramePoolElement* queueParsed(SLAMManager& e, RIR::PointCloud* cloud) {
    FramePoolElement* element = e.newFrameElement();
    element->mPointCloud = cloud;
    std::lock_guard<std::mutex> lock(mtxPoolQueue);
    e.mParsedQueue.push_back(element);
    return element;
  }
};

}  // namespace QN
