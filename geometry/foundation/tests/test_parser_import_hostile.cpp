// Model files are user input: the readers must stop at the end of what a file holds, never
// trust its counts, and never hand out a triangle that names no vertex.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <limits>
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

TEST(ParserHostile, FixturesAreReadUpToWhatTheyHoldOrRefused) {
  struct Case {
    std::string file;
    bool refused;
    int vertices;
    int triangles;
    std::string log;  // the whole log of the import, without the file name a refusal ends with
  } cases[] = {
      // Announces 3 facets, holds one and a half: cut off.
      {"truncated_count.stl", true, 0, 0, "Parser::ImportTriMesh: file ends after 1 of 3 facets: "},
      // Announces 2^31 - 1 facets, holds two: nothing is allocated from the claim.
      {"huge_count.stl", true, 0, 0, "Parser::ImportTriMesh: file ends after 2 of 2147483647 facets: "},
      // Too short for a facet count: read as ASCII, nothing in it.
      {"short.stl", true, 0, 0, "Parser::ImportTriMesh: no vertices in file: "},
      // Cut off inside the second facet: its missing numbers carry over, then the read ends.
      {"ascii_mid_facet.stl", false, 6, 2, ""},
      // Trailing junk words end the read instead of looping at the end of the file.
      {"ascii_short_vertex.stl", false, 3, 1, ""},
      {"bad_indices.obj", false, 3, 3, std::string(kDropped) + "4\n"},
      {"bad_ids.off", false, 3, 2, std::string(kDropped) + "2\n"},
      {"bad_ids.ply", false, 3, 2, std::string(kDropped) + "1\n"},
      {"bad_indices.gpt", false, 3, 2, std::string(kDropped) + "1\n"},
      {"huge_count.gmesh", true, 0, 0, "Parser::ImportTriMesh: file ends after 3 of 2000000000 vertices: "},
      {"bad_ids.gmesh", false, 3, 1, std::string(kDropped) + "2\n"},
      {"negative_counts.gpt", true, 0, 0, "Parser::ImportTriMesh: no vertices in file: "},
      {"negative_counts.off", true, 0, 0, "Parser::ImportTriMesh: no vertices in file: "},
      // The over-long line ends the read (the format's rule), visibly.
      {"long_line.obj", false, 3, 1,
       "Parser::ImportTriMesh: line longer than 511 characters, rest of file ignored: " +
           GeometryFixture("long_line.obj") + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    LogCapture log;
    auto mesh = Import(GeometryFixture(c.file));
    if (c.refused) {
      EXPECT_FALSE(mesh);
      EXPECT_EQ(log.Text(), c.log + GeometryFixture(c.file) + "\n");
      continue;
    }
    ASSERT_TRUE(mesh);
    EXPECT_EQ(mesh->GetVertexCount(), c.vertices);
    EXPECT_EQ(mesh->GetTriangleCount(), c.triangles);
    EXPECT_TRUE(MeshIsUsable(*mesh));
    EXPECT_EQ(log.Text(), c.log);
  }
}

// The table of hostile inputs: each is either read for what it really holds, with a line for
// everything that was changed on the way, or refused (null) with a line that says why.
TEST(ParserHostile, ImportReportsWhatItDidNotRead) {
  const std::string xyz = "property float x\nproperty float y\nproperty float z\n";
  const std::string tri = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
  std::string binaryStl(80, '\0');
  binaryStl += std::string("\2\0\0\0", 4);
  for (int f = 0; f < 2; ++f) {
    float v[12] = {0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0};
    if (f == 1) v[4] = std::numeric_limits<float>::quiet_NaN();
    binaryStl += std::string(reinterpret_cast<const char*>(v), 48) + std::string(2, '\0');
  }
  std::string random;
  uint32_t state = 7;
  for (int i = 0; i < 3000; ++i) {
    state = state * 1103515245u + 12345u;
    random += static_cast<char>(state >> 24);
  }
  const std::string jpeg = std::string("\xFF\xD8\xFF\xE0\0\x10JFIF\0", 11) + random.substr(0, 600);
  const std::string nonFinite = "Parser::ImportTriMesh: dropped vertices with non-finite coordinates: ";
  const std::string none = "Parser::ImportTriMesh: no vertices in file: ";
  struct Case {
    const char* what;
    std::string name;
    std::string bytes;
    int vertices;   // -1: refused
    int triangles;
    std::string log;  // "$" stands for the file's path
  } cases[] = {
      {"binary PLY", "b.ply",
       "ply\nformat binary_little_endian 1.0\nelement vertex 3\n" + xyz + "end_header\n" + std::string(36, '\0'), -1,
       0, "Parser::ImportTriMesh: only ASCII PLY is read, this one is binary_little_endian: $"},
      {"PLY without z", "nz.ply", "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nproperty float y\nend_header\n0 0\n",
       -1, 0, "Parser::ImportTriMesh: PLY vertex element without x, y, z: $"},
      {"PLY vertex count beyond its lines", "s.ply",
       "ply\nformat ascii 1.0\nelement vertex 5\n" + xyz + "element face 1\nproperty list uchar int vertex_indices\n"
       "end_header\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n",
       -1, 0, "Parser::ImportTriMesh: file ends after 4 of 5 vertex lines: $"},
      {"OFF vertex count beyond its lines", "s.off", "OFF\n5 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n", -1, 0,
       "Parser::ImportTriMesh: file ends after 4 of 5 vertices: $"},
      {"OFF face count beyond its lines", "f.off", "OFF\n3 2 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n", -1, 0,
       "Parser::ImportTriMesh: file ends after 1 of 2 faces: $"},
      {"gpt face count beyond its lines", "f.gpt", "1 1 2 0\n0 0 0 0 0 1 1 1 1\n0 0 0\n", -1, 0,
       "Parser::ImportTriMesh: file ends after 1 of 2 faces: $"},
      {"gmesh face count beyond its values", "f.gmesh", "3 0 0 0 1 0 0 0 1 0 2 0 1 2", -1, 0,
       "Parser::ImportTriMesh: file ends after 1 of 2 faces: $"},
      {"OBJ quad and pentagon", "q.obj", tri + "v 1 1 0\nv 2 2 0\nf 1 2 4 3\nf 1 2 4 5 3\n", 5, 5,
       "Parser::ImportTriMesh: polygons split into triangles: 2, giving 5 triangles"},
      {"OFF pentagon", "p.off", "OFF\n5 1 0\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n0 2 0\n5 0 1 2 3 4\n", 5, 3,
       "Parser::ImportTriMesh: polygons split into triangles: 1, giving 3 triangles"},
      {"OBJ nan, inf, 1e999", "n.obj", tri + "v nan 0 0\nv 0 inf 0\nv 0 0 1e999\nf 1 2 3\nf 1 2 4\nf 5 6 3\n", 3, 1,
       nonFinite + "3, and triangles using them: 2"},
      {"OFF nan", "n.off", "OFF\n4 2 0\n0 0 0\n1 0 0\nnan 1 0\n0 1 0\n3 0 1 3\n3 0 1 2\n", 3, 1,
       nonFinite + "1, and triangles using them: 1"},
      {"PLY inf", "n.ply",
       "ply\nformat ascii 1.0\nelement vertex 4\n" + xyz + "element face 2\nproperty list uchar int vertex_indices\n"
       "end_header\ninf 0 0\n0 0 0\n1 0 0\n0 1 0\n3 1 2 3\n3 0 1 2\n",
       3, 1, nonFinite + "1, and triangles using them: 1"},
      {"gpt 1e999", "n.gpt", "1 2 1 0\n1e999 0 0 0 0 1 1 1 1\n0 0 0 0 0 1 1 1 1\n0 1 1\n", 1, 0,
       nonFinite + "1, and triangles using them: 1"},
      {"gmesh nan", "n.gmesh", "4 0 0 0 1 0 0 0 1 0 nan 0 0 2 0 1 2 1 2 3", 3, 1,
       nonFinite + "1, and triangles using them: 1"},
      {"ASCII STL inf", "n.stl",
       "solid x\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nendloop\nendfacet\n"
       "facet normal 0 0 1\nouter loop\nvertex inf 0 0\nvertex 1 0 0\nvertex 0 1 0\nendloop\nendfacet\nendsolid\n",
       5, 1, nonFinite + "1, and triangles using them: 1"},
      {"binary STL NaN", "b.stl", binaryStl, 5, 1, nonFinite + "1, and triangles using them: 1"},
  };
  ParserTempDir dir;
  std::vector<Case> all(std::begin(cases), std::end(cases));
  for (const char* ext : {"stl", "obj", "off", "ply", "gpt", "gmesh"}) {
    const std::string ownLine = std::string(ext) == "ply"   ? "Parser::ImportTriMesh: no end_header line in PLY file: $"
                                : std::string(ext) == "gpt" ? "Can not support the data format."
                                                            : none + "$";
    all.push_back({"empty file", std::string("e.") + ext, "", -1, 0, ownLine});
    all.push_back({"random bytes", std::string("r.") + ext, random, -1, 0, ""});
  }
  all.push_back({"JPEG named .obj", "photo.obj", jpeg, -1, 0, none + "$"});
  for (const Case& c : all) {
    SCOPED_TRACE(std::string(c.what) + " " + c.name);
    const std::string path = dir.Write(c.name, c.bytes);
    LogCapture log;
    auto mesh = Import(path);
    std::string line = c.log;
    if (line.find('$') != std::string::npos) line.replace(line.find('$'), 1, path);
    if (c.vertices < 0) {
      EXPECT_FALSE(mesh);
      EXPECT_NE(log.Text(), "");  // every refusal says why
    } else {
      ASSERT_TRUE(mesh);
      EXPECT_EQ(mesh->GetVertexCount(), c.vertices);
      EXPECT_EQ(mesh->GetTriangleCount(), c.triangles);
      EXPECT_TRUE(MeshIsUsable(*mesh));
      for (int v = 0; v < mesh->GetVertexCount(); ++v) {
        Vector3 p = mesh->GetVertexCoord(v);
        EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
      }
    }
    if (!line.empty()) {
      EXPECT_NE(log.Text().find(line + "\n"), std::string::npos) << log.Text();
    }
  }
}

// Columns are mapped by the header's property names, whatever their order.
TEST(ParserHostile, PlyColumnsFollowTheirNames) {
  ParserTempDir dir;
  auto mesh = Import(dir.Write(
      "named.ply",
      "ply\nformat ascii 1.0\nelement vertex 3\nproperty float nx\nproperty float ny\nproperty float nz\n"
      "property uchar blue\nproperty float z\nproperty uchar red\nproperty float y\nproperty float x\n"
      "property uchar green\nelement face 1\nproperty uchar flags\nproperty list uchar int vertex_indices\n"
      "end_header\n"
      "0 0 1 255 3 0 2 1 0\n0 0 1 0 6 255 5 4 0\n0 0 1 0 9 0 8 7 255\n7 3 0 1 2\n"));
  ASSERT_TRUE(mesh);
  ASSERT_EQ(mesh->GetVertexCount(), 3);
  EXPECT_EQ(mesh->GetVertexCoord(0), Vector3(1, 2, 3));
  EXPECT_EQ(mesh->GetVertexCoord(2), Vector3(7, 8, 9));
  ASSERT_TRUE(mesh->HasVertexColor());
  EXPECT_EQ(mesh->GetVertexColor(0), Vector3(0, 0, 1));
  EXPECT_EQ(mesh->GetVertexColor(1), Vector3(1, 0, 0));
  EXPECT_EQ(mesh->GetVertexColor(2), Vector3(0, 1, 0));
  ASSERT_EQ(mesh->GetTriangleCount(), 1);
  int ids[3];
  mesh->GetTriangleVertexIds(0, ids);
  EXPECT_EQ(std::vector<int>(ids, ids + 3), (std::vector<int>{0, 1, 2}));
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

TEST(ParserHostile, CountsAndIdsBeyondEveryIntegerRange) {
  ParserTempDir dir;
  LogCapture log;
  EXPECT_FALSE(Import(dir.Write("b.off", "OFF\n99999999999999999999 -99999999999999999999\n0 0 0\n")));
  const std::string ply = dir.Write(
      "b.ply", "ply\nelement vertex 99999999\nproperty float x\nproperty float y\nproperty float z\n"
               "element face -9999999\nend_header\n0 0 0\n3 0 0 0\n");
  EXPECT_FALSE(Import(ply));
  EXPECT_NE(log.Text().find("file ends after 2 of 99999999 vertex lines: " + ply), std::string::npos);
  auto ids = Import(dir.Write("i.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 99999999999\nf 1 2 3\n"));
  ASSERT_TRUE(ids);
  EXPECT_EQ(ids->GetTriangleCount(), 1);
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
  // Many mutants still parse to something (others are refused as cut off or empty); the test
  // would pass vacuously otherwise.
  EXPECT_GT(imported, 400);
}

// A folder named like a model opens like a file on this platform: it is refused by name.
TEST(ParserHostile, FoldersNamedLikeModelsAreRefused) {
  ParserTempDir dir;
  for (const char* ext : {"stl", "obj", "off", "ply", "gpt", "gmesh"}) {
    SCOPED_TRACE(ext);
    std::string path = dir.File(std::string("folder.") + ext);
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    LogCapture log;
    EXPECT_FALSE(Import(path));
    EXPECT_EQ(log.Text(), "Parser::ImportTriMesh: not a file: " + path + "\n");
  }
}
