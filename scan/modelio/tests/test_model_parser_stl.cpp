/*
 * Tests ModelParser's STL writer and reader and its text pose writer and reader. Each test exports
 * into a TempFolder and checks the raw bytes it reads back. The STL checks cover the binary record
 * layout (an 80-byte header, a 4-byte facet count, then 50 bytes per facet) and the exact ASCII
 * text with and without the flip. They also check how the header comes from the comment, how facet
 * normals are filled when the mesh stores none, and that facets with non-finite corners are
 * dropped on import. The matrix test covers the text round trip, its six-digit precision and what
 * a short, missing or unwritable file does.
 */
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "geometry/foundation/Matrix4x4.h"
#include "scan/modelio/ModelParser.h"
#include "scan/modelio/tests/model_test_util.h"

namespace {

using QN::ModelParser;
using qn_test::OneTriangle;
using qn_test::ReadBytes;
using qn_test::TempFolder;

// The facet normal is filled here, so exports write a stored normal; the corners (0,0,0), (1,0,0),
// (0,1,0) are the values in the expectations below.
std::unique_ptr<RIR::TriMesh> TriangleWithNormal() {
  auto mesh = OneTriangle();
  mesh->UpdateNormal();  // (0, 0, 1)
  return mesh;
}

// The float at a byte offset, in the host's byte order; memcpy avoids reading through a misaligned
// float pointer.
float FloatAt(const std::string& bytes, size_t offset) {
  float f;
  std::memcpy(&f, bytes.data() + offset, 4);
  return f;
}

// One binary facet gives 80 header bytes + 4 count bytes + 50 record bytes = 134.
TEST(ModelParserStl, BinaryIs134Bytes) {
  TempFolder dir;
  auto mesh = TriangleWithNormal();
  const std::string path = dir.Join("m.stl");
  // Flip false, binary true, null comment; the header check below shows a null comment gives 80
  // zero bytes.
  ASSERT_TRUE(ModelParser::ExportTriMesh2Stl(mesh.get(), path.c_str(), false, true, nullptr));
  const std::string file = ReadBytes(path);
  ASSERT_EQ(file.size(), 134u);
  EXPECT_EQ(file.substr(0, 80), std::string(80, '\0'));
  uint32_t count;
  std::memcpy(&count, file.data() + 80, 4);
  EXPECT_EQ(count, 1u);
  // Record layout from byte 84: the normal (0,0,1), then the three corners, twelve floats in all.
  const float expected[12] = {0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(FloatAt(file, 84 + 4 * i), expected[i]) << i;
  // Bytes 132 and 133 are the record's two-byte attribute field, written as zero.
  EXPECT_EQ(file.substr(132), std::string(2, '\0'));
  // Read back: three vertices per facet.
  std::unique_ptr<RIR::TriMesh> back(ModelParser::ImportTriMeshStl(path.c_str()));
  ASSERT_TRUE(back);
  // For one facet that means 3 vertices, so the reader does not merge corners here.
  EXPECT_EQ(back->GetVertexCount(), 3);
  EXPECT_EQ(back->GetTriangleCount(), 1);
}

TEST(ModelParserStl, AsciiNineLinesAndFlip) {
  TempFolder dir;
  auto mesh = TriangleWithNormal();
  const std::string path = dir.Join("a.stl");
  // With comment "m" the first line is "solid STL m", and the file ends right after "endsolid STL"
  // with no newline.
  ASSERT_TRUE(ModelParser::ExportTriMesh2Stl(mesh.get(), path.c_str(), false, false, "m"));
  EXPECT_EQ(ReadBytes(path),
            "solid STL m\n facet normal 0 0 1\n  outer loop \n   vertex 0 0 0\n"
            "   vertex 1 0 0\n   vertex 0 1 0\n  endloop\n endfacet\nendsolid STL");
  // The flip negates y and z of the corners and of the normal; the stream keeps the sign of zero,
  // so negated zeros print as -0. A null comment leaves two spaces after "STL".
  ASSERT_TRUE(ModelParser::ExportTriMesh2Stl(mesh.get(), path.c_str(), true, false, nullptr));
  EXPECT_EQ(ReadBytes(path),
            "solid STL  \n facet normal 0 -0 -1\n  outer loop \n   vertex 0 -0 -0\n"
            "   vertex 1 -0 -0\n   vertex 0 -1 -0\n  endloop\n endfacet\nendsolid STL");
}

TEST(ModelParserStl, HeaderTakesTheFirst80BytesOfTheComment) {
  TempFolder dir;
  auto mesh = TriangleWithNormal();
  // 100 characters, of which only the first 80 reach the header; the next four bytes are the facet
  // count 1.
  const std::string comment(100, 'c');
  const std::string path = dir.Join("h.stl");
  ASSERT_TRUE(ModelParser::ExportTriMesh2Stl(mesh.get(), path.c_str(), false, true, comment.c_str()));
  EXPECT_EQ(ReadBytes(path).substr(0, 84), std::string(80, 'c') + std::string("\1\0\0\0", 4));
}

// Without stored facet normals the facets still reach the file, normals from the corners.
TEST(ModelParserStl, MeshWithoutNormalsGetsCornerNormals) {
  TempFolder dir;
  // A mesh built by hand has no stored facet normals, so the writer must derive them from the
  // corners.
  RIR::TriMesh mesh;
  mesh.InsertVertex(RIR::Vector3(0, 0, 0));
  mesh.InsertVertex(RIR::Vector3(0, 2, 0));
  mesh.InsertVertex(RIR::Vector3(2, 0, 0));
  mesh.InsertVertex(RIR::Vector3(4, 0, 0));
  mesh.InsertTriangle(0, 1, 2);  // clockwise seen from +z: normal (0, 0, -1)
  mesh.InsertTriangle(0, 2, 3);  // no area: zero normal
  ASSERT_FALSE(mesh.HasTriangleNormal());
  const std::string path = dir.Join("n.stl");
  ASSERT_TRUE(ModelParser::ExportTriMesh2Stl(&mesh, path.c_str(), false, true, nullptr));
  const std::string file = ReadBytes(path);
  // Two facets: 84 + 2 * 50 = 184 bytes.
  ASSERT_EQ(file.size(), 84u + 100u);
  // The first facet's normal z is at 84 + 8, and the clockwise order makes it -1.
  EXPECT_EQ(FloatAt(file, 84 + 8), -1.0f);
  // The second record starts at 84 + 50 = 134; a facet with no area gets a (0,0,0) normal rather
  // than NaN.
  for (int c = 0; c < 3; ++c) EXPECT_EQ(FloatAt(file, 134 + 4 * c), 0.0f);
}

// A facet with a NaN or infinite corner does not reach the mesh; the others do, finite.
TEST(ModelParserStl, NonFiniteCornersAreDropped) {
  TempFolder dir;
  // Each non-finite kind is tried in turn on a freshly written file at the same path.
  const float bad[] = {NAN, INFINITY, -INFINITY};
  for (float b : bad) {
    SCOPED_TRACE(b);
    auto mesh = TriangleWithNormal();
    mesh->InsertVertex(RIR::Vector3(5, 5, 5));
    mesh->InsertVertex(RIR::Vector3(6, 5, 5));
    mesh->InsertVertex(RIR::Vector3(5, 6, 5));
    mesh->InsertTriangle(3, 4, 5);
    mesh->UpdateNormal();
    const std::string path = dir.Join("n.stl");
    ASSERT_TRUE(ModelParser::ExportTriMesh2Stl(mesh.get(), path.c_str(), false, true, nullptr));
    std::string file = ReadBytes(path);
    // Offset 84 skips the header and count, 50 skips the first facet, 12 skips the second facet's
    // normal, and 4 skips the corner's x to reach its y.
    std::memcpy(&file[84 + 50 + 12 + 4], &b, 4);  // y of the second facet's first corner
    qn_test::WriteBytes(path, file);
    std::unique_ptr<RIR::TriMesh> back(ModelParser::ImportTriMeshStl(path.c_str()));
    ASSERT_TRUE(back);
    // Only the untouched facet survives, and the loop shows none of the bad facet's corners were
    // kept as vertices.
    EXPECT_EQ(back->GetTriangleCount(), 1);
    for (int v = 0; v < back->GetVertexCount(); ++v) {
      const RIR::Vector3 p = back->GetVertexCoord(v);
      EXPECT_TRUE(std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2])) << v;
    }
  }
}

