#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include "geometry/foundation/Color.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/TriMesh.h"
#include "scan/modelio/ModelParser.h"
#include "scan/slam/SLAMManager.h"
#include "scan/slam/tests/SlamResultProbe.h"
#include "scan/utils/tests/TempFolder.h"

namespace {

using QN::SLAMManager;
using Probe = QN::SLAMManagerResultProbe;
namespace fs = std::filesystem;

const char* kComment = "created by brennic 3D";

RIR::PointCloud* ColouredCloud() {
  auto* cloud = new RIR::PointCloud();
  cloud->SetHasNormal(true);
  cloud->SetHasColor(true);
  for (int i = 0; i < 20; ++i) {
    cloud->InsertPoint(RIR::Vector3(i, 2 * i, 3), RIR::Vector3(0, 0, 1));
    cloud->SetPointColor(i, RIR::Vector3(0.5, 0.25, 1.0));
  }
  return cloud;
}

// Two triangles; vertex colours when coloured.
RIR::TriMesh* Quad(bool coloured) {
  auto* mesh = new RIR::TriMesh(coloured, false, false);
  const RIR::Vector3 corners[4] = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}};
  for (int i = 0; i < 4; ++i) {
    mesh->InsertVertex(corners[i]);
    if (coloured) mesh->SetVertexColor(i, RIR::Vector3(1, 0, 0));
  }
  mesh->InsertTriangle(0, 1, 2);
  mesh->InsertTriangle(0, 2, 3);
  return mesh;
}

void SetTexture(SLAMManager& engine) {
  auto* image = new RIR::ImageInfo();
  image->width = 8;
  image->height = 8;
  image->pixels.assign(64, RIR::Color4(200, 100, 50, 255));
  auto* coords = new std::vector<double>{0, 0, 1, 0, 1, 1, 0, 0, 1, 1, 0, 1};
  Probe::setTexture(engine, image, coords);
}

std::vector<std::string> Files(const qn_test::TempFolder& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder.Path()))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(SLAMManagerExport, CloudExtensionsAndMissingCloud) {
  qn_test::TempFolder folder;
  SLAMManager engine;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(engine.exportPointCloud(folder.Path(), "scan", "ply", kComment));  // no cloud
  Probe::setFinalCloud(engine, ColouredCloud());
  EXPECT_TRUE(engine.exportPointCloud(folder.Path(), "scan", "stl", kComment));
  EXPECT_TRUE(engine.exportPointCloud(folder.Path(), "scan", "obj", kComment));
  EXPECT_FALSE(engine.exportPointCloud(folder.Path(), "other", "OBJ", kComment));
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("unsupport format :OBJ"), std::string::npos);
  EXPECT_EQ(Files(folder), (std::vector<std::string>{"scan.obj", "scan.ply"}));
  std::unique_ptr<RIR::PointCloud> back(
      QN::ModelParser::ImportPointCloudPly(folder.Join("scan.ply").c_str()));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->GetPointCount(), 20);
  EXPECT_TRUE(back->HasColor());
}

TEST(SLAMManagerExport, TexturedExportThenUntexturedKeepsTheColours) {
  qn_test::TempFolder folder;
  SLAMManager engine;
  std::string name = "scan";
  EXPECT_FALSE(engine.exportMeshWithSuffix(folder.Path(), name, "obj", true, kComment));
  EXPECT_EQ(name, "scan");  // no mesh: the name stays

  Probe::setFinalMesh(engine, Quad(true));
  SetTexture(engine);
  ASSERT_TRUE(engine.exportMeshWithSuffix(folder.Path(), name, "obj", true, kComment));
  EXPECT_EQ(name, "scan_tex");
  // The textured file carries no vertex colours: its "v" lines hold x y z only.
  std::ifstream in(folder.Join("scan_tex.obj"));
  std::string line;
  int vertexLines = 0;
  while (std::getline(in, line)) {
    if (line.rfind("v ", 0) != 0) continue;
    ++vertexLines;
    std::istringstream fields(line);
    std::vector<std::string> words{std::istream_iterator<std::string>(fields), {}};
    EXPECT_EQ(words.size(), 4u) << line;
  }
  EXPECT_EQ(vertexLines, 4);

  // A later untextured export of the same mesh still has its colours.
  std::string second = "scan";
  ASSERT_TRUE(engine.exportMeshWithSuffix(folder.Path(), second, "ply", false, kComment));
  EXPECT_EQ(second, "scan_rgb");
  EXPECT_EQ(Files(folder), (std::vector<std::string>{"scan_rgb.ply", "scan_tex.jpg",
                                                     "scan_tex.mtl", "scan_tex.obj"}));
  std::unique_ptr<RIR::TriMesh> back(
      QN::ModelParser::ImportTriMeshPly(folder.Join("scan_rgb.ply").c_str(), nullptr));
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->HasVertexColor());
  EXPECT_NEAR(back->GetVertexColor(0)[0], 1.0, 1e-6);
}

