/*
 * Builds the bytes of the scanner's seven calibration files from a simulated rig and writes them
 * into a folder. Each Encode function appends little-endian values through PutU16 and PutF32.
 * MakeCalibrationFiles pairs each record with its file name, and WriteCalibrationFiles saves them
 * in that order.
 */
#include "platform/scanner_sim/Calibration.h"

#include <cstring>
#include <filesystem>

#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/SaveFile.h"

namespace SIM {

namespace {

void PutU16(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v & 0xFF));
  b.push_back(static_cast<uint8_t>(v >> 8));
}

// Narrows the value to float and writes its bit pattern low byte first, whatever the host's byte
// order.
void PutF32(std::vector<uint8_t>& b, double v) {
  float f = static_cast<float>(v);
  uint32_t u;
  std::memcpy(&u, &f, 4);
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>((u >> (8 * i)) & 0xFF));
}

// Clamps sizes into the 16-bit fields: 70000 is written as 65535 and -1 as 0.
uint16_t ClampU16(int v) { return static_cast<uint16_t>(v < 0 ? 0 : (v > 65535 ? 65535 : v)); }

}  // namespace

std::vector<uint8_t> EncodeIntrinsicsRecord(const Intrinsics& k) {
  std::vector<uint8_t> b;
  PutU16(b, ClampU16(k.width));
  PutU16(b, ClampU16(k.height));
  // K row-major with zero skew.
  const double m[9] = {k.fx, 0, k.cx, 0, k.fy, k.cy, 0, 0, 1};
  for (double v : m) PutF32(b, v);
  return b;
}

std::vector<uint8_t> EncodeDepthToColorRecord(const Pose& colorInDepth) {
  // q = Rc^T (p - c) = R (p + t) with R = Rc^T and t = -c.
  Eigen::Matrix3d r = colorInDepth.linear().transpose();
  Eigen::Vector3d t = -colorInDepth.translation();
  std::vector<uint8_t> b;
  // R is written row by row, followed by t.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) PutF32(b, r(i, j));
  for (int i = 0; i < 3; ++i) PutF32(b, t[i]);
  return b;
}

std::vector<uint8_t> EncodeDistortRecord() {
  std::vector<uint8_t> b;
  for (int i = 0; i < 5; ++i) PutF32(b, 0.0);
  return b;
}

std::vector<uint8_t> EncodeQRecord(const ScannerRig& rig) {
  const Intrinsics& k = rig.depth;
  // W = d / B with d = fx B / z, so X = (x - cx) B / d and Z = fx B / d; row 1 carries
  // fx / fy so that Y = (y - cy) z / fy also when the pixels are not square.
  const double a = k.fx / k.fy;
  // Rows 2 and 3 give Z = fx and W = d / baseline. With fx 500, baseline 50 and disparity 10, the
  // depth Z / W = 500 / (10 / 50) = 2500.
  const double q[16] = {1, 0, 0, -k.cx, 0, a, 0, -k.cy * a, 0, 0, 0, k.fx, 0, 0, 1.0 / rig.baseline, 0};
  std::vector<uint8_t> b;
  for (double v : q) PutF32(b, v);
  return b;
}

std::vector<uint8_t> EncodeMapParamRecord(const Intrinsics& k) {
  // Every float not set below (9-11 and 16-27) stays 0, which gives the zero distortion at 16-19.
  float f[37] = {};
  const double km[9] = {k.fx, 0, k.cx, 0, k.fy, k.cy, 0, 0, 1};
  for (int i = 0; i < 9; ++i) f[i] = static_cast<float>(km[i]);
  f[12] = static_cast<float>(k.cx);
  f[13] = static_cast<float>(k.cy);
  f[14] = static_cast<float>(k.fx);
  f[15] = static_cast<float>(k.fy);
  // K inverse in closed form, which holds because K has no skew term.
  const double inv[9] = {1.0 / k.fx, 0, -k.cx / k.fx, 0, 1.0 / k.fy, -k.cy / k.fy, 0, 0, 1};
  for (int i = 0; i < 9; ++i) f[28 + i] = static_cast<float>(inv[i]);
  std::vector<uint8_t> b;
  for (float v : f) PutF32(b, v);
  return b;
}

std::vector<CalibrationFile> MakeCalibrationFiles(const ScannerRig& rig) {
  return {{"Pl.bin", EncodeIntrinsicsRecord(rig.depth)},
          {"Prgb.bin", EncodeIntrinsicsRecord(rig.color)},
          {"LC_RT.bin", EncodeDepthToColorRecord(rig.colorInDepth)},
          {"Distort.bin", EncodeDistortRecord()},
          {"Q.bin", EncodeQRecord(rig)},
          {"mapparamL.bin", EncodeMapParamRecord(rig.depth)},
          {"mapparamR.bin", EncodeMapParamRecord(rig.depth)}};
}

// Writing stops at the first failure, so files earlier in the order may already have been saved.
bool WriteCalibrationFiles(const std::string& folder, const ScannerRig& rig) {
  for (const CalibrationFile& f : MakeCalibrationFiles(rig)) {
    std::filesystem::path p = std::filesystem::path(folder) / f.name;
    if (!RIR::SaveFileContent(p.string(), f.bytes.data(), f.bytes.size())) {
      RIR_LOG(1) << "WriteCalibrationFiles: cannot write " << p.string();
      return false;
    }
  }
  return true;
}

}  // namespace SIM
