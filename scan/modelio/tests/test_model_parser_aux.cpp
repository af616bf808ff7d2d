/*
 * Tests the auxiliary ModelParser readers and writers: matrix records, point-pair lists, corner
 * colour ids, GBG grid files, M3DM and text point files, and import chosen by file extension. Each
 * test writes into a TempFolder and checks exact bytes or parsed values. It also covers failures:
 * null input, a missing folder, and a save cut short by a file size limit, after which the earlier
 * file must be unchanged. Readers' printed messages are captured and searched for expected text.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>

#include "geometry/foundation/Parser.h"
#include "model_test_util.h"
#include "scan/modelio/ModelParser.h"

namespace {

using QN::ModelParser;
using qn_test::ReadBytes;
using qn_test::TempFolder;
using qn_test::BytesOf;
using qn_test::WriteBytes;

// One M3DM record: a fixed first byte, a flag byte, then x, y, z as floats in host byte order, 14
// bytes in all.
std::string M3dmRecord(uint8_t flag, float x, float y, float z) {
  return std::string(1, '\x55') + std::string(1, char(flag)) + BytesOf(x) + BytesOf(y) + BytesOf(z);
}

// Runs a reader with standard output captured.
template <typename F>
std::string Captured(F f) {
  ::testing::internal::CaptureStdout();
  // Whatever f prints between the two capture calls is returned; f's own result is dropped, so
  // callers store it through a captured reference.
  f();
  return ::testing::internal::GetCapturedStdout();
}

TEST(ModelParserAux, MatrixRecord) {
  TempFolder tmp;
  RIR::Matrix4x4 m;
  m.InitIdentityTransform();
  // Row 0 column 3 and row 2 column 1 are read back at v[3] and v[9] (2 x 4 + 1), so the 16
  // doubles are stored row by row.
  m.SetValue(0, 3, 123.456789);
  m.SetValue(2, 1, -2.5);
  const std::string f = tmp.Join("m.bin");
  ASSERT_TRUE(ModelParser::ExportMatrix2(&m, f.c_str()));
  const std::string b = ReadBytes(f);
  // 135 bytes: a 7-byte header followed by 16 doubles (128 bytes).
  ASSERT_EQ(b.size(), 135u);
  EXPECT_EQ(b.substr(0, 7), std::string("\x0E\x0F\x0B\x04\x00\x04\x00", 7));
  double v[16];
  std::memcpy(v, b.data() + 7, sizeof(v));
  EXPECT_EQ(v[3], 123.456789);
  EXPECT_EQ(v[9], -2.5);
  EXPECT_EQ(v[15], 1.0);

  // The folder "no" does not exist, so the file cannot be created.
  EXPECT_FALSE(ModelParser::ExportMatrix2(&m, tmp.Join("no/m.bin").c_str()));
  EXPECT_FALSE(ModelParser::ExportMatrix2(nullptr, f.c_str()));
  // A save that fails half way keeps the older file.
  EXPECT_FALSE(qn_test::SaveUnderFileSizeLimit(50, [&] { return ModelParser::ExportMatrix2(&m, f.c_str()); }));
  EXPECT_EQ(ReadBytes(f), b);
}

TEST(ModelParserAux, PairLists) {
  TempFolder tmp;
  const std::string f = tmp.Join("p.txt");
  ASSERT_TRUE(ModelParser::ExportPoint2Image({3, 4, 5}, f.c_str()));
  // Entries are written two per line; the odd last entry 5 is left out.
  EXPECT_EQ(ReadBytes(f), "3 4\n");
  ASSERT_TRUE(ModelParser::ExportPoint2Image({-1, 20, 7, 8}, f.c_str()));
  EXPECT_EQ(ReadBytes(f), "-1 20\n7 8\n");
  // Unwritable: false (it used to say true), and the old file stays.
  EXPECT_FALSE(ModelParser::ExportPoint2Image({1, 2}, tmp.Join("no/p.txt").c_str()));
  // 100 entries need 200 bytes ("1 1\n" fifty times) against a 4-byte limit.
  EXPECT_FALSE(qn_test::SaveUnderFileSizeLimit(4, [&] {
    return ModelParser::ExportPoint2Image(std::vector<int>(100, 1), f.c_str());
  }));
  EXPECT_EQ(ReadBytes(f), "-1 20\n7 8\n");

  // Reading: tabs and leading blanks, one-number lines and empty lines ignored, extra tokens
  // dropped, a non-number gives 0.
  WriteBytes(f, "1 2\n\t 3\t4 9\n5\n\n  \nx 6\n7  8");
  std::vector<int> values{42};
  ASSERT_TRUE(ModelParser::ImportPoint2Image(f.c_str(), values));
  // Values are appended after the existing 42: "1 2", "3 4" (9 dropped), "5" and the empty lines
  // skipped, "x 6" gives 0 6, and "7  8" without a line end gives 7 8.
  EXPECT_EQ(values, (std::vector<int>{42, 1, 2, 3, 4, 0, 6, 7, 8}));
  EXPECT_FALSE(ModelParser::ImportPoint2Image(tmp.Join("none").c_str(), values));
}

TEST(ModelParserAux, CornerColourIds) {
  TempFolder tmp;
  const std::string f = tmp.Join("fii.txt");
  // With no corners only the count line "0" is written.
  ASSERT_TRUE(ModelParser::ExportRIRFII(0, {}, {}, f.c_str()));
  EXPECT_EQ(ReadBytes(f), "0\n");
  const std::vector<RIR::ImageColorId> ids{RIR::ImageColorId(2, 10, 20), RIR::ImageColorId(0, 1, 1)};
  ASSERT_TRUE(ModelParser::ExportRIRFII(1, ids, {1, -1, 0}, f.c_str()));
  // The first line is the corner count. Corner ids 1, -1 and 0 give "0 1 1" (entry 1), "-1 0 0",
  // and "2 10 20" (entry 0).
  EXPECT_EQ(ReadBytes(f), "3\n0 1 1\n-1 0 0\n2 10 20\n");

  // An index at or beyond the colour-id list: false and no file (the old one stays).
  EXPECT_FALSE(ModelParser::ExportRIRFII(1, ids, {0, 2, 0}, f.c_str()));
  EXPECT_FALSE(ModelParser::ExportRIRFII(1, ids, {0, 1}, f.c_str()));  // too few corners
  EXPECT_EQ(ReadBytes(f), "3\n0 1 1\n-1 0 0\n2 10 20\n");
  // A refused export to a new path leaves no file at all.
  EXPECT_FALSE(ModelParser::ExportRIRFII(1, ids, {0, 2, 0}, tmp.Join("new.txt").c_str()));
  EXPECT_FALSE(std::filesystem::exists(tmp.Join("new.txt")));
  // Valid ids, but the folder is missing: false.
  EXPECT_FALSE(ModelParser::ExportRIRFII(1, ids, {0, 0, 0}, tmp.Join("no/f.txt").c_str()));
}

TEST(ModelParserAux, GbgMatchesFoundationWriter) {
  TempFolder tmp;
  // A 3 x 2 grid with colours and a coordinate that sets the scale: the largest component
  // times the scale comes to 32768, which the int16 field cannot hold (kept at 32767).
  RIR::PointCloud cloud;
  cloud.InitGrid(3, 2);
  cloud.SetGridCoord(0, 0, RIR::Vector3(1e17, -2, 3));
  cloud.SetGridCoord(2, 1, RIR::Vector3(-5e16, 7, 0.5));
  cloud.SetGridCoord(1, 1, RIR::Vector3(0, 0, 0));
  cloud.SetHasColor(true);
  cloud.SetGridColor(2, 1, RIR::Vector3(0.2, 0.4, 1.0));
  const std::string ours = tmp.Join("a.gbg"), theirs = tmp.Join("b.gbg");
  ASSERT_TRUE(ModelParser::ExportGridPointCloud2GBG(&cloud, ours.c_str()));
  ASSERT_EQ(RIR::Parser::ExportGridPointCloud(theirs, &cloud), 0);
  const std::string a = ReadBytes(ours);
  EXPECT_EQ(a, ReadBytes(theirs));
  int16_t x0;
  std::memcpy(&x0, a.data() + 20, 2);
  // The first int16 coordinate follows the 20-byte header; 32768 is clamped to 32767.
  EXPECT_EQ(x0, 32767);
  EXPECT_EQ(a.size(), 20u + 3 * 6 + 4 + 3 * 4 + 4);

  EXPECT_FALSE(ModelParser::ExportGridPointCloud2GBG(nullptr, ours.c_str()));
  EXPECT_FALSE(ModelParser::ExportGridPointCloud2GBG(&cloud, tmp.Join("no/a.gbg").c_str()));
}

TEST(ModelParserAux, M3dmFiles) {
  TempFolder tmp;
  const std::string f = tmp.Join("c.m3dm");
  // Header: width 2 and height 1 as 32-bit values, echoed later as "file width:2" and "file
  // height:1".
  const std::string header = BytesOf(uint32_t(2)) + BytesOf(uint32_t(1));
  const std::string records = M3dmRecord(0, 1, 2, 3) + M3dmRecord(1, 4, 5, 6);
  struct Case {
    std::string bytes;
    bool ok;
    int points;
    const char* message;
  };
  const Case cases[] = {
      {header + records, true, 1, "load finsih, valid point count:1"},  // 36 bytes, no version
      {header + BytesOf(2.1f) + std::string(12, '\0') + records, true, 1, "load finsih"},
      {header + BytesOf(2.0f) + std::string(12, '\0') + records, false, 0, "unsupport version"},
      {header + std::string(12, '\0'), false, 0, "file too short"},  // 20 bytes
      // A version header but records cut short: 24 + 28 needed, 8 + 28 + 4 present.
      {header + BytesOf(2.1f) + records, false, 0, "file too short"},
      // 14 x width x height overflows 32 bits: still "too short", nothing read.
      {BytesOf(uint32_t(0x10000000)) + BytesOf(uint32_t(0x100)) + BytesOf(2.1f) + records, false, 0,
       "file too short"},
      {"abc", false, 0, "file too short"},
  };
  // Each case loads into a fresh cloud and checks the result, the point count, and that the
  // expected message was printed.
  for (const Case& c : cases) {
    WriteBytes(f, c.bytes);
    RIR::PointCloud cloud;
    bool ok = false;
    const std::string out = Captured([&] { ok = ModelParser::LoadM3DM2PointCloud(f.c_str(), &cloud); });
    EXPECT_EQ(ok, c.ok) << out;
    EXPECT_EQ(cloud.GetPointCount(), c.points);
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
  }
  const std::string out = Captured([&] {
    WriteBytes(f, header + records);
    RIR::PointCloud cloud;
    cloud.InsertPoint(RIR::Vector3(9, 9, 9));
    EXPECT_TRUE(ModelParser::LoadM3DM2PointCloud(f.c_str(), &cloud));
    // Loading appends: the point already in the cloud stays, and the file's one loaded point
    // follows it.
    ASSERT_EQ(cloud.GetPointCount(), 2);
    // Its z is 3, so the record loaded is the flag-0 one, (1, 2, 3).
    EXPECT_EQ(cloud.GetPointCoord(1)[2], 3.0);
  });
  EXPECT_NE(out.find("file width:2\nfile height:1\n"), std::string::npos) << out;
  RIR::PointCloud cloud;
  // A missing file returns false.
  EXPECT_FALSE(ModelParser::LoadM3DM2PointCloud(tmp.Join("none").c_str(), &cloud));
}

TEST(ModelParserAux, TextPointFiles) {
  TempFolder tmp;
  const std::string f = tmp.Join("p.txt");
  struct Case {
    std::string text;
    std::vector<float> xyz;  // three per point
    std::vector<std::string> messages;
  };
  const Case cases[] = {
      {"1 2 3\n4 5 6\n", {1, 2, 3, 4, 5, 6}, {}},
      // The last line without a line end keeps its point.
      {"1 2 3\n4 5 6", {1, 2, 3, 4, 5, 6}, {}},
      {"1 2 3 4\n", {}, {" error more xyz: line1", " error line parse not equal xyz: line1"}},
      // A blank before the line end keeps the point but is reported.
      {"1 2 3 \n", {1, 2, 3}, {" error match: line1"}},
      // Two separators in a row stop the line; further separators are reported.
      {"1  2 3\n", {}, {" error match: line1", " error exception: line1",
                       " error line parse not equal xyz: line1"}},
      {"\t-1.5\t+2e1 3\r\nab\n7 8 9\n", {-1.5f, 20, 3, 7, 8, 9}, {}},
      {"1 2\n", {}, {" error line parse not equal xyz: line1"}},
  };
  // Every case returns true: bad lines are reported and skipped, and only lines yielding three
  // numbers add a point.
  for (const Case& c : cases) {
    WriteBytes(f, c.text);
    RIR::PointCloud cloud;
    bool ok = false;
    const std::string out = Captured([&] { ok = ModelParser::LoadTXT2PointCloud(f.c_str(), &cloud); });
    EXPECT_TRUE(ok);
    // The expected count is a third of the listed coordinates.
    ASSERT_EQ(cloud.GetPointCount(), int(c.xyz.size() / 3)) << c.text << out;
    for (int i = 0; i < cloud.GetPointCount(); ++i)
      for (int k = 0; k < 3; ++k) EXPECT_EQ(cloud.GetPointCoord(i)[k], c.xyz[3 * i + k]);
    for (const std::string& m : c.messages)
      EXPECT_NE(out.find(m + "\n"), std::string::npos) << c.text << "\n" << out;
  }
  // Line numbers count every line read, skipped short ones too.
  WriteBytes(f, "\n1 2 3\n1 2\n");
  RIR::PointCloud cloud;
  const std::string out = Captured([&] { ModelParser::LoadTXT2PointCloud(f.c_str(), &cloud); });
  EXPECT_NE(out.find("not equal xyz: line3"), std::string::npos) << out;
  // A missing file returns false.
  EXPECT_FALSE(ModelParser::LoadTXT2PointCloud(tmp.Join("none").c_str(), &cloud));
}

TEST(ModelParserAux, ImportByExtension) {
  TempFolder tmp;
  RIR::PointCloud cloud;
  cloud.InsertPoint(RIR::Vector3(1, 2, 3));
  const std::string ply = tmp.Join("C.PLY"), obj = tmp.Join("c.Obj");
  // Upper-case ".PLY" and mixed-case ".Obj" still reach their readers, so the extension match
  // ignores case.
  ASSERT_TRUE(ModelParser::ExportPointCloud2Ply(&cloud, ply.c_str(), false, true, nullptr));
  ASSERT_TRUE(ModelParser::ExportPointCloud2Obj(&cloud, obj.c_str(), false, false, nullptr));
  for (const std::string& path : {ply, obj}) {
    std::unique_ptr<RIR::PointCloud> read;
    Captured([&] { read.reset(ModelParser::ImportPointCloud(path.c_str())); });
    ASSERT_TRUE(read) << path;
    ASSERT_EQ(read->GetPointCount(), 1);
    EXPECT_EQ(read->GetPointCoord(0)[1], 2.0);
  }
  WriteBytes(tmp.Join("c.stl"), "solid x\n");
  // An ".stl" file is not read as a point cloud, and a path with no extension is refused: both
  // give nullptr.
  EXPECT_EQ(ModelParser::ImportPointCloud(tmp.Join("c.stl").c_str()), nullptr);
  EXPECT_EQ(ModelParser::ImportPointCloud(tmp.Join("noext").c_str()), nullptr);
  EXPECT_TRUE(ModelParser::IsSupportPLY());
}

}  // namespace
