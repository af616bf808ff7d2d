#pragma once

#include <QMap>
#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <deque>
#include <vector>

#include <osg/Geode>
#include <osg/Material>
#include <osg/Matrixd>
#include <osg/Texture2D>
#include <osg/Vec4f>
#include <osg/ref_ptr>

#include "device/pool/FrameReceiver.h"
#include "processor/KrProc.h"
#include "processor/NotifyObject.h"
#include "processor/ScanEngine.h"
#include "processor/ScanViewPort.h"
#include "geometry/foundation/Matrix4x4.h"
#include "processor/SyncVector.h"
#include "scan/slam/SLAMProjFile.h"
#include "scan/utils/CameraParams.h"

class ChunkNode;
class KrModel;
class MemoryPool;
class QImage;
class UserHome;
namespace cv {
class Mat;
}
namespace osg {
class Image;
class StateSet;
}  // namespace osg
namespace RIR {
class ImageInfo;
class PointCloud;
}  // namespace RIR
namespace osgQt {
class QNGLWidget;
}
namespace processor_detail {
class WidgetViewPort;
}

// The scan processor: drives one scan from the live preview to the textured model through ten
// statuses, on one processing thread that takes frames, feeds the SLAM engine, draws into the
// 3D view and polls the progress of the post-scan steps.
//
// Threads: the user-interface thread calls the entry points; the processing thread runs the
// loop; the device thread hands in frames. `mtx` guards the status, the engine and the view
// data; the processing thread only try-locks it and pauses without it, so an entry point
// waits at most one pass of status work. Shared flags are atomic.
//
// Shutdown never waits with `mtx` held and never waits for a view that does not become ready.
// The post-scan workers run their engine calls without `mtx`; whoever replaces the engine or
// the project record under `mtx` (status 1, createSLAM, start, load) retires them first: the
// engine is asked to abort and a retired worker ends without taking `mtx` again.
class KrProcessor : public KrProc, public FrameReceiver {
  Q_OBJECT

 public:
  enum Status {
    kNone = 0,  // before the first status: the view is not bound and ready yet
    kPreview = 1,
    kScanReady = 2,
    kScanning = 3,
    kFusing = 4,
    kFused = 5,
    kMeshing = 6,
    kMeshed = 7,
    kTexturing = 8,
    kTextured = 9,
    kRollback = 10,
  };

  // Frame nodes go back to `pool` (not owned; null: they are deleted). What the processor
  // writes is handed over as `home` says (copied); the first form uses the real system's.
  explicit KrProcessor(MemoryPool* pool);
  KrProcessor(MemoryPool* pool, const UserHome& home);
  // Stops the threads first, then releases queued frames, view data and the engine.
  ~KrProcessor() override;

  // Once per process: facade set-up, settings ("zmax", "storage_path", "param_path",
  // "rgbBackground", "rgbAlign", "export_format"), the notification callback, and the
  // processing thread. Missing keys read as 0 (and are added to this copy of the map).
  // A second call is refused with the log line "duplicate init!".
  void init(QMap<QString, QString> params, NotifyCallback notify);

  // The view to draw into; null unbinds it. Waits for the pass in flight, so a view unbound
  // here may be freed right after: the processor never touches it again.
  void bindView(osgQt::QNGLWidget* view);
  // The same for any view port (tests bind a recording stand-in); not owned.
  void bindViewPort(ScanViewPort* view);

  // Back to the preview (status 1); a post-scan worker is retired and the engine deleted.
  void restart();
  // Stops the processing thread and the workers; a second call does nothing.
  void stop();
  // The work of stop: flags cleared, the engine asked to abort, every thread and task waited
  // for without `mtx` held, then queued frames released. Nothing when not running.
  void exit();

  // Status 1, as restart; not used by the rest of the system.
  void preview();
  void onViewReady() {}
  void clear() {}
  // Frame count 0 and the queues emptied; not used by the rest of the system.
  void clearData();

