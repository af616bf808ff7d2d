/*
 * Exercises Parser's exporters for point clouds and triangle meshes. It checks the exact bytes
 * each extension writes, the int16 quantisation of GBP, the texture list of GPT, the binary layout
 * of STL, and round trips through ImportTriMesh. It also checks result codes and log lines for bad
 * names, null or foreign objects and unwritable paths. TwoPoints and Square build the fixtures.
 * ForeignCloud and ForeignMesh wrap them behind IPointCloud and ITriMesh, so the exporters receive
 * objects that are not PointCloud or TriMesh. Each export runs under a LogCapture, so the log must
 * be empty on success or exactly the expected line on failure.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "geometry/foundation/Parser.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/TriMesh.h"
#include "geometry/testsupport/LogCapture.h"
#include "test_parser_util.h"

using RIR::testsupport::LogCapture;

using namespace RIR;

namespace {

// A cloud of two points with normals and colours.
std::unique_ptr<PointCloud> TwoPoints(bool normals, bool colors) {
  std::unique_ptr<PointCloud> c(new PointCloud(normals, colors, false));
  // The x value 1234.56789 is written with six significant digits as 1234.57 in every text format.
  c->InsertPoint(Vector3(1234.56789, -2, 0.5));
  c->InsertPoint(Vector3(0, 1.5, 3));
  if (normals) {
    c->SetPointNormal(0, Vector3(0, 0, 1));
    c->SetPointNormal(1, Vector3(1, 0, 0));
  }
  if (colors) {
    // The 0.5 green channel appears as 127 in PLY and ASC and as 0.498039 (127/255) in OBJ and
    // GPC.
    c->SetPointColor(0, Vector3(1, 0.5, 0));
    c->SetPointColor(1, Vector3(0, 0, 1));
  }
  return c;
}

// Two triangles over four vertices, with colours.
std::unique_ptr<TriMesh> Square(bool colors) {
  std::unique_ptr<TriMesh> m(new TriMesh(colors, false, false));
  m->InsertVertex(Vector3(0, 0, 0));
  m->InsertVertex(Vector3(2, 0, 0));
  m->InsertVertex(Vector3(2, 2, 0));
  // Again 1234.56789, which appears as 1234.57 in text and checks the float written to STL.
  m->InsertVertex(Vector3(0, 2, 1234.56789));
  m->InsertTriangle(0, 1, 2);
  m->InsertTriangle(0, 2, 3);
  if (colors) {
    // Red channels 0, 0.25, 0.5 and 0.75 appear in PLY as 0, 63, 127 and 191, with the fractions
    // truncated.
    for (int i = 0; i < 4; ++i) m->SetVertexColor(i, Vector3(i / 4.0, 1, 0));
  }
  return m;
}

// A mesh that is not a TriMesh: forwards everything to one.
class ForeignMesh : public ITriMesh {
 public:
  explicit ForeignMesh(TriMesh& m) : mM(m) {}
  int GetVertexCount() const override { return mM.GetVertexCount(); }
  int GetTriangleCount() const override { return mM.GetTriangleCount(); }
  Vector3 GetVertexCoord(int v) const override { return mM.GetVertexCoord(v); }
  void SetVertexCoord(int v, const Vector3& c) override { mM.SetVertexCoord(v, c); }
  Vector3 GetVertexNormal(int v) const override { return mM.GetVertexNormal(v); }
  void SetVertexNormal(int v, const Vector3& n) override { mM.SetVertexNormal(v, n); }
  bool HasVertexNormal() const override { return mM.HasVertexNormal(); }
  void GetTriangleVertexIds(int t, int* ids) const override { mM.GetTriangleVertexIds(t, ids); }
  void SetTriangleVertexIds(int t, int a, int b, int c) override {
    mM.SetTriangleVertexIds(t, a, b, c);
  }
  Vector3 GetTriangleNormal(int t) const override { return mM.GetTriangleNormal(t); }
  void SetTriangleNormal(int t, const Vector3& n) override { mM.SetTriangleNormal(t, n); }
  bool HasTriangleNormal() const override { return mM.HasTriangleNormal(); }
  int InsertTriangle(int a, int b, int c) override { return mM.InsertTriangle(a, b, c); }
  int InsertVertex(const Vector3& c) override { return mM.InsertVertex(c); }
  void SwapVertex(int a, int b) override { mM.SwapVertex(a, b); }
  void PopbackVertices(int n) override { mM.PopbackVertices(n); }
  void SwapTriangles(int a, int b) override { mM.SwapTriangles(a, b); }
  void PopbackTriangles(int n) override { mM.PopbackTriangles(n); }
  void UpdateNormal() override { mM.UpdateNormal(); }
  void Clear() override { mM.Clear(); }

 private:
  // Holds a reference and does not own it, so the wrapped TriMesh must outlive this object.
  TriMesh& mM;
};

// A cloud that is not a PointCloud: forwards everything to one.
class ForeignCloud : public IPointCloud {
 public:
  explicit ForeignCloud(PointCloud& c) : mC(c) {}
  int GetPointCount() const override { return mC.GetPointCount(); }
  Vector3 GetPointCoord(int i) const override { return mC.GetPointCoord(i); }
  void SetPointCoord(int i, const Vector3& v) override { mC.SetPointCoord(i, v); }
  bool HasNormal() const override { return mC.HasNormal(); }
  void SetHasNormal(bool b) override { mC.SetHasNormal(b); }
  Vector3 GetPointNormal(int i) const override { return mC.GetPointNormal(i); }
  void SetPointNormal(int i, const Vector3& v) override { mC.SetPointNormal(i, v); }
  bool HasColor() const override { return mC.HasColor(); }
  void SetHasColor(bool b) override { mC.SetHasColor(b); }
  Vector3 GetPointColor(int i) const override { return mC.GetPointColor(i); }
  void SetPointColor(int i, const Vector3& v) override { mC.SetPointColor(i, v); }
  int InsertPoint(const Vector3& v) override { return mC.InsertPoint(v); }
  int InsertPoint(const Vector3& v, const Vector3& n) override { return mC.InsertPoint(v, n); }
  void SwapPoint(int a, int b) override { mC.SwapPoint(a, b); }
  void PopbackPoints(int n) override { mC.PopbackPoints(n); }
  void Clear() override { mC.Clear(); }

 private:
  // Holds a reference and does not own it, so the wrapped PointCloud must outlive this object.
  PointCloud& mC;
};

}  // namespace

// The expected texts show that the upper-case "scan.OBJ" extension is still recognised. For ASC, a
// cloud without colours writes its normals in the colour columns. The leading GPC header fields
// are the point count, then flags that vary with whether normals and colours are present.
TEST(ParserExport, CloudTextFormats) {
  ParserTempDir dir;
  auto full = TwoPoints(true, true);
  auto plain = TwoPoints(true, false);
  struct Case {
    std::string name;
    const PointCloud* cloud;
    std::string text;
  } cases[] = {
      {"scan.OBJ", full.get(),
       "v 1234.57 -2 0.5 1 0.498039 0\nvn 0 0 1\nv 0 1.5 3 0 0 1\nvn 1 0 0\n"},
      {"scan.ply", full.get(),
       "ply\nformat ascii 1.0 \nelement vertex 2\nproperty float x\nproperty float y\n"
       "property float z\nproperty uchar red\nproperty uchar green\nproperty uchar blue\n"
       "element face 0\nproperty list uchar int vertex_indices\nend_header\n"
       "1234.57 -2 0.5 255 127 0\n0 1.5 3 0 0 255\n"},
      {"plain.ply", plain.get(),
       "ply\nformat ascii 1.0 \nelement vertex 2\nproperty float x\nproperty float y\n"
       "property float z\nelement face 0\nproperty list uchar int vertex_indices\nend_header\n"
       "1234.57 -2 0.5\n0 1.5 3\n"},
      {"scan.asc", full.get(), "1234.57 -2 0.5 255 127 0\n0 1.5 3 0 0 255\n"},
      {"plain.asc", plain.get(), "1234.57 -2 0.5 0 0 1\n0 1.5 3 1 0 0\n"},
      {"scan.gpc", full.get(), "2 1 1\n1234.57 -2 0.5 0 0 1 1 0.498039 0 \n0 1.5 3 1 0 0 0 0 1 \n"},
      {"plain.gpc", plain.get(), "2 1 0\n1234.57 -2 0.5 0 0 1 \n0 1.5 3 1 0 0 \n"},
      {"scan.gcloud", full.get(), "2\n1234.57 -2 0.5\n0 1.5 3\n1\n0 0 1\n1 0 0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    EXPECT_EQ(Parser::ExportPointCloud(dir.File(c.name), c.cloud), 0);
    EXPECT_EQ(ReadBytes(dir.File(c.name)), c.text);
    // A successful export must log nothing.
    EXPECT_EQ(log.Text(), "");
  }
  auto bare = TwoPoints(false, false);
  ASSERT_EQ(Parser::ExportPointCloud(dir.File("bare.gcloud"), bare.get()), 0);
  // Without normals, GCLOUD writes 0 where the normal section would begin and lists no normals.
  EXPECT_EQ(ReadBytes(dir.File("bare.gcloud")), "2\n1234.57 -2 0.5\n0 1.5 3\n0\n");
}

TEST(ParserExport, GbpQuantisesToInt16) {
  ParserTempDir dir;
  PointCloud empty;
  // GBP layout: a 32-bit count, a double scale, then one int16 per coordinate. That gives 12 bytes
  // for an empty cloud.
  ASSERT_EQ(Parser::ExportPointCloud(dir.File("e.gbp"), &empty), 0);
  std::string e = ReadBytes(dir.File("e.gbp"));
  ASSERT_EQ(e.size(), 12u);
  EXPECT_EQ(LE32At(e, 0), 0);
  // The expected scale for an empty cloud is 32768 / 1e-15.
  EXPECT_EQ(F64At(e, 4), 32768 / 1e-15);

  PointCloud cloud;
  cloud.InsertPoint(Vector3(4, -4, 1));
  cloud.InsertPoint(Vector3(-2, 0.001, 3.99));
  ASSERT_EQ(Parser::ExportPointCloud(dir.File("c.gbp"), &cloud), 0);
  std::string b = ReadBytes(dir.File("c.gbp"));
  ASSERT_EQ(b.size(), 12u + 2 * 6);
  // The largest absolute coordinate is 4, so the scale is 32768 / 4 = 8192. The -2 gives -16384
  // and the 1 gives 8192.
  const double scale = 32768 / 4.0;
  EXPECT_EQ(F64At(b, 4), scale);
  // 4 * scale is 32768, limited to 32767; -4 gives -32768; values truncate toward zero.
  const int16_t expected[] = {32767,
                              -32768,
                              8192,
                              -16384,
                              static_cast<int16_t>(0.001f * scale),
                              static_cast<int16_t>(3.99f * scale)};
  // The six values are x, y, z of point 0 and then of point 1, at 2-byte steps after the 12-byte
  // header.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(LE16At(b, 12 + 2 * i), expected[i]) << i;
}

// OBJ faces are 1-based. PLY, OFF and GMESH use 0-based indices. OFF and GMESH write no colours.
// PLY prefixes each face with its corner count 3.
TEST(ParserExport, MeshTextFormats) {
  ParserTempDir dir;
  auto colored = Square(true);
  auto plain = Square(false);
  struct Case {
    std::string name;
    const TriMesh* mesh;
    std::string text;
  } cases[] = {
      {"m.obj", colored.get(),
       "v 0 0 0 0 1 0\nv 2 0 0 0.25 1 0\nv 2 2 0 0.5 1 0\nv 0 2 1234.57 0.75 1 0\n"
       "f 1 2 3\nf 1 3 4\n"},
      {"p.obj", plain.get(), "v 0 0 0\nv 2 0 0\nv 2 2 0\nv 0 2 1234.57\nf 1 2 3\nf 1 3 4\n"},
      {"m.ply", colored.get(),
       "ply\nformat ascii 1.0 \nelement vertex 4\nproperty float x\nproperty float y\n"
       "property float z\nproperty uchar red\nproperty uchar green\nproperty uchar blue\n"
       "element face 2\nproperty list uchar int vertex_indices\nend_header\n"
       "0 0 0 0 255 0\n2 0 0 63 255 0\n2 2 0 127 255 0\n0 2 1234.57 191 255 0\n"
       "3 0 1 2\n3 0 2 3\n"},
      {"m.off", colored.get(), "OFF\n4 2 0\n0 0 0\n2 0 0\n2 2 0\n0 2 1234.57\n3 0 1 2\n3 0 2 3\n"},
      {"m.gmesh", colored.get(), "4\n0 0 0\n2 0 0\n2 2 0\n0 2 1234.57\n2\n0 1 2\n0 2 3\n"},
      // Without vertex normals the normal columns are zeros; colours off give the default.
      {"p.gpt", plain.get(),
       "1 4 2 0\n0 0 0 0 0 0 0.86 0.86 0.86\n2 0 0 0 0 0 0.86 0.86 0.86\n"
       "2 2 0 0 0 0 0.86 0.86 0.86\n0 2 1234.57 0 0 0 0.86 0.86 0.86\n0 1 2\n0 2 3\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    EXPECT_EQ(Parser::ExportTriMesh(dir.File(c.name), c.mesh), 0);
    EXPECT_EQ(ReadBytes(dir.File(c.name)), c.text);
    EXPECT_EQ(log.Text(), "");
  }
}

// The header's last field, 6, counts the texture coordinates, three corners for each of the two
// triangles. After the faces come the six coordinates, then per-triangle indices into them (0 1 2
// and 3 4 5).
TEST(ParserExport, GptWritesCornerTextureCoordinatesAsItsOwnList) {
  ParserTempDir dir;
  TriMesh mesh(false, false, true);
  for (int i = 0; i < 4; ++i) mesh.InsertVertex(Vector3(i, 0, 0));
  mesh.InsertTriangle(0, 1, 2);
  mesh.InsertTriangle(1, 3, 2);
  for (int t = 0; t < 2; ++t) {
    for (int k = 0; k < 3; ++k) mesh.SetTriangleTexcoord(t, k, Vector3(t, k, 0.5));
  }
  mesh.UpdateNormal();
  ASSERT_EQ(Parser::ExportTriMesh(dir.File("t.gpt"), &mesh), 0);
  std::string text = ReadBytes(dir.File("t.gpt"));
  EXPECT_EQ(text.substr(0, text.find('\n')), "1 4 2 6");
  EXPECT_NE(text.find("0 1 2\n1 3 2\n0 0 0.5\n0 1 0.5\n0 2 0.5\n1 0 0.5\n1 1 0.5\n1 2 0.5\n"
                      "0 1 2\n3 4 5\n"),
            std::string::npos);

  std::unique_ptr<TriMesh> back(Parser::ImportTriMesh(dir.File("t.gpt")));
  ASSERT_TRUE(back);
  ASSERT_TRUE(back->HasTriangleTexCoord());
  EXPECT_EQ(back->GetTriangleTexcoord(1, 2), Vector3(1, 2, 0.5));
  // Reading the file back must give the same vertex normal that UpdateNormal computed before
  // export.
  EXPECT_EQ(back->GetVertexNormal(2), mesh.GetVertexNormal(2));
}

TEST(ParserExport, StlIsBinaryWithItsOwnHeaderAndReadsBack) {
  ParserTempDir dir;
  auto mesh = Square(false);  // no triangle normals: computed from the corners
  ASSERT_FALSE(mesh->HasTriangleNormal());
  ASSERT_EQ(Parser::ExportTriMesh(dir.File("m.stl"), mesh.get()), 0);
  std::string b = ReadBytes(dir.File("m.stl"));
  // 84 bytes (an 80-byte title and a 32-bit triangle count) plus 50 bytes per triangle: a 12-byte
  // normal, three 12-byte float corners and a 16-bit attribute.
  ASSERT_EQ(b.size(), 84u + 50 * 2);
  EXPECT_EQ(b.substr(0, 80), std::string("zazuvezozerurori mesh") + std::string(59, '\0'));
  EXPECT_EQ(LE32At(b, 80), 2);
  // Offset 84 + 8 is the normal's z of triangle 0, whose counter-clockwise corners (0,0,0),
  // (2,0,0), (2,2,0) face +z.
  EXPECT_EQ(F32At(b, 84 + 8), 1.0f);        // normal of (0,1,2) is +z
  EXPECT_EQ(F32At(b, 84 + 12 + 12), 2.0f);  // second corner x
  EXPECT_EQ(LE16At(b, 84 + 48), 0);
  // Triangle 1 is (0, 2, 3), so its third corner is vertex 3 with z stored as the float
  // 1234.56789f.
  EXPECT_EQ(F32At(b, 84 + 50 + 12 + 24 + 8), 1234.56789f);  // third corner z of triangle 1

  // With triangle normals on, the stored normals are written as they are.
  mesh->SetTriangleNormal(1, Vector3(0, -1, 0));
  ASSERT_EQ(Parser::ExportTriMesh(dir.File("n.stl"), mesh.get()), 0);
  std::string n = ReadBytes(dir.File("n.stl"));
  // Offset 84 + 50 + 4 is the normal's y of triangle 1, taken from the stored normal (0, -1, 0).
  EXPECT_EQ(F32At(n, 84 + 50 + 4), -1.0f);

  std::unique_ptr<TriMesh> back(Parser::ImportTriMesh(dir.File("m.stl")));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->GetMeshType(), 1);
  // Import gives three vertices per triangle, 6 for two. Vertex 4 is triangle 1's second corner,
  // mesh vertex 2 at (2, 2, 0).
  ASSERT_EQ(back->GetVertexCount(), 6);
  EXPECT_EQ(back->GetVertexCoord(4), Vector3(2, 2, 0));
}

TEST(ParserExport, MeshRoundTripsThroughEveryFormat) {
  ParserTempDir dir;
  auto mesh = Square(true);
  for (const char* ext : {"obj", "ply", "off", "gpt", "gmesh"}) {
    SCOPED_TRACE(ext);
    std::string path = dir.File(std::string("r.") + ext);
    ASSERT_EQ(Parser::ExportTriMesh(path, mesh.get()), 0);
    std::unique_ptr<TriMesh> back(Parser::ImportTriMesh(path));
    ASSERT_TRUE(back);
    ASSERT_EQ(back->GetVertexCount(), 4);
    ASSERT_EQ(back->GetTriangleCount(), 2);
    for (int t = 0; t < 2; ++t) {
      int a[3], b[3];
      mesh->GetTriangleVertexIds(t, a);
      back->GetTriangleVertexIds(t, b);
      EXPECT_EQ(std::vector<int>(a, a + 3), std::vector<int>(b, b + 3));
    }
    for (int i = 0; i < 4; ++i) {
      // Six significant digits: 1234.56789 comes back as 1234.57.
      EXPECT_NEAR(back->GetVertexCoord(i).Distance(mesh->GetVertexCoord(i)), 0, 0.005);
    }
    // Of the formats tried, only OFF and GMESH lose vertex colours on the round trip.
    const bool keepsColor = std::string(ext) != "off" && std::string(ext) != "gmesh";
    EXPECT_EQ(back->HasVertexColor(), keepsColor);
    if (keepsColor) {
      // PLY stores colour bytes (63/255 for 0.25); the text formats keep six digits.
      EXPECT_NEAR(back->GetVertexColor(1).x, 0.25, 0.004);
      EXPECT_NEAR(back->GetVertexColor(3).y, 1, 1e-9);
    }
  }
}

// Each case needs a result code and exactly one log line. A line ending in a space has the path
// appended. GPC exports require a PointCloud, so a null or foreign cloud fails the dynamic cast
// with -3. GPT reports a null or foreign mesh as an unsupported format.
TEST(ParserExport, FileNamesAndMissingObjects) {
  ParserTempDir dir;
  auto cloud = TwoPoints(false, false);
  auto mesh = Square(false);
  ForeignCloud foreignCloud(*cloud);
  ForeignMesh foreignMesh(*mesh);
  struct Case {
    std::string name;
    bool isMesh;
    const void* object;
    int result;
    std::string log;
  } cases[] = {
      {"scan", false, cloud.get(), -2, "Parser::ExportPointCloud: invalid fileName: "},
      {"scan.xyz", false, cloud.get(), -2, "Parser::ExportPointCloud: not support format"},
      {"scan", true, mesh.get(), -2, "Parser::ExportTriMesh: invalid fileName: "},
      {"scan.xyz", true, mesh.get(), -2, "Parser::ExportTriMesh: not support format"},
      {"n.obj", false, nullptr, -2, "ExportPointCloudByOBJ: pointCloud is NULL"},
      {"n.ply", false, nullptr, -2, "ExportPointCloudByPLY: pointCloud is NULL"},
      {"n.asc", false, nullptr, -2, "ExportPointCloudByASC: pointCloud is NULL"},
      {"n.gpc", false, nullptr, -3, "Parser::ExportPointCloud: dynamic cast to PointCloud failed"},
      {"f.gpc", false, &foreignCloud, -3,
       "Parser::ExportPointCloud: dynamic cast to PointCloud failed"},
      {"n.gbp", false, nullptr, -2, "ExportPointCloudByGBP: pointCloud is NULL"},
      {"n.gcloud", false, nullptr, -2, "ExportPointCloudByGCLOUD: pointCloud is NULL"},
      {"n.obj", true, nullptr, -2, "ExportMeshByOBJ: triMesh is NULL"},
      {"n.stl", true, nullptr, -2, "ExportMeshBySTL2Binary: triMesh is NULL"},
      {"n.ply", true, nullptr, -2, "ExportMeshByPLYWithoutColor: triMesh is NULL"},
      {"n.off", true, nullptr, -2, "ExportMeshByOFF: triMesh is NULL"},
      {"n.gpt", true, nullptr, -2, "Parser::ExportTriMesh: not support format"},
      {"f.gpt", true, &foreignMesh, -2, "Parser::ExportTriMesh: not support format"},
      {"n.gmesh", true, nullptr, -2, "ExportMeshByGMESH: triMesh is NULL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.File(c.name);
    LogCapture log;
    int r = c.isMesh ? Parser::ExportTriMesh(path, static_cast<const ITriMesh*>(c.object))
                     : Parser::ExportPointCloud(path, static_cast<const IPointCloud*>(c.object));
    EXPECT_EQ(r, c.result);
    // Messages ending in a space end with the offending path, which is only known once dir.File
    // has run.
    std::string expected = c.log.back() == ' ' ? c.log + path : c.log;
    EXPECT_EQ(log.Text(), expected + "\n");
    // Every failure here must be reported before any output file is created.
    EXPECT_FALSE(FileExists(path));  // reported before any file is created
  }
  // A foreign mesh is written by the generic writers, without colours.
  ASSERT_EQ(Parser::ExportTriMesh(dir.File("f.ply"), &foreignMesh), 0);
  EXPECT_EQ(ReadBytes(dir.File("f.ply")).find("red"), std::string::npos);
}

TEST(ParserExport, UnwritableFilesAreReported) {
  ParserTempDir dir;
  auto colorCloud = TwoPoints(true, true);
  auto plainCloud = TwoPoints(true, false);
  auto colorMesh = Square(true);
  auto plainMesh = Square(false);
  struct Case {
    std::string ext;
    const IPointCloud* cloud;
    const ITriMesh* mesh;
    std::string writer;
  } cases[] = {
      {"obj", colorCloud.get(), nullptr, "ExportPointCloudByOBJ"},
      {"ply", colorCloud.get(), nullptr, "ExportPointCloudByPLY"},
      {"asc", colorCloud.get(), nullptr, "ExportPointCloudByColorASC"},
      {"asc", plainCloud.get(), nullptr, "ExportPointCloudByASC"},
      {"gpc", colorCloud.get(), nullptr, "ExportPointCloudByGPC"},
      {"gbp", colorCloud.get(), nullptr, "ExportPointCloudByGBP"},
      {"gcloud", colorCloud.get(), nullptr, "ExportPointCloudByGCLOUD"},
      {"obj", nullptr, colorMesh.get(), "ExportMeshByOBJ"},
      {"stl", nullptr, colorMesh.get(), "ExportMeshBySTL2Binary"},
      {"ply", nullptr, colorMesh.get(), "ExportMeshByPLYWithColor"},
      {"ply", nullptr, plainMesh.get(), "ExportMeshByPLYWithoutColor"},
      {"off", nullptr, colorMesh.get(), "ExportMeshByOFF"},
      {"gpt", nullptr, colorMesh.get(), "ExportMeshByGPT"},
      {"gmesh", nullptr, colorMesh.get(), "ExportMeshByGMESH"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.writer);
    auto run = [&c](const std::string& path) {
      // Meshes go to ExportTriMesh and clouds to ExportPointCloud. The writer name in each case is
      // the function that must appear in the log.
      return c.mesh ? Parser::ExportTriMesh(path, c.mesh) : Parser::ExportPointCloud(path, c.cloud);
    };
    // A folder that does not exist.
    std::string missing = dir.File("no/such/folder/x." + c.ext);
    {
      LogCapture log;
      EXPECT_EQ(run(missing), -2);
      std::string line = c.writer + ": file could not open";
      if (c.writer == "ExportMeshByOFF") line += " " + missing;
      // The open error names path + ".tmp-0", the file actually being opened, with the system's
      // reason. Only the OFF writer also names the target path.
      EXPECT_EQ(log.Text(), line + " (" + missing + ".tmp-0: No such file or directory)\n");
    }
    // A full disk: the writes fail, found when the file is closed.
    std::string full = FullDiskPath(dir.File(""), c.ext);
    if (full.empty()) {
      std::printf("full-disk case skipped: device nodes need root\n");
      continue;
    }
    {
      LogCapture log;
      // Here the open succeeds and the write failure is reported against the final path, with the
      // system's no-space reason.
      EXPECT_EQ(run(full), -2);
      EXPECT_EQ(log.Text(), c.writer + ": file could not be written (" + full +
                                ": No space left on device)\n");
    }
    // A failed write must leave the device node in place and no temporary file behind.
    EXPECT_TRUE(RIR::testsupport::IsCharDevice(full));
    EXPECT_FALSE(FileExists(full + ".tmp-0"));
    // Removes the device node so the next case can create it again.
    unlink(full.c_str());
  }
}
