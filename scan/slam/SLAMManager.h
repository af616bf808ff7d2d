#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stack>
#include <string>
#include <thread>
#include <vector>

#include "geometry/depthseq/GlobalFuseDepthSeqs.h"
#include "geometry/depthseq/GlobalRegisterDepthSeqs.h"
#include "geometry/depthseq/SteadyMotion.h"
#include "geometry/foundation/Matrix4x4.h"
#include "geometry/foundation/Vector.h"
#include "scan/slam/RegDepthErrorCode.h"
#include "scan/slam/SLAMConfig.h"
#include "scan/slam/SLAMFrameFiles.h"
#include "scan/slam/SLAMParams.h"
#include "scan/slam/SyncQueue.h"
#include "scan/utils/CameraParams.h"

namespace RIR {
class AlignNoMarkInfo;
struct DepthSeqHooks;
class FusePointCloud;
class IPointCloud;
class ImageInfo;
class PointCloud;
class PointCloudInfo;
class StageTimer;
class TriMesh;
}  // namespace RIR

namespace QN {

class Fusion;
class ParamParser;

// Process-wide locks shared by every engine. Lock order: an engine's own mutex, then
// mtxPoolQueue, then a fusion's data mutex, then its cache mutex; mtxFusionGetPreview,
// mtxFusePointCloud and mtxPreview are taken inside the engine mutex.
extern std::mutex mtxPoolQueue;       // the preload and parsed queues; the undo commit
extern std::mutex mtxFusePointCloud;  // incremental update of the preview cache
extern std::mutex mtxPreview;         // rebuild of the fused preview cloud

// One frame's reusable buffers. mInUse is set by the receive thread and cleared by it (a
// dropped frame) or by the registration path, without a lock, hence atomic.
struct FramePoolElement {
  FramePoolElement() = default;
  ~FramePoolElement();
  FramePoolElement(const FramePoolElement&) = delete;
  FramePoolElement& operator=(const FramePoolElement&) = delete;

  std::atomic<bool> mInUse{false};  // queued or being processed; false: free for reuse
  uint16_t* mDepth = nullptr;       // depth samples; after conversion, the converted depth
  uint8_t* mRGB = nullptr;          // colour bytes as received
  size_t mDepthCount = 0;           // samples copied
  size_t mDepthCapacity = 0;        // samples mDepth holds (grows for a larger frame)
  size_t mRGBSize = 0;              // colour bytes copied (0: no colour)
  size_t mRGBCapacity = 0;          // bytes mRGB holds, a multiple of 2048
  int mTimeOffset = 0;              // colour minus depth time stamp, ms
  int mBeyondLimit = 0;             // samples of the conversion the depth limit dropped
  double mStreamSeconds = 0;        // when the frame was taken (its stream clock)
  RIR::PointCloud* mPointCloud = nullptr;  // converted grid cloud, or null
};

// The engine of one scan: takes the frames of the scan processor, converts them on its
// preload thread, registers and fuses them, and produces the final cloud, mesh and texture.
// Parameter members (SLAMParamValues) are filled by init; the scan processor reads and
// writes only the public members below.
//
// Threads: the scan processor's (set-up, frame hand-over, run loop, post-scan tasks), the
// preload thread (from init to releaseFrontEndResource), each fusion's own threads and the
// global-fusion tasks. mMutex serialises the entry points that read or change the fusion
// list, the queues' consumers and the input cache; the preload thread, the fusions' threads
// and the global-fusion loader never take it. The destructor must not run on a thread that
// one of the waited-for tasks needs.
class SLAMManager : private SLAMParamValues {
 public:
  // One entry of the input cache: a recent input cloud kept for display.
  struct InputPreview {
    bool transformed = false;  // cloud and marks are already in world coordinates
    int frameId = 0;           // the engine's frame number of the frame
    RIR::PointCloud* cloud = nullptr;  // owned by the entry
    std::vector<RIR::Vector3> marks;   // the frame's marker points
  };
  // One frame on its way from the global-fusion loader to its consumer (held by value; the
  // cloud is the element's until handed over).
  struct GlobalFrameElement {
    RIR::PointCloud* cloud = nullptr;
    const std::vector<RIR::Vector3>* marks = nullptr;  // null unless marker mode
    // Holds what marks points to: the fusion hands out copies of its marker points.
    std::shared_ptr<const std::vector<RIR::Vector3>> marksHolder;
    RIR::Matrix4x4 pose;  // world pose
    int seqId = 0;
    Fusion* fusion = nullptr;
    int frameIndex = 0;
  };
  // One accepted frame of global fusion.
  struct GlobalFrameFusionInfo {
    Fusion* fusion = nullptr;
    int frameIndex = 0;
    RIR::Matrix4x4 pose;  // identity when accepted; the final pose after registration
  };
  // One undo step.
  struct ReUndoInfo {
    int fusionIndex = 0;    // fusion that lost a fragment
    int fragmentCount = 0;  // its visible fragment count before the step
  };

