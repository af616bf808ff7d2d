#pragma once

#include <cstdint>
#include <string>

#include "geometry/foundation/Matrix4x4.h"

namespace QN {

// The three cache files of one frame, as the cache listing found them; a path is empty when
// that file was not found.
struct SLAMFrameFiles {
  std::string depthPath;  // "dph": the depth image, raw 16-bit values
  std::string infoPath;   // "inf": the Info record
  std::string imagePath;  // "img": the colour frame as JPEG

  // The largest frame index a cache listing or a reload accepts. A reload numbers the next
  // fusion after a fusion's largest index, so a damaged name must not push that numbering
  // near the end of int; 100000 frames in one fusion is far beyond what a scan holds.
  static constexpr int kMaxFrameIndex = 99999;

  // The most frames (fusion id and index pairs, all fusions together) a project's cache may
  // hold to be reopened. A reload keeps every frame's depth in memory: 20000 frames are
  // 2.5 GB at 320 x 200 and 10 GB at 640 x 400, more than any scan keeps (a ten-minute scan
  // at 30 frames a second keeps 9000 with every second frame kept). A larger cache is refused
  // whole rather than opened in part.
  static constexpr int kMaxCachedFrames = 20000;

  // The size in bytes of a regular file; -1 for anything else (missing, a folder, a pipe or a
  // device, which a read could wait on for ever). Nothing is opened.
  static long RegularFileSize(const char* path);

  // The info file of a frame: 144 bytes, little-endian, no padding: four int32 (sequence id,
  // stage, colour size, colour time offset), then the world pose as 16 float64 row by row.
  struct Info {
    static constexpr int kFileSize = 144;
    int32_t seqId = 0;             // the fusion's getSeqId: kit id plus start id
    int32_t stage = 0;             // 0 raw registration result, 1 final pose
    int32_t colourSize = 0;        // bytes of the frame's colour, 0 when none
    int32_t colourTimeOffset = 0;  // colour-to-depth time offset as handed in
    RIR::Matrix4x4 pose;           // world pose

    // Saves the file new, renamed over the old one (RIR::SaveFile: a link at the name is
    // replaced, never written through); true only when all 144 bytes were written and closed.
    bool Serialize(const char* path) const;
    // False (nothing changed) when the path is not a regular file of exactly 144 bytes or
    // the pose holds a value that is not finite; otherwise the record is read (the pose row
    // by row).
    bool Unserialize(const char* path);
  };
};

}  // namespace QN
