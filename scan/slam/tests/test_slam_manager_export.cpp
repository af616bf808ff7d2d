/*
 * Tests SLAMManager's point-cloud, mesh and marker exports by installing small clouds, meshes and
 * textures through the result probe and then writing them into temporary folders. Each test
 * inspects the sorted folder listing, reads files back with ModelParser or as raw bytes, and
 * searches captured stdout for the logged reason. Data must be installed through the probe before
 * an export is called. A textured mesh export writes a "_tex" obj or ply with its jpg (and an mtl
 * for obj), while an untextured export of a coloured mesh gets "_rgb". Failure cases check that
 * refused names write nothing and that a failed textured export leaves earlier files unchanged.
 */
#include <gtest/gtest.h>
#include <unistd.h>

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
#include "scan/modelio/tests/model_test_util.h"
#include "scan/slam/tests/SlamResultProbe.h"
#include "scan/utils/ImageUtils.h"
#include "scan/utils/tests/TempFolder.h"

namespace {

using QN::SLAMManager;
using Probe = QN::SLAMManagerResultProbe;
namespace fs = std::filesystem;

// Passed as the comment argument of every export; the failure test passes "second" instead so that
// the new export's contents differ from the old files.
const char* kComment = "created by brennic 3D";

// Twenty points with normals and one colour in the 0 to 1 range; the raw pointer is handed to the
// probe and never deleted here.
RIR::PointCloud* ColouredCloud() {
  auto* cloud = new RIR::PointCloud();
  cloud->SetHasNormal(true);
  cloud->SetHasColor(true);
  for (int i = 0; i < 20; ++i) {
    cloud->InsertPoint(RIR::Vector3(i, 2 * i, 3), RIR::Vector3(0, 0, 1));
    // The cloud starts empty, so index i is the point just inserted.
    cloud->SetPointColor(i, RIR::Vector3(0.5, 0.25, 1.0));
  }
  return cloud;
}

// Two triangles; vertex colours when coloured.
RIR::TriMesh* Quad(bool coloured) {
  // The first constructor flag follows `coloured`.
  auto* mesh = new RIR::TriMesh(coloured, false, false);
  const RIR::Vector3 corners[4] = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}};
  for (int i = 0; i < 4; ++i) {
    mesh->InsertVertex(corners[i]);
    // Every vertex is red; the untextured export test reads component 0 back as 1.0.
    if (coloured) mesh->SetVertexColor(i, RIR::Vector3(1, 0, 0));
  }
  // The two triangles share the diagonal 0-2 and cover the 10 by 10 square in the z = 0 plane.
  mesh->InsertTriangle(0, 1, 2);
  mesh->InsertTriangle(0, 2, 3);
  return mesh;
}

void SetTexture(SLAMManager& engine) {
  // An 8 by 8 image of one colour, handed with its coordinates to the probe.
  auto* image = new RIR::ImageInfo();
  image->width = 8;
  image->height = 8;
  image->pixels.assign(64, RIR::Color4(200, 100, 50, 255));
  // Twelve numbers are six (u, v) pairs, three per triangle: (0,0) (1,0) (1,1) for 0-1-2 and (0,0)
  // (1,1) (0,1) for 0-2-3, matching the corner layout.
  auto* coords = new std::vector<double>{0, 0, 1, 0, 1, 1, 0, 0, 1, 1, 0, 1};
  Probe::setTexture(engine, image, coords);
}

// A texture of noise: its JPEG is tens of kilobytes, far more than the two-triangle mesh.
void SetNoiseTexture(SLAMManager& engine, unsigned seed) {
  auto* image = new RIR::ImageInfo();
  image->width = 256;
  image->height = 256;
  for (int i = 0; i < 256 * 256; ++i) {
    // A linear congruential step on an unsigned value, wrapping modulo 2^32; the same seed always
    // gives the same image, and the channels come from different bytes of the state.
    seed = seed * 1103515245u + 12345u;
    image->pixels.push_back(RIR::Color4(seed >> 24, seed >> 16, seed >> 8, 255));
  }
  auto* coords = new std::vector<double>{0, 0, 1, 0, 1, 1, 0, 0, 1, 1, 0, 1};
  Probe::setTexture(engine, image, coords);
}