  SLAMManager();
  // Stops the preload thread and every known background task, then frees everything.
  virtual ~SLAMManager();
  SLAMManager(const SLAMManager&) = delete;
  SLAMManager& operator=(const SLAMManager&) = delete;

  // ---- Set-up ----
  // Sets the engine up on a project folder: creates data/ and cache/ (existing ones are kept
  // with their contents), points the geometry log at <folder>/process.log, sets the geometry
  // worker count to 2, starts the preload thread and loads the parameters from the parser.
  // False (with a log line, nothing started) when a folder cannot be created, and for a
  // second call: an engine is set up once.
  bool init(const char* folder, const ParamParser& parser);
  // The same with the parameters of a file (key from the settings, fallback
  // "slam_register.cfg"); false when no file loads.
  bool init(const char* folder, const char* paramFile, bool scrambled);

  // ---- Parameter texts and files (no lock; forwarded to SLAMParams, which documents them) ----
  // Adds the text to the parser. Always 0.
  static int loadParamParser(const std::string& text, ParamParser& parser);
  // Loads a parameter file, or fallbackName beside it; false when neither loads.
  static bool loadParamParser(const char* path, bool scrambled, const char* keyText,
                              const char* fallbackName, ParamParser& parser);
  // Reads every key into this engine's parameter members and into params (all but
  // baseDensity); keepCurrent keeps the current value of an absent key.
  void loadParam(const ParamParser& parser, RegDepthParams& params, bool keepCurrent);
  // The same from a file (fallback "slam_register.cfg"), run whatever the load gave. Always 0.
  int loadParam(const char* path, bool scrambled, RegDepthParams& params, bool keepCurrent);
  // Stereo calibration of the marker module from a file.
  static int loadCamParam(const char* path);

  // ---- Camera records and switches (no lock: called while no frame is in flight) ----
  void setQMatrix(const st_q_matrix& q);
  void setCalibrationSize(int width, int height);
  void setMapParamL(const st_map_param& map);
  void setMapParamR(const st_map_param& map);
  void setPlMatrix(const st_pl_matrix& pl);
  void setRTMatrix(const st_rt_matrix& rt);
  void setPRGBMatrix(const st_prgb_matrix& prgb);
  void setDistortMatrix(const st_distort_matrix& distort);
  // Colour image size and channels of the frames that follow.
  void setImageInfo(int width, int height, int channels);
  void setFuseColor(unsigned char fuseColor);
  // Mode 1 (marker points) also switches plane clipping off.
  void setAlignMode(AlignMode mode);
  void setKeepRGBInMemory(bool keep);
  // Also reaches the active fusion when the value changes; may be called during a scan.
  void setClipPlane(bool on);
  void setErodeRadius(int radius);
  // The fusion that takes new frames; null while there is none.
  Fusion* getActiveFusion();

  // ---- Teardown ----
  // Stops the preload thread and frees the frame pool, the input cache, the previews and
  // their fusers. Afterwards no frame is accepted; global fusion, mesh and export remain.
  void releaseFrontEndResource();
  void abortGlobalRegistrate();
  void waitThreadFinishGlobalFrameLoad(bool abort);
  void waitThreadFinishGlobalRegistrate(bool abort);
  void waitThreadFinishGlobalFuse(bool abort);

