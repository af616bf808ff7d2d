#include <filesystem>
#include <system_error>

#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/PointCloudInfo.h"
#include "scan/slam/Fusion.h"
#include "scan/slam/SLAMManager.h"
#include "scan/utils/ConsoleLine.h"

namespace QN {

namespace {

// Deletes every colour file of a fusion id. dropData keeps them (a reloaded frame may still
// read its colour), but once the fusion is gone its id goes to the next new fusion, and a
// later reload would attach a stale image to a frame of that one.
void RemoveColourFiles(const std::string& cacheFolder, int fusionId) {
  const std::string prefix = Fusion::cacheFileName(fusionId, 0, "");
  const std::string stem = prefix.substr(0, prefix.rfind('_') + 1);  // "frame_001_"
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(cacheFolder, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.size() > stem.size() + 4 && name.compare(0, stem.size(), stem) == 0 &&
        name.compare(name.size() - 4, 4, ".img") == 0) {
      std::filesystem::remove(entry.path(), ec);
    }
  }
}

}  // namespace

bool SLAMManager::rollbackStart() {
  std::lock_guard<std::recursive_mutex> engine(mMutex);
  std::lock_guard<std::mutex> pool(mtxPoolQueue);
  mUndoCount = 0;
  return true;
}

bool SLAMManager::rollbackOneFragment() {
  std::lock_guard<std::recursive_mutex> engine(mMutex);
  std::lock_guard<std::mutex> pool(mtxPoolQueue);
  const int index = getLastFusionIndex();
  if (index < 0) {
    if (mPreviewCache != nullptr) mPreviewCache->Clear();
    if (mFusedCloud != nullptr) mFusedCloud->Clear();
    if (mFusedCloudInfo != nullptr) mFusedCloudInfo->Clear();
    return false;
  }
  Fusion* fusion = mFusions[index];
  mUndoStack.push({index, fusion->getFragmentCount()});
  const int visible = fusion->rollbackOneFragment();
  mUndoFusionIndex = index;
  mUndoFragmentCount = visible;
  mFusedDirty = true;
  if (visible == 0) ++mUndoCount;
  // Until a whole fusion is hidden its fragments still sit in the cache's voxels only as the
  // fusion's own preview, which the scan processor redraws anyway.
  if (mUndoCount > 0) {
    getPreviewCache(true);
    if (mAlignMode == ALIGN_MARK) getPreviewMark(nullptr, true);
  }
  return true;
}

bool SLAMManager::recoverOneFragment() {
  std::lock_guard<std::recursive_mutex> engine(mMutex);
  std::lock_guard<std::mutex> pool(mtxPoolQueue);
  if (mUndoStack.empty()) return false;
  const ReUndoInfo step = mUndoStack.top();
  if (step.fusionIndex >= 0 && step.fusionIndex < static_cast<int>(mFusions.size()) &&
      mFusions[step.fusionIndex] != nullptr) {
    Fusion* fusion = mFusions[step.fusionIndex];
    const int before = fusion->getFragmentCount();
    fusion->recoverFragment(step.fragmentCount);
    mFusedDirty = true;
    if (before == 0) getPreviewCache(true);
  }
  mUndoStack.pop();
  return true;
}

bool SLAMManager::rollbackEnd() {
  std::lock_guard<std::recursive_mutex> engine(mMutex);
  std::lock_guard<std::mutex> pool(mtxPoolQueue);
  if (!mUndoStack.empty()) {
    // Commit what the fusions show now, not what the last undo step left: a redo after it
    // has shown fragments again. Undo walks from the newest fusion back, so the oldest fusion
    // it touched is the one on top of the stack.
    const int oldest = mUndoStack.top().fusionIndex;
    bool removed = false;
    for (int i = static_cast<int>(mFusions.size()) - 1; i >= 0 && i >= oldest; --i) {
      Fusion* fusion = mFusions[i];
      if (fusion->isLoadedFromCache()) break;
      const int visible = fusion->getFragmentCount();
      if (fusion->isInputStopped() && visible <= 0) {
        const int id = fusion->getFusionId();
        fusion->dropDataRange(0, -1);
        delete fusion;
        mFusions.erase(mFusions.begin() + i);
        RemoveColourFiles(mCacheFolder, id);
        removed = true;
      } else if (visible < fusion->GetFragmentCount()) {
        fusion->setFragmentCount(visible, false);
      }
    }
    // Global-fusion frames point into the fusions; a new global fusion rebuilds them.
    if (removed) mGlobalFrames.clear();
    while (!mUndoStack.empty()) mUndoStack.pop();
  }
  // Queued frames would be registered into the state before the commit.
  auto release = [](FramePoolElement* element) {
    delete element->mPointCloud;
    element->mPointCloud = nullptr;
    element->mInUse = false;
  };
  for (FramePoolElement* element : mPreloadQueue) release(element);
  for (FramePoolElement* element : mParsedQueue) release(element);
  mPreloadQueue.clear();
  mParsedQueue.clear();
  clearInputCache();
  return true;
}

}  // namespace QN