// Reads the whole file in binary so that byte-for-byte comparisons see every byte.
std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Lists one level of the folder, sorted so that comparisons do not depend on directory order.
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
  // Nothing has been installed yet, so this first call writes no file.
  EXPECT_FALSE(engine.exportPointCloud(folder.Path(), "scan", "ply", kComment));  // no cloud
  Probe::setFinalCloud(engine, ColouredCloud());
  EXPECT_TRUE(engine.exportPointCloud(folder.Path(), "scan", "stl", kComment));
  EXPECT_TRUE(engine.exportPointCloud(folder.Path(), "scan", "obj", kComment));
  // Extensions are matched by case: "OBJ" is refused and logged, while the lower-case requests
  // above succeed.
  EXPECT_FALSE(engine.exportPointCloud(folder.Path(), "other", "OBJ", kComment));
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("unsupport format :OBJ"), std::string::npos);
  // The "stl" request leaves scan.ply, not scan.stl, so the cloud export writes PLY for that
  // extension.
  EXPECT_EQ(Files(folder), (std::vector<std::string>{"scan.obj", "scan.ply"}));
  std::unique_ptr<RIR::PointCloud> back(
      QN::ModelParser::ImportPointCloudPly(folder.Join("scan.ply").c_str()));
  ASSERT_TRUE(back);
  // All twenty points and their colours survive the round trip.
  EXPECT_EQ(back->GetPointCount(), 20);
  EXPECT_TRUE(back->HasColor());
}

TEST(SLAMManagerExport, TexturedExportThenUntexturedKeepsTheColours) {
  qn_test::TempFolder folder;
  SLAMManager engine;
  std::string name = "scan";
  // Without a mesh the export fails and the name passed by reference is left as it was.
  EXPECT_FALSE(engine.exportMeshWithSuffix(folder.Path(), name, "obj", true, kComment));
  EXPECT_EQ(name, "scan");  // no mesh: the name stays

  Probe::setFinalMesh(engine, Quad(true));
  SetTexture(engine);
  ASSERT_TRUE(engine.exportMeshWithSuffix(folder.Path(), name, "obj", true, kComment));
  // The textured export appends "_tex" to the caller's name.
  EXPECT_EQ(name, "scan_tex");
  // The textured file carries no vertex colours: its "v" lines hold x y z only.
  std::ifstream in(folder.Join("scan_tex.obj"));
  std::string line;
  int vertexLines = 0;
  while (std::getline(in, line)) {
    // rfind with position 0 is a prefix test, so only vertex lines are counted.
    if (line.rfind("v ", 0) != 0) continue;
    ++vertexLines;
    std::istringstream fields(line);
    std::vector<std::string> words{std::istream_iterator<std::string>(fields), {}};
    // Four words: "v" and x, y and z, with no colour fields.
    EXPECT_EQ(words.size(), 4u) << line;
  }
  EXPECT_EQ(vertexLines, 4);

  // A later untextured export of the same mesh still has its colours.
  std::string second = "scan";
  ASSERT_TRUE(engine.exportMeshWithSuffix(folder.Path(), second, "ply", false, kComment));
  // A coloured mesh exported without texture gets the "_rgb" suffix.
  EXPECT_EQ(second, "scan_rgb");
  // The textured obj export wrote three files: image, material and mesh.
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
  // The mesh export's message has no space before the format, unlike the cloud export's.
  EXPECT_FALSE(engine.exportMesh(folder.Path(), "bad", "OBJ", false, kComment));
  EXPECT_NE(testing::internal::GetCapturedStdout().find("unsupport format:OBJ"),
            std::string::npos);
  EXPECT_EQ(Files(folder),
            (std::vector<std::string>{"plain.obj", "plain.ply", "plain.stl"}));
}

