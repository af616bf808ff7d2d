#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/scanner_sim/SimTypes.h"

namespace SIM {

// The scanner's seven calibration files, raw little-endian records without header:
//   "Pl.bin"        40 bytes: uint16 width, uint16 height, float32 x 9 depth K (row-major)
//   "Prgb.bin"      40 bytes: the colour camera's, same layout
//   "LC_RT.bin"     48 bytes: float32 x 9 rotation R, float32 x 3 translation t; a depth point p
//                   maps to the colour camera as R (p + t)
//   "Distort.bin"   20 bytes: float32 k1, k2, p1, p2, k3 of the colour lens (all 0: a pinhole)
//   "Q.bin"         64 bytes: float32 x 16, row-major stereo reprojection,
//                   (X, Y, Z, W) = Q (x, y, xLeft - xRight, 1), the point in the depth
//                   (left infrared) camera
//   "mapparamL.bin", "mapparamR.bin" 148 bytes: float32 x 37 per infrared camera
// The infrared pair is already rectified, so each map record describes the identity
// rectification: cx, cy, fx, fy at floats 12-15, no distortion (16-19), and at 28-36 the
// matrix M = K^-1 taking a rectified pixel to the camera's normalised coordinates, which
// leaves every pixel where it is. Floats 0-8 carry K, the rest is 0.
struct CalibrationFile {
  std::string name;
  std::vector<uint8_t> bytes;
};

std::vector<uint8_t> EncodeIntrinsicsRecord(const Intrinsics& k);
std::vector<uint8_t> EncodeDepthToColorRecord(const Pose& colorInDepth);
std::vector<uint8_t> EncodeDistortRecord();
std::vector<uint8_t> EncodeQRecord(const ScannerRig& rig);
std::vector<uint8_t> EncodeMapParamRecord(const Intrinsics& k);

// The seven files in the order Pl, Prgb, LC_RT, Distort, Q, mapparamL, mapparamR.
std::vector<CalibrationFile> MakeCalibrationFiles(const ScannerRig& rig);
// Writes the seven files into an existing folder, each saved whole or not at all; false (after
// a log line) when one fails.
bool WriteCalibrationFiles(const std::string& folder, const ScannerRig& rig);

}  // namespace SIM
