/*
 * Tests the PLY readers ImportPointCloudPly and ImportTriMeshPly: round trips through the writers,
 * files from other software in the test data folder, malformed files that must be refused with a
 * tinyply exception message or mended, non-finite vertices, texture path resolution, the console
 * summary, and the IsMeshPly header check. ReadCloud and ReadMesh wrap each import in gtest's
 * stdout and stderr capture, so tests can inspect the printed summary and error lines. Callers own
 * the returned pointer and hold it in a unique_ptr. Each capture is started before the call and
 * collected after it, whether or not the caller wants the text.
 */
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scan/modelio/ModelParser.h"
#include "scan/modelio/ModelProcess.h"
#include "scan/modelio/tests/model_test_util.h"

namespace {

using QN::ModelParser;
using qn_test::TempFolder;

// Fixture files live under the test data directory given by ORVANE_TEST_DATA_DIR, in its
// model-files folder.
std::string Fixture(const std::string& name) {
  return std::string(ORVANE_TEST_DATA_DIR) + "/model-files/" + name;
}

RIR::PointCloud* ReadCloud(const std::string& path, std::string* out = nullptr, std::string* err = nullptr) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  RIR::PointCloud* cloud = ModelParser::ImportPointCloudPly(path.c_str());
  // Collecting the captured text ends the capture; both streams are collected every time so the
  // next call can start a fresh capture.
  const std::string o = testing::internal::GetCapturedStdout();
  const std::string e = testing::internal::GetCapturedStderr();
  if (out) *out = o;
  if (err) *err = e;
  return cloud;
}

// texture is handed to the importer, which sets it only when the file names a texture.
RIR::TriMesh* ReadMesh(const std::string& path, std::string* texture = nullptr,
                       std::string* out = nullptr, std::string* err = nullptr) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  RIR::TriMesh* mesh = ModelParser::ImportTriMeshPly(path.c_str(), texture);
  const std::string o = testing::internal::GetCapturedStdout();
  const std::string e = testing::internal::GetCapturedStderr();
  if (out) *out = o;
  if (err) *err = e;
  return mesh;
}

// Every combination of normals and colours, binary and text, survives our writer and reader;
// the export flip comes undone with diag(1, -1, -1).
TEST(ModelParserPlyRead, CloudRoundTrips) {
  TempFolder dir;
  // Bit 1 turns on normals, bit 2 colours and bit 4 the binary format, giving all eight
  // combinations.
  for (int mask = 0; mask < 8; ++mask) {
    const bool normals = mask & 1, colours = mask & 2, binary = mask & 4;
    SCOPED_TRACE(mask);
    RIR::PointCloud cloud(normals, colours, false);
    for (int i = 0; i < 50; ++i) {
      cloud.InsertPoint(RIR::Vector3(i * 0.25, -i * 0.5, 3 + i * 0.125));
      if (normals) cloud.SetPointNormal(i, RIR::Vector3(0, 0.5, -0.75));
      // Colours are multiples of 1 / 255, so each maps to an exact byte; i * 5 reaches 245 at i =
      // 49.
      if (colours) cloud.SetPointColor(i, RIR::Vector3((i * 5) / 255.0, 1.0, 0.0));
    }
    const std::string path = dir.Join("c.ply");
    // Written with the flip on; the reader does not undo it, hence the unflip matrix below.
    ASSERT_TRUE(ModelParser::ExportPointCloud2Ply(&cloud, path.c_str(), true, binary, "created by brennic 3D"));
    std::string err;
    std::unique_ptr<RIR::PointCloud> back(ReadCloud(path, nullptr, &err));
    // Our own files read without an exception line, whichever optional groups they lack.
    EXPECT_EQ(err, "");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->HasNormal(), normals);
    EXPECT_EQ(back->HasColor(), colours);
    // Identity with entries (1, 1) and (2, 2) set to -1 negates y and z back.
    RIR::Matrix4x4 unflip;
    unflip.InitIdentityTransform();
    unflip.SetValue(1, 1, -1);
    unflip.SetValue(2, 2, -1);
    QN::ModelProcess::Transform(back.get(), &unflip, false);
    ASSERT_EQ(back->GetPointCount(), 50);
    for (int i = 0; i < 50; ++i) {
      // Exact equality holds because coordinates and normals are quarters, halves and eighths,
      // which float stores exactly and six-digit text prints exactly, e.g. 3 + 49 * 0.125 = 9.125.
      EXPECT_EQ(back->GetPointCoord(i), cloud.GetPointCoord(i));
      if (normals) { EXPECT_EQ(back->GetPointNormal(i), cloud.GetPointNormal(i)); }
      if (colours) { EXPECT_EQ(back->GetColorList()[i], cloud.GetColorList()[i]); }
    }
  }
}

