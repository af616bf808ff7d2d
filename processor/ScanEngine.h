#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "geometry/foundation/Vector.h"
#include "scan/slam/SLAMProjFile.h"
#include "scan/utils/CameraParams.h"

namespace QN {
class ParamParser;
}
namespace RIR {
class ImageInfo;
class Matrix4x4;
class PointCloud;
class TriMesh;
}  // namespace RIR

// What the scan processor asks of the SLAM engine of the open project: its operations and the
// public flags it reads, clears or raises. The engine adapter over QN::SLAMManager implements
// it; tests use a scripted stand-in. Deleted by its owner through the virtual destructor, which
// stops the engine's threads.
//
// The processor calls every operation from one thread at a time, with its mutex held, except
// the post-scan steps (global fusion, mesh, texture and their exports): a worker runs those
// without the mutex while the processing thread only polls their progress, and abort may come
// from any thread.
class ScanEngine {
 public:
  virtual ~ScanEngine() = default;

  // ---- Set-up ----
  // Creates the engine's folders and log in the project folder, reads the parameters and
  // starts the preload thread; true when ready.
  virtual bool init(const char* folder, const QN::ParamParser& parser) = 0;
  // Camera records and switches for the frames that follow.
  virtual void setPlMatrix(const QN::st_pl_matrix& pl) = 0;
  virtual void setRTMatrix(const QN::st_rt_matrix& rt) = 0;
  virtual void setPRGBMatrix(const QN::st_prgb_matrix& prgb) = 0;
  virtual void setQMatrix(const QN::st_q_matrix& q) = 0;
  virtual void setMapParamL(const QN::st_map_param& map) = 0;
  virtual void setMapParamR(const QN::st_map_param& map) = 0;
  virtual void setKeepRGBInMemory(bool keep) = 0;
  virtual void setFuseColor(bool on) = 0;
  virtual void setClipPlane(bool on) = 0;
  // 0 feature, 1 marker points, 2 mixed.
  virtual void setAlignMode(int mode) = 0;
  // The engine's public sizes: non-rigid registration size, depth and infrared image sizes.
  virtual void setSizes(int nonRigidSize, int depthWidth, int depthHeight, int irWidth,
                        int irHeight) = 0;
  // The cloud (owned by the engine from now on) becomes the origin of a continued scan.
  virtual void setOriginModelData(RIR::PointCloud* cloud) = 0;
  // Recreates the fragments of a saved project from its frame cache.
  virtual void loadProjectFrames(const QN::SLAMProjFile::CacheFiles& frames,
                                 bool buildPreview) = 0;
  // Ends the input and finishes all fragments.
  virtual void addDepthFrameComplete() = 0;

  // ---- What is drawn (all owned by the engine, valid until its next call) ----
  // The fused preview of the finished fragments; may be null.
  virtual const RIR::PointCloud* getPreviewCache(bool rebuild) = 0;
  // The preview of the fragment being built; null when empty.
  virtual const RIR::PointCloud* getPendPreview() = 0;
  // The newest registered input cloud with its result code, pose and marker points (marks is
  // set to null when there are none); null when there is none.
  virtual const RIR::PointCloud* getLastRegistedPointCloud(
      int& result, RIR::Matrix4x4& pose, const std::vector<RIR::Vector3>*& marks) = 0;
  // Results after the scan; null before they exist.
  virtual const RIR::PointCloud* getFinalPointCloud() = 0;
  virtual const RIR::TriMesh* getFinalMesh() = 0;
  virtual const RIR::ImageInfo* getMeshTexture() = 0;

