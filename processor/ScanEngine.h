#pragma once

// What the scan processor asks of the SLAM engine of the open project: its operations and the
// public flags it reads, clears or raises. The engine adapter over QN::SLAMManager implements
// it; tests use a scripted stand-in. Deleted by its owner through the virtual destructor, which
// stops the engine's threads.
//
// The processor calls every operation from one thread at a time, with its mutex held.
class ScanEngine {
 public:
  virtual ~ScanEngine() = default;

  // Live loop. True while frames wait or the newest fragment is still registering.
  virtual bool isProcessing() = 0;
  // Registers one preloaded frame when one is ready; true when one was taken.
  virtual bool addOnePointCloudFromQueue() = 0;
  // Advances the fragments (optimisation, pose extraction, preview cache).
  virtual void process() = 0;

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

  // Asks a running global fusion and registration to stop; returns at once.
  virtual void abort() = 0;

  // Public flags of the engine: a frame was registered since the last drawing; the preview cache
  // changed; the preview of the fragment being built changed.
  virtual bool frameResult() const = 0;
  virtual void setFrameResult(bool on) = 0;
  virtual bool previewRefresh() const = 0;
  virtual void setPreviewRefresh(bool on) = 0;
  virtual bool pendingPreview() const = 0;
  virtual void setPendingPreview(bool on) = 0;
};