// Each format is tried with UVs stored in the mesh itself (nullptr passed as the list) and with an
// outside list; both must read back the same coordinates.
TEST(ModelParserPlyRead, MeshRoundTripsWithUVsAndTexture) {
  TempFolder dir;
  for (bool binary : {true, false})
    for (bool ownUVs : {true, false}) {
      SCOPED_TRACE(std::to_string(binary) + std::to_string(ownUVs));
      RIR::TriMesh mesh(true, false, ownUVs);
      for (int i = 0; i < 4; ++i) {
        mesh.InsertVertex(RIR::Vector3(i, i * i, 0.5));
        mesh.SetVertexNormal(i, RIR::Vector3(0, 0, 1));
        mesh.SetVertexColor(i, RIR::Vector3(0, i / 255.0, 1));
      }
      mesh.InsertTriangle(0, 1, 2);
      mesh.InsertTriangle(1, 3, 2);
      std::vector<double> uvs = {0, 0.125, 0.25, 0.375, 0.5, 0.625, 0.75, 0.875, 1, 0.0625, 0.5, 0.25};
      if (ownUVs)
        for (int t = 0; t < 2; ++t)
          for (int k = 0; k < 3; ++k)
            mesh.SetTriangleTexcoord(t, k, RIR::Vector3(uvs[6 * t + 2 * k], uvs[6 * t + 2 * k + 1], 0));
      const std::string path = dir.Join("scan.ply");
      // No flip here, so coordinates compare without a transform.
      ASSERT_TRUE(ModelParser::ExportTriMesh2Ply(&mesh, path.c_str(), "scan.jpg", ownUVs ? nullptr : &uvs,
                                                 false, binary, "created by brennic 3D"));
      std::string texture;
      std::string err;
      std::unique_ptr<RIR::TriMesh> back(ReadMesh(path, &texture, nullptr, &err));
      EXPECT_EQ(err, "");
      ASSERT_TRUE(back);
      // The texture name in the file comes back joined to the folder of the PLY file.
      EXPECT_EQ(texture, dir.Join("scan.jpg"));
      ASSERT_EQ(back->GetTriangleCount(), 2);
      ASSERT_TRUE(back->HasTriangleTexCoord());
      ASSERT_TRUE(back->HasVertexNormal());
      for (int t = 0; t < 2; ++t) {
        int a[3], b[3];
        mesh.GetTriangleVertexIds(t, a);
        back->GetTriangleVertexIds(t, b);
        for (int k = 0; k < 3; ++k) {
          EXPECT_EQ(a[k], b[k]);
          EXPECT_EQ(back->GetTriangleTexcoord(t, k), RIR::Vector3(uvs[6 * t + 2 * k], uvs[6 * t + 2 * k + 1], 0));
        }
      }
      for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(back->GetVertexCoord(i), mesh.GetVertexCoord(i));
        EXPECT_EQ(back->GetVertexColor(i), mesh.GetVertexColor(i));
      }
    }
}

