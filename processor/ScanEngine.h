#pragma once

#include <cstdint>

// What the scan processor asks of the SLAM engine of the open project: its operations and the
// public flags it reads, clears or raises. The engine adapter over QN::SLAMManager implements
// it; tests use a scripted stand-in. Deleted by its owner through the virtual destructor, which
// stops the engine's threads.
//
// The processor calls every operation from one thread at a time, with its mutex held.
class ScanEngine {
 public:
  virtual ~ScanEngine() = default;

  // Frames. depth: count 16-bit samples; colour: colourBytes RGB bytes or null; offset: colour
  // minus depth time stamp. The preload variant copies the frame into the engine's preload
  // queue (false when refused); the other registers it on the caller's thread.
  virtual bool addDepthFrameToPreloadQueue(const uint16_t* depth, int count,
                                           const unsigned char* colour, int colourBytes,
                                           int offset) = 0;
  virtual bool addDepthFrame(const uint16_t* depth, int count, const unsigned char* colour,
                             int colourBytes, int offset) = 0;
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