  // Frames. depth: count 16-bit samples; colour: colourBytes RGB bytes or null; offset: colour
  // minus depth time stamp; stampMs: the device's stamp of the depth frame when it has one
  // (milliseconds). The preload variant copies the frame into the engine's preload queue
  // (false when refused); the other registers it on the caller's thread.
  virtual bool addDepthFrameToPreloadQueue(const uint16_t* depth, int count,
                                           const unsigned char* colour, int colourBytes,
                                           int offset, std::optional<int32_t> stampMs) = 0;
  virtual bool addDepthFrame(const uint16_t* depth, int count, const unsigned char* colour,
                             int colourBytes, int offset, std::optional<int32_t> stampMs) = 0;
  // Colour image size and channels of the frames that follow.
  virtual void setImageInfo(int width, int height, int channels) = 0;
  // Image size the calibration records were made for.
  virtual void setCalibrationSize(int width, int height) = 0;
  // Result code of the newest registered frame (0 kept, 5 no cloud, 9 plane, ...).
  virtual int lastResult() const = 0;

  // Live loop. True while frames wait or the newest fragment is still registering.
  virtual bool isProcessing() = 0;
  // Registers one preloaded frame when one is ready; true when one was taken.
  virtual bool addOnePointCloudFromQueue() = 0;
  // Advances the fragments (optimisation, pose extraction, preview cache).
  virtual void process() = 0;

  // ---- Post-scan steps (each runs for seconds to minutes on a worker thread) ----
  // Global fusion of all fragments into the final cloud; true on success. Honours abort.
  virtual bool generatePointCloud() = 0;
  // Meshes the final cloud at the quality (0 to 7) or at the level the engine derives from the
  // cloud (one lower with lower); holes up to holeRatio of the surface are closed; simplify
  // decimates towards the cloud's point count. True on success.
  virtual bool generateMesh(float quality, float holeRatio, bool simplify) = 0;
  virtual bool generateMeshByLevel(float holeRatio, bool lower, bool simplify) = 0;
  // Textures the final mesh from the cached colour frames; true on success.
  virtual bool generateTexture() = 0;
  // The engine's mesh settings: fill-hole ratio, mesh quality and the simplify switch.
  virtual double fillHoleRatio() const = 0;
  virtual float meshQuality() const = 0;
  virtual bool meshSimplify() const = 0;
  // Writes <folder>/<name>.<extension> ("stl" written as "ply" for clouds); true on success.
  virtual bool exportPointCloud(const std::string& folder, const std::string& name,
                                const std::string& extension, const std::string& comment) = 0;
  // The marker points, in marker mode only (false otherwise).
  virtual bool exportMark(const std::string& folder, const std::string& name,
                          const std::string& extension, const std::string& comment) = 0;
  // The final mesh; name gets "_tex" when textured and a texture exists, else "_rgb" when the
  // mesh has vertex colours, and comes back as written.
  virtual bool exportMeshWithSuffix(const std::string& folder, std::string& name,
                                    const std::string& extension, bool textured,
                                    const std::string& comment) = 0;

  // Progress of the post-scan steps in percent, 0 to 100.
  virtual int getGlobalFuesProgress() = 0;
  virtual int getMeshProgress() = 0;
  virtual int getTextureProgress() = 0;

  // Undo: begin, hide the newest visible fragment or show the last hidden one again (false when
  // nothing is left), commit (fragments still hidden are deleted).
  virtual void rollbackStart() = 0;
  virtual bool rollbackOneFragment() = 0;
  virtual bool recoverOneFragment() = 0;
  virtual void rollbackEnd() = 0;

  // Asks a running global fusion and registration to stop; returns at once. Any thread.
  virtual void abort() = 0;
  // Asks a running mesh or texture step to stop; it then answers false and leaves the mesh and
  // texture as before it. Returns at once; any thread. The request stays until
  // clearStepCancel, which the processor calls before it starts a step.
  virtual void cancelStep() = 0;
  virtual void clearStepCancel() = 0;

  // Public flags of the engine: a frame was registered since the last drawing; the preview cache
  // changed; the preview of the fragment being built changed.
  virtual bool frameResult() const = 0;
  virtual void setFrameResult(bool on) = 0;
  virtual bool previewRefresh() const = 0;
  virtual void setPreviewRefresh(bool on) = 0;
  virtual bool pendingPreview() const = 0;
  virtual void setPendingPreview(bool on) = 0;
};
