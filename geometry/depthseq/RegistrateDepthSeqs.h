#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "geometry/foundation/Matrix4x4.h"
#include "geometry/foundation/Vector.h"

namespace RIR {

class PointCloud;
class RegistrateDepthSeqsImpl;
struct DepthSeqHooks;

// Result of registering one frame against the reference frame.
enum RegistrateType : int {
  REGISTRATE_TYPE_BREAK = 0,       // tracking break: the frame starts a new sequence
  REGISTRATE_TYPE_REGISTERED = 1,
  REGISTRATE_TYPE_ABANDONED = 2
};

// Real-time registration of a stream of depth frames: every frame is registered against the
// frames before it, fused into fragments and shown in a live preview, on three stage threads
// owned by the object.
//
// Threads: AddDepthFrame, the getters and Finish may run on different threads. Finish must
// have returned (its thread joined) before Clear, Init or destruction of the same object.
class RegistrateDepthSeqs {
 public:
  // Optional per-frame input, copied by AddDepthFrame; every pointer may be null.
  struct DepthParm {
    // Share of flat points (0 to 1) the caller measured; null: feature sampling measures it.
    const double* planeRatio = nullptr;
    // Feature-sample point indices; null or empty: feature sampling picks them.
    const std::vector<int>* sampleIndexList = nullptr;
    // First guess of the frame's pose relative to the reference frame; null: none.
    const Matrix4x4* initialTransform = nullptr;
    // Marker points in frame coordinates; null: none.
    const std::vector<Vector3>* marks = nullptr;
    // The frame's time on the stream's clock (seconds); null: unknown, and the frame's motion
    // is not judged against time.
    const double* streamSeconds = nullptr;
  };

  // 0: fragments are never registered to each other; any other value registers each group.
  enum OptimiseType : int { OPTIMISE_NONE = 0, OPTIMISE_GROUP = 1 };

  RegistrateDepthSeqs();
  // The same with replacements for its operations (tests only; DepthSeqHooks.h). Each Init
  // copies them as they are then; null means none.
  explicit RegistrateDepthSeqs(std::shared_ptr<const DepthSeqHooks> hooks);
  ~RegistrateDepthSeqs();
  RegistrateDepthSeqs(const RegistrateDepthSeqs&) = delete;
  RegistrateDepthSeqs& operator=(const RegistrateDepthSeqs&) = delete;

  // 0; -2 for a bad parameter; -3 when the stage threads cannot all be started. On failure
  // the previous run, if any, is kept.
  int Init(const Vector3& origin, double targetInterval, int maxFragmentSize, int maxGroupSize,
           double minOverlapRatio, double maxOverlapNormalAngle, double maxOverlapDensityScale,
           double maxRegDensityScale, double credibleRatio, bool fuseColor,
           double previewInterval, int maxFps, int breakPointTryCount, OptimiseType optimiseType,
           int maxSeqCount, bool needFragment);

  // Takes the cloud (null, or a cloud without normals, still takes a frame index and is
  // abandoned; a cloud without normals stays the caller's). Points with a NaN or infinite
  // coordinate or a non-finite or zero normal are removed from the cloud first (one line
  // counts them; the listed samples follow the new ids); a cloud left empty is abandoned.
  int AddDepthFrame(PointCloud* pointCloud, const DepthParm* parm);
  // Drains the stages and makes every pose final. 0; -3 without Init or when fragment fusion
  // failed (the poses of stage 0 are kept).
  int Finish();
  bool IsSeqFilled();
  // Index of the frame whose tracking break filled the sequence (maxSeqCount breaks): that
  // frame and every frame handed in after it are abandoned unregistered. -1 while the
  // sequence is not filled.
  int GetSeqFilledFrame();
  // Waits until the first count frames handed in have their raw results, or registration has
  // ended (Finish, a stop, a failed stage). True when they have them.
  bool WaitRawRegFrames(int count);

  PointCloud* GetPreview();
  bool GetPreview(PointCloud* previewCloud);

  int GetRawRegFrameCount();
  bool GetRawRegFrameInfo(int index, Matrix4x4* transform, int* seqId);
  int GetRegFrameCount();
  bool GetRegFrameInfo(int index, Matrix4x4* transform, int* seqId);

  int GetFragmentCount();
  bool GetFragmentInfo(int index, std::pair<int, int>* range);
  PointCloud* GetFragment(int index, bool take);
  int GetOptimisedFragmentCount();
  bool GetOptimisedFragmentTransform(int index, Matrix4x4* transform);

  void MakeRegistrationBlank();
  void Clear();

  // Fits refused by the plausibility checks, in this process (diagnostics).
  static long long RefusedFitCount();

 private:
  RegistrateDepthSeqsImpl* mpImpl;
  std::shared_ptr<const DepthSeqHooks> mpHooks;
};

}  // namespace RIR