  // Frame intake (device thread): reports the distance of a depth frame, then keeps the node
  // (at most 3 depth and 8 colour frames; older ones go back to the pool) or, when not
  // running, returns it. Takes ownership of the node.
  void post(ChunkNode* node) override;
  // How depth and colour frames are paired: below 0 newest with newest; 1 device time
  // stamps (window 100); 2 device time stamps (window 50), queued depth frames kept;
  // otherwise (the device stamps nothing) window 50.
  void setFrameTimeStampFlag(int mode) override;
  // Empties the colour list and the depth queue into the pool.
  void clearQueueData();
  // Takes a depth frame and the colour frame nearest in time (processing thread, `mtx`
  // held); false while no pair is ready. With device stamps (modes 1 and 2) a depth frame
  // whose partner may still come (every queued colour frame is older) waits for it, at most
  // until two newer depth frames have come. The caller returns both nodes to the pool. With
  // colour on and no pair for kColourStallDepthFrames depth frames, the stall is told once
  // (log and tip kTipNoColour) and the live view (preview, scan ready) takes depth alone; a
  // scan, whose colour goes into the model, waits for colour.
  bool fetchFrame(ChunkNode** depth, ChunkNode** colour);
  static constexpr int kColourStallDepthFrames = 20;  // about a second of the scanner's stream
  static constexpr int kTipNoColour = 0x1000A;
  // Hands a frame to the engine on the caller's thread (addFrame, with its result turned into
  // a tip) or to its preload queue (addFrame2). Not used by the rest of the system.
  void addFrame(const uint16_t* depth, int count, const unsigned char* colour, int colourBytes,
                int colourWidth, int colourHeight, int channels);
  void addFrame2(const uint16_t* depth, int count, const unsigned char* colour, int colourBytes,
                 int colourWidth, int colourHeight, int channels, int offset);

  // Reads the calibration records of a parameter folder ("Pl.bin", "LC_RT.bin", "Prgb.bin",
  // "Q.bin", "mapparamL.bin", "mapparamR.bin"); a missing or short file leaves its record
  // as it was (a short one is logged). The depth intrinsics are then rescaled to width x
  // height. True when Pl.bin gave a non-zero width, height, fx and fy. Takes `mtx`.
  bool loadMatrixData(const std::string& folder, int width, int height) override;

  // The depth and infrared image sizes of the depth stream the device started. Takes `mtx`.
  void setImageSizes(int depthWidth, int depthHeight, int irWidth, int irHeight) override;
  // Copies the scanner's parameter files into a project folder; `start` calls it once the
  // folder exists. The application installs the device driver's copy here (the processor
  // cannot reach the driver); without one nothing is copied.
  void setParameterSaver(std::function<void(const QString& folder)> saver);
  void saveDeviceParameters(const QString& folder);

