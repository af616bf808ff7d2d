#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/scanner_sim/CameraPath.h"
#include "platform/scanner_sim/Renderer.h"
#include "platform/scanner_sim/Scene.h"
#include "platform/scanner_sim/SimTypes.h"

namespace SIM {

// Time stamp (ms) of a frame: frames follow their index at a fixed rate, not the wall clock;
// the 32-bit value wraps around like the device's clock.
int32_t FrameTimestamp(int index, double fps);

// A numbered sequence of frame sets, served the same way whether rendered or replayed.
class FrameSource {
 public:
  virtual ~FrameSource() = default;
  virtual int FrameCount() const = 0;
  // False when the index is out of range or the frame cannot be produced.
  virtual bool GetFrame(int index, FrameSet& out) = 0;
  virtual const ScannerRig& Rig() const = 0;
  virtual double Fps() const = 0;
};

// Renders the frames of a camera path through a scene.
class SyntheticSource : public FrameSource {
 public:
  SyntheticSource(const Scene& scene, const ScannerRig& rig, CameraPath path,
                  const NoiseModel& noise = NoiseModel(), double fps = 10.0,
                  const RenderOptions& options = RenderOptions());
  int FrameCount() const override { return mPath.Size(); }
  bool GetFrame(int index, FrameSet& out) override;
  const ScannerRig& Rig() const override { return mRenderer.Rig(); }
  double Fps() const override { return mFps; }
  const CameraPath& Path() const { return mPath; }

 private:
  ScannerRenderer mRenderer;
  CameraPath mPath;
  double mFps;
  RenderOptions mOptions;
};

// Replays a folder of recorded frames:
//   intrinsics.txt     "key value" lines: width, height, fx, fy, cx, cy of the depth camera
//                      (required); depth_unit_mm (default 1), fps (default 30), baseline, and
//                      color_width, color_height, color_fx, color_fy, color_cx, color_cy
//                      (default: the depth camera's, a colour image registered to depth).
//                      Every value is checked before use: image sides whole numbers in
//                      1..16384, focal lengths in (0, 1e6], the principal point inside the
//                      image, baseline 0.001..1000 mm, depth_unit_mm 0.001..100, fps
//                      0.001..1000; anything else (NaN, inf, text) refuses the folder.
//   depth/<name>.png   16-bit depth, 0 = no return; frames in the order of the names
//   color/<name>.jpg or color/<name>.png, ir_left/<name>.png, ir_right/<name>.png: optional
//   poses.txt          optional ground truth in the CameraPath text form, indices below the
//                      number of depth frames
// Images are decoded as the format their name says, and only when the size in their header
// is the camera's: a file announcing another size is refused before it is decoded.
// Depth comes out in the rig's unit (0.1 mm): values beyond the 16-bit range become 0.
class ReplaySource : public FrameSource {
 public:
  // False (after a log line) when the folder has no usable intrinsics or no depth frames.
  bool Open(const std::string& folder);
  int FrameCount() const override { return static_cast<int>(mNames.size()); }
  bool GetFrame(int index, FrameSet& out) override;
  const ScannerRig& Rig() const override { return mRig; }
  double Fps() const override { return mFps; }
  double SourceDepthUnit() const { return mSourceUnit; }

 private:
  std::string mFolder;
  std::vector<std::string> mNames;  // depth file stems
  ScannerRig mRig;
  double mSourceUnit = 1.0;
  double mFps = 30.0;
  std::vector<Pose> mPoses;
  std::vector<bool> mHasPose;
};

struct SequenceWriteOptions {
  bool colorJpeg = true;  // colour as JPEG, else PNG (lossless)
  int jpegQuality = 95;
  // A folder that is not empty is refused unless this is set; then the recording files there
  // (the images of the four frame folders, intrinsics.txt, poses.txt, the calibration files)
  // are removed first, so two recordings never mix. Other files stay.
  bool replace = false;
};

// Writes every frame of a source into a folder that ReplaySource reads back: depth/, ir_left/,
// ir_right/, color/ ("%06d" names), intrinsics.txt, poses.txt (when the frames carry poses)
// and the seven calibration files, each file saved whole or not at all. False (after a log
// line) on the first failure.
bool WriteSequence(const std::string& folder, FrameSource& source,
                   const SequenceWriteOptions& options = SequenceWriteOptions());

}  // namespace SIM
