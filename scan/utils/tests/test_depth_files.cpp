#include <gtest/gtest.h>

#include "TempFolder.h"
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

}  // namespace