  // ---- Set-up and scan controls (user-interface thread; each holds `mtx`) ----
  // A new project from the new-project dialog's settings ("mid" name, "model", "method",
  // "target_type", "accuracy_type", "non_rigid_size", "texture", "zmax", "width", "height",
  // "ir_width", "ir_height", "scene_type"); status 2 and the new record (owned by the
  // processor). Null, with tip 0x10001 and a log line and the status unchanged, when the name
  // is not a valid project name, its folder cannot be claimed (KrModel: not made, in use by
  // another scan, or holding a project already), the scanner's Pl.bin is missing or unusable,
  // the engine cannot be set up, or the project file cannot be saved.
  KrModel* start(QMap<QString, QString> params);
  // Reopens a saved project (its .tzprj path); a fused one continues from its saved cloud.
  // Null, with tip 0x10001 and a log line and the status unchanged, when the project file
  // cannot be read (missing, damaged, not a regular file: it is then never saved over), its
  // frame cache holds more than QN::SLAMFrameFiles::kMaxCachedFrames frames, the project's
  // depth size differs from params ("inconsistency of data") or the Pl.bin is unusable; an
  // engine that cannot be set up is reported by the same tip, the project left unsaved.
  KrModel* load(const QString& path, QMap<QString, QString> params);
  // Builds the engine of a project (the old one is finished and deleted first): layered
  // parameters, calibration, an origin cloud (owned by the engine) or an origin model file
  // read on the loader thread (joined at once when wait), and the cached frames. True when
  // the engine initialised. `mtx` held.
  bool createSLAM(QN::SLAMProjFile* project, bool wait, const char* originPath, bool flip,
                  RIR::PointCloud* origin);
  // Stops feeding and saves the project; the status does not change.
  void pause();
  // Scanning again: from statuses below 5 (and 10) to 3; from 5 to 9 through patch. Ignored
  // while busy.
  void resume();
  // Continues a finished scan on its result (the final cloud, or the mesh's points) in a new
  // engine; status 3.
  void patch();
  // Discards the scanned data (cache and engine); refused with tip 0x10009 while the origin
  // model loads. The status does not change.
  void remove();
  // Plane clipping of the engine; no lock.
  void setClipPlane(bool on);
  // The layered parameter texts of an engine: the built-in text of the align mode and depth
  // size, that of the target type, then "slam_<align>_<target>_<w>_<h>.cfg" of the Resources
  // folder when present.
  static void LayerParameters(int alignMode, int targetType, int width, int height,
                              QN::ParamParser& parser);
  // Align mode and target type of a scan method (0-6): methods 1 and 2 align by markers or
  // mixed; 3, 4, 5 scan faces, bodies, dark objects; the others general features.
  static void MethodToAlign(int method, int& alignMode, int& targetType);
  // The engine factory of start, load and the controls (tests install a stand-in); the
  // default builds the engine over QN::SLAMManager.
  void setEngineFactory(std::function<ScanEngine*()> factory);
  // Scanning in step with a scanner that waits for the scan (off by default): each frame of
  // a scan goes to the engine's synchronous entry and is registered on the processing thread
  // before the next is taken, and a depth frame identical to the last one taken (such a
  // scanner sends its frame again while it waits) is not taken twice. The same frames then
  // give the same poses run after run; their stream time is not handed on, since the time
  // such a scanner waited says nothing of the hand's motion. The processing thread holds `mtx`
  // through each registration (a resume's search takes seconds on a slow machine), and the
  // entry points wait as long: the headless scan's mode, not the interactive application's.
  // Set before a scan starts.
  void setSynchronousRegistration(bool on);
  // Who is given what the processor and its engine write when the application runs elevated
  // for the invoking user: a new project folder when set up, a loaded one, the files of each
  // post-scan step and every export. The process's own by default; tests give one over a
  // stand-in system. Takes `mtx`.
  void setUserHome(const UserHome& home);
  KrModel* model() const { return model_.get(); }
  // The project file of the open project (read with `mtx` held or while no scan runs).
  QN::SLAMProjFile& projectFile() { return projectFile_; }
  bool originReady() const { return originReady_.load(); }

  // ---- Post-scan work (user-interface thread) ----
  // Each step first waits for the worker of a step still running, so one step at a time uses
  // the engine; the scan view's buttons keep that order anyway.
  //
  // Global fusion on the fuse task (status 4, then 5 also after a failure): the final cloud
  // goes to the project folder and the project file ("ptc", "mark"). Without an engine only
  // the tip 0x10000002 ("Fusing failed"), the status unchanged. Always true.
  bool fuse();
  // Meshing on the mesh worker (status 6, then 7 also after a failure); fillHoles closes
  // holes up to the engine's fill-hole ratio. The mesh goes to the project folder ("mesh").
  void mesh(bool fillHoles);
  // Texturing on the texture worker (status 8, then 9 also after a failure); the textured
  // mesh replaces "mesh". Nothing with colour off.
  void texture();
  // Cancels the mesh or texture step under way (nothing otherwise); returns at once. The
  // engine stops at its next check, and the worker goes back to the status the step started
  // from, with the tip of that status, having written nothing: the engine's mesh and
  // texture, the project file, the project folder and the record stay as before the step.
  // A step that finished before the engine saw the request completes as usual.
  void cancel();
  // Hide the newest fragment again (undo) or show the last hidden one (redo): one fragment per
  // request, carried out by the processing thread in status 10; leaving status 10 commits.
  void undo();
  void redo();
  // Exports the final cloud as <folder>/<name>.<ext> and the final mesh as
  // <folder>/<name>_mesh[_tex|_rgb].<ext> (textured when a texture exists), from an 8-bit
  // path; without one into the project folder under the record's name as "ply". True only
  // when something was exported and every export succeeded; false without an engine, or
  // without a path and a record. `written`, when given, receives the paths of the files
  // attempted (the textured mesh's image and material included), a failed one too. `failed`,
  // when given, receives the file each failed export is named by: the cloud's, or the mesh's
  // with the suffix it was written under ("<name>_mesh_rgb.stl"), its companions failing with it.
  bool saveTo(const char* path, std::vector<std::string>* written = nullptr,
              std::vector<std::string>* failed = nullptr);

