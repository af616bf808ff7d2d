#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/scanner_sim/SimTypes.h"

namespace SIM {

// Stream formats of the scanner.
constexpr int kColorFormatJpeg = 0;  // JPEG followed by a 4-byte little-endian time stamp
constexpr int kColorFormatRaw = 1;   // RGB888 rows
constexpr int kDepthFormatDepth = 2;    // 16-bit little-endian depth plane, 2 w h bytes
constexpr int kDepthFormatDepthIr = 3;  // depth plane, left infrared plane at 2 w h, right at 3 w h

// Depth frame bytes of a frame set; empty for an unknown format. Format 3 of a frame set
// without infrared images carries zero planes.
std::vector<uint8_t> PackDepthFrame(const FrameSet& f, int format);
// Reads depth (and with format 3 both infrared planes) of a w x h frame; false when the size
// does not match the format.
bool UnpackDepthFrame(const uint8_t* data, size_t size, int width, int height, int format, FrameSet& out);

// Colour frame bytes; empty for an unknown format, a frame set without colour, or a failed
// encoding.
std::vector<uint8_t> PackColorFrame(const FrameSet& f, int format, int jpegQuality = 90);
// Reads a colour frame into out.color (RGB888) and its size; for JPEG also the time stamp.
// A JPEG is decoded only when it is one (signature) and its header says width x height.
bool UnpackColorFrame(const uint8_t* data, size_t size, int format, int width, int height, FrameSet& out);

}  // namespace SIM
