/*
 * Exercises the PLY writers of ModelParser by exporting small meshes and point clouds into a
 * temporary folder and comparing the bytes read back against expected headers and bodies. HeaderOf
 * splits a written file at its end_header line, so a test can check header and body apart. The
 * cases cover format names, a byte-exact binary file, text rows with the y/z flip and colour
 * clamping, which optional properties and comments appear, exact colour bytes in a cloud, and
 * failures that must leave an existing file untouched.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scan/modelio/ModelParser.h"
#include "scan/modelio/tests/model_test_util.h"

namespace {

using QN::ModelParser;
using qn_test::OneTriangle;
using qn_test::ReadBytes;
using qn_test::TempFolder;

// Returns the text up to and including "end_header\n", whose length is 11; without the marker the
// whole file comes back, so a body taken as substr(HeaderOf(file).size()) is then empty.
std::string HeaderOf(const std::string& file) {
  const size_t end = file.find("end_header\n");
  return end == std::string::npos ? file : file.substr(0, end + 11);
}

TEST(ModelParserPly, FormatNames) {
  EXPECT_EQ(ModelParser::FormatString(ModelParser::PLY), "ply");
  EXPECT_EQ(ModelParser::FormatString(ModelParser::OBJ), "obj");
  EXPECT_EQ(ModelParser::FormatString(ModelParser::STL), "stl");
  // Values outside the enum, such as 3 and -1, fall back to "ply".
  EXPECT_EQ(ModelParser::FormatString(static_cast<ModelParser::Format>(3)), "ply");
  EXPECT_EQ(ModelParser::FormatString(static_cast<ModelParser::Format>(-1)), "ply");
}

TEST(ModelParserPly, BinaryTexturedMeshIsByteExact) {
  TempFolder dir;
  auto mesh = OneTriangle();
  std::vector<double> uvs = {0, 0, 1, 0, 0, 1};
  const std::string path = dir.Join("m.ply");
  // Arguments after the path: texture name, UV list, flip (false here), binary (true here) and the
  // header comment.
  ASSERT_TRUE(ModelParser::ExportTriMesh2Ply(mesh.get(), path.c_str(), "m.jpg", &uvs, false,
                                             true, "created by brennic 3D"));
  // The mesh gets only x, y and z per vertex; each face holds a uchar count with uint ids, then a
  // uchar count with float texture coordinates.
  const std::string header =
      "ply\nformat binary_little_endian 1.0\ncomment created by brennic 3D\n"
      "comment TextureFile m.jpg\nelement vertex 3\nproperty float x\nproperty float y\n"
      "property float z\nelement face 1\nproperty list uchar uint vertex_indices\n"
      "property list uchar float texcoord\nend_header\n";
  // The body is built from in-memory bytes: nine coordinate floats, then for the one face the byte
  // 3 with three uint32 ids, then the byte 6 with six UV floats.
  std::string body;
  const float coords[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  body.append(reinterpret_cast<const char*>(coords), sizeof(coords));
  const uint32_t ids[3] = {0, 1, 2};
  body.push_back(3);
  body.append(reinterpret_cast<const char*>(ids), sizeof(ids));
  const float uv[6] = {0, 0, 1, 0, 0, 1};
  body.push_back(6);
  body.append(reinterpret_cast<const char*>(uv), sizeof(uv));
  EXPECT_EQ(ReadBytes(path), header + body);
}

TEST(ModelParserPly, AsciiRowsAndFlip) {
  TempFolder dir;
  RIR::TriMesh mesh(true, false, false);
  mesh.InsertVertex(RIR::Vector3(1, 2, 3));
  mesh.InsertVertex(RIR::Vector3(0.5, 1e-7, 123456789.0));
  mesh.InsertVertex(RIR::Vector3(0, 1, 0));
  mesh.SetVertexNormal(0, RIR::Vector3(0, 0, 1));
  mesh.SetVertexNormal(1, RIR::Vector3(1, 0, 0));
  mesh.SetVertexNormal(2, RIR::Vector3(0, 1, 0));
  mesh.SetVertexColor(0, RIR::Vector3(1.0, 0.5, 0.2));
  mesh.SetVertexColor(1, RIR::Vector3(1.5, -0.5, 0));  // out of range: clamped
  mesh.InsertTriangle(0, 1, 2);
  std::vector<double> uvs = {0.25, 0.5, 1, 0, 0, 1};
  const std::string path = dir.Join("a.ply");
  ASSERT_TRUE(ModelParser::ExportTriMesh2Ply(&mesh, path.c_str(), nullptr, &uvs, true, false, ""));
  const std::string file = ReadBytes(path);
  const std::string body = file.substr(HeaderOf(file).size());
  // The flip negates y and z of coordinates and normals, so (1, 2, 3) prints as "1 -2 -3" and
  // normal (0, 0, 1) as "0 -0 -1". Colours become bytes by truncation: 0.5 * 255 = 127.5 gives 127
  // and 0.2 * 255 gives 51; 1.5 clamps to 255 and -0.5 to 0; vertex 2 was given no colour and
  // writes 0 0 0. Alpha is always 255. Large and small numbers print with six significant digits,
  // so 123456789 becomes -1.23457e+08 after the flip.
  EXPECT_EQ(body,
            "1 -2 -3 0 -0 -1 255 127 51 255 \n"
            "0.5 -1e-07 -1.23457e+08 1 -0 -0 255 0 0 255 \n"
            "0 -1 -0 0 -1 -0 0 0 0 255 \n"
            "3 0 1 2 6 0.25 0.5 1 0 0 1 \n");
  // An empty comment is a comment line with nothing after the blank; no texture name, no
  // texture comment.
  EXPECT_NE(file.find("format ascii 1.0\ncomment \nelement vertex 3\n"), std::string::npos);
  // UVs are written, but with a null texture name there is no TextureFile comment.
  EXPECT_EQ(file.find("TextureFile"), std::string::npos);
}

// Which optional columns and comments a file gets.
TEST(ModelParserPly, ConditionalColumns) {
  TempFolder dir;
  // present and absent are substrings searched only in the header.
  struct Case {
    const char* name;
    bool vertices, triangles, normals, texName, uvList;
    const char* comment;
    std::vector<std::string> present, absent;
  };
  // An empty mesh writes a vertex count of 0 and no face element; a texture comment needs faces,
  // UVs and a name; texcoord needs faces and a UV list.
  const Case cases[] = {
      {"zero points", false, false, false, false, false, nullptr,
       {"element vertex 0\n", "property float z\n"}, {"nx", "red", "face", "comment"}},
      {"vertices without triangles", true, false, true, true, true, "c",
       {"property float nx\n", "comment c\n"}, {"face", "TextureFile"}},
      {"texture name without UVs", true, true, false, true, false, "c",
       {"property list uchar uint vertex_indices\n"}, {"texcoord", "TextureFile", "nx"}},
      {"UVs without a name", true, true, false, false, true, "c",
       {"property list uchar float texcoord\n"}, {"TextureFile"}},
      {"null comment", true, true, false, false, false, nullptr, {"end_header"}, {"comment"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RIR::TriMesh mesh;
    if (c.vertices) {
      mesh.InsertVertex(RIR::Vector3(0, 0, 0));
      mesh.InsertVertex(RIR::Vector3(1, 0, 0));
      mesh.InsertVertex(RIR::Vector3(0, 1, 0));
    }
    // Normals are set only when the three vertices exist to take them.
    if (c.normals && c.vertices)
      for (int i = 0; i < 3; ++i) mesh.SetVertexNormal(i, RIR::Vector3(0, 0, 1));
    if (c.triangles) mesh.InsertTriangle(0, 1, 2);
    // Six values, one u, v pair per corner of the single triangle.
    std::vector<double> uvs(6, 0.5);
    const std::string path = dir.Join("c.ply");
    // Every case writes to the same path, each export replacing the last.
    ASSERT_TRUE(ModelParser::ExportTriMesh2Ply(&mesh, path.c_str(), c.texName ? "t.jpg" : nullptr,
                                               c.uvList ? &uvs : nullptr, false, true, c.comment));
    const std::string header = HeaderOf(ReadBytes(path));
    for (const std::string& s : c.present) EXPECT_NE(header.find(s), std::string::npos) << s;
    for (const std::string& s : c.absent) EXPECT_EQ(header.find(s), std::string::npos) << s;
  }
}

TEST(ModelParserPly, PointCloudColoursAndEmptyCloud) {
  TempFolder dir;
  RIR::PointCloud cloud(true, true, false);
  // Every stored byte comes back as itself after the division by 255 and the product.
  for (int c = 0; c < 256; ++c) {
    cloud.InsertPoint(RIR::Vector3(c, 0, 0), RIR::Vector3(0, 0, 1));
    // Colour c / 255 must store byte c exactly, checked for all 256 values.
    cloud.SetPointColor(c, RIR::Vector3(c / 255.0, 0, 1));
  }
  const std::string path = dir.Join("p.ply");
  ASSERT_TRUE(ModelParser::ExportPointCloud2Ply(&cloud, path.c_str(), false, true, nullptr));
  const std::string file = ReadBytes(path);
  const std::string body = file.substr(HeaderOf(file).size());
  // 28 bytes per point: three coordinate floats and three normal floats make 24, then the colour
  // bytes, so red sits at offset 24 of each row.
  ASSERT_EQ(body.size(), 256u * 28u);
  for (int c = 0; c < 256; ++c) EXPECT_EQ(uint8_t(body[28 * c + 24]), c);

  RIR::PointCloud empty(true, true, false);
  ASSERT_TRUE(ModelParser::ExportPointCloud2Ply(&empty, path.c_str(), false, false, nullptr));
  // The empty cloud still declares only x, y and z, with a count of 0; a null comment writes no
  // comment line.
  EXPECT_EQ(ReadBytes(path),
            "ply\nformat ascii 1.0\nelement vertex 0\nproperty float x\nproperty float y\n"
            "property float z\nend_header\n");
}

TEST(ModelParserPly, FailuresWriteNothingAndKeepTheOldFile) {
  TempFolder dir;
  auto mesh = OneTriangle();
  // A folder that does not exist.
  const std::string missing = dir.Join("no/such/m.ply");
  EXPECT_FALSE(ModelParser::ExportTriMesh2Ply(mesh.get(), missing.c_str(), nullptr, nullptr,
                                              false, true, nullptr));
  // A short UV list is refused before anything is written; the old file stays.
  const std::string path = dir.Join("keep.ply");
  qn_test::WriteBytes(path, "old content");
  // Five values where one triangle needs six.
  std::vector<double> shortUVs = {0, 0, 1, 0, 0};
  EXPECT_FALSE(ModelParser::ExportTriMesh2Ply(mesh.get(), path.c_str(), "t.jpg", &shortUVs,
                                              false, true, nullptr));
  EXPECT_EQ(ReadBytes(path), "old content");
  // A disk that fills up half way: false, and the old file byte for byte.
  RIR::PointCloud big(true, true, false);
  for (int i = 0; i < 20000; ++i) big.InsertPoint(RIR::Vector3(i, i, i), RIR::Vector3(0, 0, 1));
  // 20000 binary points far exceed the 64 KiB limit, so the write fails part way.
  EXPECT_FALSE(qn_test::SaveUnderFileSizeLimit(64 * 1024, [&] {
    return ModelParser::ExportPointCloud2Ply(&big, path.c_str(), true, true, nullptr);
  }));
  EXPECT_EQ(ReadBytes(path), "old content");
  // The writer's temporary file must not be left behind after the failure.
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp-0"));
}

}  // namespace
