#pragma once

#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "geometry/depthseq/RegistrateDepthSeqs.h"
#include "geometry/foundation/Matrix4x4.h"
#include "geometry/foundation/Vector.h"
#include "scan/slam/RegDepthErrorCode.h"
#include "scan/slam/SLAMFrameFiles.h"
#include "scan/utils/CameraParams.h"

namespace cv {
class Mat;
}

namespace RIR {
class FusePointCloud;
class IPointCloud;
class ImageInfo;
class PointCloud;
struct DepthSeqHooks;
}  // namespace RIR

namespace QN {

// Serialises the building of fragment previews and every replacement of a fusion's preview,
// across all fusions of the process.
extern std::mutex mtxFusionGetPreview;

// One uninterrupted stretch of tracking in a scan: the real-time registration of the geometry
// kit plus a store of every kept frame (depth, colour, markers, pose, sequence id), the state
// machine the engine's poll drives, the optimisation and pose extraction on threads of their
// own, the live previews, frame clouds rebuilt for global fusion and texturing, and fragment
// visibility for undo and redo.
//
// Frames are named by their index within the fusion (the kit's own numbering, from 0); a
// frame's global number is mStartId plus its index. Poses in the store are in the fusion's
// own coordinates; every pose that leaves the fusion is in world coordinates (the fusion
// transform times the stored pose).
//
// Threads: the engine's thread feeds, polls, drives the states and reads previews; the
// optimisation and extraction threads write poses and ids; the cache writer writes files and
// frees colour bytes once they are on disk; global fusion and texturing read frames on threads
// of their own. Every read or write of a per-frame list (and of its length)
// happens under mDataMutex, briefly, and what leaves the store is a copy, never a reference
// into the lists. Control calls (optimize, extractPoses, the waits, clear) come from one
// thread at a time. Never delete a fusion through a pointer to the kit: the kit's destructor
// is not virtual, and the fusion must join its threads before the kit goes.
class Fusion : public RIR::RegistrateDepthSeqs {
 public:
  // The creation record, filled by the engine from its parameters.
  struct FusionParam {
    int fusionId = 0;              // index in the engine's list of fusions
    int startId = 0;               // global number of the fusion's first frame
    bool loadedFromCache = false;  // rebuilt from the frame cache: never fed nor polled
    bool fuseColor = false;        // previews and frame clouds carry colour
    bool clipPlane = false;        // stored only
    bool keepPointCloud = false;   // keep a copy of every stored frame's input cloud
    bool keepRGBInMemory = true;   // colour stays in memory; no cache writer, no cache files
    int erodeRadius = 0;           // stored only (pixels)
    int closeRadius = 0;           // stored only (pixels)
    float targetInterval = 0;      // stored only (mm)
    float previewDensity = 1;      // voxel size of the fragment preview (mm)
    float credibleRatio = 0;       // weight threshold of the preview extractions (0 to 1)
    std::string dataFolder;        // the project's data folder (debug dumps)
    std::string cacheFolder;       // the project's frame-cache folder
  };

  // States of a fusion; only ever moves forward.
  enum State : int {
    STATE_REGISTERING = 0,
    STATE_OPTIMISING = 1,
    STATE_OPTIMISED = 2,
    STATE_EXTRACTING = 3,
    STATE_EXTRACTED = 4,
    STATE_FINISHED = 5  // cleared, or loaded from the frame cache
  };

  // The kit is not initialised here: the engine calls Init after the camera records. Hooks
  // replace the kit's operations (tests only); null means the real ones.
  explicit Fusion(const FusionParam& param,
                  std::shared_ptr<const RIR::DepthSeqHooks> hooks = nullptr);
  // The kit's Init; on success, unless colour stays in memory, also starts the cache writer
  // (once). The writer starts here and not at construction because it queries the kit on
  // every pass, and the kit may not be initialised beside its own queries.
  int Init(const RIR::Vector3& origin, double targetInterval, int maxFragmentSize,
           int maxGroupSize, double minOverlapRatio, double maxOverlapNormalAngle,
           double maxOverlapDensityScale, double maxRegDensityScale, double credibleRatio,
           bool fuseColor, double previewInterval, int maxFps, int breakPointTryCount,
           OptimiseType optimiseType, int maxSeqCount, bool needFragment);
  // Joins the fusion's threads, clears the kit and frees every frame.
  ~Fusion();
  Fusion(const Fusion&) = delete;
  Fusion& operator=(const Fusion&) = delete;

