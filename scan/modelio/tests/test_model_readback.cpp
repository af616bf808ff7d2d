// Other software must read our exports: Open3D's readers load every file we write.
#include <open3d/geometry/PointCloud.h>
#include <open3d/geometry/TriangleMesh.h>
#include <open3d/io/PointCloudIO.h>
#include <open3d/io/TriangleMeshIO.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "scan/modelio/ModelParser.h"
#include "scan/modelio/tests/model_test_util.h"

namespace {

using QN::ModelParser;

// A small closed mesh (a tetrahedron) with normals and colours on exact float values.
std::unique_ptr<RIR::TriMesh> Tetrahedron() {
  auto owned = std::make_unique<RIR::TriMesh>(true, false, false);
  RIR::TriMesh& mesh = *owned;
  // Red i / 4 (0, 0.25, 0.5, 0.75), green 1 and blue 0 are all exact in float.
  const double p[4][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (int i = 0; i < 4; ++i) {
    mesh.InsertVertex(RIR::Vector3(p[i][0], p[i][1], p[i][2]));
    mesh.SetVertexColor(i, RIR::Vector3(i / 4.0, 1.0, 0.0));
  }
  // Seen from outside, each face's corners run counter-clockwise: (0,2,1) faces -z and (0,1,3)
  // faces -y.
  mesh.InsertTriangle(0, 2, 1);
  mesh.InsertTriangle(0, 1, 3);
  mesh.InsertTriangle(0, 3, 2);
  mesh.InsertTriangle(1, 2, 3);
  mesh.UpdateNormal();
  // Vertex normals (0, 0.5, 0.25 i) are exact in float, so values read back can be compared with
  // ==.
  for (int i = 0; i < 4; ++i) mesh.SetVertexNormal(i, RIR::Vector3(0, 0.5, 0.25 * i));
  return owned;
}

// Compared corner by corner: readers may number shared or repeated vertices their own way.
void ExpectSameMesh(const RIR::TriMesh& ours, const open3d::geometry::TriangleMesh& theirs,
                    bool normals, bool colours) {
  // Triangle t of the reader is matched to our triangle t; only the vertex numbering may differ.
  ASSERT_EQ(theirs.triangles_.size(), size_t(ours.GetTriangleCount()));
  if (normals) { ASSERT_TRUE(theirs.HasVertexNormals()); }
  if (colours) { ASSERT_TRUE(theirs.HasVertexColors()); }
  for (int t = 0; t < ours.GetTriangleCount(); ++t) {
    int v[3];
    ours.GetTriangleVertexIds(t, v);
    for (int k = 0; k < 3; ++k) {
      // w is the reader's own index for corner k, taken from its triangle list.
      const int w = theirs.triangles_[t][k];
      for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(theirs.vertices_[w][c], ours.GetVertexCoord(v[k])[c]);
        if (normals) { EXPECT_EQ(theirs.vertex_normals_[w][c], ours.GetVertexNormal(v[k])[c]); }
        // Colours pass through 8-bit values in files, hence the tolerance of one step, 1/255.
        if (colours) { EXPECT_NEAR(theirs.vertex_colors_[w][c], ours.GetVertexColor(v[k])[c], 1.0 / 255); }
      }
    }
  }
}

TEST(ModelReadBack, PlyCloudBinaryAndAscii) {
  qn_test::TempFolder dir;
  RIR::PointCloud cloud(true, true, false);
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> u(-1000, 1000);
  for (int i = 0; i < 500; ++i) {
    // Coordinates are multiples of 1/8 up to 125, and normal x is a multiple of 1/1024, all exact
    // in float, so binary files must match exactly.
    cloud.InsertPoint(RIR::Vector3(u(rng) / 8.0, u(rng) / 8.0, u(rng) / 8.0),
                      RIR::Vector3(u(rng) / 1024.0, 0.5, 0.25));
    cloud.SetPointColor(i, RIR::Vector3((i % 256) / 255.0, 0.5, 1.0));
  }
  for (bool binary : {true, false}) {
    SCOPED_TRACE(binary ? "binary" : "ascii");
    const std::string path = dir.Join(binary ? "b.ply" : "a.ply");
    ASSERT_TRUE(ModelParser::ExportPointCloud2Ply(&cloud, path.c_str(), false, binary, "created by brennic 3D"));
    open3d::geometry::PointCloud theirs;
    ASSERT_TRUE(open3d::io::ReadPointCloud(path, theirs));
    ASSERT_EQ(theirs.points_.size(), 500u);
    ASSERT_TRUE(theirs.HasNormals());
    ASSERT_TRUE(theirs.HasColors());
    for (int i = 0; i < 500; ++i)
      for (int c = 0; c < 3; ++c) {
        // Text keeps six significant digits.
        const double tol = binary ? 0.0 : 1e-5 * (1 + std::abs(cloud.GetPointCoord(i)[c]));
        // The text tolerance grows with magnitude: for x = 100 it is about 1e-3.
        EXPECT_NEAR(theirs.points_[i][c], cloud.GetPointCoord(i)[c], tol);
        EXPECT_NEAR(theirs.normals_[i][c], cloud.GetPointNormal(i)[c], binary ? 0.0 : 1e-5);
        // Colours are held to 1e-9 in both encodings, far tighter than the text tolerance for
        // coordinates.
        EXPECT_NEAR(theirs.colors_[i][c], cloud.GetPointColor(i)[c], 1e-9);
      }
  }
}

TEST(ModelReadBack, MeshAsPlyObjAndStl) {
  qn_test::TempFolder dir;
  auto owned = Tetrahedron();
  RIR::TriMesh& mesh = *owned;
  {
    SCOPED_TRACE("ply");
    const std::string path = dir.Join("m.ply");
    // No texture and no UVs, flip false, binary true.
    ASSERT_TRUE(ModelParser::ExportTriMesh2Ply(&mesh, path.c_str(), nullptr, nullptr, false, true, "c"));
    open3d::geometry::TriangleMesh theirs;
    ASSERT_TRUE(open3d::io::ReadTriangleMesh(path, theirs));
    ExpectSameMesh(mesh, theirs, true, true);
  }
  {
    SCOPED_TRACE("obj");
    // The OBJ is written into the folder under the base name "m", and the reader opens m.obj
    // there.
    ASSERT_TRUE(ModelParser::ExportTriMesh2Obj(&mesh, dir.Path().c_str(), "m", nullptr, nullptr,
                                               false, false, "c"));
    open3d::geometry::TriangleMesh theirs;
    ASSERT_TRUE(open3d::io::ReadTriangleMesh(dir.Join("m.obj"), theirs));
    ExpectSameMesh(mesh, theirs, true, true);
  }
  {
    const std::string path = dir.Join("m.stl");
    // The STL goes through the same corner-by-corner check with normals and colours off.
    ASSERT_TRUE(ModelParser::ExportTriMesh2Stl(&mesh, path.c_str(), false, true, "c"));
    open3d::geometry::TriangleMesh theirs;
    ASSERT_TRUE(open3d::io::ReadTriangleMesh(path, theirs));
    // STL repeats the corners of every facet and keeps no vertex normals or colours.
    ExpectSameMesh(mesh, theirs, false, false);
  }
}

// A textured OBJ: Open3D finds the material, the texture and the corner coordinates.
TEST(ModelReadBack, TexturedObj) {
  qn_test::TempFolder dir;
  auto owned = Tetrahedron();
  RIR::TriMesh& mesh = *owned;
  std::vector<double> uvs;
  // 24 numbers are 4 triangles x 3 corners x 2; the values (i % 5) / 4 are exact in float.
  for (int i = 0; i < 24; ++i) uvs.push_back((i % 5) / 4.0);
  ASSERT_TRUE(ModelParser::ExportTriMesh2Obj(&mesh, dir.Path().c_str(), "t", "t.png", &uvs,
                                             false, false, "c"));
  open3d::geometry::TriangleMesh theirs;
  ASSERT_TRUE(open3d::io::ReadTriangleMesh(dir.Join("t.obj"), theirs));
  ASSERT_EQ(theirs.triangle_uvs_.size(), 12u);
  for (int i = 0; i < 12; ++i) {
    // Corner UVs come back in triangle-then-corner order, matching the list exactly.
    EXPECT_EQ(theirs.triangle_uvs_[i][0], uvs[2 * i]);
    EXPECT_EQ(theirs.triangle_uvs_[i][1], uvs[2 * i + 1]);
  }
}

}  // namespace