  // ---- View (user-interface thread) ----
  // Colour drawing of the previews on or off: layer materials removed or restored under
  // `mtx`, the previews drawn again.
  void setRenderColor(bool on);
  // The colour image behind the live cloud allowed or not.
  void setRGBBGValid(bool valid);
  void setRGBBGWork(bool on);
  // Tint of the background image by distance zone (0 to 3).
  void onDepthZStepChanged(int step);
  // Camera home when pending or forced.
  void home(bool force);
  // The overlay frame count back to 0.
  void setFrameReset();
  void requestRedraw();
  void doScreenCapture();
  // Image conversions for the view: an RGBA image of the pixels; 8-bit 3 or 4 channel BGR(A)
  // to RGB(A) (null otherwise); a QImage through the OpenGL format.
  static osg::ref_ptr<osg::Image> covertImage(const RIR::ImageInfo& image);
  static osg::ref_ptr<osg::Image> covertImage(const cv::Mat& image);
  static osg::ref_ptr<osg::Image> covertImage(const QImage& image);
  // The 32 x 32 point-sprite texel (row i, column j): (255, c, c, c) with c from the distance
  // to the centre.
  static void SpriteTexel(int i, int j, unsigned char rgba[4]);

  // Notifications to the scan view. showTips sends a message code unless it equals the last
  // code sent (process-wide); progress and distance are never suppressed.
  void showTips(int code);
  void notifyProgress(int percent);
  void notifyZmax(int distance);
  // The message and preview colour of a registration result.
  osg::Vec4f showProcessTips(int result);
  // The tip of frames refused for their depth (result 11); its text names the depth limit.
  static constexpr int kTipTooFar = 0x1000B;
  // The translated text of a message code; empty for a code without one. kTipTooFar's names
  // the depth limit in force (QN::QuenbyUtils::sClipDistance, in mm).
  static QString getMessage(int code);

  Status status() const { return static_cast<Status>(status_.load()); }
  bool isRunning() const { return running_.load(); }
  bool isBusy() const { return busy_.load(); }
  // The version text read at construction (kept, not used further).
  const std::string& versionText() const { return versionText_; }

  // Set by the device driver (setImageRotated) for scanners whose images are turned a quarter
  // turn.
  std::atomic<bool> imageRotated{false};
  void setImageRotated(bool rotated) override { imageRotated = rotated; }

 private:
  friend class KrProcessorProbe;

  void onRun();
  // One pass of the loop, `mtx` held: take frames, the status work, return the frames.
  void runPass();
  // A depth node of another size than the project's (or too short for it) is not used; one
  // log line per change of size.
  bool fitsDepthSize(const ChunkNode* depth);
  bool loadMatrixDataLocked(const std::string& folder, int width, int height);
  // Steps 3 and 4 of the hand-over to the engine; true when it took the frame.
  // stampMs: the device's stamp of the depth frame, when it stamps its frames.
  bool handOver(const uint16_t* depth, int count, const unsigned char* colour, int colourBytes,
                int colourWidth, int colourHeight, int offset,
                std::optional<int32_t> stampMs = std::nullopt);
  void notify(int code, int64_t value);
  // Always with `mtx` held (or before any other thread can enter).
  void changeStatus(int newStatus);
  void doStatusWork(ChunkNode* depth, ChunkNode* colour);
  // The work of statuses 4, 6 and 8: report a rising progress value, then wait.
  void pollProgress(int percent, const char* label, std::chrono::milliseconds wait);
  // Reports 100 once after a post-scan step.
  void finishProgress(const char* label);
  // Runs a render step and waits for the rest of 200 ms.
  template <typename Render>
  void pace(Render render);
  // Sleeps for the given time, or less when stop wakes it.
  void pauseFor(std::chrono::milliseconds time);
  // A pause of the status work (mtx held): taken after the pass, once mtx is released.
  void pauseAfterPass(std::chrono::milliseconds time);
  // Entry of the preview and scan-ready statuses: no frames, fresh layers, the background on.
  void resetLiveView();
  // The colour image behind the live cloud on (depth view, input off) or off; only when the
  // background is enabled.
  void showBackground(bool on);
  MemoryPool* framePool() const;
  void releaseFrame(ChunkNode* node);
  ScanViewPort* view() const { return view_.load(); }
  void deleteEngine();
  void geometryLog(const char* line) const;