// Files as other software writes them.
TEST(ModelParserPlyRead, OtherSoftwaresFiles) {
  // A fixture with RGBA colours; its first colour must read as (255, 0, 51, 255).
  std::unique_ptr<RIR::PointCloud> rgba(ReadCloud(Fixture("other_rgba_double.ply")));
  ASSERT_TRUE(rgba);
  ASSERT_EQ(rgba->GetPointCount(), 2);
  EXPECT_EQ(rgba->GetPointCoord(0), RIR::Vector3(0.5, 1.5, -2.25));
  ASSERT_TRUE(rgba->HasColor());
  EXPECT_EQ(rgba->GetColorList()[0], RIR::Color4(255, 0, 51, 255));

  std::unique_ptr<RIR::PointCloud> floats(ReadCloud(Fixture("float_colours.ply")));
  ASSERT_TRUE(floats);
  ASSERT_TRUE(floats->HasColor());
  EXPECT_EQ(floats->GetPointColor(1), RIR::Vector3(0, 0, 0));

  std::unique_ptr<RIR::TriMesh> big(ReadMesh(Fixture("big_endian_mesh.ply")));
  ASSERT_TRUE(big);
  ASSERT_EQ(big->GetVertexCount(), 3);
  EXPECT_EQ(big->GetVertexCoord(1), RIR::Vector3(1, 0, 0));
  EXPECT_EQ(big->GetVertexColor(2), RIR::Vector3(70 / 255.0, 80 / 255.0, 90 / 255.0));
  ASSERT_EQ(big->GetTriangleCount(), 1);

  // A file whose face ids are ushort gives its three vertices and no triangles.
  std::unique_ptr<RIR::TriMesh> ushort(ReadMesh(Fixture("ushort_ids.ply")));
  ASSERT_TRUE(ushort);
  EXPECT_EQ(ushort->GetVertexCount(), 3);
  EXPECT_EQ(ushort->GetTriangleCount(), 0);

  // Good files of other software: no exception text either (each lacks some optional group;
  // the RGBA file's red, green and blue must not be asked for twice).
  for (const char* name : {"other_rgba_double.ply", "float_colours.ply", "big_endian_mesh.ply"}) {
    std::string err;
    std::unique_ptr<RIR::PointCloud> cloud(ReadCloud(Fixture(name), nullptr, &err));
    EXPECT_TRUE(cloud) << name;
    EXPECT_EQ(err, "") << name;
    std::unique_ptr<RIR::TriMesh> mesh(ReadMesh(Fixture(name), nullptr, nullptr, &err));
    EXPECT_TRUE(mesh) << name;
    EXPECT_EQ(err, "") << name;
  }
}

