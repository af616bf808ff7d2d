/*
 * Tests the OBJ writers: byte-exact output for a textured mesh and its MTL file, the face forms
 * for normals, colours and flip, a point cloud, and failures. The failure cases check that the OBJ
 * and MTL are saved as a pair. When either cannot be written, the earlier OBJ stays as it was and
 * no temporary file remains beside it.
 */
#include <filesystem>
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

TEST(ModelParserObj, TexturedExampleIsByteExact) {
  TempFolder dir;
  auto mesh = OneTriangle();
  // Six numbers, one u, v pair for each corner of the single triangle.
  std::vector<double> uvs = {0, 0, 1, 0, 0, 1};
  ASSERT_TRUE(ModelParser::ExportTriMesh2Obj(mesh.get(), dir.Path().c_str(), "m", "m.jpg", &uvs,
                                             false, false, "c"));
  // Texture coordinates are numbered per corner, so the face "1/1 2/2 3/3" pairs vertex k with vt
  // k.
  EXPECT_EQ(ReadBytes(dir.Join("m.obj")),
            "# c\n\nmtllib ./m.mtl\n\nv 0 0 0\nv 1 0 0\nv 0 1 0\n"
            "# 3 vertices, 0 vertices normals\n\nusemtl material_0\n"
            "vt 0 0\nvt 1 0\nvt 0 1\nf 1/1 2/2 3/3\n# 1 faces, 3 coords texture\n\n# End of File\n");
  EXPECT_EQ(ReadBytes(dir.Join("m.mtl")), "\n# c\n\nnewmtl material_0\nmap_Kd m.jpg\n");
}

TEST(ModelParserObj, FaceFormsColoursAndFlip) {
  TempFolder dir;
  RIR::TriMesh mesh(true, false, false);
  mesh.InsertVertex(RIR::Vector3(1, 0, 0));
  mesh.InsertVertex(RIR::Vector3(0, 1, 0));
  mesh.InsertVertex(RIR::Vector3(0, 0, 1));
  for (int i = 0; i < 3; ++i) mesh.SetVertexNormal(i, RIR::Vector3(0, 0, 1));
  mesh.SetVertexColor(0, RIR::Vector3(1, 0.5, 0));
  mesh.InsertTriangle(0, 1, 2);
  // Normals and colours, no texture: "f a//a ..." and 0..255 colours; flipped zeros print -0.
  ASSERT_TRUE(ModelParser::ExportTriMesh2Obj(&mesh, dir.Path().c_str(), "n", nullptr, nullptr,
                                             true, true, nullptr));
  // Each normal line precedes its vertex. The colour 0.5 prints as 127 (255 x 0.5 = 127.5, cut to
  // 127). Flip turns (1,0,0) into "1 -0 -0" and the normal (0,0,1) into "0 -0 -1".
  EXPECT_EQ(ReadBytes(dir.Join("n.obj")),
            "vn 0 -0 -1\nv 1 -0 -0 255 127 0\nvn 0 -0 -1\nv 0 -1 -0 0 0 0\n"
            "vn 0 -0 -1\nv 0 -0 -1 0 0 0\n# 3 vertices, 3 vertices normals\n\n"
            "f 1//1 2//2 3//3\n# 1 faces, 0 coords texture\n\n# End of File\n");
  // No texture name was given, so no material file is made.
  EXPECT_FALSE(std::filesystem::exists(dir.Join("n.mtl")));
  // Corner coordinates of the mesh itself win over the list, and with normals give a/a/a.
  mesh.SetHasTriangleTexCoord(true);
  // Only corner 1 gets (0.5, 0.25); its third value 9 is not written, and the other corners stay
  // at 0 0 while the list's 0.75 values go unused.
  mesh.SetTriangleTexcoord(0, 1, RIR::Vector3(0.5, 0.25, 9));
  std::vector<double> uvs(6, 0.75);
  ASSERT_TRUE(ModelParser::ExportTriMesh2Obj(&mesh, dir.Path().c_str(), "t", nullptr, &uvs,
                                             false, false, nullptr));
  const std::string t = ReadBytes(dir.Join("t.obj"));
  EXPECT_NE(t.find("vt 0 0\nvt 0.5 0.25\nvt 0 0\nf 1/1/1 2/2/2 3/3/3\n"), std::string::npos) << t;
  // With both flags false the colour is printed as stored, in 0..1.
  EXPECT_NE(t.find("v 1 0 0 1 0.5 0\n"), std::string::npos) << t;
}