  // Ends all work: waits for the optimisation and the extraction, enters state 5 (which ends
  // the cache writer) and waits for the writer, clears the kit and deletes the previews; with
  // freeFrames also frees and empties the per-frame lists.
  void clear(bool freeFrames);

  // ---- Frame cache ----
  // The cache writer's loop (its own thread): mirrors the store into the cache folder, at
  // most one depth file, one raw info file, one final info file and one colour file a pass,
  // sleeping 5 ms after a pass with nothing to do. Colour bytes leave memory once their
  // JPEG file is completely written; a colour file that cannot be written is retried on
  // later passes (3 attempts), then the bytes stay in memory for good. Ends once the input
  // is over and everything is written, or when the fusion is cleared.
  void serializeData();
  // The frame's colour bytes, n = its colour size. copyInto: copied into the caller's buffer
  // *data (n bytes). Otherwise *data receives a new buffer of n bytes that the caller
  // deletes with delete[] (also when the result is 0). The bytes come from memory or are
  // decoded from the frame's image file. n, or 0 when there are none (or the decoded image
  // holds fewer than n bytes).
  int getRGBData(int index, uint8_t** data, bool copyInto) const;
  // Frames whose colour bytes are held in memory (not yet, or never, written to the cache).
  int getRGBFramesInMemory() const;
  // Loads one cached frame into the next slot of a fusion rebuilt from the cache: depth, pose
  // and id, and with colour fusion an empty colour entry (its colour is read on demand from the
  // listed image file). index: the frame index the files' names give, which the log lines
  // name. Slots follow the calls, whatever the index, so a fusion is as large as the frames it
  // holds; the slot keeps the files it was listed with, which its colour reads and a drop use.
  // False, nothing stored, for a missing depth or info path, and with a log line naming the
  // frame and the file for an info file that Info::Unserialize refuses or a depth path that is
  // not a regular file of exactly one depth image.
  bool setFrameFiles(int index, const SLAMFrameFiles& files);
  // The JPEG encoding of colour files: quality 90.
  static const std::vector<int> sImageEncodeParams;

  // ---- Frame input ----
  // Hands one preprocessed cloud (with normals) to the kit and, with keepData, stores the
  // frame at the next index: depth (mDepthPixelCount values), a copy of the cloud when kept,
  // colour bytes and offset, marker points from parm. parm is never null here.
  // True: the kit took the cloud and the frame took an index (also without keepData, and
  // also when the kit released it because its sequence filled meanwhile). False: the fusion
  // is filled or stopped, or the kit refused the frame; nothing is stored, no index is
  // taken and the cloud stays the caller's.
  bool addDepthFrame(int frameNumber, RIR::PointCloud* cloud, const DepthParm* parm,
                     const uint16_t* depth, const uint8_t* rgb, int rgbSize,
                     int colourTimeOffset, bool keepData);
  // True while the kit's sequence is not filled and the input is not stopped.
  bool canInputFrame();