TEST(ModelParserPlyRead, HostileFilesAreRefusedOrMended) {
  struct Case {
    const char* file;
    bool refused;
    const char* errorText;
  };
  // A refused case must return no mesh and print the tinyply exception prefix plus the given text
  // on stderr; bad_ids is mended, not refused.
  const Case cases[] = {
      {"quad.ply", true, "has 4 entries where 3 were expected"},
      {"huge_count.ply", true, "more than the file can hold"},
      {"huge_count_ascii.ply", true, "more than the file can hold"},
      {"huge_list.ply", true, "longer than the file"},
      {"truncated.ply", true, "more than the file can hold"},
      {"truncated_ascii.ply", true, "ends early"},
      {"int_overflow.ply", true, "is no int value"},
      {"bad_ids.ply", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::string err;
    std::unique_ptr<RIR::TriMesh> mesh(ReadMesh(Fixture(c.file), nullptr, nullptr, &err));
    EXPECT_EQ(mesh == nullptr, c.refused);
    if (c.refused) {
      EXPECT_NE(err.find(std::string("Caught tinyply exception: ")), std::string::npos) << err;
      EXPECT_NE(err.find(c.errorText), std::string::npos) << err;
    }
    // The cloud reader's output is not captured into a variable here.
    std::unique_ptr<RIR::PointCloud> cloud(ReadCloud(Fixture(c.file)));
    // The cloud reader does not read faces, so face faults do not stop it.
    const std::string file = c.file;
    // Apart from the three files whose faults lie in faces, every hostile file must also fail as a
    // cloud.
    if (file != "quad.ply" && file != "bad_ids.ply" && file != "int_overflow.ply") { EXPECT_FALSE(cloud); }
  }
  // Ids outside the mesh: those triangles are dropped, one line counts them.
  std::string out;
  std::unique_ptr<RIR::TriMesh> mesh(ReadMesh(Fixture("bad_ids.ply"), nullptr, &out));
  ASSERT_TRUE(mesh);
  EXPECT_EQ(mesh->GetTriangleCount(), 1);
  // bad_ids keeps one triangle and reports two dropped.
  EXPECT_NE(out.find("dropped triangles with invalid vertex ids: 2"), std::string::npos) << out;
  // Not a PLY file at all, and a file that does not exist.
  TempFolder dir;
  // The explicit length of 16 keeps the embedded zero bytes in the string.
  qn_test::WriteBytes(dir.Join("random.ply"), std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
  std::string err;
  EXPECT_FALSE(ReadMesh(dir.Join("random.ply"), nullptr, nullptr, &err));
  EXPECT_NE(err.find("Caught tinyply exception: "), std::string::npos);
  EXPECT_FALSE(ReadCloud(dir.Join("none.ply"), nullptr, &err));
  // err was overwritten by this ReadCloud, so only its open failure message is checked.
  EXPECT_NE(err.find("Caught tinyply exception: file_stream failed to open "), std::string::npos) << err;
}

// A vertex at NaN or infinity is dropped with the triangles that use it, in both readers and
// in text and binary files; the kept vertices keep their order, colours and ids follow them.
TEST(ModelParserPlyRead, NonFiniteVerticesAreDropped) {
  TempFolder dir;
  struct Case {
    const char* name;
    // Used only for text files; the binary case writes a NaN from coords instead.
    const char* bad;  // the coordinates of vertex 1
    bool binary;
  };
  // 1e999 exceeds double and 1e39 exceeds float, so both parse to infinity and count as
  // non-finite.
  const Case cases[] = {
      {"nan", "nan 0 0", false},      {"inf", "0 inf 0", false},      {"minus inf", "0 0 -inf", false},
      {"beyond double", "1e999 0 0", false}, {"beyond float", "0 1e39 0", false}, {"binary nan", nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Four vertices, vertex 1 bad; triangles (0 1 2) and (0 2 3), the second survives as (0 1 2).
    std::string text = std::string("ply\nformat ") + (c.binary ? "binary_little_endian" : "ascii") +
                       " 1.0\nelement vertex 4\nproperty float x\nproperty float y\nproperty float z\n"
                       "property uchar red\nproperty uchar green\nproperty uchar blue\n"
                       "element face 2\nproperty list uchar int vertex_indices\nend_header\n";
    const float coords[4][3] = {{0, 0, 0}, {NAN, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    if (c.binary) {
      for (int v = 0; v < 4; ++v) {
        for (float f : coords[v]) text += qn_test::BytesOf(f);
        // Each vertex's red, green and blue bytes are all 10 * v, giving 0, 10, 20 and 30 as in
        // the text rows.
        text += std::string(3, char(10 * v));
      }
      const int32_t faces[2][3] = {{0, 1, 2}, {0, 2, 3}};
      for (const auto& face : faces) {
        // The face list count byte, 3.
        text += '\3';
        for (int32_t id : face) text += qn_test::BytesOf(id);
      }
    } else {
      // Each text row is x y z then red green blue.
      text += "0 0 0 0 0 0\n" + std::string(c.bad) + " 10 10 10\n1 0 0 20 20 20\n0 1 0 30 30 30\n";
      text += "3 0 1 2\n3 0 2 3\n";
    }
    const std::string path = dir.Join("n.ply");
    qn_test::WriteBytes(path, text);

    std::string out;
    std::unique_ptr<RIR::TriMesh> mesh(ReadMesh(path, nullptr, &out));
    ASSERT_TRUE(mesh);
    ASSERT_EQ(mesh->GetVertexCount(), 3);
    // With vertex 1 gone, old vertex 2 at (1, 0, 0) becomes index 1 and old vertex 3's colour 30
    // moves to index 2; triangle (0 1 2) is dropped and (0 2 3) is renumbered to (0 1 2).
    EXPECT_EQ(mesh->GetVertexCoord(1), RIR::Vector3(1, 0, 0));
    EXPECT_EQ(mesh->GetVertexColor(2), RIR::Vector3(30 / 255.0, 30 / 255.0, 30 / 255.0));
    ASSERT_EQ(mesh->GetTriangleCount(), 1);
    int ids[3];
    mesh->GetTriangleVertexIds(0, ids);
    EXPECT_EQ(ids[0], 0);
    EXPECT_EQ(ids[1], 1);
    EXPECT_EQ(ids[2], 2);
    EXPECT_NE(out.find("dropped vertices with non-finite coordinates: 1, and triangles using them: 1"),
              std::string::npos) << out;

    std::unique_ptr<RIR::PointCloud> cloud(ReadCloud(path, &out));
    ASSERT_TRUE(cloud);
    ASSERT_EQ(cloud->GetPointCount(), 3);
    EXPECT_EQ(cloud->GetPointCoord(2), RIR::Vector3(0, 1, 0));
    // Index 1 now holds old vertex 2's colour 20, with alpha 255.
    EXPECT_EQ(cloud->GetColorList()[1], RIR::Color4(20, 20, 20, 255));
    EXPECT_NE(out.find("dropped points with non-finite coordinates: 1"), std::string::npos) << out;
  }
}

TEST(ModelParserPlyRead, TexturePaths) {
  TempFolder dir;
  std::string texture;
  std::unique_ptr<RIR::TriMesh> two(ReadMesh(Fixture("two_textures.ply"), &texture));
  ASSERT_TRUE(two);
  // The fixture names two textures and the reader reports b.jpg, joined to the fixture folder.
  EXPECT_EQ(texture, Fixture("b.jpg"));
  // Corner coordinates are read from entries 0-1, 2-3 and 4-5 of a row.
  ASSERT_TRUE(two->HasTriangleTexCoord());
  // Corner 0 comes from entries 0-1 of the row and corner 2 from entries 4-5.
  EXPECT_EQ(two->GetTriangleTexcoord(0, 0), RIR::Vector3(0, 0.25, 0));
  EXPECT_EQ(two->GetTriangleTexcoord(0, 2), RIR::Vector3(1, 0.125, 0));

  // A path without a folder gives the name alone; no texture comment leaves the text as it was.
  auto mesh = qn_test::OneTriangle();
  std::vector<double> uvs(6, 0.5);
  const std::filesystem::path old = std::filesystem::current_path();
  // The working folder is moved into the temporary folder so the bare name scan.ply resolves
  // there, and restored right after reading.
  std::filesystem::current_path(dir.Path());
  ASSERT_TRUE(ModelParser::ExportTriMesh2Ply(mesh.get(), "scan.ply", "scan.jpg", &uvs, true, true, nullptr));
  texture.clear();
  std::unique_ptr<RIR::TriMesh> local(ReadMesh("scan.ply", &texture));
  std::filesystem::current_path(old);
  EXPECT_EQ(texture, "scan.jpg");
  ASSERT_TRUE(ModelParser::ExportTriMesh2Ply(mesh.get(), dir.Join("plain.ply").c_str(), nullptr, nullptr,
                                             true, true, nullptr));
  // A preset value shows the reader leaves the string alone when the file names no texture.
  texture = "kept";
  std::unique_ptr<RIR::TriMesh> plain(ReadMesh(dir.Join("plain.ply"), &texture));
  EXPECT_EQ(texture, "kept");
}

TEST(ModelParserPlyRead, ConsoleSummary) {
  std::string out, err;
  std::unique_ptr<RIR::TriMesh> mesh(ReadMesh(Fixture("big_endian_mesh.ply"), nullptr, &out, &err));
  ASSERT_TRUE(mesh);
  for (const char* line :
       {"QN  INFO     in [HIDE ", "Now Reading: ", "\t[ply_header] Type: binary\n",
        "\t[ply_header] element: vertex (3)\n", "\t[ply_header] \tproperty: x (type=float)\n",
        "\t[ply_header] \tproperty: vertex_indices (type=int) (list_type=uchar)\n",
        "\tRead 3 total vertices \n", "\tRead 3 total vertex colors \n",
        "\tRead 1 total faces (triangles) \n", "\tRead 4 total indicies (tristrip) \n"})
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  // The groups the file lacks are simply absent: a good file raises no exception text.
  EXPECT_EQ(err.find("exception"), std::string::npos) << err;
  std::unique_ptr<RIR::PointCloud> cloud(ReadCloud(Fixture("other_rgba_double.ply"), &out));
  // rfind with position 0 is a starts-with check: the output must begin with 72 dots, a newline
  // and "Now Reading: ".
  EXPECT_EQ(out.rfind(std::string(72, '.') + "\nNow Reading: ", 0), 0u) << out;
  EXPECT_NE(out.find("\t[ply_header] Type: ascii\n\t[ply_header] Comment: made by hand\n"
                     "\t[ply_header] Info: vertices 2\n"),
            std::string::npos)
      << out;
}

TEST(ModelParserPlyRead, IsMeshPly) {
  TempFolder dir;
  struct Case {
    const char* header;
    bool mesh;
  };
  // Only a face element with a nonzero count before end_header marks a mesh; CRLF line ends and
  // leading blanks are accepted, while a zero count, a face after end_header, an upper-case
  // keyword or a missing count are not.
  const Case cases[] = {
      {"ply\nformat ascii 1.0\nelement vertex 3\nelement face 12\nend_header\n", true},
      {"ply\r\nformat ascii 1.0\r\n  element face 1\r\nend_header\r\n", true},
      {"ply\nformat ascii 1.0\nelement face 0\nend_header\n", false},
      {"ply\nformat ascii 1.0\nelement vertex 3\nend_header\nelement face 3\n", false},
      {"ply\nformat ascii 1.0\nELEMENT face 3\nend_header\n", false},
      {"ply\nformat ascii 1.0\nelement face\nend_header\n", false},
  };
  for (const Case& c : cases) {
    qn_test::WriteBytes(dir.Join("h.ply"), c.header);
    EXPECT_EQ(ModelParser::IsMeshPly(dir.Join("h.ply").c_str()), c.mesh) << c.header;
  }
  // A file that does not exist is not a mesh.
  EXPECT_FALSE(ModelParser::IsMeshPly(dir.Join("none.ply").c_str()));
}

}  // namespace