  // Scanning: the frame goes to the engine's preload queue, or in step registered at once;
  // true when the engine took it.
  bool onReceiveData(ChunkNode* depth, ChunkNode* colour);
  // In step: whether the depth frame is the last one taken again; if not, it becomes that one.
  bool takenBefore(const ChunkNode* depth);
  // Rendering of later steps; for now they do nothing beyond what the status machine needs.
  void renderPreview(ChunkNode* depth, ChunkNode* colour);
  void renderScanReady(ChunkNode* depth, ChunkNode* colour);
  void renderScanning();
  void renderRollback();
  void renderFinalPointCloud();
  void renderMesh();
  void initViewData();
  void initPointCloudViewData();
  void initMeshViewData();
  void clearViewData();
  void clearGeoCacheQueue();
  void setCurGeoShowInfo(bool depthTest, int pointSize, const osg::Vec4f& front);
  void setCurGeoShow(bool show);
  void createMaterials();
  void addTempPointCloudPreview(const RIR::PointCloud* cloud);
  void setPointSizeAndSprite(osg::StateSet* state, int size, osg::Texture2D* sprite);
  void lazyInitPointSprite();
  osg::ref_ptr<osg::Geode> makeLayer(osg::Material* material, int pointSize);
  // Removes or restores the materials of the trail and preview layers.
  void applyRenderColourLocked();
  void setRenderColorLocked(bool on);
  // E . Rz . Rx as the view's model transform, with the inverse pose in front when given.
  void applyModelTransform(const RIR::Matrix4x4* pose);
  void capture();
  void showFrameCount(int count);
  // Drawing with colours: render colour and colour on.
  bool colourDrawing() const { return renderColour_ && colourOn_; }
  // A parsed live frame with grid normals facing the viewer, or null.
  RIR::PointCloud* parseLiveFrame(ChunkNode* depth, ChunkNode* colour, bool clipPlane);
  void detectMarkers(const ChunkNode* depth);
  void patchLocked();
  KrModel* refuseSetup(const char* why);
  void discardModel();
  static void LoadOriginModel(KrProcessor* processor, std::string path, bool flip);
  // Hands the loader's result to the engine (adopt) or drops it; nothing while none waits.
  void takeLoadedOrigin(bool adopt);