TEST(ModelParserMatrix, TextRoundTripAndShortFiles) {
  TempFolder dir;
  RIR::Matrix4x4 identity;
  identity.InitIdentityTransform();
  const std::string path = dir.Join("p.pose");
  ASSERT_TRUE(ModelParser::ExportMatrix(identity, path.c_str()));
  // Sixteen numbers, each followed by one space, with no newline.
  EXPECT_EQ(ReadBytes(path), "1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1 ");
  RIR::Matrix4x4 back;
  ASSERT_TRUE(ModelParser::ImportMatrix(back, path.c_str()));
  for (int i = 0; i < 16; ++i) EXPECT_EQ(back.GetValue(i), identity.GetValue(i));

  RIR::Matrix4x4 moved;
  moved.InitIdentityTransform();
  moved.SetValue(0, 3, 123.456789);
  ASSERT_TRUE(ModelParser::ExportMatrix(moved, path.c_str()));
  ASSERT_TRUE(ModelParser::ImportMatrix(back, path.c_str()));
  // Text keeps six significant digits: 123.456789 is written and read as 123.457.
  EXPECT_EQ(back.GetValue(0, 3), 123.457);

  // Fewer than 16 numbers: the rest are 0 and the read says it failed.
  qn_test::WriteBytes(path, "1 2 3");
  EXPECT_FALSE(ModelParser::ImportMatrix(back, path.c_str()));
  // The numbers that were present are still stored (1, 2, 3 in the first three slots) before the
  // failure is reported.
  EXPECT_EQ(back.GetValue(2), 3.0);
  for (int i = 3; i < 16; ++i) EXPECT_EQ(back.GetValue(i), 0.0);
  // A missing file fails on read, and a path in a folder that does not exist fails on write.
  EXPECT_FALSE(ModelParser::ImportMatrix(back, dir.Join("none.pose").c_str()));
  EXPECT_FALSE(ModelParser::ExportMatrix(identity, dir.Join("no/such.pose").c_str()));
}

}  // namespace
