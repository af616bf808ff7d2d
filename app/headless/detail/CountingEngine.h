#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "processor/ScanEngine.h"

namespace headless_detail {

// What the headless scan learns of the frames on their way in: when the device thread handed
// each depth node over (keyed by the node's data), how many the engine's preload queue took, and
// how long tracking has stayed lost on the scanner's clock.
class FrameLedger {
 public:
  using Clock = std::chrono::steady_clock;

  // Device thread: a depth node of `bytes` bytes at `data` was posted now, with the device's
  // stamp (milliseconds on its clock, wrapping at 32 bits) when it stamps its frames; without
  // one the posting time stands for the scanner's clock.
  void posted(const void* data, size_t bytes, std::optional<int32_t> stampMs = std::nullopt);
  // Processing thread: the engine took (or refused) a frame whose samples lie at `depth`.
  void handedToEngine(const void* depth, bool accepted);

  long long postedCount() const { return posted_.load(); }
  long long acceptedCount() const { return accepted_.load(); }
  long long refusedCount() const { return refused_.load(); }
  // Processing thread: a preloaded frame went on to registration; the scanner hears of it
  // through the hook (a simulated scanner paced by the frames taken moves on).
  void fedToRegistration() {
    ++fed_;
    if (onFed_) onFed_();
  }
  // Processing thread: a frame goes to the engine's synchronous entry (stepStarted) and comes
  // back with its result (stepEnded, 0 registered). The hook is called once per frame while
  // the frames registered, this one included, stay below the target: before the registration
  // when the target is not reached whatever it gives, else after it. A scanner paced by the
  // frames taken thus stops on the frame that reached the target, every run, and a scan that
  // waits for the target ends once that frame's registration came back.
  void stepStarted();
  void stepEnded(int result);
  // Set before the scan starts.
  void setFedHook(std::function<void()> hook) { onFed_ = std::move(hook); }
  // Frames to register in step (set before the scan starts); none: no end.
  void setTarget(long long frames) { target_ = frames; }
  long long fedCount() const { return fed_.load(); }
  // Processing thread: the result of the engine's newest registration, as the processor reads
  // it after each frame it feeds (it sees only the newest: a failure that a later frame
  // recovered from within the same pass goes unseen), or as the engine returned it.
  void sawRegistration(int result);
  // How long tracking has stayed lost, in seconds of the scanner's clock: from the first frame
  // that did not register since the last one that did, to the newest that did not; 0 while the
  // newest registered. In step each frame's own time; otherwise the newest frame handed to the
  // engine stands for the one whose result came, late by the engine's queue (two frames), so a
  // slow machine that keeps registering never counts as lost. Only frames the device posted
  // through posted() count; any thread.
  double lostSeconds() const { return lostMs_.load() / 1000.0; }
  // Frames gone on to registration whose failure was not seen; in step, a frame counts once
  // its registration came back.
  long long registeredCount() const { return fed_.load() - failed_.load() - inStep_.load(); }
  long long failedCount() const { return failed_.load(); }
  // Milliseconds from posting to acceptance, one per accepted frame whose node was seen.
  std::vector<double> latencies() const;

 private:
  struct Node {
    size_t bytes;
    Clock::time_point postedAt;
    long long clockMs;  // the scanner's clock when the frame was made
  };
  // Processing thread: a result for the lost clock.
  void timeLost(int result);
  mutable std::mutex mutex_;
  std::map<const unsigned char*, Node> nodes_;  // by data start; a reused node overwrites
  std::vector<double> latencies_;
  std::atomic<long long> posted_{0}, accepted_{0}, refused_{0}, fed_{0}, failed_{0};
  long long lastFailedAt_ = -1;  // processing thread only
  // The device's stamps unwrapped (device thread, under mutex_).
  bool stamped_ = false;
  int32_t lastStampMs_ = 0;
  long long stampClockMs_ = 0;
  // The lost clock (processing thread): the newest frame handed to the engine, the first of the
  // frames lost since the last registered one, and the time lost.
  bool handed_ = false, lost_ = false;
  long long handedClockMs_ = 0, lostFromMs_ = 0;
  std::atomic<long long> lostMs_{0};
  long long target_ = std::numeric_limits<long long>::max();
  bool deferred_ = false;  // processing thread: the frame in step holds the hook back
  std::atomic<int> inStep_{0};  // a frame in step is registering
  std::function<void()> onFed_;
};

// The real engine with the frames it takes counted in a ledger; every call is the engine's.
class CountingEngine final : public ScanEngine {
 public:
  CountingEngine(ScanEngine* engine, std::shared_ptr<FrameLedger> ledger);
  ~CountingEngine() override;

