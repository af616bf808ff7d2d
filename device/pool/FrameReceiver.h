#pragma once
// What the device driver needs of whoever takes its frames: the scan processor in the
// application, a stand-in in tests and benchmarks. Declared beside the frame nodes, which both
// sides already share, so that the driver includes nothing above its own floor; the Singleton
// connects the two when it builds them.
#include <string>

class ChunkNode;

class FrameReceiver {
 public:
  virtual ~FrameReceiver() = default;

  // Frame thread: a depth or colour frame, ownership passed with the node.
  virtual void post(ChunkNode* node) = 0;
  // Start of the depth stream: the depth and infrared image sizes it delivers.
  virtual void setImageSizes(int depthWidth, int depthHeight, int irWidth, int irHeight) = 0;
  // Start of the depth stream: how the device stamps its frames (pairing of depth and colour).
  virtual void setFrameTimeStampFlag(int mode) = 0;
  // After a connect: the folder holding the scanner's freshly downloaded parameter files.
  virtual bool loadMatrixData(const std::string& folder, int width, int height) = 0;
  // After a connect: the scanner's images are turned a quarter turn.
  virtual void setImageRotated(bool rotated) = 0;
};
