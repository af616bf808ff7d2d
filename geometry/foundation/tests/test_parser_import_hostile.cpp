// Model files are user input: the readers must stop at the end of what a file holds, never
// trust its counts, and never hand out a triangle that names no vertex.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "geometry/foundation/Parser.h"
#include "geometry/foundation/TriMesh.h"
#include "geometry/testsupport/LogCapture.h"
#include "test_parser_util.h"

using RIR::testsupport::LogCapture;

using namespace RIR;

namespace {

std::unique_ptr<TriMesh> Import(const std::string& path) {
  return std::unique_ptr<TriMesh>(Parser::ImportTriMesh(path));
}

// Every id in range, and every attribute that is switched on readable for every element.
::testing::AssertionResult MeshIsUsable(const TriMesh& m) {
  const int v = m.GetVertexCount();
  for (int t = 0; t < m.GetTriangleCount(); ++t) {
    int ids[3];
    m.GetTriangleVertexIds(t, ids);
    for (int k = 0; k < 3; ++k) {
      if (ids[k] < 0 || ids[k] >= v) {
        return ::testing::AssertionFailure()
               << "triangle " << t << " names vertex " << ids[k] << " of " << v;
      }
    }
  }
  try {
    for (int i = 0; i < v; ++i) {
      if (m.HasVertexNormal()) m.GetVertexNormal(i);
      if (m.HasVertexColor()) m.GetVertexColor(i);
    }
    for (int t = 0; t < m.GetTriangleCount(); ++t) {
      for (int k = 0; k < 3; ++k) {
        if (m.HasTriangleTexCoord()) m.GetTriangleTexcoord(t, k);
      }
    }
  } catch (const std::exception& e) {
    return ::testing::AssertionFailure() << "attribute list too short: " << e.what();
  }
  return ::testing::AssertionSuccess();
}

const char* const kDropped = "Parser::ImportTriMesh: dropped triangles with invalid vertex ids: ";

}  // namespace

TEST(ParserHostile, FixturesAreReadUpToWhatTheyHold) {
  struct Case {
    std::string file;
    int vertices;
    int triangles;
    std::string log;  // the whole log of the import
  } cases[] = {
      // Announces 3 facets, holds one and a half.
      {"truncated_count.stl", 3, 1, ""},
      // Announces 2^31 - 1 facets, holds two: nothing is allocated from the claim.
      {"huge_count.stl", 6, 2, ""},
      // Too short for a facet count: read as ASCII, an empty mesh.
      {"short.stl", 0, 0, ""},
      // Cut off inside the second facet: its missing numbers carry over, then the read ends.
      {"ascii_mid_facet.stl", 6, 2, ""},
      // Trailing junk words end the read instead of looping at the end of the file.
      {"ascii_short_vertex.stl", 3, 1, ""},
      {"bad_indices.obj", 3, 3, std::string(kDropped) + "4\n"},
      {"bad_ids.off", 3, 2, std::string(kDropped) + "2\n"},
      {"bad_ids.ply", 3, 2, std::string(kDropped) + "1\n"},
      {"bad_indices.gpt", 3, 2, std::string(kDropped) + "1\n"},
      {"huge_count.gmesh", 3, 0, ""},
      {"bad_ids.gmesh", 3, 1, std::string(kDropped) + "2\n"},
      {"negative_counts.gpt", 0, 0, ""},
      {"negative_counts.off", 0, 0, ""},
      // The over-long line ends the read (the format's rule), visibly.
      {"long_line.obj", 3, 1,
       "Parser::ImportTriMesh: line longer than 511 characters, rest of file ignored: " +
           GeometryFixture("long_line.obj") + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    LogCapture log;
    auto mesh = Import(GeometryFixture(c.file));
    ASSERT_TRUE(mesh);
    EXPECT_EQ(mesh->GetVertexCount(), c.vertices);
    EXPECT_EQ(mesh->GetTriangleCount(), c.triangles);
    EXPECT_TRUE(MeshIsUsable(*mesh));
    EXPECT_EQ(log.Text(), c.log);
  }
}

TEST(ParserHostile, AsciiStlMissingNumbersStartFromZeroThenCarryOver) {
  auto first = Import(GeometryFixture("ascii_short_vertex.stl"));
  ASSERT_TRUE(first);
  // "vertex 2" is the first scan: y and z have no earlier values and are 0.
  EXPECT_EQ(first->GetVertexCoord(0), Vector3(2, 0, 0));
  EXPECT_EQ(first->GetVertexCoord(1), Vector3(1, 0, 0));

  auto cut = Import(GeometryFixture("ascii_mid_facet.stl"));
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->GetVertexCoord(3), Vector3(5, 6, 7));
  EXPECT_EQ(cut->GetVertexCoord(4), Vector3(8, 9, 7));
  EXPECT_EQ(cut->GetVertexCoord(5), Vector3(8, 9, 7));
}

