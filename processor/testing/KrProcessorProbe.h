#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "processor/KrProcessor.h"

class ScanEngine;
class ChunkNode;

// Test access to the processor's insides: the engine (before the set-up operations exist),
// the status machine, single passes of status work and the shared flags. Every call takes
// `mtx` as the processor's own entry points do.
class KrProcessorProbe {
 public:
  struct Flags {
    bool capturePending, transformRefresh, homePending, busy, feeding, backgroundShown;
    int progress, frameCount, rollbackDirection;
  };

  // Replaces the engine (the old one is deleted); the processor owns the new one.
  static void installEngine(KrProcessor& p, ScanEngine* engine);
  static bool hasEngine(KrProcessor& p);
  static void changeStatus(KrProcessor& p, int status);
  // One pass of status work with the given frames (not returned to the pool). Pauses are cut
  // short while the processor is not running.
  static void runStatusWork(KrProcessor& p, ChunkNode* depth = nullptr,
                            ChunkNode* colour = nullptr);
  static Flags flags(KrProcessor& p);
  // Sets the three flags that every status change raises.
  static void setChangeFlags(KrProcessor& p, bool on);
  static void setRollbackDirection(KrProcessor& p, int direction);
  // Installs the notification callback without starting the thread (init would start it).
  static void setNotify(KrProcessor& p, NotifyCallback notify);
  static void setFeeding(KrProcessor& p, bool on);
  static void setColourOn(KrProcessor& p, bool on);
  static void setBackgroundEnabled(KrProcessor& p, bool on);
  // Queues frames as the intake would.
  static void queueDepth(KrProcessor& p, ChunkNode* node);
  static void queueColour(KrProcessor& p, ChunkNode* node);
  static size_t queuedFrames(KrProcessor& p);
  // The project's depth size (as start sets it).
  static void setDepthSize(KrProcessor& p, int width, int height);
  static void setTimestampMode(KrProcessor& p, int mode);
  static void setRunning(KrProcessor& p, bool on);
  // One whole pass of the loop (take frames, status work, return them), `mtx` held.
  static void runPass(KrProcessor& p);
  static bool fetchFrame(KrProcessor& p, ChunkNode** depth, ChunkNode** colour);
  static void onReceiveData(KrProcessor& p, ChunkNode* depth, ChunkNode* colour);
  struct Calibration {
    QN::st_pl_matrix pl;
    QN::st_rt_matrix rt;
    QN::st_prgb_matrix prgb;
    std::vector<double> extrinsic;      // 16 values, row-major; empty when not set
    std::vector<double> extrinsicView;  // 16 values of the view form, row-major
  };
  static Calibration calibration(KrProcessor& p);
  // Locks `mtx` for the given time (a stand-in for an entry point's work).
  static void holdLock(KrProcessor& p, std::chrono::microseconds time);
  // Locks and unlocks `mtx` at once, as an entry point that does nothing would.
  static void touchLock(KrProcessor& p);

  // What set-up chose.
  struct Setup {
    int alignMode, targetType, nonRigidSize, zmax;
    bool colourOn, highAccuracy, renderColour;
    std::string previewImagePath;
  };
  static Setup setup(KrProcessor& p);
  static void setAlignMode(KrProcessor& p, int mode);
  static void setInfraredSize(KrProcessor& p, int width, int height);
  // Layers by name: "summary", "pending", "current", "markers", "final", "mesh"; null when
  // missing. The trail from oldest to newest.
  static osg::Geode* layer(KrProcessor& p, const std::string& name);
  static std::vector<osg::Geode*> trail(KrProcessor& p);
  // Whether the layer carries its preview material (summary, pending and trail layers).
  static bool hasMaterial(KrProcessor& p, osg::Geode* layer);
  static osg::Vec4 currentFrameColour(KrProcessor& p);
  static std::vector<double> lastPose(KrProcessor& p);  // 16 values, row-major
  // Holds the origin loader's hand-over slot: a loader finishing meanwhile waits, so the
  // origin stays "loading" until the lock is released.
  static std::unique_lock<std::mutex> holdOriginSlot(KrProcessor& p);
  // The export format (0 ply, 1 obj, 2 stl), as init's "export_format" sets it.
  static void setExportFormat(KrProcessor& p, int format);
  // Whether texturing left a texture for the mesh layer.
  static bool hasMeshTexture(KrProcessor& p);
  // The render steps of the post-scan statuses, `mtx` held.
  static void renderScanReady(KrProcessor& p, ChunkNode* depth);
  static void renderPreview(KrProcessor& p, ChunkNode* depth);
};
