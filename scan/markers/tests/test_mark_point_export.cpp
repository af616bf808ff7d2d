/*
 * Tests the export of marker lists: a plain text file with one "x y z" line per marker, a debug
 * text file holding the pairwise distance table with an OBJ file beside it, and the distance
 * matrix behind that table. Each fixture test works in its own temporary folder, created in SetUp
 * and removed in TearDown. The tests also check that an unwritable path leaves nothing behind, and
 * that a symbolic link at the target name is replaced rather than written through.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "scan/markers/MarkPoint.h"
#include "scan/markers/MarkPointUtils.h"

namespace {

using QN::MarkPointUtils;

// Reads the whole file in one pass through its stream buffer.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class ExportDir : public testing::Test {
 protected:
  void SetUp() override {
    // The folder name joins the process id and the current test name, so each test gets a distinct
    // folder.
    mDir = (std::filesystem::temp_directory_path() /
            ("markers_export_" + std::to_string(::getpid()) + "_" +
             testing::UnitTest::GetInstance()->current_test_info()->name()))
               .string();
    std::filesystem::create_directories(mDir);
  }
  void TearDown() override { std::filesystem::remove_all(mDir); }
  std::string mDir;
};

TEST_F(ExportDir, MarkerFileUsesTheDefaultStreamFormatting) {
  const std::string path = mDir + "/m.ref";
  {
    // A stale file is written first, so the check below shows the export truncates rather than
    // appends.
    std::ofstream stale(path);
    stale << "old content that must go\n";
  }
  MarkPointUtils::ExportMarkPoints(path, {{1.5, -2, 250}, {0.123456789, 1e-7, 1234567.0}});
  // Default stream formatting keeps six significant digits: 0.123456789 prints as 0.123457, 1e-7
  // as 1e-07 and 1234567.0 as 1.23457e+06, while -2 and 250 print with no decimal point.
  EXPECT_EQ(ReadAll(path), "1.5 -2 250\n0.123457 1e-07 1.23457e+06\n");
  // A folder that does not exist: nothing written, nothing thrown.
  MarkPointUtils::ExportMarkPoints(mDir + "/missing/m.ref", {{1, 2, 3}});
  // The export does not create a missing parent folder.
  EXPECT_FALSE(std::filesystem::exists(mDir + "/missing"));
}

TEST_F(ExportDir, DebugFileHoldsTheDistanceTableAndAnObjBeside) {
  const std::string path = mDir + "/_mark000007.txt";
  // The debug export returns 0 here, and below it returns 0 even when the path cannot be written.
  EXPECT_EQ(MarkPointUtils::ExportMarkPointsDebug(path, {{0, 0, 0}, {3, 4, 0}}), 0);
  // The row label "0(" plus three 12-wide coordinates and their separators take 41 characters, so
  // the header pads by 41 before its column labels; each distance is also 12 wide, e.g. 5 between
  // (0,0,0) and (3,4,0).
  const std::string blanks(41, ' ');
  EXPECT_EQ(ReadAll(path), blanks + "           0           1\n"
                                    "0(           0,           0,           0)           0           5\n"
                                    "1(           3,           4,           0)           5           0\n");
  // The OBJ takes the text file's name with the extension replaced by .obj.
  const std::string obj = ReadAll(mDir + "/_mark000007.obj");
  EXPECT_NE(obj.find("created by brennic 3D"), std::string::npos) << obj;
  std::istringstream lines(obj);
  std::string line;
  std::vector<std::string> vertices;
  // One "v " line is expected per marker, in input order, so the second starts with the x of
  // (3,4,0).
  while (std::getline(lines, line))
    if (line.rfind("v ", 0) == 0) vertices.push_back(line);
  ASSERT_EQ(vertices.size(), 2u) << obj;
  EXPECT_EQ(vertices[1].substr(0, 4), "v 3 ");

  // Unwritable: no text file and no OBJ, still 0.
  EXPECT_EQ(MarkPointUtils::ExportMarkPointsDebug(mDir + "/missing/x.txt", {{1, 2, 3}}), 0);
  EXPECT_FALSE(std::filesystem::exists(mDir + "/missing"));
}

// Both marker files are saved new: a link at either name is replaced, never written through.
TEST_F(ExportDir, ALinkAtTheFileNameIsReplacedNotWrittenThrough) {
  // The link target's content must survive both exports.
  const std::string victim = mDir + "/victim";
  std::ofstream(victim) << "precious";
  const std::vector<cv::Point3d> markers = {{1, 2, 3}, {4, 5, 6}};
  const std::string plain = mDir + "/markers.txt";
  const std::string debug = mDir + "/debug.txt";
  std::filesystem::create_symlink(victim, plain);
  std::filesystem::create_symlink(victim, debug);
  MarkPointUtils::ExportMarkPoints(plain, markers);
  MarkPointUtils::ExportMarkPointsDebug(debug, markers);
  EXPECT_EQ(ReadAll(victim), "precious");
  // After the exports each name is a regular file holding the new content.
  EXPECT_FALSE(std::filesystem::is_symlink(plain));
  EXPECT_FALSE(std::filesystem::is_symlink(debug));
  EXPECT_EQ(ReadAll(plain), "1 2 3\n4 5 6\n");
  EXPECT_NE(ReadAll(debug).find("(           1,           2,           3)"), std::string::npos);
}

// CalPointDistance fills a symmetric CV_32F matrix: empty for no points, a 1x1 zero for one point,
// and (0,0,0) to (1,2,2) gives sqrt(1+4+4) = 3 in both halves.
TEST(MarkPoint, PairwiseDistances) {
  cv::Mat d;
  QN::MarkPoint::CalPointDistance({}, d);
  EXPECT_TRUE(d.empty());
  QN::MarkPoint::CalPointDistance({{1, 1, 1}}, d);
  ASSERT_EQ(d.size(), cv::Size(1, 1));
  EXPECT_EQ(d.at<float>(0, 0), 0.f);
  QN::MarkPoint::CalPointDistance({{0, 0, 0}, {1, 2, 2}, {0, 0, 0.1}}, d);
  ASSERT_EQ(d.type(), CV_32F);
  EXPECT_EQ(d.at<float>(0, 1), 3.f);
  EXPECT_EQ(d.at<float>(1, 0), 3.f);
  EXPECT_EQ(d.at<float>(0, 2), 0.1f);
  EXPECT_EQ(d.at<float>(2, 2), 0.f);
}

}  // namespace
