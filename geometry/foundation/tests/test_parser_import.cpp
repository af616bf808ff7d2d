/*
 * Tests for Parser::ImportTriMesh, covering how the file extension picks a reader, the log line
 * each reader gives for a missing file, and the parsing rules of the STL, OBJ, OFF, PLY, GPT and
 * GMESH readers. Import wraps the returned pointer so both meshes and nulls clean up. A LogCapture
 * in each test lets log output be compared exactly. Inputs come either from GeometryFixture or
 * from ParserTempDir::Write, which returns the path it wrote.
 */
#include <gtest/gtest.h>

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

// Takes ownership of the mesh ImportTriMesh returns, or holds null on failure.
std::unique_ptr<TriMesh> Import(const std::string& path) {
  return std::unique_ptr<TriMesh>(Parser::ImportTriMesh(path));
}

// Copies triangle t's three vertex ids into a vector so a whole triangle can be compared in one
// EXPECT.
std::vector<int> Ids(const TriMesh& m, int t) {
  int ids[3];
  m.GetTriangleVertexIds(t, ids);
  return {ids[0], ids[1], ids[2]};
}

void ExpectVec(const Vector3& v, double x, double y, double z) {
  EXPECT_DOUBLE_EQ(v.x, x);
  EXPECT_DOUBLE_EQ(v.y, y);
  EXPECT_DOUBLE_EQ(v.z, z);
}

}  // namespace