  // ---- Frame preload ----
  // Copies a frame (depth samples, then optional colour bytes) into a free element and
  // queues it for the preload thread; never waits for a conversion. At most two frames wait:
  // a third drops the oldest waiting one silently. False only when no element could be had.
  // stampMs: the device's stamp of the depth frame (milliseconds on its clock, wrapping at 32
  // bits); the frame's stream time is then the device's, else the time it arrived here.
  bool addDepthFrameToPreloadQueue(const uint16_t* depth, size_t sampleCount, const uint8_t* rgb,
                                   size_t rgbSize, int timeOffset,
                                   std::optional<int32_t> stampMs = std::nullopt);
  // The last free element of the pool, or a new one; marked in use.
  FramePoolElement* newFrameElement();
  // Copies the frame into the element with its stream time and queues it (dropping beyond two
  // waiting). True.
  bool loadFrameElement(FramePoolElement* element, const uint16_t* depth, size_t sampleCount,
                        const uint8_t* rgb, size_t rgbSize, int timeOffset, double streamSeconds);
  // The stream time of a frame the device stamped stampMs: the first stamp counts as its
  // arrival, each later one as the stamps' difference after it (so a wrap of the 32-bit clock
  // is no jump).
  double deviceStreamSeconds(int32_t stampMs);
  // Frees the element for reuse.
  void deleteFrameElement(FramePoolElement* element);
  // Takes the oldest converted frame out of the parsed queue, or null when none waits. The
  // caller gives it back with deleteFrameElement after taking its cloud over.
  FramePoolElement* takeParsedFrame();
  // Starts the preload thread unless it runs.
  void openFramePreloadQueue();
  // Stops and joins the preload thread; nothing when it does not run.
  void closeFramePreloadQueue();
  // Converts one frame with the engine's camera records and switches (image sizes from
  // mPlMatrix, not from sampleCount); writes the debug dumps when asked. A new cloud the
  // caller owns, or null. beyondLimit (when not null) receives the number of sampled pixels
  // beyond the depth limit (QuenbyUtils::sClipDistance), which the conversion dropped.
  RIR::PointCloud* parsePointCloud(int frameNumber, const uint16_t* depth, size_t sampleCount,
                                   uint16_t* outDepth, const uint8_t* rgb, size_t rgbSize,
                                   int* beyondLimit = nullptr);
  // Empties both queues and frees every element with its buffers and cloud. Only after the
  // preload thread has stopped.
  void clearFramePool();

  // ---- Input cache ----
  // Takes the cloud over. An entry with the same frame number gets the new cloud (the old
  // one is deleted), its transformed flag cleared and the marks when given; otherwise a new
  // entry is appended.
  void addInputCache(int frameId, RIR::PointCloud* cloud, bool transformed,
                     const std::vector<RIR::Vector3>* marks);
  void clearInputCache();
  // Deletes every entry whose frame number is not above id; the others keep their order.
  void removeInputCacheSmallerThanId(int id);

  // ---- Global fusion, mesh and texture ----
  // After a scan: every kept frame is read back (a loader task), preprocessed again unless
  // clouds were kept, and fed in scan order to the batch registration and fusion; the result
  // is the final cloud, with a final pose per accepted frame for texturing. These hold the
  // engine mutex for their run; the progress getters, abort and the waits never take it.

  // Finishes the live fusions, then globalFuse. An abort from here on is honoured. True when
  // a final cloud was made.
  bool generatePointCloud();
  // Stops a running global fusion (waits for it; its exception propagates here), then runs
  // generatePointCloud's work on a task of its own.
  void generatePointCloudAsyn();
  // Frees the real-time resources, then Init, adding, registration and processing; merges
  // the origin model, removes outliers and consolidates. False on a failed step or an abort.
  bool globalFuse();
  // The first two steps of globalFuse alone: front-end resources freed, output density set.
  void globalFusePrepare();
  // Waits for the tasks a previous run left (aborting its batch registration), then Init of
  // the batch object. False (progress 100) when Init refuses the parameters.
  bool globalFuseInit(int threadCount, bool fuseColor);
  // Waits for every fusion's pose extraction (extracting at once where it has not begun),
  // then feeds the frames through the loader task; progressRange points of progress are
  // spread over the frames. The number of frames the batch object accepted.
  int globalFuseAddData(bool fuseColor, int progressRange, bool registerOnly);
  // Runs the batch object's initial registration on a task and waits for frameCount frames.
  bool globalFuseRegister(int frameCount, int progressRange);
  // Group and global registration, fusion, origin model, final poses, outlier removal.
  bool globalFuseProcess(int progressRange);

  // The low-memory form of globalFuse: the frames are registered by the registration-only
  // batch object, which keeps only sampled group clouds, then fused one at a time with their
  // final poses into one voxel fuser (at most one rebuilt frame cloud at a time). The same
  // reading, progress, abort, origin-model merge (whatever the fusions are), outlier removal
  // and consolidation. Clears an earlier abort first. True when a final cloud was made.
  bool globalFuseLowMemory();
  // The first two steps of globalFuse alone.
  void globalFuseLowMemoryPrepare();
  // Init of the registration-only batch object (both arguments are ignored: it always runs
  // max(1, sCPUCount) group tasks and fuses no colour). False (progress 100) on refusal.
  bool globalFuseLowMemoryInit(int threadCount, bool fuseColor);
  // The initial registration on the caller's thread; frameCount only names the frames in the
  // log. False (progress 100 with a positive range) on failure or abort.
  bool globalFuseLowMemoryRegister(int frameCount, int progressRange);
  // Global registration, final poses, the frame fusion, origin model and outlier removal.
  bool globalFuseLowMemoryProcess(bool fuseColor, int progressRange);
  // Fuses every accepted frame of a fusion still in the list with its final pose into a new
  // final cloud (the old one is deleted first). An abort leaves no final cloud; false.
  bool globalFuseLowMemoryFusePointCloud(bool fuseColor, int progressRange);
  int getGlobalFuesProgress();
  void setGlobalFuseProgress(int percent);
  // Null when the index is not below the number of fusions.
  Fusion* getFusion(unsigned index);
  // Stops a global fusion at its next check; before the initial registration has ended it
  // also aborts the batch objects' running group tasks.
  void abort();

