#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "geometry/foundation/Color.h"
#include "geometry/foundation/Matrix4x4.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/TriMesh.h"
#include "processor/ScanEngine.h"

// A scripted engine for the processor's tests and benchmarks: progress values come from
// lists, the live-loop answers from fields, and every call is recorded by name in order.
// The post-scan steps answer from fields and can be held inside the call (holdWork) until
// released or aborted, so a test can stop the processor while a worker is busy.
class StandInEngine : public ScanEngine {
 public:
  // Calls recorded beyond the engine's life: a test that shares one sees whether anything
  // reached the engine after "destroyed", its last line.
  struct SharedLog {
    std::mutex mutex;
    std::vector<std::string> lines;
    std::vector<std::string> copy() {
      std::lock_guard<std::mutex> lock(mutex);
      return lines;
    }
  };

  // destroyed (optional) is raised by the destructor, so a test can see that the processor
  // deleted its engine.
  explicit StandInEngine(std::shared_ptr<std::atomic<bool>> destroyed = nullptr);
  ~StandInEngine() override;

  bool init(const char* folder, const QN::ParamParser& parser) override;
  void setPlMatrix(const QN::st_pl_matrix& pl) override;
  void setRTMatrix(const QN::st_rt_matrix&) override { record("setRTMatrix"); }
  void setPRGBMatrix(const QN::st_prgb_matrix&) override { record("setPRGBMatrix"); }
  void setQMatrix(const QN::st_q_matrix&) override { record("setQMatrix"); }
  void setMapParamL(const QN::st_map_param&) override { record("setMapParamL"); }
  void setMapParamR(const QN::st_map_param&) override { record("setMapParamR"); }
  void setKeepRGBInMemory(bool keep) override;
  void setFuseColor(bool on) override;
  void setClipPlane(bool on) override;
  void setAlignMode(int mode) override;
  void setSizes(int nonRigidSize, int depthWidth, int depthHeight, int irWidth,
                int irHeight) override;
  void setOriginModelData(RIR::PointCloud* cloud) override;
  void loadProjectFrames(const QN::SLAMProjFile::CacheFiles& frames, bool buildPreview) override;
  void addDepthFrameComplete() override { record("addDepthFrameComplete"); }
  const RIR::PointCloud* getPreviewCache(bool rebuild) override;
  const RIR::PointCloud* getPendPreview() override;
  const RIR::PointCloud* getLastRegistedPointCloud(
      int& result, RIR::Matrix4x4& pose, const std::vector<RIR::Vector3>*& marks) override;
  const RIR::PointCloud* getFinalPointCloud() override { return finalCloud.get(); }
  const RIR::TriMesh* getFinalMesh() override { return finalMesh.get(); }
  const RIR::ImageInfo* getMeshTexture() override { return meshTexture.get(); }

  bool addDepthFrameToPreloadQueue(const uint16_t* depth, int count, const unsigned char* colour,
                                   int colourBytes, int offset,
                                   std::optional<int32_t> stampMs) override;
  bool addDepthFrame(const uint16_t* depth, int count, const unsigned char* colour,
                     int colourBytes, int offset, std::optional<int32_t> stampMs) override;
  void setImageInfo(int width, int height, int channels) override;
  void setCalibrationSize(int width, int height) override;
  int lastResult() const override { return result.load(); }
  bool isProcessing() override;
  bool addOnePointCloudFromQueue() override;
  void process() override;
  bool generatePointCloud() override;
  bool generateMesh(float quality, float holeRatio, bool simplify) override;
  bool generateMeshByLevel(float holeRatio, bool lower, bool simplify) override;
  bool generateTexture() override;
  double fillHoleRatio() const override { return fillHole; }
  float meshQuality() const override { return quality; }
  bool meshSimplify() const override { return simplify; }
  bool exportPointCloud(const std::string& folder, const std::string& name,
                        const std::string& extension, const std::string& comment) override;
  bool exportMark(const std::string& folder, const std::string& name,
                  const std::string& extension, const std::string& comment) override;
  bool exportMeshWithSuffix(const std::string& folder, std::string& name,
                            const std::string& extension, bool textured,
                            const std::string& comment) override;
  int getGlobalFuesProgress() override;
  int getMeshProgress() override;
  int getTextureProgress() override;
  void rollbackStart() override;
  bool rollbackOneFragment() override;
  bool recoverOneFragment() override;
  void rollbackEnd() override;
  void abort() override;
  // A held mesh or texture step ends at once, answering false (unless ignoreAbort).
  void cancelStep() override;
  void clearStepCancel() override;
  bool frameResult() const override { return frameResultFlag.load(); }
  void setFrameResult(bool on) override { frameResultFlag = on; }
  bool previewRefresh() const override { return previewRefreshFlag.load(); }
  void setPreviewRefresh(bool on) override { previewRefreshFlag = on; }
  bool pendingPreview() const override { return pendingPreviewFlag.load(); }
  void setPendingPreview(bool on) override { pendingPreviewFlag = on; }