TEST(SLAMManagerExport, MeshFormatsWithoutColourOrTexture) {
  qn_test::TempFolder folder;
  SLAMManager engine;
  Probe::setFinalMesh(engine, Quad(false));
  std::string name = "plain";
  // Textured asked for without a texture: no suffix, no image, no material file.
  ASSERT_TRUE(engine.exportMeshWithSuffix(folder.Path(), name, "ply", true, kComment));
  EXPECT_EQ(name, "plain");
  EXPECT_TRUE(engine.exportMesh(folder.Path(), "plain", "stl", false, kComment));
  EXPECT_TRUE(engine.exportMesh(folder.Path(), "plain", "obj", false, kComment));
  testing::internal::CaptureStdout();
  EXPECT_FALSE(engine.exportMesh(folder.Path(), "bad", "OBJ", false, kComment));
  EXPECT_NE(testing::internal::GetCapturedStdout().find("unsupport format:OBJ"),
            std::string::npos);
  EXPECT_EQ(Files(folder),
            (std::vector<std::string>{"plain.obj", "plain.ply", "plain.stl"}));
}

TEST(SLAMManagerExport, MarkersOnlyInMarkerMode) {
  qn_test::TempFolder folder;
  SLAMManager engine;
  Probe::setFolders(engine, folder.Path());
  EXPECT_FALSE(engine.exportMark(folder.Path(), "mark", "ply", kComment));
  EXPECT_TRUE(Files(folder).empty());
  // Marker mode without fusions: the (empty) marker preview is rebuilt and written.
  Probe::setAlignMode(engine, static_cast<QN::AlignMode>(1));
  testing::internal::CaptureStdout();
  engine.exportMark(folder.Path(), "mark", "ply", kComment);
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(fs::exists(folder.Join("markpoint.ply")));
}

// A project name leads the file name; one that climbs out of the project folder or names
// another place is refused by every export, and nothing is written anywhere.
TEST(SLAMManagerExport, NamesLeavingTheFolderAreRefused) {
  qn_test::TempFolder root;
  fs::create_directory(root.Join("project"));
  const std::string folder = root.Join("project");
  SLAMManager engine;
  Probe::setFolders(engine, folder);
  Probe::setAlignMode(engine, static_cast<QN::AlignMode>(1));
  Probe::setFinalCloud(engine, ColouredCloud());
  Probe::setFinalMesh(engine, Quad(true));
  const std::string outside = root.Join("escaped");
  const std::vector<std::string> names = {"../escaped", "sub/escaped", "sub\\escaped", outside,
                                          "..", "a..b"};
  for (const std::string& bad : names) {
    SCOPED_TRACE(bad);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(engine.exportPointCloud(folder, bad, "ply", kComment));
    EXPECT_FALSE(engine.exportMark(folder, bad, "ply", kComment));
    EXPECT_FALSE(engine.exportMesh(folder, bad, "ply", false, kComment));
    std::string name = bad;
    EXPECT_FALSE(engine.exportMeshWithSuffix(folder, name, "ply", false, kComment));
    EXPECT_EQ(name, bad);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("leaves the folder"),
              std::string::npos);
  }
  EXPECT_FALSE(fs::exists(root.Join("escaped.ply")));
  EXPECT_TRUE(fs::is_empty(folder));
}

}  // namespace
