/*
 * Loads the calibration files written by the scanner simulator through QuenbyUtils and compares
 * them with the rig that produced them. A fixture writes a fresh set of files into a temporary
 * folder before each test. loadCameraParams reads each named record into CameraParams and sets one
 * has-flag per file, but its return value reflects Pl.bin alone. A record counts as read only when
 * the file holds all of its bytes: shorter files still fill their leading bytes, and longer ones
 * give their first record. AdjustPlMatrix rescales the depth intrinsics to a new resolution.
 */
#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>

#include "TempFolder.h"
#include "platform/scanner_sim/Calibration.h"
#include "scan/utils/QuenbyUtils.h"

namespace {

using QN::QuenbyUtils;
using qn_test::ReadBytes;
using qn_test::TempFolder;
using qn_test::WriteBytes;

// The files are listed in the order Flag reads the has-flags, so kFiles[i] names the file behind
// flag i.
const char* const kFiles[] = {"Pl.bin",      "LC_RT.bin",     "Prgb.bin",     "Q.bin",
                              "Distort.bin", "mapparamL.bin", "mapparamR.bin"};

// Packs each float as its raw 4 bytes in host byte order, to build record files by hand.
std::string FloatBytes(std::initializer_list<float> values) {
  std::string out;
  for (float v : values) out.append(reinterpret_cast<const char*>(&v), 4);
  return out;
}

bool Flag(const QN::CameraParams& p, int i) {
  const bool flags[] = {p.hasPl, p.hasRT, p.hasPrgb, p.hasQ, p.hasDistort, p.hasMapL, p.hasMapR};
  return flags[i];
}

class Calibration : public ::testing::Test {
 protected:
  // Each test starts from a complete, freshly written set of calibration files from the default
  // rig.
  void SetUp() override { ASSERT_TRUE(SIM::WriteCalibrationFiles(mTmp.Path(), mRig)); }
  TempFolder mTmp;
  SIM::ScannerRig mRig;
};

TEST_F(Calibration, ReadsTheSimulatedScannersFiles) {
  QN::CameraParams p;
  EXPECT_TRUE(QuenbyUtils::loadCameraParams(mTmp.Path(), p));
  for (int i = 0; i < 7; ++i) EXPECT_TRUE(Flag(p, i)) << kFiles[i];
  // Unary + promotes the width field to int, so a mismatch prints as a number.
  EXPECT_EQ(+p.pl.width, mRig.depth.width);
  EXPECT_EQ(+p.pl.height, mRig.depth.height);
  EXPECT_FLOAT_EQ(p.pl.K[0], mRig.depth.fx);
  EXPECT_FLOAT_EQ(p.pl.K[2], mRig.depth.cx);
  EXPECT_FLOAT_EQ(p.pl.K[4], mRig.depth.fy);
  EXPECT_FLOAT_EQ(p.pl.K[5], mRig.depth.cy);
  // K is read as a row-major 3x3 matrix: fx at 0, cx at 2, fy at 4, cy at 5 and 1 at 8.
  EXPECT_FLOAT_EQ(p.pl.K[8], 1.0f);
  EXPECT_EQ(+p.prgb.width, mRig.color.width);
  EXPECT_FLOAT_EQ(p.prgb.K[0], mRig.color.fx);
  // R (p + T) maps a depth point into the colour camera: the colour camera's own centre
  // (colorInDepth's translation) lands on the origin.
  const Eigen::Vector3d c = mRig.colorInDepth.translation();
  // Each row of R applied to (c + T) must vanish, which checks R and T together.
  for (int i = 0; i < 3; ++i) {
    double q = 0;
    for (int j = 0; j < 3; ++j) q += p.rt.R[3 * i + j] * (c[j] + p.rt.T[j]);
    EXPECT_NEAR(q, 0.0, 1e-4);
  }
  EXPECT_FLOAT_EQ(p.q.Q[3], static_cast<float>(-mRig.depth.cx));
  EXPECT_FLOAT_EQ(p.q.Q[11], static_cast<float>(mRig.depth.fx));
  EXPECT_FLOAT_EQ(p.mapL.cx, mRig.depth.cx);
  EXPECT_FLOAT_EQ(p.mapL.fy, mRig.depth.fy);
  EXPECT_FLOAT_EQ(p.mapR.R[0], static_cast<float>(1.0 / mRig.depth.fx));
  EXPECT_EQ(p.distort.k1, 0.0f);

  QN::st_pl_matrix pl{};
  QN::st_rt_matrix rt{};
  QN::st_q_matrix q{};
  EXPECT_TRUE(QuenbyUtils::LoadPlMatrix(mTmp.Join("Pl.bin").c_str(), pl));
  EXPECT_TRUE(QuenbyUtils::LoadPosMatrix(mTmp.Join("LC_RT.bin").c_str(), rt));
  EXPECT_TRUE(QuenbyUtils::LoadQMatrix(mTmp.Join("Q.bin").c_str(), q));
  // The single-file loaders must give byte-identical records to the bulk load. Pl.bin's bytes are
  // the record itself, with no header.
  EXPECT_EQ(std::memcmp(&pl, &p.pl, sizeof(pl)), 0);
  EXPECT_EQ(std::memcmp(&rt, &p.rt, sizeof(rt)), 0);
  EXPECT_EQ(std::memcmp(&q, &p.q, sizeof(q)), 0);
  EXPECT_EQ(ReadBytes(mTmp.Join("Pl.bin")),
            std::string(reinterpret_cast<const char*>(&p.pl), sizeof(p.pl)));
}

TEST_F(Calibration, ResultIsThePlFlagAlone) {
  std::filesystem::remove(mTmp.Join("Pl.bin"));
  QN::CameraParams p;
  p.pl.width = 77;
  // With Pl.bin gone the call fails and leaves pl as it was, yet every other file is still read.
  EXPECT_FALSE(QuenbyUtils::loadCameraParams(mTmp.Path(), p));
  EXPECT_EQ(+p.pl.width, 77);  // untouched
  for (int i = 1; i < 7; ++i) EXPECT_TRUE(Flag(p, i)) << kFiles[i];

  TempFolder only;
  // Prgb.bin has the same 40-byte size as Pl.bin, so it loads as one. Pl.bin alone makes the call
  // succeed while the other six flags stay false.
  std::filesystem::copy_file(mTmp.Join("Prgb.bin"), only.Join("Pl.bin"));
  QN::CameraParams q;
  EXPECT_TRUE(QuenbyUtils::loadCameraParams(only.Path(), q));
  for (int i = 1; i < 7; ++i) EXPECT_FALSE(Flag(q, i)) << kFiles[i];
  // Names are case-sensitive.
  TempFolder lower;
  std::filesystem::copy_file(mTmp.Join("Prgb.bin"), lower.Join("pl.bin"));
  EXPECT_FALSE(QuenbyUtils::loadCameraParams(lower.Path(), q));
}

// Truncated files fill their leading bytes but never count as read.
TEST_F(Calibration, ShortFilesFillLeadingBytesButReadFalse) {
  // These are the full record sizes of the simulated files, in kFiles order; each file is cut by
  // one byte below.
  const size_t sizes[] = {40, 48, 40, 64, 20, 148, 148};
  for (int i = 0; i < 7; ++i) {
    const std::string path = mTmp.Join(kFiles[i]);
    const std::string bytes = ReadBytes(path);
    ASSERT_EQ(bytes.size(), sizes[i]) << kFiles[i];
    WriteBytes(path, bytes.substr(0, sizes[i] - 1));
  }
  QN::CameraParams p;
  // 0xEE marks the bytes the load did not reach.
  std::memset(&p.pl, 0xEE, sizeof(p.pl));
  EXPECT_FALSE(QuenbyUtils::loadCameraParams(mTmp.Path(), p));
  for (int i = 0; i < 7; ++i) EXPECT_FALSE(Flag(p, i)) << kFiles[i];
  EXPECT_EQ(+p.pl.width, mRig.depth.width);  // leading bytes were read
  // Byte 39, the last of the 40-byte record, lay beyond the 39 bytes left in the file, so it keeps
  // its marker.
  EXPECT_EQ(reinterpret_cast<const unsigned char*>(&p.pl)[39], 0xEE);

  QN::st_pl_matrix pl{};
  QN::st_rt_matrix rt{};
  QN::st_q_matrix q{};
  EXPECT_FALSE(QuenbyUtils::LoadPlMatrix(mTmp.Join("Pl.bin").c_str(), pl));
  EXPECT_EQ(+pl.width, mRig.depth.width);
  EXPECT_FALSE(QuenbyUtils::LoadPosMatrix(mTmp.Join("LC_RT.bin").c_str(), rt));
  EXPECT_FALSE(QuenbyUtils::LoadQMatrix(mTmp.Join("Q.bin").c_str(), q));
  EXPECT_FALSE(QuenbyUtils::LoadPlMatrix(mTmp.Join("missing.bin").c_str(), pl));
  // A missing file and a null path both fail.
  EXPECT_FALSE(QuenbyUtils::LoadPlMatrix(nullptr, pl));

  // A longer file gives its first record.
  WriteBytes(mTmp.Join("long.bin"), std::string(40, '\x01') + "extra");
  EXPECT_TRUE(QuenbyUtils::LoadPlMatrix(mTmp.Join("long.bin").c_str(), pl));
  // Forty 0x01 bytes fill the leading width field, which reads 0x0101 from two of them; the extra
  // trailing bytes are ignored.
  EXPECT_EQ(+pl.width, 0x0101);
}

TEST_F(Calibration, TwelveByteDistortFillsThreeCoefficients) {
  WriteBytes(mTmp.Join("Distort.bin"), FloatBytes({0.1f, -0.2f, 0.003f}));
  QN::st_distort_matrix d{9, 9, 9, 9, 9};
  // Only the distortion output is requested. The twelve bytes fill k1, k2 and p1 in order.
  QuenbyUtils::LoadCameraData(mTmp.Path().c_str(), nullptr, nullptr, nullptr, &d);
  EXPECT_FLOAT_EQ(d.k1, 0.1f);
  EXPECT_FLOAT_EQ(d.k2, -0.2f);
  EXPECT_FLOAT_EQ(d.p1, 0.003f);
  EXPECT_EQ(d.p2, 9.0f);
  EXPECT_EQ(d.k3, 9.0f);
  QN::CameraParams p;
  EXPECT_TRUE(QuenbyUtils::loadCameraParams(mTmp.Path(), p));
  // The 12-byte file falls short of the 20-byte record, so the bulk load still succeeds through
  // Pl.bin but leaves hasDistort false.
  EXPECT_FALSE(p.hasDistort);
}

TEST_F(Calibration, LoadCameraDataReadsOnlyWhatIsAsked) {
  // Twelve floats are written as P.bin; entries 0 and 6 come back below as 500 and 190.
  std::string pBytes = FloatBytes({500, 0, 310, 0, 0, 501, 190, 0, 0, 0, 1, 0});
  WriteBytes(mTmp.Join("P.bin"), pBytes);
  QN::st_p_matrix pm{};
  QN::st_prgb_matrix prgb{};
  QN::st_rt_matrix rt{};
  QN::st_distort_matrix d{1, 1, 1, 1, 1};
  // The colour intrinsics come from Prgb.bin, and the zero coefficients of the simulated
  // Distort.bin overwrite the 1s.
  QuenbyUtils::LoadCameraData(mTmp.Path().c_str(), &pm, &prgb, &rt, &d);
  EXPECT_EQ(pm.P[0], 500.0f);
  EXPECT_EQ(pm.P[6], 190.0f);
  EXPECT_EQ(prgb.width, mRig.color.width);
  EXPECT_EQ(d.k1, 0.0f);

  QN::st_p_matrix untouched;
  std::memset(&untouched, 0x5A, sizeof(untouched));
  std::filesystem::remove(mTmp.Join("P.bin"));
  // With P.bin removed, the requested matrix is left untouched. The calls that follow, with only
  // null outputs or with a null folder, must simply return.
  QuenbyUtils::LoadCameraData(mTmp.Path().c_str(), &untouched, nullptr, nullptr, nullptr);
  EXPECT_EQ(reinterpret_cast<const unsigned char*>(&untouched)[0], 0x5A);
  QuenbyUtils::LoadCameraData(mTmp.Path().c_str(), nullptr, nullptr, nullptr, nullptr);
  QuenbyUtils::LoadCameraData(nullptr, &pm, nullptr, nullptr, nullptr);
}

TEST(AdjustPlMatrix, HalvesAndKeepsZeroSizeRecords) {
  QN::st_pl_matrix pl{640, 400, {480.5f, 0, 320.5f, 0, 481.f, 200.5f, 0, 0, 1}};
  const QN::st_pl_matrix original = pl;
  // A target equal to the stored size changes nothing.
  QuenbyUtils::AdjustPlMatrix(640, 400, pl);
  EXPECT_EQ(std::memcmp(&pl, &original, sizeof(pl)), 0);
  QuenbyUtils::AdjustPlMatrix(320, 200, pl);
  EXPECT_EQ(+pl.width, 320);
  EXPECT_EQ(+pl.height, 200);
  // Halving divides each focal length and centre by 2: 480.5 to 240.25, 320.5 to 160.25, 481 to
  // 240.5 and 200.5 to 100.25, while K[8] stays 1.
  EXPECT_FLOAT_EQ(pl.K[0], 240.25f);
  EXPECT_FLOAT_EQ(pl.K[2], 160.25f);
  EXPECT_FLOAT_EQ(pl.K[4], 240.5f);
  EXPECT_FLOAT_EQ(pl.K[5], 100.25f);
  EXPECT_EQ(pl.K[8], 1.0f);

  // A record with zero width or zero height is left unchanged byte for byte.
  for (QN::st_pl_matrix zero : {QN::st_pl_matrix{0, 400, {480, 0, 320, 0, 480, 200, 0, 0, 1}},
                                QN::st_pl_matrix{640, 0, {480, 0, 320, 0, 480, 200, 0, 0, 1}}}) {
    const QN::st_pl_matrix before = zero;
    QuenbyUtils::AdjustPlMatrix(320, 200, zero);
    EXPECT_EQ(std::memcmp(&zero, &before, sizeof(zero)), 0);
  }
}

}  // namespace
