// A fusion's frame cache: the writer that mirrors the store into the cache folder, the colour
// readers and the loader of one cached frame.

#include <chrono>
#include <cstring>
#include <thread>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "scan/slam/Fusion.h"
#include "scan/utils/ConsoleLine.h"
#include "scan/utils/FileUtils.h"
#include "scan/utils/QuenbyUtils.h"

namespace QN {

namespace {

// Attempts at a colour file before its bytes stay in memory for good.
constexpr int kColourWriteAttempts = 3;
constexpr auto kIdleSleep = std::chrono::milliseconds(5);

}  // namespace

const std::vector<int> Fusion::sImageEncodeParams = {cv::IMWRITE_JPEG_QUALITY, 90};

// Each pass moves up to four cursors by one item: depth files, raw-pose info files (stage 0),
// final-pose info files (stage 1) and colour files. The loop ends when mState reaches
// STATE_FINISHED, or when the colour cursor has caught up, the other three are done and input is
// over.
void Fusion::serializeData() {
  mNextRGBToCache = 0;
  mNextDepthToCache = 0;
  mNextRawPoseToCache = 0;
  mNextFinalPoseToCache = 0;
  int colourAttempts = 0;
  while (mState < STATE_FINISHED) {
    bool busy = false;
    // Taken at the start of the pass, before the counts are checked. When it is true no frame can
    // still arrive, so a cursor that has caught up afterwards has caught up for good. When input
    // ends mid-pass, the next pass sees it.
    const bool inputOver = IsSeqFilled() || mInputStopped;

    bool depthDone = false;
    // A depth slot is written once and never retried. The cursor advances even when writeDepthFile
    // finds the frame dropped.
    if (mNextDepthToCache < mDepthSlotCount) {
      writeDepthFile(mNextDepthToCache);
      ++mNextDepthToCache;
      busy = true;
    } else {
      depthDone = inputOver;
    }

    bool rawDone = false;
    if (mNextRawPoseToCache < mPoseCount) {
      const int i = mNextRawPoseToCache;
      // The raw cursor waits, and does not count as busy, until registration has reported frame i.
      // A frame with no data, no info or a seqId of -1 is passed over without an info file.
      if (i < GetRawRegFrameCount()) {
        RIR::Matrix4x4 pose;
        int seqId = -1;
        if (hasData(i) && GetRawRegFrameInfo(i, &pose, &seqId) && seqId != -1) {
          setSeqId(i, seqId);
          writeInfoFile(i, 0, pose);
        }
        ++mNextRawPoseToCache;
        busy = true;
      }
    } else {
      rawDone = inputOver;
    }

    // Measured against mPoseCount, while writes below follow GetRegFrameCount(). Final-stage
    // writes can therefore go on after finalDone is true, and the loop only stops on a pass where
    // no colour work remains.
    const bool finalDone = mNextFinalPoseToCache >= mPoseCount && inputOver;
    if (mNextFinalPoseToCache < GetRegFrameCount()) {
      const int i = mNextFinalPoseToCache;
      RIR::Matrix4x4 pose;
      int seqId = -1;
      if (hasData(i) && GetRegFrameInfo(i, &pose, &seqId) && seqId != -1) {
        setSeqId(i, seqId);
        // The final pose replaces the stored one before the stage 1 info file records it.
        setPose(i, pose, true);
        writeInfoFile(i, 1, pose);
      }
      ++mNextFinalPoseToCache;
      busy = true;
    }

    // kSkipped advances without counting as busy, kWritten advances and counts, and kFailed keeps
    // the same index. For example, failures on passes 1 and 2 retry frame i; the third failure
    // resets colourAttempts and moves on. The error is logged only on the first failure.
    if (mNextRGBToCache < mRGBSlotCount) {
      const int i = mNextRGBToCache;
      const ColourWrite result = writeColourFile(i);
      if (result == ColourWrite::kFailed) {
        if (++colourAttempts == 1) {
          QN_LOG_ERROR("serialize rgb failed, %s", cachePath(i, ".img").c_str());
        }
        // Retried on later passes; after the last attempt the bytes stay in memory, where
        // every reader finds them, and the writer moves on.
        if (colourAttempts >= kColourWriteAttempts) {
          colourAttempts = 0;
          ++mNextRGBToCache;
        }
      } else {
        colourAttempts = 0;
        ++mNextRGBToCache;
        busy = busy || result == ColourWrite::kWritten;
      }
    } else if (depthDone && rawDone && finalDone && inputOver) {
      break;
    }
    // Sleeps only on a pass where no cursor wrote or advanced, so a backlog drains without pauses.
    if (!busy) std::this_thread::sleep_for(kIdleSleep);
  }
  QN_LOG_INFO("Fusion::serializeData finish. fid:%d", mFusionId);
}

// Lock order here and in the other writers is mDataMutex, then mCacheMutex. mCacheMutex is taken
// before mDataMutex is released and held through the file write. This keeps the buffer from being
// replaced by code that takes both locks, as writeColourFile and setFrameFiles do.
void Fusion::writeDepthFile(int index) {
  std::unique_lock<std::mutex> cacheLock(mCacheMutex, std::defer_lock);
  const uint16_t* depth = nullptr;
  {
    std::lock_guard<std::mutex> lock(mDataMutex);
    if (index < static_cast<int>(mDepthFrames.size()) && mDepthFrames[index]) {
      depth = mDepthFrames[index].get();
      cacheLock.lock();
    }
  }
  // A file that cannot be written is not retried: the depth stays in memory anyway.
  if (depth) FileUtils::SaveShortData(cachePath(index, ".dph").c_str(), depth, mDepthPixelCount);
}

// stage is 0 for the raw pose and 1 for the final pose. The stored pose is mFusionTransform *
// kitPose. For example, with mSeqIds[4] = 7 and mStartId = 100 the record gets 107, a negative id
// stays as it is, and an index past mSeqIds uses the index itself.
void Fusion::writeInfoFile(int index, int stage, const RIR::Matrix4x4& kitPose) {
  std::unique_lock<std::mutex> cacheLock(mCacheMutex, std::defer_lock);
  SLAMFrameFiles::Info info;
  {
    std::lock_guard<std::mutex> lock(mDataMutex);
    // A frame dropped meanwhile keeps no info file.
    if (index >= static_cast<int>(mDepthFrames.size()) || !mDepthFrames[index]) return;
    const int id = index < static_cast<int>(mSeqIds.size()) ? mSeqIds[index] : index;
    info.seqId = id >= 0 ? id + mStartId : id;
    info.stage = stage;
    // A frame with no recorded colour size or time offset gets 0 for each.
    info.colourSize = index < static_cast<int>(mRGBSizes.size()) ? mRGBSizes[index] : 0;
    info.colourTimeOffset =
        index < static_cast<int>(mColourTimeOffsets.size()) ? mColourTimeOffsets[index] : 0;
    info.pose = mFusionTransform * kitPose;
    // The record is already copied out, but the file is still written with mCacheMutex held, like
    // the depth and colour files.
    cacheLock.lock();
  }
  info.Serialize(cachePath(index, ".inf").c_str());
}

// Returns kSkipped when the frame was dropped, its colour bytes are gone (written earlier or never
// set), its size is below 1, or the bytes are too few for the colour geometry. kFailed means
// encoding or saving failed, and the bytes are kept for a retry.
Fusion::ColourWrite Fusion::writeColourFile(int index) {
  std::unique_lock<std::mutex> cacheLock(mCacheMutex, std::defer_lock);
  const uint8_t* bytes = nullptr;
  int size = 0;
  {
    std::lock_guard<std::mutex> lock(mDataMutex);
    if (index >= static_cast<int>(mDepthFrames.size()) || !mDepthFrames[index]) {
      return ColourWrite::kSkipped;
    }
    if (index >= static_cast<int>(mRGBFrames.size()) || !mRGBFrames[index]) {
      return ColourWrite::kSkipped;
    }
    size = mRGBSizes[index];
    if (size < 1) return ColourWrite::kSkipped;
    bytes = mRGBFrames[index].get();
    cacheLock.lock();
  }
  const std::string path = cachePath(index, ".img");
  // For example, 640x480 needs 921600 bytes; a smaller recorded size cannot fill the 3-channel
  // image.
  const long long needed = 3LL * mRGBWidth * mRGBHeight;
  if (needed <= 0 || needed > size) {
    // No image of the colour geometry can be made of these bytes: they stay in memory.
    QN_LOG_ERROR("serialize rgb failed, %s", path.c_str());
    return ColourWrite::kSkipped;
  }
  std::vector<uchar> encoded;
  // The Mat wraps the frame's bytes without copying. mCacheMutex, held until after encoding, keeps
  // them alive.
  const cv::Mat image(mRGBHeight, mRGBWidth, CV_8UC3, const_cast<uint8_t*>(bytes));
  const bool written = cv::imencode(".jpg", image, encoded, sImageEncodeParams) &&
                       FileUtils::SaveByteData(path.c_str(),
                                               reinterpret_cast<const char*>(encoded.data()),
                                               static_cast<int>(encoded.size()));
  // Released before mDataMutex is taken again, so the order data-then-cache is kept.
  cacheLock.unlock();
  if (!written) return ColourWrite::kFailed;
  // Only complete files free the bytes. A drop meanwhile has freed them already.
  std::lock_guard<std::mutex> lock(mDataMutex);
  // Compares pointers, so a buffer put in the slot after the write began is not freed. Once freed,
  // readers decode the file instead.
  if (index < static_cast<int>(mRGBFrames.size()) && mRGBFrames[index].get() == bytes) {
    std::lock_guard<std::mutex> relock(mCacheMutex);
    mRGBFrames[index].reset();
  }
  return ColourWrite::kWritten;
}

// With copyInto set, *data must already point to at least mRGBSizes[index] bytes. Otherwise a
// new[] buffer of that size is stored in *data, and the caller owns it. Returns the byte count, or
// 0 on any failure.
int Fusion::getRGBData(int index, uint8_t** data, bool copyInto) const {
  if (data == nullptr) return 0;
  if (copyInto && *data == nullptr) {
    QN_LOG_ERROR("Fusion::getImageData not alloc memory?");
    return 0;
  }
  int size = 0;
  std::string path;
  {
    std::lock_guard<std::mutex> lock(mDataMutex);
    if (index < 0 || index >= static_cast<int>(mRGBFrames.size()) ||
        index >= static_cast<int>(mRGBSizes.size())) {
      QN_LOG_ERROR("Fusion::getImageData out of range?");
      return 0;
    }
    size = mRGBSizes[index];
    path = cachePath(index, ".img");
    // A copy for the caller in every case: the writer or a drop frees the fusion's bytes.
    if (!copyInto) *data = new uint8_t[size > 0 ? size : 0];
    const uint8_t* bytes = mRGBFrames[index].get();
    if (bytes) {
      std::memcpy(*data, bytes, size);
      return size;
    }
    // A fusion that keeps colour in memory has no file to fall back on.
    if (mKeepRGBInMemory) {
      QN_LOG_ERROR("Fusion::getImageData exception, miss image data. fid:%d,index:%d", mFusionId,
                   index);
      return 0;
    }
  }
  // Decoded outside the lock, from the path taken under it.
  const cv::Mat image = cv::imread(path, cv::IMREAD_COLOR);
  // A replaced or damaged file may decode to fewer bytes than the frame had.
  if (image.empty() || !image.isContinuous() ||
      static_cast<long long>(image.rows) * image.cols * 3 < size) {
    return 0;
  }
  std::memcpy(*data, image.data, size);
  return size;
}

// The return value can be the frame's size while image stays empty. This happens when the bytes
// are missing on a keep-in-memory fusion, or too few for the geometry, so callers must check
// image.empty(), as getPointCloud does.
int Fusion::getRGBData(int index, cv::Mat& image) const {
  image.release();
  int size = 0;
  std::string path;
  {
    std::lock_guard<std::mutex> lock(mDataMutex);
    if (index < 0 || index >= static_cast<int>(mRGBFrames.size()) ||
        index >= static_cast<int>(mRGBSizes.size())) {
      QN_LOG_ERROR("Fusion::getImageData out of range?");
      return 0;
    }
    size = mRGBSizes[index];
    path = cachePath(index, ".img");
    const uint8_t* bytes = mRGBFrames[index].get();
    if (mKeepRGBInMemory || bytes) {
      // A copy: the writer or a drop frees the frame's bytes right after the lock. Bytes
      // fewer than the colour geometry asks for would be read past their end: no image then.
      const long long needed = 3LL * mRGBWidth * mRGBHeight;
      if (bytes && needed > 0 && needed <= size) {
        cv::Mat(mRGBHeight, mRGBWidth, CV_8UC3, const_cast<uint8_t*>(bytes)).copyTo(image);
      }
      return size;
    }
  }
  // Reached only when the bytes are gone and the fusion does not keep colour in memory.
  image = cv::imread(path, cv::IMREAD_COLOR);
  return image.empty() ? 0 : size;
}

// Counts frames whose colour bytes have not been freed by writeColourFile or a drop.
int Fusion::getRGBFramesInMemory() const {
  std::lock_guard<std::mutex> lock(mDataMutex);
  int count = 0;
  for (const auto& bytes : mRGBFrames) count += bytes != nullptr;
  return count;
}

// The index argument only appears in log messages. The frame always goes into the next free slot,
// so slots follow load order.
bool Fusion::setFrameFiles(int index, const SLAMFrameFiles& files) {
  if (files.infoPath.empty() || files.depthPath.empty()) return false;
  SLAMFrameFiles::Info info;
  info.pose.InitIdentityTransform();
  if (!info.Unserialize(files.infoPath.c_str())) {
    QN_LOG_ERROR("frame cache: frame %d, %s skipped, not a %d-byte info record with a finite pose",
                 index, files.infoPath.c_str(), SLAMFrameFiles::Info::kFileSize);
    return false;
  }
  // The writer makes depth files of exactly one image; any other size (or a pipe, which a
  // read would wait on) is another file under the frame's name.
  const long bytes = SLAMFrameFiles::RegularFileSize(files.depthPath.c_str());
  // Derived once, on the first frame whose depth path is a regular file. It comes from mPlMatrix,
  // or failing that from the depth file itself, in which case mPlMatrix is adjusted to that size.
  if (mDepthPixelCount < 1 && bytes >= 0) {
    mDepthPixelCount = static_cast<int>(mPlMatrix.width) * static_cast<int>(mPlMatrix.height);
    if (mDepthPixelCount < 1) {
      int width = 0, height = 0;
      if (!QuenbyUtils::GetDepthSize(files.depthPath.c_str(), width, height)) {
        QN_LOG_ERROR("load depth failed! %s", files.depthPath.c_str());
        return false;
      }
      mDepthPixelCount = width * height;
      if (width != mPlMatrix.width || height != mPlMatrix.height) {
        QuenbyUtils::AdjustPlMatrix(static_cast<uint16_t>(width), static_cast<uint16_t>(height),
                                    mPlMatrix);
      }
    }
  }
  const int count = mDepthPixelCount;
  // Two bytes per pixel: 640x480 gives 307200 pixels, so only a 614400-byte file is accepted.
  if (count < 1 || bytes != 2L * count) {
    QN_LOG_ERROR("frame cache: frame %d, %s skipped, not a regular file of %ld bytes (one depth "
                 "image)",
                 index, files.depthPath.c_str(), 2L * (count > 0 ? count : 0));
    return false;
  }
  std::unique_ptr<uint16_t[]> depth(new uint16_t[count]);
  if (FileUtils::LoadShortData(files.depthPath.c_str(), count, depth.get(), false) < count) {
    QN_LOG_ERROR("load depth failed! %s", files.depthPath.c_str());
    return false;
  }
  int slot = 0;
  {
    std::lock_guard<std::mutex> lock(mDataMutex);
    slot = static_cast<int>(mDepthFrames.size());
    mDepthFrames.resize(slot + 1);
    mCachedFiles.resize(slot + 1);
    mCachedFiles[slot] = files;
    // The new depth is stored with both locks held, like every other change of a frame pointer in
    // this file.
    std::lock_guard<std::mutex> cacheLock(mCacheMutex);
    mDepthFrames[slot] = std::move(depth);
    // Raising mDepthSlotCount is what lets serializeData's depth cursor reach this slot.
    mDepthSlotCount = slot + 1;
  }
  setPose(slot, info.pose, true);
  setSeqId(slot, info.seqId);
  // No bytes are passed here. On a fusion loaded from cache, cachePath returns files.imagePath for
  // ".img", which is the file the readers decode.
  if (!files.imagePath.empty() && mFuseColor) setRGBData(slot, nullptr, 0, info.colourTimeOffset);
  return true;
}

// On a fusion loaded from cache, a slot with a record uses the record's own paths. Any other case,
// or an extension other than the three listed, builds a name in mCacheFolder.
std::string Fusion::cachePath(int index, const char* extension) const {
  if (mLoadedFromCache && index >= 0 && index < static_cast<int>(mCachedFiles.size())) {
    const SLAMFrameFiles& files = mCachedFiles[index];
    const std::string ext = extension;
    if (ext == ".dph") return files.depthPath;
    if (ext == ".inf") return files.infoPath;
    if (ext == ".img") return files.imagePath;
  }
  return FileUtils::ConcatPaths(mCacheFolder, cacheFileName(mFusionId, index, extension));
}

}  // namespace QN
