/*
 * Moves depth frames, each with optional colour, from a receive thread through a parsing thread to
 * a consumer, using a pool of reusable frame elements. The receive thread claims an element,
 * copies the frame into it and appends it to the preload queue, which keeps only the newest
 * kMaxWaitingFrames entries. processPreload, on its own thread, turns each waiting frame into a
 * point cloud and moves it to the parsed queue. takeParsedFrame hands it out from there until
 * deleteFrameElement returns it to the pool. mtxPoolQueue guards both queues, while an element's
 * mInUse flag alone marks it as taken; a separate cache of preview clouds ordered by frame id is
 * guarded by mMutex and owns its clouds.
 */
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "geometry/foundation/Color.h"
#include "geometry/foundation/Parser.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/Services.h"
#include "scan/slam/SLAMManager.h"
#include "scan/slam/detail/FusionLog.h"
#include "scan/utils/ConsoleLine.h"
#include "scan/utils/FileUtils.h"
#include "scan/utils/ImageUtils.h"
#include "scan/utils/QuenbyUtils.h"

namespace QN {

namespace {

// Colour buffers grow in whole steps, so a steady stream stops allocating after a few frames.
constexpr size_t kRGBStep = 2048;
// At most this many frames wait for conversion; a slow conversion costs frames, not latency.
constexpr size_t kMaxWaitingFrames = 2;

using detail::DumpPath;

}  // namespace

// An element owns its depth and colour buffers and its parsed cloud; elements themselves are owned
// by mFramePool and are deleted only by clearFramePool.
FramePoolElement::~FramePoolElement() {
  delete[] mDepth;
  delete[] mRGB;
  delete mPointCloud;
}

bool SLAMManager::addDepthFrameToPreloadQueue(const uint16_t* depth, size_t sampleCount,
                                              const uint8_t* rgb, size_t rgbSize, int timeOffset,
                                              std::optional<int32_t> stampMs) {
  FramePoolElement* element = newFrameElement();
  if (element == nullptr) return false;
  // The device's stamp tells when the frame was taken; the arrival here does not: frames queue
  // on their way and come in bunches (three frames' motion 8 ms apart, then ten frames' in
  // 1.4 s, on a loaded 2-core host), and the motion checks and the resume's prediction read
  // the hand's speed off these times.
  const double seconds =
      stampMs.has_value() ? deviceStreamSeconds(*stampMs) : RIR::Profiler::GetTime();
  return loadFrameElement(element, depth, sampleCount, rgb, rgbSize, timeOffset, seconds);
}

// The first stamp anchors the stream to the host clock. Each later stamp advances that time by its
// distance from the previous stamp, so gaps in arrival do not change the result.
double SLAMManager::deviceStreamSeconds(int32_t stampMs) {
  if (!mHasDeviceStamp) {
    mHasDeviceStamp = true;
    mDeviceSeconds = RIR::Profiler::GetTime();
  } else {
    // The subtraction is done unsigned and read back as signed 32-bit, so a wrapped millisecond
    // counter still gives the short step: last 2147483647 and new -2147483648 give step 1, adding
    // 0.001 s. A stamp that goes backwards gives a negative step.
    const auto step = static_cast<int32_t>(static_cast<uint32_t>(stampMs) -
                                           static_cast<uint32_t>(mLastDeviceStampMs));
    mDeviceSeconds += step / 1000.0;
  }
  mLastDeviceStampMs = stampMs;
  return mDeviceSeconds;
}

// Claims a free element by flipping mInUse from false to true in one atomic step, so an element
// released concurrently is either taken whole or not at all. If none is free, a new element is
// appended already marked in use, so the pool grows to the largest number of frames in flight at
// once.
FramePoolElement* SLAMManager::newFrameElement() {
  // Only this (the receive) thread grows the pool; others only clear mInUse.
  for (auto it = mFramePool.rbegin(); it != mFramePool.rend(); ++it) {
    bool expected = false;
    if ((*it)->mInUse.compare_exchange_strong(expected, true)) return *it;
  }
  auto* element = new FramePoolElement();
  element->mInUse = true;
  mFramePool.push_back(element);
  return element;
}

bool SLAMManager::loadFrameElement(FramePoolElement* element, const uint16_t* depth,
                                   size_t sampleCount, const uint8_t* rgb, size_t rgbSize,
                                   int timeOffset, double streamSeconds) {
  // A larger frame than any before gets a larger buffer instead of overrunning it.
  if (element->mDepth == nullptr || element->mDepthCapacity < sampleCount) {
    delete[] element->mDepth;
    element->mDepth = new uint16_t[sampleCount];
    element->mDepthCapacity = sampleCount;
  }
  if (sampleCount > 0) std::memcpy(element->mDepth, depth, sampleCount * sizeof(uint16_t));
  element->mDepthCount = sampleCount;
  element->mStreamSeconds = streamSeconds;

  if (rgb != nullptr && rgbSize > 0) {
    if (element->mRGB == nullptr || element->mRGBCapacity < rgbSize) {
      delete[] element->mRGB;
      // Rounds up to the next whole step and always leaves room above rgbSize: 5000 bytes gives
      // (7048 / 2048) * 2048 = 6144, and exactly 4096 also gives 6144.
      const size_t capacity = (rgbSize + kRGBStep) / kRGBStep * kRGBStep;
      element->mRGB = new uint8_t[capacity];
      element->mRGBCapacity = capacity;
    }
    std::memcpy(element->mRGB, rgb, rgbSize);
    element->mRGBSize = rgbSize;
    element->mTimeOffset = timeOffset;
  } else {
    // A zero size is how later steps know the frame has no colour; the old buffer and mTimeOffset
    // are left in place for reuse.
    element->mRGBSize = 0;
  }

  std::lock_guard<std::mutex> lock(mtxPoolQueue);
  mPreloadQueue.push_back(element);
  // Drops the oldest waiting frames and returns them to the pool by clearing mInUse. A third frame
  // arriving while two wait pushes out the first, so the parser always works on recent frames.
  while (mPreloadQueue.size() > kMaxWaitingFrames) {
    mPreloadQueue.front()->mInUse = false;
    mPreloadQueue.erase(mPreloadQueue.begin());
  }
  return true;
}

// Only releases the element; its buffers and cloud stay allocated for the next claim, and the old
// cloud is freed when the element is parsed again.
void SLAMManager::deleteFrameElement(FramePoolElement* element) { element->mInUse = false; }

// Hands out the oldest parsed frame, or null when none is ready. The caller holds the element
// until it passes it to deleteFrameElement.
FramePoolElement* SLAMManager::takeParsedFrame() {
  std::lock_guard<std::mutex> lock(mtxPoolQueue);
  if (mParsedQueue.empty()) return nullptr;
  FramePoolElement* element = mParsedQueue.front();
  mParsedQueue.pop_front();
  return element;
}

// A second call while the thread runs does nothing, so the queue is opened at most once.
void SLAMManager::openFramePreloadQueue() {
  if (mPreloadThread.joinable()) return;
  mPreloadRunning = true;
  mPreloadThread = std::thread(&SLAMManager::processPreload, this);
}

// The thread sees the cleared flag after its current frame, or after at most one 10 ms sleep, so
// the join waits no longer than one parse.
void SLAMManager::closeFramePreloadQueue() {
  mPreloadRunning = false;
  if (mPreloadThread.joinable()) mPreloadThread.join();
}

void SLAMManager::processPreload() {
  while (mPreloadRunning) {
    FramePoolElement* element = nullptr;
    {
      // Emptiness is read under the lock: the receive thread appends concurrently.
      std::lock_guard<std::mutex> lock(mtxPoolQueue);
      if (!mPreloadQueue.empty()) {
        element = mPreloadQueue.front();
        mPreloadQueue.erase(mPreloadQueue.begin());
      }
    }
    if (element == nullptr) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    // Numbers count parsed frames only; frames dropped from the preload queue take no number. The
    // number names the dump files.
    const int frameNumber = mPreloadFrameCount++;
    delete element->mPointCloud;
    // The depth buffer is passed both as input and as output, so the converted depth replaces the
    // received samples inside the element.
    element->mPointCloud =
        parsePointCloud(frameNumber, element->mDepth, element->mDepthCount, element->mDepth,
                        element->mRGB, element->mRGBSize, &element->mBeyondLimit);
    // The element is queued even when parsing returned null, so the consumer must check
    // mPointCloud before using it.
    std::lock_guard<std::mutex> lock(mtxPoolQueue);
    mParsedQueue.push_back(element);
  }
}

// Returns a cloud owned by the caller, or null when the frame holds fewer samples than the depth
// plane needs; a 640x480 plane needs 307200 samples. Debug files are written only when a cloud was
// made.
RIR::PointCloud* SLAMManager::parsePointCloud(int frameNumber, const uint16_t* depth,
                                              size_t sampleCount, uint16_t* outDepth,
                                              const uint8_t* rgb, size_t rgbSize,
                                              int* beyondLimit) {
  if (beyondLimit != nullptr) *beyondLimit = 0;
  const size_t planeSamples = static_cast<size_t>(mPlMatrix.width) * mPlMatrix.height;
  if (sampleCount < planeSamples) {
    QN_LOG_ERROR("SLAMManager::parsePointCloud: frame %d holds %zu samples, the depth camera "
                 "needs %zu",
                 frameNumber, sampleCount, planeSamples);
    return nullptr;
  }
  // A grid interval of zero or below is treated as 1, so every pixel is used.
  const unsigned step = static_cast<unsigned>(std::max(1, mDepthGridInterval));
  // Counted before the conversion, which may write its result over the samples.
  if (beyondLimit != nullptr) *beyondLimit = QuenbyUtils::CountBeyondClip(depth, &mPlMatrix, step);
  RIR::ImageInfo image;
  std::vector<int> pixels;
  // The colour image and pixel list are filled only when texture dumping is on; otherwise null
  // pointers are passed and nothing is collected.
  const bool withImage = mDumpTexture;
  RIR::PointCloud* cloud = QuenbyUtils::ParsePointCloud(
      depth, &mPlMatrix, false, mClipPlane, mErodeRadius, mCloseRadius, outDepth, step, rgb,
      static_cast<int>(rgbSize), mImageWidth, mImageHeight, mImageChannels, mTextureWidthMax,
      &mRTMatrix, &mPRGBMatrix, mHasDistortion ? &mDistortMatrix : nullptr,
      withImage ? &image : nullptr, withImage ? &pixels : nullptr);
  if (cloud == nullptr || !mDumpInputData) return cloud;

  RIR::Parser::ExportGridPointCloud(DumpPath(mDataFolder, "_intemp%06d.%s", frameNumber, "gbg"),
                                    cloud);
  // Only the depth plane is saved, not the infrared planes that may follow it in the same buffer.
  FileUtils::SaveShortData(DumpPath(mDataFolder, "_intemp%06d.depth", frameNumber).c_str(),
                           depth, static_cast<int>(planeSamples));
  // The image and pixel list exist only under mDumpTexture, so both conditions are needed before
  // they are written.
  if (rgb != nullptr && rgbSize > 0 && mDumpTexture) {
    ImageUtils::ImageInfo2JPEG(image, DumpPath(mDataFolder, "_intempRGB%06d.jpg", frameNumber));
    QuenbyUtils::ExportRIRPoint2Image(
        DumpPath(mDataFolder, "_intempRGB%06d.bmap", frameNumber).c_str(), &pixels, false, 0,
        true);
  }
  if (mDumpInfrared) dumpInfrared(frameNumber, depth, sampleCount, *cloud);
  return cloud;
}

// Writes the two infrared images found after the depth plane, then a map of every valid grid cell
// scaled to infrared pixels. Each part is skipped with a warning when its sizes are missing.
void SLAMManager::dumpInfrared(int frameNumber, const uint16_t* depth, size_t sampleCount,
                               const RIR::PointCloud& cloud) {
  // A depth-and-infrared frame is the depth plane, then the left and the right 8-bit planes.
  const size_t depthBytes =
      static_cast<size_t>(mPlMatrix.width) * mPlMatrix.height * sizeof(uint16_t);
  // Negative sizes clamp to 0, which makes irBytes 0, so the image dump is skipped.
  const size_t irBytes = static_cast<size_t>(std::max(0, mInfraredWidth)) *
                         static_cast<size_t>(std::max(0, mInfraredHeight));
  // The buffer must hold the depth plane plus both infrared planes. For 640x480 depth and 1280x800
  // infrared that is 614400 + 2 x 1024000 = 2662400 bytes, or 1331200 samples.
  if (irBytes == 0 || sampleCount * sizeof(uint16_t) < depthBytes + 2 * irBytes) {
    QN_LOG_WARN("SLAMManager: frame %d carries no %dx%d infrared pair, infrared dump skipped",
                frameNumber, mInfraredWidth, mInfraredHeight);
  } else {
    const auto* left = reinterpret_cast<const uint8_t*>(depth) + depthBytes;
    // The save only reads the planes.
    const cv::Mat leftImage(mInfraredHeight, mInfraredWidth, CV_8UC1, const_cast<uint8_t*>(left));
    const cv::Mat rightImage(mInfraredHeight, mInfraredWidth, CV_8UC1,
                             const_cast<uint8_t*>(left + irBytes));
    ImageUtils::SaveImage(leftImage, DumpPath(mDataFolder, "_intempIRL%06d.jpg", frameNumber));
    ImageUtils::SaveImage(rightImage, DumpPath(mDataFolder, "_intempIRR%06d.jpg", frameNumber));
  }

  if (mDepthWidth <= 0) {
    QN_LOG_WARN("SLAMManager: depth width not set, infrared map of frame %d skipped",
                frameNumber);
    return;
  }
  // Integer ratio of infrared width to depth width; 1280 over 640 gives 2, so grid cell (10, 7)
  // maps to infrared pixel (20, 14).
  const int r = mInfraredWidth / mDepthWidth;
  std::vector<int> map;
  map.reserve(static_cast<size_t>(cloud.GetPointCount()) * 2);
  // The walk goes column by column, so the map lists x,y pairs in column-major order of the valid
  // cells.
  for (int x = 0; x < cloud.GetWidth(); ++x) {
    for (int y = 0; y < cloud.GetHeight(); ++y) {
      if (!cloud.IsGridValid(x, y)) continue;
      map.push_back(x * r);
      map.push_back(y * r);
    }
  }
  QuenbyUtils::ExportRIRPoint2Image(DumpPath(mDataFolder, "_intempIR%06d.map", frameNumber).c_str(),
                                    &map, false, 0, false);
}

// Deletes every element, including ones in use, so it must run only when neither the preload
// thread nor a consumer holds an element.
void SLAMManager::clearFramePool() {
  std::lock_guard<std::mutex> lock(mtxPoolQueue);
  // Both queues hold pointers into the pool.
  mPreloadQueue.clear();
  mParsedQueue.clear();
  for (FramePoolElement* element : mFramePool) delete element;
  mFramePool.clear();
}

// ---- Input cache ----

void SLAMManager::addInputCache(int frameId, RIR::PointCloud* cloud, bool transformed,
                                const std::vector<RIR::Vector3>* marks) {
  // The cache takes ownership of cloud. The scan runs from the back and stops at the first smaller
  // id, so an existing entry is found only where ids sit in ascending order. New entries are
  // appended at the end.
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  for (auto it = mInputCache.rbegin(); it != mInputCache.rend() && (*it)->frameId >= frameId;
       ++it) {
    if ((*it)->frameId != frameId) continue;
    InputPreview* entry = *it;
    // Replacing with the same pointer must not free it, since the entry keeps it.
    if (entry->cloud != cloud) delete entry->cloud;
    entry->cloud = cloud;
    entry->transformed = false;
    // Null marks leave an existing entry's marks unchanged.
    if (marks) entry->marks = *marks;
    return;
  }
  auto* entry = new InputPreview();
  entry->transformed = transformed;
  entry->frameId = frameId;
  entry->cloud = cloud;
  if (marks) entry->marks = *marks;
  mInputCache.push_back(entry);
}

// Frees every cached cloud and entry. The recursive mutex lets rollbackEnd call this while it
// already holds mMutex.
void SLAMManager::clearInputCache() {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  for (InputPreview* entry : mInputCache) {
    delete entry->cloud;
    delete entry;
  }
  mInputCache.clear();
}

void SLAMManager::removeInputCacheSmallerThanId(int id) {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  // Keeps entries with an id above the given one, in their order, and frees the rest, including an
  // entry equal to it: id 5 removes 3 and 5 and keeps 6.
  auto keep = std::stable_partition(mInputCache.begin(), mInputCache.end(),
                                    [id](const InputPreview* e) { return e->frameId > id; });
  for (auto it = keep; it != mInputCache.end(); ++it) {
    delete (*it)->cloud;
    delete *it;
  }
  mInputCache.erase(keep, mInputCache.end());
}

}  // namespace QN