TEST(SLAMManagerExport, MarkersOnlyInMarkerMode) {
  qn_test::TempFolder folder;
  SLAMManager engine;
  // Points the engine's folders at the temporary folder, where the marker file is looked for
  // below.
  Probe::setFolders(engine, folder.Path());
  // Outside marker mode the export fails and writes nothing.
  EXPECT_FALSE(engine.exportMark(folder.Path(), "mark", "ply", kComment));
  EXPECT_TRUE(Files(folder).empty());
  // Marker mode without fusions: the (empty) marker preview is rebuilt and written.
  Probe::setAlignMode(engine, static_cast<QN::AlignMode>(1));
  testing::internal::CaptureStdout();
  // Its result is not checked; only the file matters, and it is named markpoint.ply whatever name
  // was passed.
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
  // Parent climbs, both slash kinds, an absolute path, a bare ".." and "a..b"; the last is refused
  // too although it has no separator.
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
    // A refused name is not given a suffix.
    EXPECT_EQ(name, bad);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("leaves the folder"),
              std::string::npos);
  }
  EXPECT_FALSE(fs::exists(root.Join("escaped.ply")));
  // None of the six names left a file inside the project folder or beside it.
  EXPECT_TRUE(fs::is_empty(folder));
}

// A textured export is all or nothing: when any of its files cannot be written (a full disk
// under the texture or under the mesh, a file-size limit only the texture exceeds), the export
// reports false with the reason, every old file stays byte for byte and no temporary is left.
TEST(SLAMManagerExport, ATexturedExportThatFailsKeepsTheOldFiles) {
  struct Case {
    const char* what;
    const char* extension;
    const char* fullFile;  // made a full device (written in place), or none
    const char* reason;
  };
  // Seven cases: five fill one file's place with a device that reports a full disk, and two rely
  // on a file-size limit.
  const Case cases[] = {
      {"texture on a full disk, obj", "obj", "scan_tex.jpg", "No space left on device"},
      {"material on a full disk, obj", "obj", "scan_tex.mtl", "No space left on device"},
      {"mesh on a full disk, obj", "obj", "scan_tex.obj", "No space left on device"},
      {"texture on a full disk, ply", "ply", "scan_tex.jpg", "No space left on device"},
      {"mesh on a full disk, ply", "ply", "scan_tex.ply", "No space left on device"},
      {"only the texture exceeds the file-size limit, obj", "obj", nullptr, "File too large"},
      {"only the texture exceeds the file-size limit, ply", "ply", nullptr, "File too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qn_test::TempFolder folder;
    SLAMManager engine;
    Probe::setFinalMesh(engine, Quad(false));
    SetTexture(engine);
    std::string name = "scan";
    // The first export creates the old files that the failing export must keep.
    ASSERT_TRUE(engine.exportMeshWithSuffix(folder.Path(), name, c.extension, true, kComment));
    if (c.fullFile) {
      fs::remove(folder.Join(c.fullFile));
      // Replaces one just-written file with the device node; creating one needs root, so the case
      // is skipped otherwise.
      if (!RIR::testsupport::MakeFullDevice(folder.Join(c.fullFile))) {
        std::printf("full-disk case skipped: device nodes need root\n");
        continue;
      }
    }
    const std::vector<std::string> before = Files(folder);
    std::vector<std::string> old;
    for (const std::string& f : before)
      old.push_back(RIR::testsupport::IsCharDevice(folder.Join(f)) ? "device" : Bytes(folder.Join(f)));

    // The next export has other contents (its comment and texture), the texture too large for
    // the limit.
    SetNoiseTexture(engine, 7);
    bool exported = true;
    testing::internal::CaptureStdout();
    if (c.fullFile) {
      name = "scan";
      exported = engine.exportMeshWithSuffix(folder.Path(), name, c.extension, true, "second");
    } else {
      // The export runs under a 16384-byte file-size limit, so only the texture write fails.
      exported = qn_test::SaveUnderFileSizeLimit(16384, [&] {
        std::string again = "scan";
        return engine.exportMeshWithSuffix(folder.Path(), again, c.extension, true, "second");
      });
    }
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(exported);
    // The reason is checked only in the full-disk cases.
    if (c.fullFile) { EXPECT_NE(log.find(c.reason), std::string::npos) << log; }
    // The same names as before: no temporary file remains and no new file appears.
    EXPECT_EQ(Files(folder), before);
    for (size_t i = 0; i < before.size(); ++i) {
      const std::string path = folder.Join(before[i]);
      EXPECT_EQ(RIR::testsupport::IsCharDevice(path) ? "device" : Bytes(path), old[i]) << before[i];
    }
  }
}

// Folders and names that cannot be written: false, the reason in the log, nothing left.
TEST(SLAMManagerExport, AnExportThatCannotStartSaysWhy) {
  qn_test::TempFolder root;
  SLAMManager engine;
  Probe::setFinalMesh(engine, Quad(false));
  SetTexture(engine);
  // A plain file stands where a folder is expected.
  qn_test::WriteBytes(root.Join("plain"), "a file, not a folder");
  fs::create_directory(root.Join("locked"));
  // Read and search permission only, so no file can be created inside.
  fs::permissions(root.Join("locked"), fs::perms::owner_read | fs::perms::owner_exec);
  struct Case {
    std::string folder;
    std::string name;
    const char* reason;
  };
  std::vector<Case> cases = {
      {root.Path(), std::string(250, 'n'), "File name too long"},
      {root.Join("plain"), "scan", "Not a directory"},
      {root.Join("missing"), "scan", "No such file or directory"},
  };
  // An administrator writes into any folder.
  if (geteuid() != 0) cases.push_back({root.Join("locked"), "scan", "Permission denied"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    for (const char* extension : {"obj", "ply", "stl"}) {
      SCOPED_TRACE(extension);
      std::string name = c.name;
      testing::internal::CaptureStdout();
      EXPECT_FALSE(engine.exportMeshWithSuffix(c.folder, name, extension, true, kComment));
      const std::string log = testing::internal::GetCapturedStdout();
      EXPECT_NE(log.find(c.reason), std::string::npos) << log;
    }
  }
  // Write permission is restored so that the temporary folder can be removed.
  fs::permissions(root.Join("locked"), fs::perms::owner_all);
  // None of the attempts, three extensions per case, left anything behind.
  EXPECT_EQ(Files(root), (std::vector<std::string>{"locked", "plain"}));
  EXPECT_TRUE(fs::is_empty(root.Join("locked")));
}

// A process killed during an export leaves only its temporary files; the next export of the
// same name removes them, and every file it leaves is whole.
TEST(SLAMManagerExport, TemporariesLeftByAKilledExportDoNotConfuseTheNext) {
  qn_test::TempFolder folder;
  SLAMManager engine;
  Probe::setFinalMesh(engine, Quad(false));
  SetNoiseTexture(engine, 3);
  // Leftover temporaries filled with 'k' bytes, two of them for the image.
  for (const char* f : {"scan_tex.obj.tmp-0", "scan_tex.mtl.tmp-0", "scan_tex.jpg.tmp-0", "scan_tex.jpg.tmp-1"})
    qn_test::WriteBytes(folder.Join(f), std::string(200000, 'k'));
  std::string name = "scan";
  ASSERT_TRUE(engine.exportMeshWithSuffix(folder.Path(), name, "obj", true, kComment));
  // Only the three final files remain; every leftover temporary was removed.
  EXPECT_EQ(Files(folder),
            (std::vector<std::string>{"scan_tex.jpg", "scan_tex.mtl", "scan_tex.obj"}));
  std::string texture;
  std::unique_ptr<RIR::TriMesh> back(
      QN::ModelParser::ImportTriMeshObj(folder.Join("scan_tex.obj").c_str(), &texture));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->GetTriangleCount(), 2);
  EXPECT_EQ(fs::path(texture).filename(), "scan_tex.jpg");
  std::vector<unsigned char> jpeg;
  // The image file holds the engine's texture encoded as JPEG, not the 'k' bytes of a leftover.
  ASSERT_TRUE(QN::ImageUtils::EncodeImage(*engine.getMeshTexture(), ".jpg", jpeg));
  EXPECT_EQ(Bytes(folder.Join("scan_tex.jpg")), std::string(jpeg.begin(), jpeg.end()));
}

}  // namespace