  // ---- Poll and state ----
  // Takes new raw results over (poses, ids, drops abandoned frames) and starts the
  // optimisation once the sequence is filled or the input stopped. True when it did either.
  // Each result sets the last outcome: REG_DEPTH_OK registered, REG_DEPTH_DROPPED abandoned by
  // registration, REG_DEPTH_REFUSED not registered because the sequence had filled (the frame
  // whose break filled it, and every frame handed in after it).
  bool checkProcessState();
  // Synchronous: the optimisation that checkProcessState starts, and the pose extraction the
  // engine's poll starts, run on the caller's thread, so their results never depend on when
  // a later call looks. Off (the default): on threads of the fusion's own.
  void setSynchronous(bool on) { mSynchronous = on; }
  bool isSynchronous() const { return mSynchronous; }
  // Every frame handed in has a raw result.
  bool isRawRegFinish() const;
  // State 0: optimise (on this thread with sync, else on a thread of the fusion's own).
  // State 1: sync waits for the running optimisation, async only logs. Else: logs only.
  void optimize(bool sync);
  void optimizeThread();
  void optimizeWaitFinish();
  // Drops the frames without a final pose; a sequence of at most 4 final poses is too short
  // to keep and loses all its frames.
  void clearAfterOptimize();
  // In state 2 extracts the final poses (on this thread with sync, else on a thread of the
  // fusion's own) and returns true; false with a log line in any other state or for a null
  // folder. The folder text must outlive the thread. With dump, every frame that still has
  // its depth writes "depth%06d.depth" and "depth%06d.pose" (global frame number) there.
  bool extractPoses(bool sync, const char* folder, bool dump);
  void extractPosesSync(const char* folder, bool dump);
  void extractWaitFinish();

  // ---- Per-frame store (each grows its lists to cover the index) ----
  // Copies mDepthPixelCount values; null only grows the list.
  void setDepthData(int index, const uint16_t* depth);
  // Takes ownership of the cloud.
  void setPointCloud(int index, RIR::PointCloud* cloud);
  // Stores the offset and, when rgb is not null, a copy of size bytes.
  void setRGBData(int index, const uint8_t* rgb, int size, int colourTimeOffset);
  void setMarkPoints(int index, const std::vector<RIR::Vector3>& points);
  void setSeqId(int index, int seqId);
  // Without force an existing entry is never overwritten; new entries are identity.
  void setPose(int index, const RIR::Matrix4x4& pose, bool force);
  void setPlMatrix(const st_pl_matrix& pl);
  void setRTMatrix(const st_rt_matrix& rt);
  void setPRGBMatrix(const st_prgb_matrix& prgb);
  void setDistortMatrix(const st_distort_matrix& distort);
  void setRGBInfo(int width, int height, int channels);
  // Colour images wider than this (pixels) are scaled down for frame clouds; < 1: never.
  void setRGBWidthMax(int widthMax);
  // Frees the frame's depth, kept cloud and colour, resets its id and markers (the pose
  // stays) and deletes its depth and info cache files. True when a depth image was there.
  bool dropData(int index);
  // dropData from last down to first; a negative last, or one beyond the depth slots, means
  // the last slot. The number of frames that had depth.
  int dropDataRange(int first, int last);

  // ---- Queries ----
  int getDataCount() const;
  // The stored id plus mStartId when it is 0 or more; a negative id, and any id of a fusion
  // rebuilt from the cache (whose info files hold global ids), as it is; the index itself for
  // an index outside the list.
  int getSeqId(int index) const;
  bool hasData(int index) const;
  // World pose and stream time of the newest frame registration has placed (back 0), or of
  // the one placed before it (back 1, ...); false when there is none or its time is unknown.
  bool lastPosedFrame(RIR::Matrix4x4* worldPose, double* streamSeconds, int back = 0);
  // Copy of the frame's pose in the fusion's own coordinates; false outside the list.
  bool getPose(int index, RIR::Matrix4x4& pose) const;
  // A copy of the frame's colour as a mRGBHeight x mRGBWidth three-channel image, from memory
  // or decoded from its image file (empty when there is none); the frame's colour size (0 for
  // frames reloaded from the cache), 0 when out of range. Callers test the image for data.
  int getRGBData(int index, cv::Mat& image) const;