  // Meshes the cloud at the quality (the mesher's RIR::ReconstructMesh::kMinQuality to
  // kMaxQuality; another is refused with a line naming it, the old mesh kept); holes up to
  // holeRatio of the surface are closed (above 0.001). simplifyTarget > 0: the mesh is
  // decimated towards that many vertices when it holds more than 1 / 0.9 times as many. False
  // without a cloud or when the reconstruction fails (then no mesh is left), or when
  // cancelled (the old mesh stays).
  bool generateMesh(RIR::PointCloud* cloud, float quality, float holeRatio, int simplifyTarget);
  // The same on the final cloud; simplify aims at its point count.
  bool generateMesh(float quality, float holeRatio, bool simplify);
  // The same at the level computed from the final cloud (one lower with lower, never below 3)
  // plus meshQualityFloat, kept inside the mesher's range.
  bool generateMeshByLevel(float holeRatio, bool lower, bool simplify);
  int getMeshProgress();
  // Textures the mesh from every n-th stored colour frame with its final pose. Needs a
  // global fusion after any commit that removed fusions: their frames leave the list.
  // Cancelled: false, with the mesh and the old texture results as they were.
  bool generateTexture();
  // Cancel of a running or coming mesh or texture run, from any thread: it ends at its next
  // check (the longest uninterruptible stretch is one stage: the Poisson solve, the trimming
  // solve, one atlas). The request stays until clearStepCancel, which the owner calls before
  // it starts the next run.
  void cancelStep();
  void clearStepCancel();
  void resetTextureProgress();
  int getTextureProgress();

  // Set when the final consolidation of the last global fusion failed: the cloud was kept
  // unconsolidated and the run still reported success. Cleared when a run starts.
  std::atomic<bool> mFinalConsolidateFailed{false};

 private:
  friend struct SLAMManagerGlobalProbe;  // tests reach the results and the batch state
  // A stored frame's cloud rebuilt with normals (and colours), preprocessed again unless
  // clouds were kept; null (with a log line when the preprocessing failed) otherwise.
  RIR::PointCloud* readGlobalFrame(Fusion* fusion, int index, bool fuseColor,
                                   RIR::Matrix4x4* pose, int* seqId,
                                   std::vector<RIR::Vector3>* marks);
  // The loader task: rebuilds each stored frame's cloud, preprocesses it and queues it.
  void globalFrameLoad(bool fuseColor, std::atomic<bool>* loaderWaiting);
  // F36: no frame is read while a fusion's pose extraction may still rewrite it.
  void finishPoseExtraction();
  // Steps shared by globalFuse and globalFuseLowMemory. Start: the front-end resources
  // freed, the output density, progress 5 and the worker count; the start time. Finish: the
  // dump, the consolidation (a failure is flagged, not fatal), progress 100; true.
  double globalFuseStart();
  bool globalFuseFinish(double start);
  bool globalFuseInitFailed(int code);
  void logGlobalFuseSettings();
  // The group clouds a batch object handed out (code: its GetGroupCloudList result): logged,
  // timed and dumped when asked. False (logged) for a non-zero code.
  bool takeGroupClouds(int code, const std::vector<RIR::IPointCloud*>& groups, RIR::StageTimer& clock);
  // generateTexture's body, whose frame lists are gone when it returns.
  bool textureFromFrames();
  // Outlier removal of the final cloud (skipped with mOutlierRatio 0). A failure or an abort
  // discards the final cloud; false.
  bool removeFinalOutliers(int progressRange, RIR::StageTimer& clock);

  // The batch objects' registration speed.
  static constexpr double kGlobalRegSpeed = 0.9;
  // Cleans up a finished mesh: decimation, isolation, smoothing. False when cancelled.
  bool finishMesh(std::unique_ptr<RIR::TriMesh>& mesh, int simplifyTarget);

  int mGlobalQueuePeak = 0;  // most frames seen waiting in the queue during the last run
  // Highest mesh progress reported in the current run: between a library progress reset and
  // the next stage value a poll would otherwise see the lower stage's start again.
  std::atomic<int> mMeshProgressShown{0};
  // The same for texturing: the pipeline's own percentage may restart within a stage.
  std::atomic<int> mTextureProgressShown{0};