// Extensions match without regard to case, and only the last extension counts. A dot inside a
// folder name ("a.b/model") counts as a format, so it gets the "non support format" line rather
// than "invalid fileName".
TEST(ParserImport, FileNameChoosesTheReader) {
  ParserTempDir dir;
  std::string stl = ReadBytes(GeometryFixture("two_facets_binary.stl"));
  struct Case {
    std::string name;
    bool read;
    std::string logLine;
  } cases[] = {
      {"model.STL", true, ""},
      {"model.Stl", true, ""},
      {"model", false, "Parser::ImportTriMesh: invalid fileName: "},
      {"model.stp", false, "Parser::ImportTriMesh: non support format: "},
      {"a.b/model", false, "Parser::ImportTriMesh: non support format: "},
      {"model.stl.bak", false, "Parser::ImportTriMesh: non support format: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.File(c.name);
    // Only readable cases get a file, since the others fail on the name alone. Their log line is
    // the prefix followed by the full path.
    if (c.read) dir.Write(c.name, stl);
    LogCapture log;
    auto mesh = Import(path);
    EXPECT_EQ(mesh != nullptr, c.read);
    if (mesh) {
      EXPECT_EQ(mesh->GetTriangleCount(), 2);
    }
    EXPECT_EQ(log.Text(), c.logLine.empty() ? "" : c.logLine + path + "\n");
  }
}

TEST(ParserImport, MissingFilesGiveNullWithTheReadersLine) {
  ParserTempDir dir;
  struct Case {
    std::string ext;
    std::string line;  // the file name follows when it ends with a blank
  } cases[] = {
      {"obj", "Failed to open file: "},
      {"off", "Failed to open file: "},
      {"ply", "Failed to open file: "},
      {"stl", "ImportMeshBySTL:: open failed in asic"},
      {"gpt", "ImportMeshByGPT failed: can not open file: "},
      {"gmesh", "ImportMeshByGMESH failed: can not open file: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ext);
    std::string path = dir.File("missing." + c.ext);
    LogCapture log;
    EXPECT_EQ(Parser::ImportTriMesh(path), nullptr);
    // A prefix ending in a blank takes the path after it; the STL line carries no path.
    std::string expected = c.line.back() == ' ' ? c.line + path : c.line;
    EXPECT_EQ(log.Text(), expected + "\n");
  }
}

TEST(ParserImport, BinaryStlKeepsEveryFacetsOwnVertices) {
  // The header starts with "solid", but the size matches the count: binary.
  auto mesh = Import(GeometryFixture("two_facets_binary.stl"));
  ASSERT_TRUE(mesh);
  // STL meshes report type 1, while the OBJ tests below expect 0.
  EXPECT_EQ(mesh->GetMeshType(), 1);
  ASSERT_EQ(mesh->GetVertexCount(), 6);
  ASSERT_EQ(mesh->GetTriangleCount(), 2);
  // No vertices are shared between facets: each facet inserts its own three, so two facets give
  // ids 0 to 5.
  EXPECT_EQ(Ids(*mesh, 0), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(Ids(*mesh, 1), (std::vector<int>{3, 4, 5}));
  ExpectVec(mesh->GetVertexCoord(1), 1, 0, 0);
  ExpectVec(mesh->GetVertexCoord(5), -7, -8, -9);
  EXPECT_FALSE(mesh->HasVertexNormal());
  EXPECT_FALSE(mesh->HasTriangleNormal());
}

TEST(ParserImport, AsciiStlReadsFacetsAndDropsTheirNormals) {
  // The facet normal lines are read past, so the mesh gets no triangle normals.
  auto mesh = Import(GeometryFixture("two_facets_ascii.stl"));
  ASSERT_TRUE(mesh);
  EXPECT_EQ(mesh->GetMeshType(), 1);
  ASSERT_EQ(mesh->GetVertexCount(), 6);
  ASSERT_EQ(mesh->GetTriangleCount(), 2);
  EXPECT_EQ(Ids(*mesh, 1), (std::vector<int>{3, 4, 5}));
  ExpectVec(mesh->GetVertexCoord(2), 0, 1, 0);
  ExpectVec(mesh->GetVertexCoord(4), -4, -5, -6);
  EXPECT_FALSE(mesh->HasTriangleNormal());
}

TEST(ParserImport, StlWithNonAsciiBytesAfterTheCountIsBinary) {
  // An ASCII STL whose solid name holds UTF-8 bytes (>= 0x80) within bytes 84..211.
  ParserTempDir dir;
  // The 90 'a's push the UTF-8 bytes past offset 84, where a byte at or above 0x80 makes the
  // reader treat the file as binary.
  std::string text = "solid " + std::string(90, 'a') + "\xC3\xA9\xC3\xA9\n" +
                     "facet normal 0 0 1\n outer loop\n vertex 0 0 0\n vertex 1 0 0\n"
                     " vertex 0 1 0\n endloop\nendfacet\nendsolid\n";
  // Read as binary: the "count" is four ASCII letters ("aaaa"), far more facets than the file
  // holds, so the file is refused as cut off.
  LogCapture log;
  const std::string path = dir.Write("utf8.stl", text);
  EXPECT_FALSE(Import(path));
  // The facet count reported is how many whole 50-byte records fit after the 84-byte header.
  EXPECT_EQ(log.Text(), "Parser::ImportTriMesh: file ends after " + std::to_string((text.size() - 84) / 50) +
                            " of 1633771873 facets: " + path + "\n");
}

// A zero or negative count is refused with the faceCount line, and no truncation line is logged.
TEST(ParserImport, BinaryStlWithoutFacetsIsRefused) {
  ParserTempDir dir;
  std::string header(80, '\0');
  struct Case {
    std::string bytes;
    std::string line;
  } cases[] = {
      // Size 84 + 50 * 0: binary by size.
      {header + std::string("\0\0\0\0", 4), "ImportMeshBySTL:: invalid faceCount: 0\n"},
      // A negative count with a byte >= 0x80 after it.
      {header + std::string("\xFB\xFF\xFF\xFF", 4) + std::string(60, '\x90'),
       "ImportMeshBySTL:: invalid faceCount: -5\n"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    // Each case overwrites the same file name, so cases don't depend on each other.
    EXPECT_EQ(Parser::ImportTriMesh(dir.Write("empty.stl", c.bytes)), nullptr);
    EXPECT_EQ(log.Text(), c.line);
  }
}

TEST(ParserImport, ObjVerticesFacesAndTextureCoordinates) {
  auto mesh = Import(GeometryFixture("textured.obj"));
  ASSERT_TRUE(mesh);
  EXPECT_EQ(mesh->GetMeshType(), 0);
  ASSERT_EQ(mesh->GetVertexCount(), 4);
  ASSERT_EQ(mesh->GetTriangleCount(), 3);
  EXPECT_EQ(Ids(*mesh, 0), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(Ids(*mesh, 1), (std::vector<int>{1, 3, 2}));
  EXPECT_EQ(Ids(*mesh, 2), (std::vector<int>{0, 1, 3}));
  EXPECT_FALSE(mesh->HasVertexColor());
  EXPECT_FALSE(mesh->HasVertexNormal());  // "vn" lines are ignored
  ASSERT_TRUE(mesh->HasTriangleTexCoord());
  // f 1/1 2/2 3/3 and f 2/2/1 4/1/1 3/3/1 set their corners; f 1 2 4 sets none.
  ExpectVec(mesh->GetTriangleTexcoord(0, 1), 1, 0, 0);
  ExpectVec(mesh->GetTriangleTexcoord(0, 2), 0, 1, 0);
  ExpectVec(mesh->GetTriangleTexcoord(1, 0), 1, 0, 0);
  // The corner 4/1 takes texture entry 1 of the fixture, which differs from the corner 2/2 written
  // above it.
  ExpectVec(mesh->GetTriangleTexcoord(1, 1), 0, 0, 0);
  ExpectVec(mesh->GetTriangleTexcoord(1, 2), 0, 1, 0);
  // A face with no "/" leaves all its corners at zero.
  for (int k = 0; k < 3; ++k) ExpectVec(mesh->GetTriangleTexcoord(2, k), 0, 0, 0);
}

TEST(ParserImport, ObjFaceAndColourRules) {
  ParserTempDir dir;
  // Four corners give the fan of two triangles; 7//3 style corners take the vertex field.
  LogCapture log;
  auto quad = Import(dir.Write(
      "quad.obj", "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\nf 4//1 3//1 1//1\nf 1 2\n"));
  ASSERT_TRUE(quad);
  ASSERT_EQ(quad->GetTriangleCount(), 3);
  EXPECT_EQ(Ids(*quad, 0), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(Ids(*quad, 1), (std::vector<int>{0, 2, 3}));
  // "4//1" style corners use the number before "//" as the vertex, giving ids 3, 2, 0.
  EXPECT_EQ(Ids(*quad, 2), (std::vector<int>{3, 2, 0}));
  EXPECT_FALSE(quad->HasTriangleTexCoord());
  // The log counts the polygons split (1) and the triangles they made (2); the plain triangles are
  // not counted.
  EXPECT_EQ(log.Text(), "Parser::ImportTriMesh: polygons split into triangles: 1, giving 2 triangles\n");

  // Texture coordinates follow the corners of each fan triangle.
  auto textured = Import(dir.Write(
      "tq.obj", "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nf 1/1 2/2 3/3 4/4\n"));
  ASSERT_TRUE(textured);
  ASSERT_EQ(textured->GetTriangleCount(), 2);
  ASSERT_TRUE(textured->HasTriangleTexCoord());
  // The second fan triangle uses corners 1, 3 and 4, so it takes vt 1, 3 and 4.
  ExpectVec(textured->GetTriangleTexcoord(1, 0), 0, 0, 0);
  ExpectVec(textured->GetTriangleTexcoord(1, 1), 1, 1, 0);
  ExpectVec(textured->GetTriangleTexcoord(1, 2), 0, 1, 0);

  auto allColored =
      Import(dir.Write("c.obj", "v 0 0 0 1 0 0\nv 1 0 0 0 0.5 0\nv 0 1 0 0 0 1\nv 2 2\nf 1 2 3\n"));
  ASSERT_TRUE(allColored);
  EXPECT_EQ(allColored->GetVertexCount(), 3);  // "v 2 2" has too few coordinates
  ASSERT_TRUE(allColored->HasVertexColor());
  ExpectVec(allColored->GetVertexColor(1), 0, 0.5, 0);

  // Colours are kept only when every vertex has them; one plain vertex drops them all.
  auto someColored = Import(dir.Write("s.obj", "v 0 0 0 1 0 0\nv 1 0 0\nv 0 1 0 0 0 1\nf 1 2 3\n"));
  ASSERT_TRUE(someColored);
  EXPECT_FALSE(someColored->HasVertexColor());
}

TEST(ParserImport, OffAndPlySplitPolygonsIntoFans) {
  auto off = Import(GeometryFixture("square.off"));
  ASSERT_TRUE(off);
  ASSERT_EQ(off->GetVertexCount(), 4);
  // "4 0 2 3 1" gives (0, 2, 3) and (0, 3, 1).
  ASSERT_EQ(off->GetTriangleCount(), 3);
  EXPECT_EQ(Ids(*off, 1), (std::vector<int>{0, 2, 3}));
  EXPECT_EQ(Ids(*off, 2), (std::vector<int>{0, 3, 1}));
  ExpectVec(off->GetVertexCoord(2), 1, 1, 0);

  ParserTempDir dir;
  // A short vertex line counts as one of the announced vertices but inserts nothing.
  auto shortLine = Import(dir.Write("s.off", "OFF\n3 1 0\n0 0 0\n1 0\n0 1 0\n3 0 1 1\n"));
  ASSERT_TRUE(shortLine);
  EXPECT_EQ(shortLine->GetVertexCount(), 2);
  ASSERT_EQ(shortLine->GetTriangleCount(), 1);  // the face line is not taken as a vertex
  EXPECT_EQ(Ids(*shortLine, 0), (std::vector<int>{0, 1, 1}));

  auto ply = Import(GeometryFixture("colored.ply"));
  ASSERT_TRUE(ply);
  ASSERT_EQ(ply->GetVertexCount(), 3);
  ASSERT_EQ(ply->GetTriangleCount(), 1);
  ASSERT_TRUE(ply->HasVertexColor());
  ExpectVec(ply->GetVertexCoord(0), 1, 2, 3);
  ExpectVec(ply->GetVertexColor(0), 1, 0, 0);
  ExpectVec(ply->GetVertexColor(2), 0, 0, 1);

  // A PLY without colour properties gives no vertex colours, and its four-corner face is split
  // into the fan (0,1,2), (0,2,3).
  auto plain = Import(dir.Write("p.ply",
                                "ply\nelement vertex 4\nproperty float x\nproperty float y\nproperty float z\n"
                                "element face 1\nend_header\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n4 0 1 2 3\n"));
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->HasVertexColor());
  ASSERT_EQ(plain->GetTriangleCount(), 2);
  EXPECT_EQ(Ids(*plain, 0), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(Ids(*plain, 1), (std::vector<int>{0, 2, 3}));
}

TEST(ParserImport, PlyWithCrlfLineEndsIsRefusedAndSaysWhy) {
  LogCapture log;
  // With CRLF endings the header line reads "end_header" plus a carriage return and never matches,
  // so the reader refuses the file.
  EXPECT_FALSE(Import(GeometryFixture("crlf.ply")));
  EXPECT_EQ(log.Text(), "Parser::ImportTriMesh: no end_header line in PLY file: " +
                            GeometryFixture("crlf.ply") + "\n");
}

TEST(ParserImport, GptWithNormalsColoursAndTextureCoordinates) {
  auto mesh = Import(GeometryFixture("textured.gpt"));
  ASSERT_TRUE(mesh);
  ASSERT_EQ(mesh->GetVertexCount(), 3);
  ASSERT_EQ(mesh->GetTriangleCount(), 1);
  ASSERT_TRUE(mesh->HasVertexNormal());
  ASSERT_TRUE(mesh->HasVertexColor());
  ASSERT_TRUE(mesh->HasTriangleTexCoord());
  ExpectVec(mesh->GetVertexNormal(1), 0, 0, 1);
  ExpectVec(mesh->GetVertexColor(1), 0, 1, 0);
  // The index line "2 1 0" maps the corners to the list backwards.
  ExpectVec(mesh->GetTriangleTexcoord(0, 0), 0, 1, 0);
  ExpectVec(mesh->GetTriangleTexcoord(0, 2), 0, 0, 0);

  ParserTempDir dir;
  LogCapture log;
  // A file starting with "2" and an empty file both get the same refusal line and return null.
  EXPECT_EQ(Parser::ImportTriMesh(dir.Write("v2.gpt", "2 0 0 0\n")), nullptr);
  EXPECT_EQ(Parser::ImportTriMesh(dir.Write("empty.gpt", "")), nullptr);
  EXPECT_EQ(log.Text(), "Can not support the data format.\nCan not support the data format.\n");
}

TEST(ParserImport, GmeshIgnoresLineBreaks) {
  // The fixture splits its numbers over lines differently from the other formats, and the reader
  // still finds three vertices and one triangle.
  auto mesh = Import(GeometryFixture("triangle.gmesh"));
  ASSERT_TRUE(mesh);
  ASSERT_EQ(mesh->GetVertexCount(), 3);
  ASSERT_EQ(mesh->GetTriangleCount(), 1);
  ExpectVec(mesh->GetVertexCoord(1), 1, 0, 0);
  EXPECT_EQ(Ids(*mesh, 0), (std::vector<int>{0, 1, 2}));
}