  // ---- Previews, frame clouds and visibility ----
  // The fragment preview in world coordinates, rebuilt when dirty or forced: the kit's live
  // preview while the input runs, the visible fragments re-fused once it is stopped. Owned by
  // the fusion, valid until the next build, releaseFrontEndResource or clear; null when there
  // is nothing to show.
  RIR::PointCloud* getPreview(bool force);
  // The marker points of all stored frames fused into one small cloud, rebuilt when a new
  // fragment preview was built or forced; points (when not null) receives the list of its
  // points. Both owned by the fusion.
  RIR::IPointCloud* getPreviewMark(std::vector<RIR::Vector3>** points, bool force);
  void releaseFrontEndResource();
  // A new cloud of the frame (the caller owns it) or null: a copy of the kept cloud (unless
  // image or pixelIndices is asked for), or one rebuilt from its depth (and, with withColour,
  // its colour image). pose receives the world
  // pose, seqId the global sequence id, marks a copy of its marker points, image the colour
  // image used, pixelIndices the colour pixel of every point, colourTimeOffset its offset.
  // Null also when a pose or an id is asked for and the frame has none yet.
  RIR::PointCloud* getPointCloud(int index, bool computeNormals, bool withColour, bool unused0,
                                 int unused1, int unused2, RIR::Matrix4x4* pose, int* seqId,
                                 std::vector<RIR::Vector3>* marks, RIR::ImageInfo* image,
                                 std::vector<int>* pixelIndices, int* colourTimeOffset);
  // The newest frame with a raw result, in world coordinates; an empty cloud (never null)
  // when there is none. code receives the outcome of that raw result.
  std::shared_ptr<RIR::PointCloud> getLastRegistedPointCloud(RegDepthErrorCode& code,
                                                             RIR::Matrix4x4* pose,
                                                             std::vector<RIR::Vector3>** unused);
  // Outcome, global frame number and world pose of the newest frame with a raw result.
  bool getLastRegistedInfo(RegDepthErrorCode& code, int& frameNumber, RIR::Matrix4x4* pose);
  // Visible fragments: all of the kit's until an undo fixes the number.
  int getFragmentCount();
  // Undo of one fragment: stops the input for good and hides the newest visible fragment.
  int rollbackOneFragment();
  // Redo: shows count fragments (one more when negative) when the kit has them.
  int recoverFragment(int count);
  // Commit: keeps count fragments and drops the frames of the hidden ones. Always 0.
  int setFragmentCount(int count, bool refresh);
  // Not from the cache, and either still taking frames or showing a fragment.
  bool isValid();

  // ---- Members the engine reads and drives ----
  int getState() const { return mState; }
  // The engine marks a fusion rebuilt from the frame cache as finished.
  void setState(int state) { mState = state; }
  // The engine's poll has fused this fusion's optimised preview into its preview cache: set
  // once, before the pose extraction starts, so a second poll never fuses it again.
  bool isPreviewCached() const { return mPreviewCached; }
  void setPreviewCached() { mPreviewCached = true; }
  int getFusionId() const { return mFusionId; }
  int getStartId() const { return mStartId; }
  int getInputCount() const { return mInputCount; }
  int getRawRegCount() const { return mRawRegCount; }
  int getAbandonedCount() const { return mAbandonedCount; }
  // Frames handed in that were not registered because the sequence had filled.
  int getRefusedCount() const { return mRefusedCount; }
  int getMaxSeqId() const { return mMaxSeqId; }
  int getLastRegResult() const { return mLastRegResult; }
  bool isLoadedFromCache() const { return mLoadedFromCache; }
  bool isInputStopped() const { return mInputStopped; }
  bool isPreviewDirty() const { return mPreviewDirty; }
  bool isPreviewChanged() const { return mPreviewChanged; }
  void setPreviewChanged(bool changed) { mPreviewChanged = changed; }
  int getDepthPixelCount() const { return mDepthPixelCount; }
  void setErodeRadius(int radius) { mErodeRadius = radius; }
  void setClipPlane(bool clip) { mClipPlane = clip; }
  // Copies under mDataMutex: the engine's poll rewrites the transform while the extraction
  // thread and frame readers use it.
  RIR::Matrix4x4 getFusionTransform() const;
  void setFusionTransform(const RIR::Matrix4x4& transform);

  // Name of a frame's cache file: "frame_%03d_%04d" and the extension (with its dot).
  static std::string cacheFileName(int fusionId, int index, const char* extension);

