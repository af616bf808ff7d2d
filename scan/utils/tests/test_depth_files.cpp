#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>

#include "DepthFixtures.h"
#include "TempFolder.h"
#include "geometry/foundation/PointCloud.h"
#include "scan/utils/QuenbyUtils.h"

namespace {

using QN::QuenbyUtils;
using qn_test::ReadBytes;
using qn_test::TempFolder;
using qn_test::WriteBytes;

TEST(DepthFiles, DepthSizeBySize) {
  TempFolder tmp;
  struct Case {
    long bytes;
    bool known;
    int w, h;
  };
  const Case cases[] = {{128000, true, 320, 200},  {128001, true, 320, 200},   {512000, true, 640, 400},
                        {512001, true, 640, 400},  {511999, false, 0, 0},      {512002, false, 0, 0},
                        {1152001, true, 960, 600}, {2048000, true, 1280, 800}, {0, false, 0, 0}};
  for (const Case& c : cases) {
    const std::string f = tmp.Join("frame.dph");
    WriteBytes(f, std::string(static_cast<size_t>(c.bytes), '\0'));
    int w = -1, h = -1;
    EXPECT_EQ(QuenbyUtils::GetDepthSize(f.c_str(), w, h), c.known) << c.bytes;
    EXPECT_EQ(w, c.known ? c.w : -1);
    EXPECT_EQ(h, c.known ? c.h : -1);
  }
  int w = -1, h = -1;
  EXPECT_FALSE(QuenbyUtils::GetDepthSize(tmp.Join("missing").c_str(), w, h));
  EXPECT_EQ(w, -1);
}

TEST(DepthFiles, PixelListForms) {
  TempFolder tmp;
  const std::vector<int> pixels{10, 20, 30, 40};
  const std::string bin = tmp.Join("a.bmap"), text = tmp.Join("uv_1.map");
  EXPECT_EQ(QuenbyUtils::ExportRIRPoint2Image(bin.c_str(), &pixels, false, 400, true), 0);
  EXPECT_EQ(ReadBytes(bin), std::string("\x04\0\0\0\x0A\0\x14\0\x1E\0\x28\0", 12));
  EXPECT_EQ(QuenbyUtils::ExportRIRPoint2Image(text.c_str(), &pixels, false, 400, false), 0);
  EXPECT_EQ(ReadBytes(text), "10 20\n30 40\n");
  EXPECT_EQ(QuenbyUtils::ExportRIRPoint2Image(text.c_str(), &pixels, true, 400, false), 0);
  EXPECT_EQ(ReadBytes(text), "10 380\n30 360\n");
  EXPECT_EQ(QuenbyUtils::ExportRIRPoint2Image(bin.c_str(), &pixels, true, 400, true), 0);
  EXPECT_EQ(ReadBytes(bin), std::string("\x04\0\0\0\x0A\0\x7C\x01\x1E\0\x68\x01", 12));

  // An unpaired last value is dropped (the count still says what the list held).
  const std::vector<int> odd{1, 2, 3};
  EXPECT_EQ(QuenbyUtils::ExportRIRPoint2Image(text.c_str(), &odd, false, 0, false), 0);
  EXPECT_EQ(ReadBytes(text), "1 2\n");
  EXPECT_EQ(QuenbyUtils::ExportRIRPoint2Image(bin.c_str(), &odd, false, 0, true), 0);
  EXPECT_EQ(ReadBytes(bin), std::string("\x03\0\0\0\x01\0\x02\0", 8));
  // Negative and wide values keep their low 16 bits.
  const std::vector<int> wide{-1, 70000};
  EXPECT_EQ(QuenbyUtils::ExportRIRPoint2Image(bin.c_str(), &wide, false, 0, true), 0);
  EXPECT_EQ(ReadBytes(bin), std::string("\x02\0\0\0\xFF\xFF\x70\x11", 8));
  const std::vector<int> empty;
  EXPECT_EQ(QuenbyUtils::ExportRIRPoint2Image(text.c_str(), &empty, false, 0, false), 0);
  EXPECT_EQ(ReadBytes(text), "");
}

TEST(DepthFiles, PixelListFailures) {
  TempFolder tmp;
  const std::vector<int> pixels{10, 20};
  EXPECT_EQ(QuenbyUtils::ExportRIRPoint2Image(tmp.Join("no/such/x.map").c_str(), &pixels, false, 0, false), -1);
  EXPECT_EQ(QuenbyUtils::ExportRIRPoint2Image(nullptr, &pixels, false, 0, false), -1);
  // A write that fails after the file was created is reported too.
  EXPECT_EQ(QuenbyUtils::ExportRIRPoint2Image("/dev/full", &pixels, false, 0, false), -1);
  EXPECT_EQ(QuenbyUtils::ExportRIRPoint2Image("/dev/full", &pixels, false, 0, true), -1);
}

// A link at the list's name is replaced by the list, never written through.
TEST(DepthFiles, APixelListReplacesALinkAtItsName) {
  TempFolder tmp;
  const std::string victim = tmp.Join("victim");
  WriteBytes(victim, "precious");
  const std::string list = tmp.Join("x.map");
  ASSERT_EQ(::symlink(victim.c_str(), list.c_str()), 0);
  const std::vector<int> pixels{10, 20};
  EXPECT_EQ(QuenbyUtils::ExportRIRPoint2Image(list.c_str(), &pixels, false, 0, false), 0);
  EXPECT_EQ(ReadBytes(victim), "precious");
  EXPECT_EQ(ReadBytes(list), "10 20\n");
  EXPECT_FALSE(std::filesystem::is_symlink(list));
}

// Raw little-endian 16-bit values.
std::string RawDepth(const std::vector<uint16_t>& values) {
  std::string bytes;
  for (uint16_t v : values) {
    bytes.push_back(static_cast<char>(v & 0xFF));
    bytes.push_back(static_cast<char>(v >> 8));
  }
  return bytes;
}

TEST(DepthFiles, LoadDepthDataValidityAndBackProjection) {
  qn_test::SettingsGuard guard;
  QuenbyUtils::sPointZScale = 0.1f;
  QuenbyUtils::sClipDistance = 1000.0f;
  TempFolder tmp;
  const std::string f = tmp.Join("d.raw");
  // 3 x 2: 0 is no depth; 1 gives z = 0.1f, which is slightly above 0.1 in double and kept;
  // 20000 gives z = 2000, beyond the clip.
  WriteBytes(f, RawDepth({0, 1, 100, 20000, 50, 30}));
  std::vector<float> depths{7.0f};  // an entry already present keeps its value
  std::vector<QN::st_vector3f> points;
  const int n = QuenbyUtils::LoadDepthData(f.c_str(), 3, 2, 2.0f, 4.0f, 1.0f, 0.5f, depths, points);
  EXPECT_EQ(n, 4);
  ASSERT_EQ(depths.size(), 6u);
  ASSERT_EQ(points.size(), 6u);
  EXPECT_EQ(depths[0], 7.0f);
  EXPECT_FLOAT_EQ(depths[1], 0.1f);
  EXPECT_EQ(depths[3], 0.0f);
  // Pixel (column 2, row 0), z = 10: ((2 - 1) 10 / 2, (0 - 0.5) 10 / 4, 10).
  EXPECT_FLOAT_EQ(points[2].x, 5.0f);
  EXPECT_FLOAT_EQ(points[2].y, -1.25f);
  EXPECT_FLOAT_EQ(points[2].z, 10.0f);
  // Pixel (column 2, row 1), z = 3.
  EXPECT_FLOAT_EQ(points[5].x, 1.5f);
  EXPECT_FLOAT_EQ(points[5].y, 0.375f);
}

TEST(DepthFiles, LoadDepthDataExtraValuesAndMissingFile) {
  TempFolder tmp;
  const std::string f = tmp.Join("d.raw");
  // 2 x 2 = 4 cells; 1024 + 500 more values: the first chunk and the second both reach past
  // the end, one line each; nothing past the end is stored or counted.
  std::vector<uint16_t> values(4 + 1024 + 500, 100);
  WriteBytes(f, RawDepth(values));
  std::vector<float> depths;
  std::vector<QN::st_vector3f> points;
  ::testing::internal::CaptureStdout();
  const int n = QuenbyUtils::LoadDepthData(f.c_str(), 2, 2, 1, 1, 0, 0, depths, points);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(n, 4);
  EXPECT_EQ(depths.size(), 4u);
  size_t lines = 0;
  for (size_t at = out.find("out of range!"); at != std::string::npos;
       at = out.find("out of range!", at + 1))
    ++lines;
  EXPECT_EQ(lines, 2u);

  ::testing::internal::CaptureStdout();
  EXPECT_EQ(QuenbyUtils::LoadDepthData(tmp.Join("none").c_str(), 2, 3, 1, 1, 0, 0, depths, points), 0);
  const std::string missing = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(missing.find("open " + tmp.Join("none") + " failed\\n"), std::string::npos) << missing;
  EXPECT_EQ(depths.size(), 6u);
}

TEST(DepthFiles, DepthTextSizeAndValues) {
  TempFolder tmp;
  const std::string f = tmp.Join("d.txt");
  // Three numbers with a blank before and after, four lines: width 3, height 4.
  WriteBytes(f, " 1 2.7 3 \n4 5 6\n7 8 -1\n70000 9.5 10\n");
  int w = 0, h = 0;
  std::unique_ptr<uint16_t[]> ints(QuenbyUtils::LoadDepthDataTXT(f.c_str(), w, h));
  ASSERT_TRUE(ints);
  EXPECT_EQ(w, 3);
  EXPECT_EQ(h, 4);
  const uint16_t expectInts[12] = {1, 2, 3, 4, 5, 6, 7, 8, 0xFFFF, uint16_t(70000), 9, 10};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(ints[i], expectInts[i]) << i;
  std::unique_ptr<float[]> floats(QuenbyUtils::LoadDepthDataFloatTXT(f.c_str(), w, h));
  ASSERT_TRUE(floats);
  EXPECT_FLOAT_EQ(floats[1], 2.7f);
  EXPECT_FLOAT_EQ(floats[10], 9.5f);

  // Fewer numbers than cells: the rest is 0.
  WriteBytes(f, "1 2 3\n4\n");
  floats.reset(QuenbyUtils::LoadDepthDataFloatTXT(f.c_str(), w, h));
  ASSERT_TRUE(floats);
  EXPECT_EQ(w * h, 6);
  EXPECT_EQ(floats[3], 4.0f);
  EXPECT_EQ(floats[4], 0.0f);
  EXPECT_EQ(floats[5], 0.0f);

  // Missing file and null path: null, sizes untouched.
  w = h = -5;
  EXPECT_EQ(QuenbyUtils::LoadDepthDataTXT(tmp.Join("none").c_str(), w, h), nullptr);
  EXPECT_EQ(QuenbyUtils::LoadDepthDataFloatTXT(nullptr, w, h), nullptr);
  EXPECT_EQ(w, -5);
}

TEST(DepthFiles, DepthTextHugeHeaderIsRefused) {
  TempFolder tmp;
  const std::string f = tmp.Join("d.txt");
  // A first line of 5000 blanks between two digits announces 5001 values per row; with 2000
  // rows that is 10 million cells from a file of about 14 KB.
  std::string text = "1" + std::string(5000, ' ') + "1\n";
  for (int i = 0; i < 1999; ++i) text += "1\n";
  WriteBytes(f, text);
  int w = 0, h = 0;
  EXPECT_EQ(QuenbyUtils::LoadDepthDataTXT(f.c_str(), w, h), nullptr);
  EXPECT_EQ(QuenbyUtils::LoadDepthDataFloatTXT(f.c_str(), w, h), nullptr);
  EXPECT_EQ(w, 5001);
  EXPECT_EQ(h, 2000);
}

TEST(DepthFiles, UV2RirDataRoundsAndClamps) {
  const std::vector<QN::st_texture> tex{{1.0f, 1.0f}, {0.5f, 0.25f}, {-0.2f, 0.0f}, {0.1f, 0.1f}};
  const std::vector<float> depths{1.0f, 1.0f, 1.0f, 0.0f};
  std::vector<int> pixels{9};
  EXPECT_EQ(QuenbyUtils::UV2RirData(tex, &depths, 640, 400, pixels), 0);
  // u = 1.0 gives 639 (limited), negatives are raised to 0, the cell without depth adds nothing.
  EXPECT_EQ(pixels, (std::vector<int>{9, 639, 399, 320, 100, 0, 0}));
  // Lists of different length are not a pair: nothing appended.
  const std::vector<float> shortDepths{1.0f};
  EXPECT_EQ(QuenbyUtils::UV2RirData(tex, &shortDepths, 640, 400, pixels), -2);
  EXPECT_EQ(QuenbyUtils::UV2RirData(tex, nullptr, 640, 400, pixels), -2);
  EXPECT_EQ(pixels.size(), 7u);
}

TEST(DepthFiles, ExportRIRDataWritesObjMapAndMask) {
  TempFolder tmp;
  RIR::PointCloud cloud;
  cloud.InsertPoint(RIR::Vector3(1, 2.5, -3));
  cloud.InsertPoint(RIR::Vector3(0.1234567, 0, 1e-7));
  cloud.SetHasNormal(true);
  cloud.SetPointNormal(0, RIR::Vector3(0, 0, 1));
  std::vector<int> pixels{10, 20, 30, 40};
  std::vector<int> ids{5, 7};
  EXPECT_EQ(QuenbyUtils::ExportRIRData(3, tmp.Path().c_str(), &cloud, &pixels, &ids, true, 100), 0);
  EXPECT_EQ(ReadBytes(tmp.Join("RGB.obj")),
            "v 1 2.5 -3\nvn 0 0 1\nv 0.123457 0 1e-07\nvn 0 0 0\n");
  EXPECT_EQ(ReadBytes(tmp.Join("RGB.map")), "10 80\n30 60\n");
  EXPECT_EQ(ReadBytes(tmp.Join("RGB.mask")), "3\n2\n5\n7\n");

  // A folder that does not exist: nothing is written, still 0; the mask writer reports -1.
  EXPECT_EQ(QuenbyUtils::ExportRIRData(3, tmp.Join("no").c_str(), &cloud, &pixels, &ids, false, 0), 0);
  EXPECT_EQ(QuenbyUtils::ExportRIRImageMask(tmp.Join("no/RGB.mask").c_str(), 1, &ids), -1);
  EXPECT_EQ(QuenbyUtils::ExportRIRImageMask(tmp.Join("m").c_str(), 4, nullptr), 0);
  EXPECT_EQ(ReadBytes(tmp.Join("m")), "4\n0\n");
}

}  // namespace