  // Script: each progress call returns the next value of its list, then repeats the last
  // (0 for an empty list).
  void scriptProgress(std::vector<int> fuse, std::vector<int> mesh, std::vector<int> texture);
  std::atomic<bool> acceptFrames{true};  // answer of the two frame operations
  std::atomic<int> result{0};             // lastResult
  std::atomic<bool> processing{false};
  std::atomic<bool> frameReady{false};
  std::atomic<bool> frameResultFlag{false};
  std::atomic<bool> previewRefreshFlag{false};
  std::atomic<bool> pendingPreviewFlag{false};

  // Post-scan steps: their answers (an aborted step answers false), the mesh settings, and
  // the answers of the exports by kind. Exports are recorded as
  // "exportPointCloud(folder|name|ext)", "exportMark(folder|name|ext)" and
  // "exportMeshWithSuffix(folder|name|ext|textured)" with the name as given; steps as
  // "generatePointCloud", "generateMesh(quality,holeRatio,simplify)",
  // "generateMeshByLevel(holeRatio,lower,simplify)" (%g) and "generateTexture".
  std::atomic<bool> fuseResult{true}, meshResult{true}, textureResult{true};
  double fillHole = 0.5;
  float quality = 4.0f;
  bool simplify = false;
  std::atomic<bool> exportCloudResult{true}, exportMarkResult{true}, exportMeshResult{true};
  std::string lastComment;  // of the newest export
  // Holds every later post-scan step inside its call until releaseWork or abort.
  void holdWork();
  void releaseWork();
  // Steps inside their call now (held or not).
  std::atomic<int> working{0};
  // A held step that neither abort nor a cancel ends (a stage that cannot be interrupted): it
  // runs on until released and then answers as scripted.
  std::atomic<bool> ignoreAbort{false};
  bool aborted() const;
  bool stepCancelled() const;
  void shareLog(std::shared_ptr<SharedLog> log);

  // Set-up: the answer of init, and what it was given (the parser's keys are read by name
  // through initParser).
  bool initResult = true;
  std::string initFolder;
  std::shared_ptr<QN::ParamParser> initParser;
  // What is drawn: the engine's own clouds (null: none).
  std::unique_ptr<RIR::PointCloud> previewCache, pendPreview, lastCloud, finalCloud, origin;
  std::unique_ptr<RIR::TriMesh> finalMesh;
  std::unique_ptr<RIR::ImageInfo> meshTexture;
  RIR::Matrix4x4 lastPose;                   // pose handed out with lastCloud
  std::vector<RIR::Vector3> lastMarks;       // marks handed out with lastCloud
  bool withMarks = false;                    // hand lastMarks out (else null)
  int cachedFrames = -1;                     // frames given to loadProjectFrames (-1: none)

  // The calls so far, by name ("process", "getMeshProgress", ...); frame and size calls
  // with their arguments ("addDepthFrameToPreloadQueue(count,colourBytes,offset)",
  // "setImageInfo(w,h,c)", "setCalibrationSize(w,h)").
  std::vector<std::string> calls() const;
  // The device stamp handed over with each frame, by either entry, in order (none: no stamp).
  std::vector<std::optional<int32_t>> depthStamps() const;
  int count(const std::string& name) const;
  void clearCalls();

 private:
  void record(std::string name);
  int next(std::vector<int>& list, size_t& at);
  // Records a step and waits while work is held; false when aborted, or for a cancellable
  // step when cancelled.
  bool runStep(const std::string& name, bool cancellable = false);

  std::shared_ptr<std::atomic<bool>> destroyed_;
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::vector<std::optional<int32_t>> depthStamps_;
  std::shared_ptr<SharedLog> sharedLog_;
  std::condition_variable workCond_;
  bool holdWork_ = false;
  bool aborted_ = false;
  bool cancelled_ = false;
  std::vector<int> fuse_, mesh_, texture_;
  size_t fuseAt_ = 0, meshAt_ = 0, textureAt_ = 0;
};
