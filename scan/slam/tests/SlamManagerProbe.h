#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "geometry/cloud/FusePointCloud.h"
#include "geometry/foundation/PointCloud.h"
#include "scan/slam/SLAMManager.h"

namespace QN {

// Looks at an engine's queues, pool and switches from tests.
struct SLAMManagerProbe {
  static size_t preloadQueued(SLAMManager& e) {
    std::lock_guard<std::mutex> lock(mtxPoolQueue);
    return e.mPreloadQueue.size();
  }
  static size_t parsedQueued(SLAMManager& e) {
    std::lock_guard<std::mutex> lock(mtxPoolQueue);
    return e.mParsedQueue.size();
  }
  static std::vector<FramePoolElement*> pool(SLAMManager& e) { return e.mFramePool; }
  static bool preloadRunning(SLAMManager& e) { return e.mPreloadThread.joinable(); }
  static const std::vector<SLAMManager::InputPreview*>& inputCache(SLAMManager& e) {
    return e.mInputCache;
  }
  static bool clipPlane(SLAMManager& e) { return e.params().mClipPlane; }
  static int erodeRadius(SLAMManager& e) { return e.params().mErodeRadius; }
  static void setDumps(SLAMManager& e, bool input, bool infrared) {
    e.mDumpInputData = input;
    e.mDumpInfrared = infrared;
  }
  // Past parameter loading, which replaces a value outside its range.
  static void setMaxFragmentSize(SLAMManager& e, int n) { e.mMaxFragmentSize = n; }
  static void setDataFolder(SLAMManager& e, const std::string& folder) { e.mDataFolder = folder; }
  // The engine takes the fusion over (deletes it at teardown).
  static void adoptFusion(SLAMManager& e, Fusion* fusion) { e.mFusions.push_back(fusion); }
  // ---- Live loop ----
  static int frameId(SLAMManager& e) { return e.mFrameId; }
  static int inputFrameCount(SLAMManager& e) { return e.mInputFrameCount; }
  static int droppedFrameCount(SLAMManager& e) { return e.mDroppedFrameCount; }
  static const std::vector<Fusion*>& fusions(SLAMManager& e) { return e.mFusions; }
  // Clouds fused into the preview cache since its last rebuild; -1 without a fuser.
  static int previewFuserClouds(SLAMManager& e) {
    return e.mPreviewFuser ? e.mPreviewFuser->GetCloudCount() : -1;
  }
  // The engine takes the model over.
  static void setOriginModel(SLAMManager& e, RIR::PointCloud* model) {
    delete e.mOriginModel;
    e.mOriginModel = model;
  }
  static bool fusedDirty(SLAMManager& e) { return e.mFusedDirty; }
  // Kit replacements for the fusions the engine creates from now on.
  static void setFusionHooks(SLAMManager& e, std::shared_ptr<const RIR::DepthSeqHooks> hooks) {
    e.mFusionHooks = std::move(hooks);
  }
  // Replaces the fused cloud by a clean one of the given cloud's points, as if just rebuilt.
  static void setFusedCloud(SLAMManager& e, const RIR::PointCloud& cloud) {
    e.mFusedCloud->Clear();
    e.mFusedCloud->AppendPointCloud(&cloud, nullptr, nullptr);
    e.mFusedDirty = false;
    e.mSampleDirty = true;
  }
  // Waits up to two seconds for n converted frames.
  static bool waitParsed(SLAMManager& e, size_t n) {
    for (int i = 0; i < 400 && parsedQueued(e) < n; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return parsedQueued(e) >= n;
  }
};

namespace test {

// A pinhole depth camera of w x h pixels, 1.5 w focal length, principal point at the centre.
inline st_pl_matrix PinholeRecord(int w, int h) {
  st_pl_matrix pl{};
  pl.width = static_cast<uint16_t>(w);
  pl.height = static_cast<uint16_t>(h);
  pl.K[0] = pl.K[4] = 1.5f * w;
  pl.K[2] = w / 2.0f;
  pl.K[5] = h / 2.0f;
  pl.K[8] = 1;
  return pl;
}

// A flat frame at `value` depth units, optionally followed by two infrared planes of irW x irH
// bytes filled with left and right (a depth-and-infrared frame).
inline std::vector<uint16_t> FlatFrame(int w, int h, uint16_t value, int irW = 0, int irH = 0,
                                       uint8_t left = 0, uint8_t right = 0) {
  const size_t plane = static_cast<size_t>(w) * h, ir = static_cast<size_t>(irW) * irH;
  std::vector<uint16_t> frame(plane + ir, value);  // two 8-bit planes fill `ir` samples
  auto* bytes = reinterpret_cast<uint8_t*>(frame.data() + plane);
  std::fill(bytes, bytes + ir, left);
  std::fill(bytes + ir, bytes + 2 * ir, right);
  return frame;
}

}  // namespace test
}  // namespace QN
