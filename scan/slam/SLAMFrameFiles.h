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

  // The info file of a frame: 144 bytes, little-endian, no padding: four int32 (sequence id,
  // stage, colour size, colour time offset), then the world pose as 16 float64 row by row.
  struct Info {
    static constexpr int kFileSize = 144;
    int32_t seqId = 0;             // the fusion's getSeqId: kit id plus start id
    int32_t stage = 0;             // 0 raw registration result, 1 final pose
    int32_t colourSize = 0;        // bytes of the frame's colour, 0 when none
    int32_t colourTimeOffset = 0;  // colour-to-depth time offset as handed in
    RIR::Matrix4x4 pose;           // world pose

    // Creates or truncates the file; true only when all 144 bytes were written and closed.
    bool Serialize(const char* path) const;
    // False when the file cannot be opened or holds fewer than 144 bytes (nothing changed
    // then); otherwise the record is read (the pose row by row).
    bool Unserialize(const char* path);
  };
};

}  // namespace QN