 public:
  // ---- Live loop: frame registration (run-loop thread; each entry takes the engine mutex) ----
  // Registers the oldest converted frame of the parsed queue and releases its element; the
  // frame's code goes to mLastErrorCode (5 when the conversion gave no cloud). False when no
  // converted frame waits.
  bool addOnePointCloudFromQueue();
  // Converts and registers one frame on the caller's thread, without the preload queue, and
  // returns once its registration has an outcome: the poll takes the raw result over, and a
  // fusion the frame filled is optimised on this thread (and its poses extracted). The same
  // frames therefore give the same poses whatever the threads' timing. True when the frame
  // was registered; the code is in mLastErrorCode: REG_DEPTH_OK, REG_DEPTH_DROPPED (the
  // registration abandoned it), REG_DEPTH_REFUSED (its break filled the fusion), or a code of
  // addPointCloud. stampMs: the device's stamp of the depth frame, as for the preload queue;
  // without one the frame has no stream time (its motion is judged per frame step).
  bool addDepthFrame(const uint16_t* depth, size_t sampleCount, const uint8_t* rgb,
                     size_t rgbSize, int timeOffset,
                     std::optional<int32_t> stampMs = std::nullopt);
  // The decision path of one converted frame: point count, markers (marker mode), depth
  // preprocessing, plane test, the choice or creation of a fusion, the hand-over. Takes the
  // cloud over: it goes to the fusion on code 0 and is deleted otherwise. Code 0 says the
  // fusion took the frame; its registration ends later, and the poll learns the outcome
  // (Fusion::checkProcessState), unless the frame came through addDepthFrame. depth holds
  // sampleCount samples: the converted depth plane, and in a depth-and-infrared frame the
  // left and right 8-bit infrared planes after it (marker mode reads them). streamSeconds:
  // the frame's time on the stream's clock; negative: unknown (its motion is judged by the fit
  // alone). beyondLimit: the samples the depth limit dropped in the conversion; a frame with
  // too few points that the limit brought below the minimum is REG_DEPTH_TOO_FAR (the first of
  // a run of them is logged with the limit, the end of the run with their number), else
  // REG_DEPTH_FEW_POINTS.
  RegDepthErrorCode addPointCloud(int inputNumber, RIR::PointCloud* cloud, const uint16_t* depth,
                                  size_t sampleCount, const uint8_t* rgb, size_t rgbSize,
                                  int timeOffset, double streamSeconds = -1,
                                  int beyondLimit = 0);
  // Measures the frame spacing on the first usable frame and derives the preview and output
  // densities and the preview fuser from it. True once the spacing is known.
  bool prepareWorkflow(RIR::PointCloud* cloud);
  // Creates a fusion with the engine's parameters and camera records, appends it and
  // initialises its registration. Null, with the fusion removed again, when Init fails.
  Fusion* createFusion(int startId, bool loadedFromCache);
  // Resuming on earlier data after a tracking break: on success transform places the frame
  // on the scan so far. By geometric features, or by the frame's marker points.
  // Where the motion before a loss puts the frame: the poses ICP starts from (the predicted
  // one first, then others along the motion within the bound), and how far from the predicted
  // one the frame's pose may turn.
  struct ResumeExpectation {
    std::vector<RIR::Matrix4x4> starts;
    double allowedDeg = 180;
  };
  // With expected, ICP also starts from its poses, and only poses within its bound count: a
  // look-alike part of a near-symmetric object can fit the scan better than the true place
  // (which may lie partly beyond the scan), and would be chosen on its fit alone.
  bool alignPrePointCloud(int inputNumber, RIR::PointCloud* cloud, RIR::Matrix4x4* transform,
                          const ResumeExpectation* expected = nullptr);
  bool alignPrePointCloudByMark(int inputNumber, std::vector<RIR::Vector3>* marks,
                                RIR::PointCloud* cloud, RIR::Matrix4x4* transform);