 private:
  // One stored frame's depth, copied under mDataMutex (null when it has none).
  std::unique_ptr<uint16_t[]> copyDepth(int index) const;
  // The frame's cache file path: the file a reloaded slot was listed with (mDataMutex held
  // then), else the name the writer gives it.
  std::string cachePath(int index, const char* extension) const;
  // Writer steps for the frame at a cursor. Each reads the entry under mDataMutex and takes
  // mCacheMutex before letting it go, so a drop of that frame waits for the file and then
  // deletes it.
  void writeDepthFile(int index);
  void writeInfoFile(int index, int stage, const RIR::Matrix4x4& kitPose);
  enum class ColourWrite { kWritten, kSkipped, kFailed };
  ColourWrite writeColourFile(int index);

  std::vector<std::unique_ptr<RIR::PointCloud>> mClouds;
  std::vector<std::unique_ptr<uint16_t[]>> mDepthFrames;
  std::vector<RIR::Matrix4x4> mPoses;
  std::vector<int> mSeqIds;
  std::vector<std::vector<RIR::Vector3>> mMarkPoints;
  std::atomic<int> mDepthPixelCount{0};
  int mRGBChannels = 3;
  int mRGBWidth = 0;
  int mRGBHeight = 0;
  int mRGBWidthMax = 0;
  st_pl_matrix mPlMatrix{};
  st_rt_matrix mRTMatrix{};
  st_prgb_matrix mPRGBMatrix{};
  st_distort_matrix mDistortMatrix{};
  std::future<void> mWriterFuture;
  std::future<void> mOptimizeFuture;
  std::future<void> mExtractFuture;
  std::vector<std::unique_ptr<uint8_t[]>> mRGBFrames;
  std::vector<int> mRGBSizes;
  std::vector<int> mColourTimeOffsets;
  std::vector<double> mStreamSeconds;  // per input frame; negative: unknown
  std::vector<SLAMFrameFiles> mCachedFiles;  // per slot of a fusion rebuilt from the cache
  std::string mDataFolder;
  std::string mCacheFolder;
  std::unique_ptr<RIR::PointCloud> mPreview;
  std::unique_ptr<RIR::PointCloud> mPreviewMark;
  std::unique_ptr<RIR::FusePointCloud> mMarkFuser;
  std::vector<RIR::Vector3> mPreviewMarkPoints;
  std::atomic<int> mState{STATE_REGISTERING};
  std::atomic<bool> mPreviewCached{false};
  int mFusionId;
  int mStartId;
  std::atomic<int> mInputCount{0};
  std::atomic<int> mRawRegCount{0};
  std::atomic<int> mMaxSeqId{0};
  std::atomic<int> mAbandonedCount{0};
  std::atomic<int> mRefusedCount{0};
  std::atomic<bool> mSynchronous{false};
  int mRawSinceRefresh = 0;
  std::atomic<int> mVisibleFragmentCount{-1};
  std::atomic<int> mErodeRadius;
  int mCloseRadius;
  std::atomic<int> mDepthSlotCount{0};
  std::atomic<int> mPoseCount{0};
  std::atomic<int> mRGBSlotCount{0};
  // Cache writer cursors; the writer comes with the frame cache.
  std::atomic<int> mNextRGBToCache{0};
  std::atomic<int> mNextDepthToCache{0};
  std::atomic<int> mNextRawPoseToCache{0};
  std::atomic<int> mNextFinalPoseToCache{0};
  float mTargetInterval;
  float mPreviewDensity;
  float mCredibleRatio;
  std::atomic<int> mLastRegResult{REG_DEPTH_OK};
  RIR::Matrix4x4 mFusionTransform;  // behind get/setFusionTransform
  std::atomic<bool> mPreviewDirty{true};
  std::atomic<bool> mPreviewChanged{true};
  bool mFuseColor;
  std::atomic<bool> mClipPlane;
  bool mKeepPointCloud;
  bool mKeepRGBInMemory;
  bool mLoadedFromCache;
  std::atomic<bool> mInputStopped{false};
  bool mHasDistortion = false;
  // Held by the writer while it writes a file of a frame, and by every free of a frame's
  // entries, so a frame is never freed (nor its files deleted) under a write. Lock order:
  // mDataMutex before mCacheMutex; mDataMutex is never taken while holding mCacheMutex.
  std::mutex mCacheMutex;
  mutable std::mutex mDataMutex;
};

}  // namespace QN