  // What a post-scan worker needs, taken under mtx when the step starts: the engine (alive
  // until the worker is joined: every deletion of the engine retires the workers first), the
  // record (the same), the folder and names in the scan layer's 8-bit form.
  struct PostScanJob {
    ScanEngine* engine = nullptr;
    KrModel* model = nullptr;
    std::string folder, cloudName, meshName, extension;
    bool markerMode = false, highAccuracy = false, fillHoles = false;
    int targetType = 0, logLevel = 1;
    // Where a cancelled mesh or texture step returns to: the status before it, the record's
    // meshed flag and the mesh texture of then.
    int startStatus = 0;
    bool wasMeshed = false;
    osg::ref_ptr<osg::Texture2D> startTexture;
    // Handed to the invoking user when the worker ends: the project folder and the files the
    // step wrote (8-bit paths).
    std::shared_ptr<const UserHome> home;
    QString projectFolder;
    std::vector<std::string> written;
  };
  PostScanJob postScanJob(bool fillHoles);
  // The job of a mesh or texture step (mtx held, before its status): where a cancel returns
  // (the present result status, else fallbackStatus), and no cancel left over.
  PostScanJob cancellableJob(int fallbackStatus);
  void runFuseTask(PostScanJob job);
  void runMeshWorker(PostScanJob job);
  void runTextureWorker(PostScanJob job);
  // A worker's short turns under mtx (overlay, project file, end status): false, with nothing
  // done, when the workers are being retired by a holder of mtx; the worker then ends.
  bool lockForWorker(std::unique_lock<std::mutex>& lock);
  // Status 10 with one more request to hide (1) or show again (2) a fragment.
  void requestRollback(int direction);
  // A worker's last acts: what it wrote handed over, its end status, then counted out; a
  // retired worker ends without the end status.
  void endWorker(const PostScanJob& job, int endStatus);
  void endRetiredWorker(const PostScanJob& job);
  // Gives the invoking user (when there is one) the project folder with everything in it, when
  // it lies in the user's data (outside it only what the application named is handed), and
  // the named files that exist (8-bit paths, as the engine was given them).
  static void HandOver(const UserHome& home, const QString& projectFolder,
                       const std::vector<std::string>& files);
  // Sets a project item and saves the project file, mtx held; false when the file could not
  // be saved (a step that records its result this way then fails).
  bool saveProjectItem(const char* key, const std::string& value);
  // Waits for the post-scan workers without mtx held (after asking the engine to abort when
  // abort); they end normally, taking mtx for their end status.
  void finishWork(bool abort);
  // The same with mtx held, before the engine or the record goes: the engine is asked to
  // abort, and the workers end without their end status (the caller replaces it).
  void retireWorkLocked();
  struct Workers {
    std::future<void> fuse;
    std::thread mesh, texture;
  };
  // Moves the worker handles out, mtx held.
  Workers takeWorkersLocked();
  static void JoinWorkers(Workers& workers);
  // A cancelled mesh or texture step: the record's flag and the texture restored, the tip of
  // the status it goes back to, then that status.
  void endCancelledWorker(const PostScanJob& job);
  // Before a mesh or texture worker starts (mtx held): no cancel left over.
  void clearCancelLocked();
  // Counts a worker in (mtx held, before it starts) and out (its very last act).
  void workerStarted();
  void workerEnded();

  // 0 none, 1 undo one fragment, 2 redo one; consumed by the rollback status work.
  int rollbackDirection_ = 0;
  // Requests made while one waits: each pass of the rollback status work takes one.
  std::deque<int> rollbackRequests_;
  QN::SyncVector<ChunkNode*> colourList_;
  QN::SyncVector<ChunkNode*> depthQueue_;

  std::atomic<ScanViewPort*> view_{nullptr};
  std::function<ScanEngine*()> engineFactory_;
  std::shared_ptr<const UserHome> userHome_;  // never null; guarded by mtx
  std::unique_ptr<KrModel> model_;  // guarded by mtx
  QN::SLAMProjFile projectFile_;
  RIR::Matrix4x4 lastPose_;   // pose of the last well registered frame

  // Layers of the 3D view (guarded by mtx) and their materials (for the processor's life).
  osg::ref_ptr<osg::Geode> summaryGeo_, pendGeo_, curGeo_, markGeo_, finalGeo_, meshGeo_;
  std::deque<osg::ref_ptr<osg::Geode>> trailGeos_;
  osg::ref_ptr<osg::Material> summaryMaterial_, pendMaterial_, curMaterial_, markMaterial_,
      finalMaterial_, meshMaterial_, trailMaterial_;
  osg::ref_ptr<osg::Texture2D> pointSprite_;
  osg::ref_ptr<osg::Texture2D> meshTexture_;  // set by texturing
  std::unique_ptr<processor_detail::WidgetViewPort> widgetView_;  // the port of bindView
  std::unique_ptr<ScanEngine> engine_;  // guarded by mtx
  MemoryPool* pool_ = nullptr;    // not owned; null: nodes are deleted

