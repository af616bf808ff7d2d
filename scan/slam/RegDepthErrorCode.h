#pragma once

namespace QN {

// Outcome of one frame on its way into a fusion. The values cross to the scan processor,
// which turns them into tips for the user: never renumber them.
enum RegDepthErrorCode : int {
  REG_DEPTH_OK = 0,                  // handed to a fusion
  REG_DEPTH_DROPPED = 1,             // the fusion's registration dropped the frame
  REG_DEPTH_REFUSED = 2,             // the active fusion is filled or its input stopped
  REG_DEPTH_REFUSED_EXTERNAL = 3,    // not produced by the engine (same tip as 2)
  REG_DEPTH_UNUSED = 4,              // not produced by the engine
  REG_DEPTH_NO_CLOUD = 5,            // the frame gave no point cloud
  REG_DEPTH_FEW_POINTS = 6,          // fewer points than the minimum point count
  REG_DEPTH_NEEDS_ALIGNMENT = 7,     // tracking must resume and no fusion could start
  REG_DEPTH_PREPROCESS_FAILED = 8,   // depth preprocessing failed
  REG_DEPTH_PLANE = 9,               // plane-dominated frame dropped
  REG_DEPTH_FEW_MARKS = 10,          // too few marker points (marker mode)
  REG_DEPTH_TOO_FAR = 11             // too few points because the depth limit took the rest
};

}  // namespace QN
