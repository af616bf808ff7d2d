/*
 * Declares the ScanEngine that delegates every operation to a QN::SLAMManager. The manager is only
 * forward-declared here, which is why the constructor and destructor are declared in this header
 * but defined in the .cpp, where the type is complete. Each override maps to one manager call or
 * one manager member. Apart from the manager, the wrapper's only state is an owned copy of the
 * pending preview, used when the manager's pending cloud is not a PointCloud.
 */
#pragma once

#include <memory>

#include "processor/ScanEngine.h"

namespace QN {
// Forward declaration only; engine_ needs the complete type just where the wrapper is built and
// destroyed.
class SLAMManager;
}

namespace processor_detail {

// The processor's engine over QN::SLAMManager: each operation is the engine's own, the public
// flags are its members.
class SlamEngine final : public ScanEngine {
 public:
  SlamEngine();
  // Out of line, so the unique_ptr to SLAMManager is destroyed where SLAMManager is complete.
  ~SlamEngine() override;

  bool init(const char* folder, const QN::ParamParser& parser) override;
  void setPlMatrix(const QN::st_pl_matrix& pl) override;
  void setRTMatrix(const QN::st_rt_matrix& rt) override;
  void setPRGBMatrix(const QN::st_prgb_matrix& prgb) override;
  void setQMatrix(const QN::st_q_matrix& q) override;
  void setMapParamL(const QN::st_map_param& map) override;
  void setMapParamR(const QN::st_map_param& map) override;
  void setKeepRGBInMemory(bool keep) override;
  void setFuseColor(bool on) override;
  void setClipPlane(bool on) override;
  void setAlignMode(int mode) override;
  // Stores the five sizes straight into the manager, unchecked.
  void setSizes(int nonRigidSize, int depthWidth, int depthHeight, int irWidth,
                int irHeight) override;
  void setOriginModelData(RIR::PointCloud* cloud) override;
  void loadProjectFrames(const QN::SLAMProjFile::CacheFiles& frames, bool buildPreview) override;
  void addDepthFrameComplete() override;
  const RIR::PointCloud* getPreviewCache(bool rebuild) override;
  // Null when nothing is pending; a copied result lives only until the next call.
  const RIR::PointCloud* getPendPreview() override;
  // result receives the manager's registration code, pose the frame's pose, and marks the
  // manager's marker list or null.
  const RIR::PointCloud* getLastRegistedPointCloud(
      int& result, RIR::Matrix4x4& pose, const std::vector<RIR::Vector3>*& marks) override;
  const RIR::PointCloud* getFinalPointCloud() override;
  const RIR::TriMesh* getFinalMesh() override;
  const RIR::ImageInfo* getMeshTexture() override;

  bool addDepthFrameToPreloadQueue(const uint16_t* depth, int count, const unsigned char* colour,
                                   int colourBytes, int offset,
                                   std::optional<int32_t> stampMs) override;
  bool addDepthFrame(const uint16_t* depth, int count, const unsigned char* colour,
                     int colourBytes, int offset, std::optional<int32_t> stampMs) override;
  void setImageInfo(int width, int height, int channels) override;
  void setCalibrationSize(int width, int height) override;
  int lastResult() const override;
  bool isProcessing() override;
  bool addOnePointCloudFromQueue() override;
  void process() override;
  bool generatePointCloud() override;
  bool generateMesh(float quality, float holeRatio, bool simplify) override;
  bool generateMeshByLevel(float holeRatio, bool lower, bool simplify) override;
  bool generateTexture() override;
  double fillHoleRatio() const override;
  float meshQuality() const override;
  bool meshSimplify() const override;
  bool exportPointCloud(const std::string& folder, const std::string& name,
                        const std::string& extension, const std::string& comment) override;
  bool exportMark(const std::string& folder, const std::string& name,
                  const std::string& extension, const std::string& comment) override;
  // name may be rewritten by the manager.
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
  void cancelStep() override;
  void clearStepCancel() override;
  // Getter and setter pairs over the manager's three change flags.
  bool frameResult() const override;
  void setFrameResult(bool on) override;
  bool previewRefresh() const override;
  void setPreviewRefresh(bool on) override;
  bool pendingPreview() const override;
  void setPendingPreview(bool on) override;

 private:
  // Created by the constructor and destroyed together with the wrapper.
  std::unique_ptr<QN::SLAMManager> engine_;
  // Replaced on each call that needs a copy, which frees the previous one.
  std::unique_ptr<RIR::PointCloud> pendCopy_;  // the pending preview when it is not a PointCloud
};

}  // namespace processor_detail