  // ---- Live loop: poll and previews (run-loop thread; each takes the engine mutex) ----
  // The poll: moves every fusion through its states, fuses each newly optimised fusion's
  // preview into the preview cache (once) and starts its pose extraction. Always true.
  bool process();
  bool checkProcessState();
  // End of input: optimises every registering fusion on this thread (or waits for a running
  // optimisation), then polls once.
  void addDepthFrameComplete();
  // A frame waits in a queue, or the newest fusion still has frames without a result.
  bool isProcessing();
  // The preview cache cloud (owned by the engine); rebuild re-fuses the origin model and
  // every optimised fusion's preview.
  RIR::PointCloud* getPreviewCache(bool rebuild);
  // The newest valid fusion's live preview, or null. It belongs to that fusion and stays
  // valid until the fusion builds its next preview: the caller must not delete it.
  RIR::IPointCloud* getPendPreview();
  // The preview cache and the live preview fused at twice the preview voxel size (owned by
  // the engine), rebuilt when asked or dirty; exportFile also writes it into the project
  // folder.
  RIR::PointCloud* getFusedPointCloud(bool reCalc, bool exportFile);
  // The fused cloud sampled down (all of it up to 10,000 points, half up to 100,000, a
  // quarter above), owned by the engine.
  RIR::PointCloud* getFusedSamplePointCloud();
  // The marker preview of every fusion past registration (owned by the engine), rebuilt when
  // dirty or forced; marks (when not null) receives the address of its point list.
  RIR::IPointCloud* getPreviewMark(std::vector<RIR::Vector3>** marks, bool force);
  // The newest registered input frame from the input cache, in world coordinates once a
  // fusion has registered it (owned by the cache, valid until the next frame). code receives
  // the frame's outcome; pose (may be null) its world pose; marks (may be null) the address of
  // its marker points or null. Null when there is nothing to show.
  RIR::PointCloud* getLastRegistedPointCloud(RegDepthErrorCode& code, RIR::Matrix4x4* pose,
                                             std::vector<RIR::Vector3>** marks);
  // The newest valid fusion (not rebuilt from the cache; taking input or showing a
  // fragment), or null; the search gives up at a fusion rebuilt from the cache.
  Fusion* getLastFusion();
  // Its index; -2 when the search met a fusion rebuilt from the cache; -1 when there is none.
  int getLastFusionIndex();
  int getValidFusionSize() const;
  // Final results, owned by the engine (null until made).
  RIR::PointCloud* getFinalPointCloud();
  RIR::TriMesh* getFinalMesh();
  RIR::ImageInfo* getMeshTexture();

  // ---- Continuing on earlier data ----
  // Rebuilds one finished fusion per fusion id of a cache listing (ids and frame indexes
  // ascending), holding the frames listed and no more (Fusion::setFrameFiles). Each fusion
  // starts at the number of frames before it; the numbering goes on after the largest index.
  // With buildPreview, every 8th cached frame is fused into the earlier data (as
  // setOriginModelData). A frame whose files are damaged, or whose index is outside 0 to
  // SLAMFrameFiles::kMaxFrameIndex, is skipped with a log line naming it. False at the first
  // unreadable depth size or failed fusion creation, keeping what was loaded; false with
  // nothing loaded for a listing of more than SLAMFrameFiles::kMaxCachedFrames frames.
  bool loadProjectFrames(const std::map<int, std::map<int, SLAMFrameFiles>>& cache,
                         bool buildPreview);
  // Takes the model over as the earlier data (deleting a previous one) and appends it to the
  // preview cache; a model the cache cannot take (normals or colours differ) is deleted.
  void setOriginModelData(RIR::PointCloud* model);

  // ---- Export into a project folder (names must not leave the folder: no "/", "\\" or
  // "..") ----
  // The final cloud as "ply" or "obj" ("stl" is written as "ply"). False without a cloud, for
  // another extension or a refused name, or when the writer fails.
  bool exportPointCloud(std::string folder, std::string name, std::string extension,
                        std::string comment);
  // The marker preview, only in marker mode.
  bool exportMark(std::string folder, std::string name, std::string extension,
                  std::string comment);
  // The final mesh as "obj", "ply" or "stl"; textured (when there is a texture) also writes
  // <name>.jpg and, for "obj", <name>.mtl; the textured file has no vertex colours, the mesh
  // keeps them. The files of one export replace the old ones together or not at all: a failure
  // is logged with the file and the reason and returns false, the old files stay as they were.
  bool exportMesh(std::string folder, std::string name, std::string extension, bool textured,
                  std::string comment);
  // exportMesh after appending "_tex" (textured with a texture) or "_rgb" (vertex colours) to
  // the caller's name.
  bool exportMeshWithSuffix(std::string folder, std::string& name, std::string extension,
                            bool textured, std::string comment);

  // ---- Fragment undo and redo (while the scan is paused) ----
  // Each takes the engine mutex, then mtxPoolQueue: a commit waits for the registration, poll
  // or preview call under way. Starts an undo phase; true.
  bool rollbackStart();
  // Hides the newest visible fragment of the newest valid fusion; false (previews emptied)
  // when there is none.
  bool rollbackOneFragment();
  // Shows again what the newest undo step hid; false when there is no step.
  bool recoverOneFragment();
  // Commits: frames of the fragments still hidden are deleted with their cache files,
  // fusions hidden completely are removed; then the frame queues and the input cache are
  // emptied. True.
  bool rollbackEnd();