TEST(ParserHostile, DroppedTrianglesKeepTheSurvivorsOrderAndTextures) {
  auto obj = Import(GeometryFixture("bad_indices.obj"));
  ASSERT_TRUE(obj);
  ASSERT_EQ(obj->GetTriangleCount(), 3);
  ASSERT_TRUE(obj->HasTriangleTexCoord());
  // The first face keeps its corners; the two whose second or third texture index is out of
  // range get none (zeros), but keep their vertices.
  EXPECT_EQ(obj->GetTriangleTexcoord(0, 1), Vector3(1, 0, 0));
  EXPECT_EQ(obj->GetTriangleTexcoord(0, 2), Vector3(1, 0, 0));
  for (int t = 1; t < 3; ++t) {
    for (int k = 0; k < 3; ++k) EXPECT_EQ(obj->GetTriangleTexcoord(t, k), Vector3(0, 0, 0));
  }

  auto gpt = Import(GeometryFixture("bad_indices.gpt"));
  ASSERT_TRUE(gpt);
  ASSERT_EQ(gpt->GetTriangleCount(), 2);
  int ids[3];
  gpt->GetTriangleVertexIds(1, ids);
  EXPECT_EQ(std::vector<int>(ids, ids + 3), (std::vector<int>{2, 1, 0}));
  EXPECT_EQ(gpt->GetTriangleTexcoord(0, 1), Vector3(1, 0, 0));
  // Its index line "1 2 4" names a fifth coordinate of four: no coordinates set.
  EXPECT_EQ(gpt->GetTriangleTexcoord(1, 0), Vector3(0, 0, 0));
}

TEST(ParserHostile, NonNumbersAndExtremeNumbersAreData) {
  ParserTempDir dir;
  auto nan = Import(dir.Write("n.obj", "v nan inf -inf\nv 1e999 0 0\nv 0 1 0\nf 1 2 3\n"));
  ASSERT_TRUE(nan);
  ASSERT_EQ(nan->GetVertexCount(), 3);
  EXPECT_TRUE(std::isnan(nan->GetVertexCoord(0).x));
  EXPECT_TRUE(std::isinf(nan->GetVertexCoord(1).x));
  EXPECT_TRUE(MeshIsUsable(*nan));

  // Counts and ids beyond every integer range.
  auto big = Import(dir.Write("b.off", "OFF\n99999999999999999999 -99999999999999999999\n0 0 0\n"));
  ASSERT_TRUE(big);
  EXPECT_EQ(big->GetVertexCount(), 0);
  auto ply = Import(dir.Write(
      "b.ply",
      "ply\nelement vertex 99999999\nelement face -9999999\nend_header\n0 0 0\n3 0 0 0\n"));
  ASSERT_TRUE(ply);
  EXPECT_EQ(ply->GetVertexCount(), 2);
  EXPECT_EQ(ply->GetTriangleCount(), 0);
}

// Deterministic mutations of every valid fixture: flipped bytes, cuts, spliced numbers and
// repeated chunks. Each import must end, and its mesh must be usable.
TEST(ParserHostile, MutatedFilesNeverBreakTheReaders) {
  const char* seeds[] = {
      "two_facets_binary.stl", "two_facets_ascii.stl", "textured.obj",  "square.off",
      "colored.ply",           "textured.gpt",         "triangle.gmesh"};
  const char* tokens[] = {
      "2147483647", "-2147483648",  "99999999999",    "-1", "0", "nan", "1e999", "\n", "/", " ",
      "\r\n",       "end_header\n", "element vertex "};
  ParserTempDir dir;
  LogCapture log;
  uint32_t state = 12345;
  auto next = [&state](uint32_t n) {
    state = state * 1103515245u + 12345u;
    return n ? (state >> 8) % n : 0;
  };
  int imported = 0;
  for (const char* seed : seeds) {
    const std::string original = ReadBytes(GeometryFixture(seed));
    ASSERT_FALSE(original.empty()) << seed;
    const std::string ext = std::string(seed).substr(std::string(seed).rfind('.'));
    for (int round = 0; round < 150; ++round) {
      std::string bytes = original;
      int edits = 1 + static_cast<int>(next(4));
      for (int e = 0; e < edits; ++e) {
        uint32_t pos = next(static_cast<uint32_t>(bytes.size() + 1));
        switch (next(5)) {
          case 0:
            if (!bytes.empty()) bytes[pos % bytes.size()] = static_cast<char>(next(256));
            break;
          case 1:
            bytes.resize(pos);
            break;
          case 2:
            bytes.insert(pos, tokens[next(sizeof(tokens) / sizeof(tokens[0]))]);
            break;
          case 3:
            bytes.insert(pos, bytes.substr(next(static_cast<uint32_t>(bytes.size() + 1)), 40));
            break;
          default:
            bytes.erase(pos, next(8));
            break;
        }
      }
      std::string path = dir.Write("mutant" + ext, bytes);
      auto mesh = Import(path);
      if (mesh) {
        ASSERT_TRUE(MeshIsUsable(*mesh)) << seed << " round " << round;
        ++imported;
      }
    }
  }
  // Most mutants still parse to something; the test would pass vacuously otherwise.
  EXPECT_GT(imported, 700);
}

// A folder named like a model opens but cannot be read: the readers end instead of waiting
// for an end of file that never comes.
TEST(ParserHostile, FoldersNamedLikeModelsEndTheRead) {
  ParserTempDir dir;
  for (const char* ext : {"stl", "obj", "off", "ply", "gpt", "gmesh"}) {
    SCOPED_TRACE(ext);
    std::string path = dir.File(std::string("folder.") + ext);
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    auto mesh = Import(path);
    if (mesh) {
      EXPECT_EQ(mesh->GetVertexCount(), 0);
      EXPECT_EQ(mesh->GetTriangleCount(), 0);
    }
  }
}
