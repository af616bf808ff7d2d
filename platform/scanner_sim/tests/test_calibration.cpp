/*
 * Writes the calibration files for a rig whose values are distinct and not the defaults, then
 * reads the raw bytes back. It checks each file's size, its little-endian field order, and that
 * the rotation, reprojection and rectification matrices reproduce the geometry they encode. A
 * second test expects failure for a path under a folder that does not exist.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <unistd.h>
#include <fstream>

#include "platform/scanner_sim/Calibration.h"

using namespace SIM;

namespace {

// Reads a little-endian float at offset: the bytes are assembled into a uint32 and copied bitwise.
// The top byte is widened first, so shifting it by 24 cannot overflow int. offset + 4 must not
// exceed the buffer.
float F32(const std::vector<uint8_t>& b, size_t offset) {
  uint32_t u = b[offset] | (b[offset + 1] << 8) | (b[offset + 2] << 16) | (static_cast<uint32_t>(b[offset + 3]) << 24);
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}

std::vector<uint8_t> ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(Calibration, SevenFilesWithTheExactSizesAndFieldOrder) {
  ScannerRig rig;
  // fx differs from fy and cx, cy are off-centre, so a swapped or misplaced field shows up.
  rig.depth = Intrinsics{640, 400, 481, 479, 321, 198};
  rig.color = Intrinsics{1280, 960, 1040, 1041, 640, 481};
  rig.baseline = 42.0;
  Pose c = Pose::Identity();
  c.translate(Eigen::Vector3d(25, -7, 3));
  // A small turn about a tilted axis makes every rotation entry non-zero.
  c.rotate(Eigen::AngleAxisd(0.05, Eigen::Vector3d(0.2, 1, 0.1).normalized()));
  rig.colorInDepth = c;

  auto dir = std::filesystem::temp_directory_path() / ("scanner_sim_calib_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  ASSERT_TRUE(WriteCalibrationFiles(dir.string(), rig));
  // Sizes follow from the fields. Pl is two uint16 plus nine floats, 4 + 36 = 40. LC_RT is twelve
  // floats, 48; Distort five, 20; Q sixteen, 64; and a map record 37 floats, 148.
  const std::pair<const char*, size_t> expected[] = {{"Pl.bin", 40},   {"Prgb.bin", 40},      {"LC_RT.bin", 48},
                                                     {"Distort.bin", 20}, {"Q.bin", 64},      {"mapparamL.bin", 148},
                                                     {"mapparamR.bin", 148}};
  for (const auto& e : expected) {
    SCOPED_TRACE(e.first);
    EXPECT_EQ(std::filesystem::file_size(dir / e.first), e.second);
  }

  // Pl: uint16 width, height, then K row-major with fx, cx, fy, cy at K[0], K[2], K[4], K[5].
  std::vector<uint8_t> pl = ReadFile(dir / "Pl.bin");
  EXPECT_EQ(pl[0] | (pl[1] << 8), 640);
  EXPECT_EQ(pl[2] | (pl[3] << 8), 400);
  const float k[9] = {481, 0, 321, 0, 479, 198, 0, 0, 1};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(F32(pl, 4 + 4 * i), k[i]) << i;
  std::vector<uint8_t> prgb = ReadFile(dir / "Prgb.bin");
  EXPECT_EQ(prgb[0] | (prgb[1] << 8), 1280);
  EXPECT_EQ(prgb[2] | (prgb[3] << 8), 960);
  // Offsets are 4 + 4 i: K[0] at 4, K[2] at 12, K[4] at 20, K[5] at 24.
  EXPECT_EQ(F32(prgb, 4), 1040.0f);
  EXPECT_EQ(F32(prgb, 12), 640.0f);
  EXPECT_EQ(F32(prgb, 20), 1041.0f);
  EXPECT_EQ(F32(prgb, 24), 481.0f);

  // LC_RT: rotation then translation, translation added first: R (p + t) is the point in the
  // colour camera.
  std::vector<uint8_t> rt = ReadFile(dir / "LC_RT.bin");
  Eigen::Matrix3d R;
  Eigen::Vector3d t;
  for (int i = 0; i < 9; ++i) R(i / 3, i % 3) = F32(rt, 4 * i);
  for (int i = 0; i < 3; ++i) t[i] = F32(rt, 36 + 4 * i);
  // c maps colour to depth, so c.inverse() * p is the depth point seen in the colour camera; R and
  // t must reproduce it to 1e-4 mm.
  for (const Eigen::Vector3d& p : {Eigen::Vector3d(0, 0, 250), Eigen::Vector3d(-80, 45, 310)})
    EXPECT_LT((R * (p + t) - c.inverse() * p).norm(), 1e-4);

  std::vector<uint8_t> dist = ReadFile(dir / "Distort.bin");
  for (int i = 0; i < 5; ++i) EXPECT_EQ(F32(dist, 4 * i), 0.0f);

  // Q: (X, Y, Z, W) = Q (x, y, xLeft - xRight, 1) recovers the point.
  std::vector<uint8_t> qb = ReadFile(dir / "Q.bin");
  Eigen::Matrix4d Q;
  for (int i = 0; i < 16; ++i) Q(i / 4, i % 4) = F32(qb, 4 * i);
  Eigen::Vector3d p(30, -20, 275);
  double xl = 481 * p.x() / p.z() + 321, yl = 479 * p.y() / p.z() + 198;
  // The right camera sits 42 mm along x, so its pixel lies further left. Here the disparity is 481
  // * 42 / 275, about 73.5 pixels.
  double xr = 481 * (p.x() - 42.0) / p.z() + 321;
  Eigen::Vector4d X = Q * Eigen::Vector4d(xl, yl, xl - xr, 1);
  // Also with fy != fx.
  EXPECT_NEAR(X.x() / X.w(), p.x(), 1e-3);
  EXPECT_NEAR(X.y() / X.w(), p.y(), 1e-3);
  EXPECT_NEAR(X.z() / X.w(), p.z(), 1e-2);

  // Map records: cx, cy, fx, fy at floats 12-15, no distortion, and an identity
  // rectification: M (u, v, 1) is the pixel's own normalised ray.
  for (const char* name : {"mapparamL.bin", "mapparamR.bin"}) {
    SCOPED_TRACE(name);
    std::vector<uint8_t> m = ReadFile(dir / name);
    EXPECT_EQ(F32(m, 48), 321.0f);
    EXPECT_EQ(F32(m, 52), 198.0f);
    EXPECT_EQ(F32(m, 56), 481.0f);
    EXPECT_EQ(F32(m, 60), 479.0f);
    for (int i = 16; i < 20; ++i) EXPECT_EQ(F32(m, 4 * i), 0.0f);
    Eigen::Matrix3d M;
    // The rectification matrix is floats 28-36, starting at byte 112, the last nine of the 37.
    for (int i = 0; i < 9; ++i) M(i / 3, i % 3) = F32(m, 112 + 4 * i);
    Eigen::Vector3d r = M * Eigen::Vector3d(500, 77, 1);
    // Pixel (500, 77) must give (179 / 481, -121 / 479), about (0.372, -0.253).
    EXPECT_NEAR(r.x() / r.z(), (500 - 321) / 481.0, 1e-6);
    EXPECT_NEAR(r.y() / r.z(), (77 - 198) / 479.0, 1e-6);
  }
  std::filesystem::remove_all(dir);
}

TEST(Calibration, UnwritableFolderFails) {
  EXPECT_FALSE(WriteCalibrationFiles("/nonexistent-folder/for/sure", ScannerRig()));
}