 private:
  // Registration of the frame after the point-count and marker steps.
  RegDepthErrorCode registerFrame(int inputNumber, RIR::PointCloud* cloud, const uint16_t* depth,
                                  const uint8_t* rgb, size_t rgbSize, int timeOffset,
                                  const std::vector<RIR::Vector3>* marks, double streamSeconds);
  // The scan's motion before a loss: the last posed frame of the live scan, its stream time,
  // and the hand's steady motion read off the frames before it.
  struct MotionBeforeLoss {
    bool posed = false;   // a posed frame with its stream time exists
    bool steady = false;  // and the motion before it was read
    RIR::Matrix4x4 last;
    double lastSeconds = 0;
    RIR::SteadyMotion motion;
    // Where the motion puts the scanner at a stream time, and how far a resume may turn from
    // there; false when it tells nothing (no posed frame, no time, or past the horizon).
    bool predict(double streamSeconds, ResumeExpectation* expected) const;
  };
  MotionBeforeLoss motionBeforeLoss();
  // Whether a resume pose is a motion a hand can have made since the last accepted frame of
  // the scan so far (logged when not).
  bool resumeIsPlausible(const RIR::Matrix4x4& transform, double streamSeconds,
                         const MotionBeforeLoss& before);
  // Markers of a depth-and-infrared frame into marks; false (with the log lines and dumps)
  // when the frame carries no infrared pair or too few markers were found.
  bool detectMarks(int inputNumber, const RIR::PointCloud& cloud, const uint16_t* depth,
                   size_t sampleCount, std::vector<RIR::Vector3>& marks);
  // Counts a refused frame and frees its cloud.
  void dropFrame(RIR::PointCloud* cloud);
  // Keeps the run of frames refused for their depth: logs its start (with the limit) and its
  // end (with its length).
  void noteDepthRefusal(int inputNumber, bool tooFar, int points, int beyondLimit);
  // For addDepthFrame: waits for the raw result of the frame just handed to the fusion, then
  // polls with the fusion synchronous. The frame's outcome.
  RegDepthErrorCode settleFrame(Fusion* fusion);

  size_t mDepthBufferSize = 0;  // samples mDepthBuffer holds
  // Replacements of kit operations for the fusions createFusion makes (tests only; null: the
  // real ones).
  std::shared_ptr<const RIR::DepthSeqHooks> mFusionHooks;

 public:

  // Parameter values as loaded (read-only view).
  const SLAMParamValues& params() const { return *this; }

  // ---- Public members: the scan processor reads, clears or writes them ----
  using SLAMParamValues::mFillHoleRatio;       // read
  using SLAMParamValues::mMeshQuality;         // read
  using SLAMParamValues::mMeshSimplifyVertex;  // read
  using SLAMParamValues::mNonrigidGlobalReg;   // written after set-up
  // Set by the engine's threads; read and cleared by the scan processor, which sets the two
  // preview flags together to force a redraw.
  std::atomic<bool> mResultUpdated{false};
  std::atomic<bool> mPendPreviewChanged{true};
  std::atomic<bool> mPreviewCacheChanged{true};
  RegDepthErrorCode mLastErrorCode = REG_DEPTH_OK;
  // Tracking in this process (diagnostics): times it was lost (a run of refused fits or a
  // break ended a fusion, and frames came back with REG_DEPTH_NEEDS_ALIGNMENT), and times it
  // resumed onto the scan so far; fits refused by the plausibility checks.
  struct TrackingCounts {
    long long lost = 0, resumed = 0, refusedFits = 0, refusedResumes = 0;
  };
  static TrackingCounts trackingCounts();
  // Image sizes, written right after set-up, before any frame.
  int mDepthWidth = 0;
  int mDepthHeight = 0;
  int mInfraredWidth = 0;
  int mInfraredHeight = 0;

 private:
  friend struct SLAMManagerProbe;  // tests look at the queues and the pool
  friend struct SLAMManagerResultProbe;  // tests set results, fusions and previews

  void processPreload();
  // The element's infrared planes and map, after a conversion with mDumpInfrared.
  void dumpInfrared(int frameNumber, const uint16_t* depth, size_t sampleCount,
                    const RIR::PointCloud& cloud);

  // Serialises the entry points over fusions, queue consumers and the input cache.
  mutable std::recursive_mutex mMutex;
  bool mInitialised = false;