  std::thread loaderThread_;
  std::mutex originMutex_;                   // the loader's hand-over slot
  std::unique_ptr<RIR::PointCloud> loadedOrigin_;  // read by the loader, not yet handed over
  bool originHandover_ = false;              // the loader finished; its result waits
  std::thread processingThread_;
  // Post-scan workers (handles guarded by mtx; joined without it, or by a retirement).
  std::future<void> fuseTask_;
  std::thread meshWorker_;
  std::thread textureWorker_;
  std::atomic<bool> retiringWork_{false};  // a holder of mtx waits for the workers to end
  std::atomic<bool> cancelRequested_{false};  // by cancel, for the mesh or texture step
  std::mutex workCountMutex_;              // leaf: the count of workers not yet ended
  std::condition_variable workCountCond_;
  int workRunning_ = 0;
  // Read by the device thread as well: swapped whole (atomic shared-pointer access).
  std::shared_ptr<const NotifyCallback> notify_;

  std::string versionText_;
  std::string storagePath_;
  std::string paramPath_;
  std::string projectFolder_;
  std::string projectName_ = "project";
  std::string originModelPath_;
  std::string previewImagePath_;

  QN::st_pl_matrix plMatrix_{};     // depth intrinsics
  QN::st_rt_matrix rtMatrix_{{1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 0}};  // depth to colour
  QN::st_prgb_matrix prgbMatrix_{};  // colour intrinsics
  QN::st_q_matrix qMatrix_{};
  QN::st_map_param mapL_{}, mapR_{};
  RIR::Matrix4x4 colourExtrinsic_;            // R x T of the depth-to-colour record
  osg::Matrixd colourExtrinsicView_;          // the same, row-vector convention (transposed)

  uint16_t depthWidth_ = 0, depthHeight_ = 0, irWidth_ = 0, irHeight_ = 0;
  int refusedWidth_ = 0, refusedHeight_ = 0;  // size of the last depth node not used
  std::atomic<int> frameCount_{0};
  std::atomic<bool> synchronous_{false};
  std::vector<unsigned char> lastTaken_;  // in step: the depth bytes of the last frame taken
  int pixelCount_ = 1;
  bool colourOn_ = false;
  std::atomic<bool> renderColour_{false};
  bool highAccuracy_ = false;
  int nonRigidSize_ = 0;
  std::atomic<int> zmax_{0};
  std::atomic<int> timestampMode_{0};
  // Depth frames posted since one was last taken with colour (or colour off), counted up to
  // the stall bound; and how the present stall was told: 0 not, 1 for the live view, 2 for a
  // scan (processing thread, mtx).
  std::atomic<int> depthWithoutColour_{0};
  int colourStallTold_ = 0;

  std::atomic<bool> running_{false};
  std::atomic<bool> feeding_{false};
  std::atomic<bool> transformRefresh_{true};
  std::atomic<bool> homePending_{true};
  std::atomic<bool> clipPlane_{false};
  std::atomic<bool> originReady_{true};
  std::atomic<bool> busy_{false};
  std::atomic<bool> backgroundEnabled_{true};
  std::atomic<bool> backgroundShown_{true};
  std::atomic<bool> colourAlignment_{false};
  std::atomic<bool> initialised_{false};
  std::atomic<bool> capturePending_{false};
  std::atomic<int> status_{kNone};
  int alignMode_ = 0;
  int targetType_ = 0;
  int exportFormat_ = 0;
  int progress_ = -1;  // last progress percent reported; guarded by mtx
  std::chrono::milliseconds passPause_{0};  // pauses asked by the pass under way; mtx
  int logLevel_ = 1;   // the geometry log level, read once by the processing thread

  std::mutex saverMutex_;
  std::function<void(const QString&)> parameterSaver_;

  std::mutex mtx;       // status, engine and view data
  // Trimming and pairing of the colour list, and every change of the depth queue: post and
  // fetchFrame hold it, so the depth frame fetchFrame looks at is never freed under it.
  std::mutex mtxColor;

  // Pauses of the processing thread wait here, so that stop need not sit out a 1 s poll.
  std::mutex pauseMutex_;
  std::condition_variable pauseCond_;
};
