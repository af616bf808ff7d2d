/*
 * Tests the OBJ readers. A table of small files is read both as a point cloud and as a mesh; other
 * tests cover colour scaling and IsMeshObj, and materials found beside the model. Further cases
 * cover non-finite vertices dropped with their faces, bounds on which material files are opened,
 * and a round trip through the writer. Files are written into temporary folders, except fixtures
 * from the folder named by ORVANE_TEST_DATA_DIR. Captured output keeps the readers' printed errors
 * out of the test log.
 */
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "scan/modelio/ModelParser.h"
#include "scan/modelio/tests/model_test_util.h"

namespace {

using QN::ModelParser;
using qn_test::TempFolder;
using qn_test::WriteBytes;

std::string Fixture(const std::string& name) {
  return std::string(ORVANE_TEST_DATA_DIR) + "/model-files/" + name;
}

// The readers print their errors; tests keep them out of the output.
template <typename F>
auto Quiet(F f) {
  // The captured output is thrown away; only f's result is returned.
  testing::internal::CaptureStdout();
  auto result = f();
  testing::internal::GetCapturedStdout();
  return result;
}

TEST(ModelParserObjRead, TableOfFiles) {
  TempFolder dir;
  // The material file beside t.obj, mapping material_0 to m.jpg, for the textured case.
  WriteBytes(dir.Join("m.mtl"), "newmtl material_0\nmap_Kd m.jpg\n");
  struct Case {
    const char* name;
    const char* text;
    bool cloudOk;
    int cloudPoints;
    bool meshOk;
    int triangles;
    bool texcoords;
  };
  // What the rows show: both readers fail on mixed vertex forms and a normal count unlike the
  // vertex count. A face without exactly three corners fails only the mesh, index 0 ends the face
  // list, and an index past the last drops that face. Texture coordinates are kept only when the
  // named material file is read.
  const Case cases[] = {
      {"plain triangle", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", true, 3, true, 1, false},
      {"normals form", "vn 0 0 1\nv 0 0 0\nvn 0 0 1\nv 1 0 0\nvn 0 0 1\nv 0 1 0\nf 1//1 2//2 3//3\n",
       true, 3, true, 1, false},
      {"colour form then plain", "v 0 0 0 1 1 1\nv 1 0 0\n", false, 0, false, 0, false},
      {"plain form then five numbers", "v 0 0 0\nv 1 0 0 1\n", false, 0, false, 0, false},
      {"quad", "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nf 1 2 3 4\n", true, 4, false, 0, false},
      {"two corners", "v 0 0 0\nv 1 0 0\nf 1 2\n", true, 2, false, 0, false},
      {"vertex 0 ends the faces", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\nf 0 1 2\nf 1 2 3\n", true, 3,
       true, 1, false},
      {"vertex past the last", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 4\n", true, 3, true, 0, false},
      {"short normal line", "v 0 0 0\nvn 0 1\n", false, 0, false, 0, false},
      {"normals of other count", "v 0 0 0\nv 1 0 0\nvn 0 0 1\n", false, 0, false, 0, false},
      {"vt without mtllib", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\nf 1/1 2/2 3/3\n", true,
       3, true, 1, false},
      {"missing MTL", "mtllib none.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nf 1/1 2/1 3/1\n", true, 3,
       true, 1, false},
      {"textured, mixed corners", "mtllib ./m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0.5 0.25\nf 1/1 2 3/1\n",
       true, 3, true, 1, true},
      {"upper-case F", "v 0 0 0\nv 1 0 0\nv 0 1 0\nF 1 2 3\n", true, 3, true, 1, false},
      {"comment and junk lines", "# x\n[a]\n-b\n/c\no obj\n\tv\t0 0 0\n", true, 1, true, 0, false},
      {"empty", "", true, 0, true, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.Join("t.obj");
    WriteBytes(path, c.text);
    std::unique_ptr<RIR::PointCloud> cloud(Quiet([&] { return ModelParser::ImportPointCloudObj(path.c_str()); }));
    // SCOPED_TRACE names the row, and ASSERT ends the test at the first mismatching row.
    ASSERT_EQ(cloud != nullptr, c.cloudOk);
    if (cloud) { EXPECT_EQ(cloud->GetPointCount(), c.cloudPoints); }
    std::string texture;
    std::unique_ptr<RIR::TriMesh> mesh(Quiet([&] { return ModelParser::ImportTriMeshObj(path.c_str(), &texture); }));
    ASSERT_EQ(mesh != nullptr, c.meshOk);
    // The mesh checks run only for rows the mesh reader accepted.
    if (!mesh) continue;
    EXPECT_EQ(mesh->GetTriangleCount(), c.triangles);
    EXPECT_EQ(mesh->HasTriangleTexCoord(), c.texcoords);
    if (c.texcoords) {
      // Corner 0 has vt 1 (0.5, 0.25); corner 1, written "2" with no slash, gets zeros.
      EXPECT_EQ(mesh->GetTriangleTexcoord(0, 0), RIR::Vector3(0.5, 0.25, 0));
      EXPECT_EQ(mesh->GetTriangleTexcoord(0, 1), RIR::Vector3(0, 0, 0));
    }
  }
}

TEST(ModelParserObjRead, ColoursAndIsMeshObj) {
  TempFolder dir;
  const std::string path = dir.Join("c.obj");
  // All colours lie in 0..1, so they are kept as read: 0.25, 0.5 and 1 give 63, 127 and 255 (x
  // 255, cut).
  WriteBytes(path, "v 0 0 0 1 0.5 0\nv 1 1 1 0.25 0.5 1\n");
  std::unique_ptr<RIR::PointCloud> unit(ModelParser::ImportPointCloudObj(path.c_str()));
  ASSERT_TRUE(unit);
  EXPECT_EQ(unit->GetColorList()[1], RIR::Color4(63, 127, 255, 255));  // 0..1 kept as read
  // A colour above 1 appears, so every colour is divided by 255, even the 1.5 on a line with no
  // large value.
  WriteBytes(path, "v 0 0 0 255 127 0\nv 1 1 1 0 0 1.5\n");
  std::unique_ptr<RIR::TriMesh> scaled(ModelParser::ImportTriMeshObj(path.c_str(), nullptr));
  ASSERT_TRUE(scaled);
  EXPECT_EQ(scaled->GetVertexColor(0), RIR::Vector3(1, 127 / 255.0, 0));
  EXPECT_EQ(scaled->GetVertexColor(1), RIR::Vector3(0, 0, 1.5 / 255.0));

  // Leading blanks before "f" still mark a face line.
  WriteBytes(path, "v 0 0 0\n  f 1 1 1\n");
  EXPECT_TRUE(ModelParser::IsMeshObj(path.c_str()));
  // Neither "F" nor "fa" counts for IsMeshObj, though the mesh reader accepts "F" faces.
  WriteBytes(path, "v 0 0 0\nF 1 1 1\nfa 1\n");
  EXPECT_FALSE(ModelParser::IsMeshObj(path.c_str()));
  EXPECT_FALSE(ModelParser::IsMeshObj(dir.Join("none.obj").c_str()));
}

// "mtllib name.mtl" (no "./") is found beside the OBJ whatever the working folder; the first
// used material by name gives the texture; map_Ks does not replace map_Kd.
TEST(ModelParserObjRead, MaterialsBesideTheFile) {
  TempFolder elsewhere;
  // The working folder moves somewhere unrelated, so only the OBJ's own folder can locate the
  // material file. It is restored before any ASSERT can end the test.
  const std::filesystem::path old = std::filesystem::current_path();
  std::filesystem::current_path(elsewhere.Path());
  std::map<std::string, QN::OBJ::Material> materials;
  std::map<std::string, int> used;
  std::unique_ptr<RIR::TriMesh> mesh(
      ModelParser::ImportTriMeshObj(Fixture("plain_mtllib.obj").c_str(), materials, used));
  std::string texture;
  std::unique_ptr<RIR::TriMesh> again(ModelParser::ImportTriMeshObj(Fixture("plain_mtllib.obj").c_str(), &texture));
  std::filesystem::current_path(old);
  ASSERT_TRUE(mesh);
  EXPECT_EQ(mesh->GetTriangleCount(), 2);
  EXPECT_TRUE(mesh->HasTriangleTexCoord());
  ASSERT_EQ(materials.size(), 2u);
  const QN::OBJ::Material& alpha = materials["alpha"];
  // Texture names come back joined to the fixture folder.
  EXPECT_EQ(alpha.diffuseTexname, Fixture("tex.png"));
  EXPECT_EQ(alpha.specularTexname, Fixture("spec.png"));
  EXPECT_EQ(alpha.diffuse[1], 0.25f);
  EXPECT_EQ(alpha.shininess, 10.0f);
  EXPECT_EQ(alpha.dissolve, 0.5f);
  EXPECT_EQ(alpha.illum, 2);
  EXPECT_EQ(used["zeta"], 0);
  EXPECT_EQ(used["alpha"], 1);
  EXPECT_EQ(texture, Fixture("tex.png"));  // alpha comes before zeta by name
  std::map<std::string, QN::OBJ::Material> none;
  // A missing material file returns false.
  EXPECT_FALSE(ModelParser::LoadOBJMaterial(Fixture("none.mtl"), none));
}

// A vertex at NaN or infinity is dropped with its faces, where the reader once put it at 0;
// normals, colours and texture coordinates follow the kept vertices and faces.
TEST(ModelParserObjRead, NonFiniteVerticesAreDropped) {
  TempFolder dir;
  WriteBytes(dir.Join("m.mtl"), "newmtl material_0\nmap_Kd m.jpg\n");
  // Each spelling yields NaN or infinity; 1e999 and -1e400 overflow to infinity.
  for (const char* bad : {"nan 0 0", "0 -nan 0", "0 0 inf", "-INF 0 0", "1e999 0 0", "0 -1e400 0"}) {
    SCOPED_TRACE(bad);
    // Vertex 2 (1-based) is bad: faces 1 2 3 and 1 3 4 leave one face, 1 2 3 over the kept.
    const std::string text = std::string("mtllib m.mtl\n") +
                             "v 0 0 0 0.1 0.1 0.1\nvn 0 0 1\n"
                             "v " + bad + " 0.2 0.2 0.2\nvn 0 1 0\n"
                             "v 1 0 0 0.3 0.3 0.3\nvn 1 0 0\n"
                             "v 0 1 0 0.4 0.4 0.4\nvn 0 0 -1\n"
                             "vt 0 0\nvt 0.5 0.5\nvt 1 0\nvt 0 1\n"
                             "f 1/1 2/2 3/3\nf 1/1 3/3 4/4\n";
    const std::string path = dir.Join("n.obj");
    WriteBytes(path, text);

    testing::internal::CaptureStdout();
    std::unique_ptr<RIR::TriMesh> mesh(ModelParser::ImportTriMeshObj(path.c_str(), nullptr));
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(mesh);
    // Four vertices are read and three kept; vertex 3, (1,0,0), becomes index 1.
    ASSERT_EQ(mesh->GetVertexCount(), 3);
    EXPECT_EQ(mesh->GetVertexCoord(1), RIR::Vector3(1, 0, 0));
    // Normals follow the kept vertices: the fourth normal (0,0,-1) lands at index 2.
    EXPECT_EQ(mesh->GetVertexNormal(2), RIR::Vector3(0, 0, -1));
    EXPECT_EQ(mesh->GetVertexColor(1), RIR::Vector3(0.3, 0.3, 0.3));
    ASSERT_EQ(mesh->GetTriangleCount(), 1);
    int ids[3];
    mesh->GetTriangleVertexIds(0, ids);
    EXPECT_EQ(ids[0], 0);
    EXPECT_EQ(ids[1], 1);
    EXPECT_EQ(ids[2], 2);
    ASSERT_TRUE(mesh->HasTriangleTexCoord());
    // The face "1/1 3/3 4/4" survives as 0 1 2 with texture coordinates (0,0), (1,0), (0,1).
    EXPECT_EQ(mesh->GetTriangleTexcoord(0, 1), RIR::Vector3(1, 0, 0));
    EXPECT_EQ(mesh->GetTriangleTexcoord(0, 2), RIR::Vector3(0, 1, 0));
    EXPECT_NE(out.find("dropped vertices with non-finite coordinates: 1, and triangles using them: 1"),
              std::string::npos) << out;

    testing::internal::CaptureStdout();
    // The point-cloud reader drops the same vertex, and the normals follow the kept points.
    std::unique_ptr<RIR::PointCloud> cloud(ModelParser::ImportPointCloudObj(path.c_str()));
    out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(cloud);
    ASSERT_EQ(cloud->GetPointCount(), 3);
    EXPECT_EQ(cloud->GetPointCoord(2), RIR::Vector3(0, 1, 0));
    EXPECT_EQ(cloud->GetPointNormal(1), RIR::Vector3(1, 0, 0));
    EXPECT_NE(out.find("dropped points with non-finite coordinates: 1"), std::string::npos) << out;
  }
  // Numbers the stream reader took keep their value: a leading '+', a plain exponent.
  const std::string path = dir.Join("p.obj");
  WriteBytes(path, "v +1.5 2e1 -0.25\n");
  std::unique_ptr<RIR::PointCloud> cloud(Quiet([&] { return ModelParser::ImportPointCloudObj(path.c_str()); }));
  ASSERT_TRUE(cloud);
  ASSERT_EQ(cloud->GetPointCount(), 1);
  EXPECT_EQ(cloud->GetPointCoord(0), RIR::Vector3(1.5, 20, -0.25));
}

// "mtllib" reads only a regular material file of bounded size inside the model's folder;
// a refused one leaves the model loaded without materials, with a line saying why. A FIFO
// or /dev/zero once blocked or grew memory without end.
TEST(ModelParserObjRead, MaterialFilesWithinBounds) {
  TempFolder outside;
  // A material file in a separate folder, for the absolute-path case outside the model.
  WriteBytes(outside.Join("far.mtl"), "newmtl material_0\nmap_Kd far.jpg\n");
  TempFolder top;
  const std::string dir = top.Join("model");
  std::filesystem::create_directories(dir + "/sub");
  const std::string mtl = "newmtl material_0\nmap_Kd m.jpg\n";
  WriteBytes(dir + "/m.mtl", mtl);
  WriteBytes(dir + "/sub/s.mtl", mtl);
  WriteBytes(top.Join("up.mtl"), mtl);
  // Opening a FIFO for reading would wait for a writer, so the reader must refuse it before
  // opening.
  ASSERT_EQ(::mkfifo((dir + "/fifo.mtl").c_str(), 0600), 0);
  {
    std::ofstream big(dir + "/big.mtl");
    big << mtl;
  }
  // Just past 16 MiB, so the file is refused as too large.
  std::filesystem::resize_file(dir + "/big.mtl", (size_t(16) << 20) + 1);
  struct Case {
    std::string name;  // after "mtllib "
    bool read;
    const char* why;  // in the log line of a refused one
  };
  // Paths may pass through ".." while staying inside the model's folder. Absolute paths are
  // accepted only when they resolve inside it, and backslashes count as separators in the ".."
  // check.
  const Case cases[] = {
      {"m.mtl", true, ""},
      {"./sub/s.mtl", true, ""},
      {dir + "/m.mtl", true, ""},
      {dir + "/sub/../m.mtl", true, ""},
      {"/dev/zero", false, "outside the model's folder"},
      {outside.Join("far.mtl"), false, "outside the model's folder"},
      {dir + "/../up.mtl", false, "outside the model's folder"},
      {"../up.mtl", false, "leads out of the model's folder"},
      {"sub/../../up.mtl", false, "leads out of the model's folder"},
      {"sub\\..\\..\\up.mtl", false, "leads out of the model's folder"},
      {"fifo.mtl", false, "is not a regular file"},
      {"sub", false, "is not a regular file"},
      {"big.mtl", false, "is larger than allowed"},
      {"absent.mtl", false, "cannot be opened"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir + "/t.obj";
    // Every row uses one textured triangle with material_0, so a material that was read shows up
    // as texture coordinates on the mesh.
    WriteBytes(path, "mtllib " + c.name + "\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0.5 0.5\nusemtl material_0\nf 1/1 2/1 3/1\n");
    std::map<std::string, QN::OBJ::Material> materials;
    std::map<std::string, int> used;
    testing::internal::CaptureStdout();
    std::unique_ptr<RIR::TriMesh> mesh(ModelParser::ImportTriMeshObj(path.c_str(), materials, used));
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(mesh);
    // A refused material file still leaves the mesh loaded.
    EXPECT_EQ(mesh->GetTriangleCount(), 1);
    EXPECT_EQ(materials.size(), c.read ? 1u : 0u);
    EXPECT_EQ(mesh->HasTriangleTexCoord(), c.read);
    if (!c.read) { EXPECT_NE(out.find(c.why), std::string::npos) << out; }
  }
  // The material reader itself refuses a device and a FIFO without waiting.
  std::map<std::string, QN::OBJ::Material> materials;
  // Called directly, the material reader refuses /dev/zero and the FIFO too, returning false
  // without blocking.
  EXPECT_FALSE(Quiet([&] { return ModelParser::LoadOBJMaterial("/dev/zero", materials); }));
  EXPECT_FALSE(Quiet([&] { return ModelParser::LoadOBJMaterial(dir + "/fifo.mtl", materials); }));
  EXPECT_TRUE(materials.empty());
}

TEST(ModelParserObjRead, RoundTripThroughTheWriter) {
  TempFolder dir;
  RIR::TriMesh mesh(true, false, false);
  for (int i = 0; i < 4; ++i) {
    mesh.InsertVertex(RIR::Vector3(i, 0.5 * i, -i));
    mesh.SetVertexNormal(i, RIR::Vector3(0, 1, 0));
    mesh.SetVertexColor(i, RIR::Vector3(0.25 * i, 0.5, 1));
  }
  mesh.InsertTriangle(0, 1, 2);
  mesh.InsertTriangle(2, 1, 3);
  // Twelve numbers: three u, v pairs per triangle, in corner order.
  std::vector<double> uvs = {0, 0, 1, 0, 0, 1, 0.5, 0.5, 0.25, 0.75, 1, 1};
  ASSERT_TRUE(ModelParser::ExportTriMesh2Obj(&mesh, dir.Path().c_str(), "r", "r.jpg", &uvs, false, false, "c"));
  std::string texture;
  std::unique_ptr<RIR::TriMesh> back(ModelParser::ImportTriMeshObj(dir.Join("r.obj").c_str(), &texture));
  ASSERT_TRUE(back);
  // The texture name is resolved beside the OBJ that was read.
  EXPECT_EQ(texture, dir.Join("r.jpg"));
  ASSERT_EQ(back->GetVertexCount(), 4);
  ASSERT_EQ(back->GetTriangleCount(), 2);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(back->GetVertexCoord(i), mesh.GetVertexCoord(i));
    EXPECT_EQ(back->GetVertexNormal(i), mesh.GetVertexNormal(i));
    EXPECT_EQ(back->GetVertexColor(i), mesh.GetVertexColor(i));
  }
  for (int t = 0; t < 2; ++t)
    for (int k = 0; k < 3; ++k)
      EXPECT_EQ(back->GetTriangleTexcoord(t, k), RIR::Vector3(uvs[6 * t + 2 * k], uvs[6 * t + 2 * k + 1], 0));
}

}  // namespace