  bool init(const char* folder, const QN::ParamParser& parser) override;
  void setPlMatrix(const QN::st_pl_matrix& pl) override { e_->setPlMatrix(pl); }
  void setRTMatrix(const QN::st_rt_matrix& rt) override { e_->setRTMatrix(rt); }
  void setPRGBMatrix(const QN::st_prgb_matrix& prgb) override { e_->setPRGBMatrix(prgb); }
  void setQMatrix(const QN::st_q_matrix& q) override { e_->setQMatrix(q); }
  void setMapParamL(const QN::st_map_param& map) override { e_->setMapParamL(map); }
  void setMapParamR(const QN::st_map_param& map) override { e_->setMapParamR(map); }
  void setKeepRGBInMemory(bool keep) override { e_->setKeepRGBInMemory(keep); }
  void setFuseColor(bool on) override { e_->setFuseColor(on); }
  void setClipPlane(bool on) override { e_->setClipPlane(on); }
  void setAlignMode(int mode) override { e_->setAlignMode(mode); }
  void setSizes(int nonRigidSize, int depthWidth, int depthHeight, int irWidth,
                int irHeight) override {
    e_->setSizes(nonRigidSize, depthWidth, depthHeight, irWidth, irHeight);
  }
  void setOriginModelData(RIR::PointCloud* cloud) override { e_->setOriginModelData(cloud); }
  void loadProjectFrames(const QN::SLAMProjFile::CacheFiles& frames, bool buildPreview) override {
    e_->loadProjectFrames(frames, buildPreview);
  }
  void addDepthFrameComplete() override { e_->addDepthFrameComplete(); }
  const RIR::PointCloud* getPreviewCache(bool rebuild) override {
    return e_->getPreviewCache(rebuild);
  }
  const RIR::PointCloud* getPendPreview() override { return e_->getPendPreview(); }
  const RIR::PointCloud* getLastRegistedPointCloud(
      int& result, RIR::Matrix4x4& pose, const std::vector<RIR::Vector3>*& marks) override {
    const RIR::PointCloud* cloud = e_->getLastRegistedPointCloud(result, pose, marks);
    if (cloud) ledger_->sawRegistration(result);
    return cloud;
  }
  const RIR::PointCloud* getFinalPointCloud() override { return e_->getFinalPointCloud(); }
  const RIR::TriMesh* getFinalMesh() override { return e_->getFinalMesh(); }
  const RIR::ImageInfo* getMeshTexture() override { return e_->getMeshTexture(); }
  bool addDepthFrameToPreloadQueue(const uint16_t* depth, int count, const unsigned char* colour,
                                   int colourBytes, int offset,
                                   std::optional<int32_t> stampMs) override;
  bool addDepthFrame(const uint16_t* depth, int count, const unsigned char* colour,
                     int colourBytes, int offset, std::optional<int32_t> stampMs) override;
  void setImageInfo(int width, int height, int channels) override {
    e_->setImageInfo(width, height, channels);
  }
  void setCalibrationSize(int width, int height) override { e_->setCalibrationSize(width, height); }
  int lastResult() const override { return e_->lastResult(); }
  bool isProcessing() override { return e_->isProcessing(); }
  bool addOnePointCloudFromQueue() override {
    const bool taken = e_->addOnePointCloudFromQueue();
    if (taken) {
      ledger_->fedToRegistration();
      // A frame refused on its way in fails at once; one handed to a fusion has its
      // registration's result read later, with the drawing.
      if (e_->lastResult() != 0) ledger_->sawRegistration(e_->lastResult());
    }
    return taken;
  }
  void process() override { e_->process(); }
  bool generatePointCloud() override { return e_->generatePointCloud(); }
  bool generateMesh(float quality, float holeRatio, bool simplify) override {
    return e_->generateMesh(quality, holeRatio, simplify);
  }
  bool generateMeshByLevel(float holeRatio, bool lower, bool simplify) override {
    return e_->generateMeshByLevel(holeRatio, lower, simplify);
  }
  bool generateTexture() override { return e_->generateTexture(); }
  double fillHoleRatio() const override { return e_->fillHoleRatio(); }
  float meshQuality() const override { return e_->meshQuality(); }
  bool meshSimplify() const override { return e_->meshSimplify(); }
  bool exportPointCloud(const std::string& folder, const std::string& name,
                        const std::string& extension, const std::string& comment) override {
    return e_->exportPointCloud(folder, name, extension, comment);
  }
  bool exportMark(const std::string& folder, const std::string& name, const std::string& extension,
                  const std::string& comment) override {
    return e_->exportMark(folder, name, extension, comment);
  }
  bool exportMeshWithSuffix(const std::string& folder, std::string& name,
                            const std::string& extension, bool textured,
                            const std::string& comment) override {
    return e_->exportMeshWithSuffix(folder, name, extension, textured, comment);
  }
  int getGlobalFuesProgress() override { return e_->getGlobalFuesProgress(); }
  int getMeshProgress() override { return e_->getMeshProgress(); }
  int getTextureProgress() override { return e_->getTextureProgress(); }
  void rollbackStart() override { e_->rollbackStart(); }
  bool rollbackOneFragment() override { return e_->rollbackOneFragment(); }
  bool recoverOneFragment() override { return e_->recoverOneFragment(); }
  void rollbackEnd() override { e_->rollbackEnd(); }
  void abort() override { e_->abort(); }
  void cancelStep() override { e_->cancelStep(); }
  void clearStepCancel() override { e_->clearStepCancel(); }
  bool frameResult() const override { return e_->frameResult(); }
  void setFrameResult(bool on) override { e_->setFrameResult(on); }
  bool previewRefresh() const override { return e_->previewRefresh(); }
  void setPreviewRefresh(bool on) override { e_->setPreviewRefresh(on); }
  bool pendingPreview() const override { return e_->pendingPreview(); }
  void setPendingPreview(bool on) override { e_->setPendingPreview(on); }

 private:
  std::unique_ptr<ScanEngine> e_;
  std::shared_ptr<FrameLedger> ledger_;
};

}  // namespace headless_detail
