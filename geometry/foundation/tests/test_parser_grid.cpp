/*
 * Tests for Parser::ExportGridPointCloud, covering the byte layout of binary gbg output, the text
 * of gtg output, and every failure path. Each test builds a grid with the Grid helper and exports
 * it into a ParserTempDir. It reads the bytes back with ReadBytes and the LE32At, LE16At and F64At
 * readers. The expected gbg layout has three 32-bit words (width, height, valid cell count), a
 * double scale at offset 12, and three int16 coordinates per valid cell from offset 20. A colour
 * flag word follows, then four colour bytes per valid cell, then the validity bitmask words. Each
 * failure must return -2 and log exactly one line.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "geometry/foundation/Parser.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/testsupport/LogCapture.h"
#include "test_parser_util.h"

using RIR::testsupport::LogCapture;

using namespace RIR;

namespace {

// Returns an owned PointCloud whose grid is w columns by h rows; colors goes to the constructor
// and decides whether exports carry colour data.
std::unique_ptr<PointCloud> Grid(int w, int h, bool colors) {
  std::unique_ptr<PointCloud> c(new PointCloud(false, colors, true));
  c->InitGrid(w, h);
  return c;
}

// Byte offsets of a gbg file with c valid cells.
size_t ColorFlagAt(int c) { return 20 + 6 * c; }

}  // namespace

// Only two of the six cells are set, so the header count is 2 and only those two cells get
// coordinates and colours.
TEST(ParserGrid, GbgOfTheThreeByTwoExample) {
  ParserTempDir dir;
  auto grid = Grid(3, 2, true);
  grid->SetGridCoord(2, 1, Vector3(-0.5, 0.25, 0));  // inserted first: point order differs
  grid->SetGridCoord(0, 0, Vector3(0.5, 0, -0.125));
  grid->SetGridColor(0, 0, Vector3(1, 0, 0));
  grid->SetGridColor(2, 1, Vector3(0, 0, 1));
  LogCapture log;
  ASSERT_EQ(Parser::ExportGridPointCloud(dir.File("frame.GBG"), grid.get()), 0);
  EXPECT_EQ(log.Text(), "");
  std::string b = ReadBytes(dir.File("frame.GBG"));
  // 20 header bytes, 2 × 6 coordinate bytes, the 4-byte colour flag, 2 × 4 colour bytes and one
  // validity word, since 6 cells fit in 32 bits.
  ASSERT_EQ(b.size(), 20u + 2 * 6 + 4 + 2 * 4 + 4);
  EXPECT_EQ(LE32At(b, 0), 3);
  EXPECT_EQ(LE32At(b, 4), 2);
  EXPECT_EQ(LE32At(b, 8), 2);
  // The scale is 32768 over the largest absolute component plus 1e-15; here that component is 0.5,
  // so 0.5 × scale lands just below 32768 and truncates to 32767.
  const double scale = 32768 / (0.5 + 1e-15);
  EXPECT_EQ(F64At(b, 12), scale);
  // Cell (0, 0) first, then (2, 1); 0.5 is stored as 32767 and -0.5 as -32767.
  const int16_t coords[] = {
      32767, 0, static_cast<int16_t>(-0.125 * scale), -32767, static_cast<int16_t>(0.25 * scale),
      0};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(LE16At(b, 20 + 2 * i), coords[i]) << i;
  EXPECT_EQ(LE32At(b, ColorFlagAt(2)), 1);
  // Red first, alpha last.
  EXPECT_EQ(b.substr(ColorFlagAt(2) + 4, 4), std::string("\xFF\x00\x00\xFF", 4));
  EXPECT_EQ(b.substr(ColorFlagAt(2) + 8, 4), std::string("\x00\x00\xFF\xFF", 4));
  // Cells column by column: (0,0) is bit 0, (2,1) bit 5.
  EXPECT_EQ(LE32At(b, ColorFlagAt(2) + 12), 33);
}

TEST(ParserGrid, GbgValidityWordsAndScale) {
  ParserTempDir dir;
  // Validity words hold one bit per cell, so the count is w × h rounded up to 32. For example, 35
  // cells need 2 words, and the second uses bits 0 to 2, giving 7. With 64 valid cells every bit
  // is set, and that reads back as int32 -1.
  struct Case {
    int w, h;
    bool fill;
    int words;
    int32_t last;  // the last validity word
  } cases[] = {
      {8, 8, true, 2, -1},  // 64 cells, all valid
      {5, 7, true, 2, 7},   // 35 cells: the second word uses bits 0 to 2
      {5, 7, false, 2, 0},  // no valid cell
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << (c.fill ? " full" : " empty"));
    auto grid = Grid(c.w, c.h, true);
    if (c.fill) {
      for (int x = 0; x < c.w; ++x) {
        // The x coordinate 1000 outweighs every -x and y, so it alone decides the scale.
        for (int y = 0; y < c.h; ++y) grid->SetGridCoord(x, y, Vector3(1000.0, -x, y));
      }
    }
    ASSERT_EQ(Parser::ExportGridPointCloud(dir.File("g.gbg"), grid.get()), 0);
    std::string b = ReadBytes(dir.File("g.gbg"));
    const int valid = c.fill ? c.w * c.h : 0;
    EXPECT_EQ(LE32At(b, 8), valid);
    // The offset just past the colour flag word; for 8 × 8 that is 20 + 6 × 64 + 4 = 408.
    const size_t colors = static_cast<size_t>(ColorFlagAt(valid)) + 4;
    // Colours are written for valid cells only: none for an empty grid, though hasColor is 1.
    EXPECT_EQ(LE32At(b, colors - 4), 1);
    // Colour bytes start at colors, 4 per valid cell, and the validity words end the file.
    ASSERT_EQ(b.size(), colors + 4 * valid + 4 * c.words);
    EXPECT_EQ(LE32At(b, b.size() - 4), c.last);
    if (c.fill) {
      // 1000.0 is the largest component: scale 32768 / 1000 (1e-15 is lost), stored 32767.
      EXPECT_EQ(F64At(b, 12), 32768 / 1000.0);
      EXPECT_EQ(LE16At(b, 20), 32767);
    } else {
      // With no valid cell the largest component is 0, so only the 1e-15 term is left in the
      // divisor.
      EXPECT_EQ(F64At(b, 12), 32768 / 1e-15);
    }
  }
}

TEST(ParserGrid, GtgListsEveryPointWithItsCell) {
  ParserTempDir dir;
  auto grid = Grid(4, 3, true);
  grid->SetGridCoord(3, 2, Vector3(1234.56789, 2, 3));
  grid->SetGridCoord(1, 0, Vector3(0, -1, 0.5));
  grid->SetGridColor(3, 2, Vector3(1, 0.5, 0));
  ASSERT_EQ(Parser::ExportGridPointCloud(dir.File("g.gtg"), grid.get()), 0);
  EXPECT_EQ(ReadBytes(dir.File("g.gtg")),
            "4 3 2 1\n3 2 1234.57 2 3 1 0.498039 0\n1 0 0 -1 0.5 0 0 0\n");

  // Without colours the header's last field is 0 and point lines stop after the coordinates.
  auto plain = Grid(2, 1, false);
  plain->SetGridCoord(1, 0, Vector3(7, 8, 9));
  ASSERT_EQ(Parser::ExportGridPointCloud(dir.File("p.gtg"), plain.get()), 0);
  EXPECT_EQ(ReadBytes(dir.File("p.gtg")), "2 1 1 0\n1 0 7 8 9\n");
}

TEST(ParserGrid, Failures) {
  ParserTempDir dir;
  auto grid = Grid(2, 2, false);
  grid->SetGridCoord(0, 0, Vector3(1, 2, 3));
  PointCloud noGrid;
  noGrid.InsertPoint(Vector3(1, 2, 3));
  std::string missing = dir.File("no/such/folder/f");
  const std::string fullGbg = FullDiskPath(dir.File(""), "gbg");
  const std::string fullGtg = FullDiskPath(dir.File(""), "gtg");
  struct Case {
    std::string path;
    const IGridPointCloud* cloud;
    std::string log;
  } cases[] = {
      {dir.File("frame"), grid.get(),
       "Parser::ExportGridPointCloud: invalid fileName: " + dir.File("frame")},
      {dir.File("frame.xyz"), grid.get(), "Parser::ExportGridPointCloud: not support format"},
      {dir.File("n.gbg"), nullptr, "ExportGridPointCloudByGBG: pointCloud is NULL"},
      {dir.File("n.gtg"), nullptr, "ExportGridPointCloudByGTG: pointCloud is NULL"},
      {dir.File("u.gtg"), &noGrid, "ExportGridPointCloudByGTG: pointCloud has no grid topology"},
      {missing + ".gbg", grid.get(),
       "ExportGridPointCloudByGBG: file could not open (" + missing +
           ".gbg.tmp-0: No such file or directory)"},
      {missing + ".gtg", grid.get(),
       "ExportGridPointCloudByGTG: file could not open (" + missing +
           ".gtg.tmp-0: No such file or directory)"},
      {fullGbg, grid.get(),
       "ExportGridPointCloudByGBG: file could not be written (" + fullGbg +
           ": No space left on device)"},
      {fullGtg, grid.get(),
       "ExportGridPointCloudByGTG: file could not be written (" + fullGtg +
           ": No space left on device)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // An empty path means FullDiskPath could not set up the full device, so that case is skipped
    // rather than failed.
    if (c.path.empty()) {
      std::printf("full-disk case skipped: device nodes need root\n");
      continue;
    }
    LogCapture log;
    // Open failures name the path with ".tmp-0" added, while full-disk failures name the final
    // path, so output goes through a temporary file first.
    EXPECT_EQ(Parser::ExportGridPointCloud(c.path, c.cloud), -2);
    EXPECT_EQ(log.Text(), c.log + "\n");
  }
  // Failed exports must leave nothing at the requested path.
  EXPECT_FALSE(FileExists(dir.File("n.gbg")));
  EXPECT_FALSE(FileExists(dir.File("u.gtg")));
}