  double mPreviewDensity = 0;  // voxel size of previews
  double mOutputDensity = 0;   // spacing of the fused output
  RIR::PointCloud* mFusedCloud = nullptr;
  RIR::PointCloudInfo* mFusedCloudInfo = nullptr;
  RIR::AlignNoMarkInfo* mFusedAlignInfo = nullptr;
  RIR::PointCloud* mSampleCloud = nullptr;
  RIR::PointCloudInfo* mSampleCloudInfo = nullptr;
  RIR::AlignNoMarkInfo* mSampleAlignInfo = nullptr;
  int mImageChannels = 3;
  int mImageWidth = 0;
  int mImageHeight = 0;
  int mMaxSeqs = 1;
  int mDroppedFrameCount = 0;
  std::atomic<int> mGlobalFuseProgress{0};
  std::atomic<int> mMeshProgress{0};
  std::atomic<int> mTextureProgress{0};
  int mUndoCount = 0;
  int mFrameId = 0;
  int mInputFrameCount = 0;
  int mPreloadFrameCount = 0;
  uint8_t mFuseColor = 0;
  bool mNeedFragment = true;
  bool mFusedDirty = true;
  bool mSampleDirty = true;
  bool mRefinePreviewByICP = true;
  std::atomic<bool> mPreloadRunning{false};
  bool mMarksDirty = true;
  bool mHasDistortion = false;
  bool mFeedbackDropped = false;
  bool mSettleFrames = false;  // the frame on its way came through addDepthFrame
  int mDepthRefusals = 0;      // frames refused for their depth since the last other outcome
  bool mTrackingLost = false;  // frames need alignment since the last resume
  int mResumeRefusals = 0;     // resume poses refused since the last resume
  // Consecutive failed feature alignments of this scan: each lowers the overlap the next
  // attempt needs. The engine's own, so an earlier scan of the process leaves no trace.
  int mAlignFailures = 0;
  // The last plausible resume pose, waiting for a second alignment to agree.
  bool mHasResumeCandidate = false;
  RIR::Matrix4x4 mResumeCandidate;
  double mResumeCandidateSeconds = 0;
  AlignMode mAlignMode = static_cast<AlignMode>(0);
  RIR::FusePointCloud* mPreviewFuser = nullptr;
  RIR::PointCloud* mPreviewCache = nullptr;
  RIR::PointCloud* mFinalPointCloud = nullptr;
  RIR::PointCloud* mOriginModel = nullptr;
  RIR::TriMesh* mFinalMesh = nullptr;
  std::vector<double>* mTextureCoords = nullptr;
  std::vector<int>* mTextureCoordIndices = nullptr;
  RIR::ImageInfo* mMeshTexture = nullptr;
  uint16_t* mDepthBuffer = nullptr;
  RIR::FusePointCloud* mMarkFuser = nullptr;
  RIR::PointCloud* mMarkCloud = nullptr;
  std::vector<RIR::Vector3> mMarkPoints;
  std::atomic<bool> mAbort{false};
  std::atomic<bool> mInitialRegistrateDone{false};
  RegDepthParams mRegDepthParams;
  std::stack<ReUndoInfo> mUndoStack;
  int mUndoFusionIndex = 0;
  int mUndoFragmentCount = 0;
  std::string mWorkFolder;
  std::string mDataFolder;
  std::string mCacheFolder;
  std::vector<InputPreview*> mInputCache;
  std::vector<Fusion*> mFusions;
  st_pl_matrix mPlMatrix{};
  st_rt_matrix mRTMatrix{};
  st_prgb_matrix mPRGBMatrix{};
  st_distort_matrix mDistortMatrix{};
  RIR::GlobalFuseDepthSeqs mGlobalFuse;
  RIR::GlobalRegisterDepthSeqs mGlobalRegister;
  std::thread mPreloadThread;
  // At most three entries for a moment: a vector with its room reserved never allocates
  // on the receive thread, where a deque would allocate a block every 64 frames.
  std::vector<FramePoolElement*> mPreloadQueue;
  std::deque<FramePoolElement*> mParsedQueue;
  std::vector<FramePoolElement*> mFramePool;
  // The device's stamps as stream seconds (receive thread only): the last stamp, and its
  // seconds, unwrapped from the first stamp on.
  bool mHasDeviceStamp = false;
  int32_t mLastDeviceStampMs = 0;
  double mDeviceSeconds = 0;
  std::future<void> mGlobalRegisterFuture;
  std::future<void> mGlobalFuseFuture;
  std::future<void> mFrameLoadFuture;
  std::vector<GlobalFrameFusionInfo> mGlobalFrames;
  SyncQueue<GlobalFrameElement> mGlobalFrameQueue;
  std::atomic<bool> mFrameLoadDone{false};
  int mGlobalFrameQueueMax = 8;
};

// Body of the global fusion's registration task: the batch object's FinishInitialRegistrate;
// a failure is logged and clears *ok.
void GlobalInitialRegistrateThread(RIR::GlobalFuseDepthSeqs* globalFuse, std::atomic<bool>* ok);

}  // namespace QN