TEST(ModelParserObj, PointCloudLines) {
  TempFolder dir;
  RIR::PointCloud cloud(true, false, false);
  cloud.InsertPoint(RIR::Vector3(1, 2, 3), RIR::Vector3(0, 1, 0));
  const std::string path = dir.Join("p.obj");
  ASSERT_TRUE(ModelParser::ExportPointCloud2Obj(&cloud, path.c_str(), false, false, "c"));
  EXPECT_EQ(ReadBytes(path), "# c\n\nvn 0 1 0\nv 1 2 3\n");
}

TEST(ModelParserObj, Failures) {
  TempFolder dir;
  auto mesh = OneTriangle();
  std::vector<double> uvs = {0, 0, 1, 0, 0, 1};
  // A missing folder: false, nothing written.
  const std::string missing = dir.Join("none");
  EXPECT_FALSE(ModelParser::ExportTriMesh2Obj(mesh.get(), missing.c_str(), "m", "m.jpg", &uvs,
                                              false, false, nullptr));
  // A short list: false before any file is made.
  std::vector<double> shortUVs = {0, 0, 1};
  // Three numbers where one triangle needs six.
  EXPECT_FALSE(ModelParser::ExportTriMesh2Obj(mesh.get(), dir.Path().c_str(), "s", "s.jpg",
                                              &shortUVs, false, false, nullptr));
  EXPECT_FALSE(std::filesystem::exists(dir.Join("s.obj")));
  EXPECT_FALSE(std::filesystem::exists(dir.Join("s.mtl")));
  // The material file cannot take its place (a folder has its name): the two files are saved
  // together, so the old OBJ stays whole, and the result is false.
  std::filesystem::create_directory(dir.Join("x.mtl"));
  qn_test::WriteBytes(dir.Join("x.obj"), "old obj");
  EXPECT_FALSE(ModelParser::ExportTriMesh2Obj(mesh.get(), dir.Path().c_str(), "x", "x.jpg", &uvs,
                                              false, false, "c"));
  EXPECT_EQ(ReadBytes(dir.Join("x.obj")), "old obj");
  EXPECT_TRUE(std::filesystem::is_directory(dir.Join("x.mtl")));
  // The temporary names beside each target must be gone after the failed pair save.
  EXPECT_FALSE(std::filesystem::exists(dir.Join("x.obj.tmp-0")));
  EXPECT_FALSE(std::filesystem::exists(dir.Join("x.mtl.tmp-0")));
  // A material file on a full disk (a device that is full): the same, with the reason in the
  // log.
  qn_test::WriteBytes(dir.Join("y.obj"), "old obj");
  // MakeFullDevice makes y.mtl a device whose writes fail for lack of space; where it cannot, the
  // case is skipped.
  if (RIR::testsupport::MakeFullDevice(dir.Join("y.mtl"))) {
    testing::internal::CaptureStdout();
    EXPECT_FALSE(ModelParser::ExportTriMesh2Obj(mesh.get(), dir.Path().c_str(), "y", "y.jpg",
                                                &uvs, false, false, "c"));
    const std::string log = testing::internal::GetCapturedStdout();
    // The log line names the OBJ being exported, then the file that failed and the system's
    // reason.
    EXPECT_NE(log.find("export " + dir.Join("y.obj") + " failed: " + dir.Join("y.mtl") +
                       ": No space left on device"),
              std::string::npos)
        << log;
    EXPECT_EQ(ReadBytes(dir.Join("y.obj")), "old obj");
    EXPECT_TRUE(RIR::testsupport::IsCharDevice(dir.Join("y.mtl")));
    EXPECT_FALSE(std::filesystem::exists(dir.Join("y.obj.tmp-0")));
  } else {
    std::printf("full-disk case skipped: device nodes need root\n");
  }
  // A disk that fills up: false, the old file stays.
  const std::string keep = dir.Join("keep.obj");
  qn_test::WriteBytes(keep, "old");
  RIR::PointCloud big;
  // 50000 points make far more than 32 KiB of text, so the limit is reached in the middle of the
  // file.
  for (int i = 0; i < 50000; ++i) big.InsertPoint(RIR::Vector3(i, 0.5 * i, 0.25 * i));
  EXPECT_FALSE(qn_test::SaveUnderFileSizeLimit(32 * 1024, [&] {
    return ModelParser::ExportPointCloud2Obj(&big, keep.c_str(), false, false, nullptr);
  }));
  EXPECT_EQ(ReadBytes(keep), "old");
}

}  // namespace
