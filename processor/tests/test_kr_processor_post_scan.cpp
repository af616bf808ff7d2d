#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/core/UserHome.h"
#include "device/pool/MemoryPool.h"
#include "geometry/foundation/Color.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/TriMesh.h"
#include "platform/resources/ResourcesFolder.h"
#include "platform/scanner_sim/Calibration.h"
#include "processor/KrModel.h"
#include "processor/KrProcessor.h"
#include "processor/testing/KrProcessorProbe.h"
#include "processor/testing/RecordingView.h"
#include "processor/testing/StandInEngine.h"
#include "processor/tests/ProjectFixture.h"

namespace {

using Probe = KrProcessorProbe;
using Params = QMap<QString, QString>;
using Codes = std::vector<int>;
using namespace std::chrono_literals;

constexpr int kFused = 0x10000001, kFuseFailed = 0x10000002, kFusing = 0x10000003;
constexpr int kMeshed = 0x10000011, kMeshFailed = 0x10000012, kMeshing = 0x10000013;
constexpr int kTextured = 0x10000021, kTextureFailed = 0x10000022, kTexturing = 0x10000023;

RIR::PointCloud* Cloud(int n) {
  auto* cloud = new RIR::PointCloud(false, false, false);
  for (int i = 0; i < n; ++i) cloud->InsertPoint(RIR::Vector3(i, 0.5 * i, 600));
  return cloud;
}

// A mesh of `triangles` triangles over triangles + 2 vertices.
RIR::TriMesh* Mesh(int triangles, bool vertexColours) {
  auto* mesh = new RIR::TriMesh(vertexColours, false, false);
  for (int i = 0; i < triangles + 2; ++i) mesh->InsertVertex(RIR::Vector3(i, i % 2, 500));
  for (int t = 0; t < triangles; ++t) mesh->InsertTriangle(t, t + 1, t + 2);
  return mesh;
}

RIR::ImageInfo* Texture() {
  auto* image = new RIR::ImageInfo;
  image->width = 2;
  image->height = 2;
  image->pixels.assign(4, RIR::Color4(1, 0, 0, 1));
  return image;
}

// Post-scan steps on the shared fixture; the processor is not running, the workers run all
// the same.
struct PostScanFixture : ProjectFixture {
  // A started project ("cup" unless named) with the engine's results in place.
  KrModel* Start(const Params& extra = {}, bool results = true) {
    Params params{{"mid", "cup"},       {"method", "0"},     {"texture", "1"},
                  {"zmax", "8000"},     {"width", "640"},    {"height", "400"},
                  {"ir_width", "640"},  {"ir_height", "400"}, {"accuracy_type", "0"}};
    for (auto it = extra.begin(); it != extra.end(); ++it) params[it.key()] = it.value();
    KrModel* model = processor.start(params);
    EXPECT_NE(model, nullptr);
    if (model && results) {
      engine->finalCloud.reset(Cloud(12));
      engine->finalMesh.reset(Mesh(5, true));
      engine->meshTexture.reset(Texture());
    }
    TakeTips();
    return model;
  }
  bool WaitForStatus(KrProcessor::Status status) {
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (processor.status() != status || processor.isBusy()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(1ms);
    }
    // The worker's end status is its last act under the lock; its tips came before.
    return true;
  }
  // The tips so far (without the clearing code 0); the next is sent even when it repeats the
  // last.
  Codes TakeTips() {
    processor.showTips(0);
    Codes out;
    for (int code : Tips()) if (code != 0) out.push_back(code);
    return out;
  }
  // Fuses, meshes and textures, each step waited for.
  void ThreeSteps() {
    processor.fuse();
    ASSERT_TRUE(WaitForStatus(KrProcessor::kFused));
    processor.mesh(true);
    ASSERT_TRUE(WaitForStatus(KrProcessor::kMeshed));
    processor.texture();
    ASSERT_TRUE(WaitForStatus(KrProcessor::kTextured));
  }
  // The project file as saved on disk.
  QJsonObject SavedProject(const KrModel* model) {
    QFile file(model->folder + "/" + model->name + ".tzprj");
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(file.readAll()).object();
  }
  // Calls whose name begins with prefix.
  std::vector<std::string> Calls(const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& call : engine->calls())
      if (call.compare(0, prefix.size(), prefix) == 0) out.push_back(call);
    return out;
  }

};

// A cancelled mesh or texture step goes back to the status it started from, within the
// 2 s a user waits, and leaves the project as it was: no export, the same project file, the
// record's flag and the mesh texture of before.
TEST_F(PostScanFixture, CancelOfMeshOrTextureLeavesTheProjectAsBefore) {
  enum class From { kFused, kMeshed, kTextured };
  const struct {
    const char* name;
    bool texture;  // else mesh
    From from;
    KrProcessor::Status back;
    int backTip;
  } cases[] = {
      {"mesh after fusing", false, From::kFused, KrProcessor::kFused, kFused},
      {"mesh again after texturing", false, From::kTextured, KrProcessor::kTextured, kTextured},
      {"texture after meshing", true, From::kMeshed, KrProcessor::kMeshed, kMeshed},
      {"texture again", true, From::kTextured, KrProcessor::kTextured, kTextured},
  };
  int projects = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A project of its own each: a name holds one project.
    KrModel* model = Start({{"mid", "cup" + QString::number(++projects)}});
    processor.fuse();
    ASSERT_TRUE(WaitForStatus(KrProcessor::kFused));
    if (c.from != From::kFused) {
      processor.mesh(false);
      ASSERT_TRUE(WaitForStatus(KrProcessor::kMeshed));
    }
    if (c.from == From::kTextured) {
      processor.texture();
      ASSERT_TRUE(WaitForStatus(KrProcessor::kTextured));
    }
    const bool meshed = model->meshed;
    const bool textured = Probe::hasMeshTexture(processor);
    const QJsonObject project = SavedProject(model);
    TakeTips();
    engine->clearCalls();

    engine->holdWork();
    if (c.texture)
      processor.texture();
    else
      processor.mesh(true);
    const auto held = std::chrono::steady_clock::now() + 5s;
    while (engine->working.load() == 0 && std::chrono::steady_clock::now() < held)
      std::this_thread::sleep_for(1ms);
    ASSERT_EQ(engine->working.load(), 1);
    const auto asked = std::chrono::steady_clock::now();
    processor.cancel();
    ASSERT_TRUE(WaitForStatus(c.back));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s);
    engine->releaseWork();

    EXPECT_EQ(TakeTips(), (Codes{c.texture ? kTexturing : kMeshing, c.backTip}));
    EXPECT_TRUE(Calls("export").empty());
    EXPECT_EQ(SavedProject(model), project);
    EXPECT_EQ(model->meshed, meshed);
    EXPECT_EQ(Probe::hasMeshTexture(processor), textured);
    // The request of an earlier step is cleared before the engine starts this one.
    const std::vector<std::string> calls = engine->calls();
    const auto clear = std::find(calls.begin(), calls.end(), "clearStepCancel");
    const auto cancel = std::find(calls.begin(), calls.end(), "cancelStep");
    ASSERT_NE(clear, calls.end());
    ASSERT_NE(cancel, calls.end());
    EXPECT_LT(clear, cancel);

    // The project goes on: the same step again completes.
    if (c.texture)
      processor.texture();
    else
      processor.mesh(true);
    ASSERT_TRUE(WaitForStatus(c.texture ? KrProcessor::kTextured : KrProcessor::kMeshed));
    EXPECT_TRUE(model->meshed);
    processor.restart();
  }
}

TEST_F(PostScanFixture, CancelOutsideAMeshOrTextureStepDoesNothing) {
  KrModel* model = Start();
  engine->holdWork();
  processor.fuse();
  processor.cancel();  // fusion is stopped by abort only
  engine->releaseWork();
  ASSERT_TRUE(WaitForStatus(KrProcessor::kFused));
  EXPECT_TRUE(model->fused);
  processor.cancel();
  EXPECT_EQ(processor.status(), KrProcessor::kFused);
  EXPECT_EQ(engine->count("cancelStep"), 0);
}

TEST_F(PostScanFixture, FuseWithoutAnEngineOnlyTellsTheUser) {
  Probe::changeStatus(processor, KrProcessor::kPreview);
  EXPECT_TRUE(processor.fuse());
  EXPECT_EQ(TakeTips(), Codes{kFuseFailed});
  EXPECT_EQ(processor.status(), KrProcessor::kPreview);

  // restart deletes the engine a project made.
  Start();
  processor.restart();
  EXPECT_TRUE(processor.fuse());
  EXPECT_EQ(TakeTips(), Codes{kFuseFailed});
  EXPECT_EQ(processor.status(), KrProcessor::kPreview);
  EXPECT_FALSE(processor.isBusy());
}

TEST_F(PostScanFixture, TheThreeStepsOnSuccess) {
  KrModel* model = Start();
  const std::string folder = model->folder.toStdString();

  EXPECT_TRUE(processor.fuse());
  ASSERT_TRUE(WaitForStatus(KrProcessor::kFused));
  EXPECT_EQ(TakeTips(), (Codes{kFusing, kFused}));
  EXPECT_TRUE(model->fused);
  EXPECT_FALSE(model->meshed);
  EXPECT_EQ(view.message(), L"Points = 12");
  EXPECT_EQ(Calls("export"), std::vector<std::string>{"exportPointCloud(" + folder + "|fuse|ply)"});
  EXPECT_EQ(engine->lastComment, "created by brennic 3D");
  EXPECT_EQ(SavedProject(model)["ptc"].toString(), "fuse.ply");

  engine->clearCalls();
  processor.mesh(true);
  ASSERT_TRUE(WaitForStatus(KrProcessor::kMeshed));
  EXPECT_EQ(TakeTips(), (Codes{kMeshing, kMeshed}));
  EXPECT_TRUE(model->fused);
  EXPECT_TRUE(model->meshed);
  EXPECT_EQ(view.message(), L"Vertices = 7\nFaces = 5");
  EXPECT_EQ(Calls("generateMesh"), std::vector<std::string>{"generateMesh(4,0.5,0)"});
  EXPECT_EQ(Calls("export"),
            std::vector<std::string>{"exportMeshWithSuffix(" + folder + "|fuse_mesh|ply|0)"});
  // The mesh has vertex colours: the engine names it "_rgb".
  EXPECT_EQ(SavedProject(model)["mesh"].toString(), "fuse_mesh_rgb.ply");
  EXPECT_FALSE(Probe::hasMeshTexture(processor));

  engine->clearCalls();
  processor.texture();
  ASSERT_TRUE(WaitForStatus(KrProcessor::kTextured));
  EXPECT_EQ(TakeTips(), (Codes{kTexturing, kTextured}));
  EXPECT_EQ(Calls("export"),
            std::vector<std::string>{"exportMeshWithSuffix(" + folder + "|fuse_mesh|ply|1)"});
  EXPECT_EQ(SavedProject(model)["mesh"].toString(), "fuse_mesh_tex.ply");
  EXPECT_EQ(SavedProject(model)["ptc"].toString(), "fuse.ply");
  EXPECT_TRUE(Probe::hasMeshTexture(processor));

  // A new mesh drops the old texture with the old mesh.
  processor.mesh(false);
  ASSERT_TRUE(WaitForStatus(KrProcessor::kMeshed));
  EXPECT_FALSE(Probe::hasMeshTexture(processor));
  EXPECT_EQ(Calls("generateMesh").back(), "generateMesh(4,0,0)");
}

TEST_F(PostScanFixture, AFailedStepStillEndsItsStatusAndKeepsTheItems) {
  KrModel* model = Start();
  processor.fuse();
  processor.mesh(true);
  processor.texture();
  ASSERT_TRUE(WaitForStatus(KrProcessor::kTextured));
  const QJsonObject before = SavedProject(model);
  TakeTips();
  engine->clearCalls();

  engine->fuseResult = false;
  processor.fuse();
  ASSERT_TRUE(WaitForStatus(KrProcessor::kFused));
  EXPECT_EQ(TakeTips(), (Codes{kFusing, kFuseFailed}));
  EXPECT_FALSE(model->fused);
  EXPECT_FALSE(model->meshed);  // reset when a fusion starts

  engine->meshResult = false;
  processor.mesh(true);
  ASSERT_TRUE(WaitForStatus(KrProcessor::kMeshed));
  EXPECT_EQ(TakeTips(), (Codes{kMeshing, kMeshFailed}));
  EXPECT_FALSE(model->meshed);

  engine->textureResult = false;
  processor.texture();
  ASSERT_TRUE(WaitForStatus(KrProcessor::kTextured));
  EXPECT_EQ(TakeTips(), (Codes{kTexturing, kTextureFailed}));

  EXPECT_TRUE(Calls("export").empty());
  EXPECT_EQ(SavedProject(model), before);

  // Without a final cloud the mesh worker does not ask the engine for a mesh.
  engine->finalCloud.reset();
  engine->meshResult = true;
  engine->clearCalls();
  processor.mesh(true);
  ASSERT_TRUE(WaitForStatus(KrProcessor::kMeshed));
  EXPECT_EQ(TakeTips(), (Codes{kMeshing, kMeshFailed}));
  EXPECT_TRUE(Calls("generateMesh").empty());
}

TEST_F(PostScanFixture, AnExportThatFailsLeavesTheProjectItemAsItWas) {
  KrModel* model = Start();
  engine->exportCloudResult = false;
  engine->exportMeshResult = false;
  processor.fuse();
  ASSERT_TRUE(WaitForStatus(KrProcessor::kFused));
  processor.mesh(true);
  ASSERT_TRUE(WaitForStatus(KrProcessor::kMeshed));
  // The steps themselves succeeded.
  EXPECT_EQ(TakeTips(), (Codes{kFusing, kFused, kMeshing, kMeshed}));
  EXPECT_TRUE(model->fused && model->meshed);
  const QJsonObject saved = SavedProject(model);
  EXPECT_FALSE(saved.contains("ptc"));
  EXPECT_FALSE(saved.contains("mesh"));
}

// A result the project file cannot record is lost to the next opening: each step whose save
// of the project file fails ends as failed (here a folder stands where the file goes).
TEST_F(PostScanFixture, AStepWhoseProjectFileCannotBeSavedFails) {
  KrModel* model = Start();
  const QString file = model->folder + "/" + model->name + ".tzprj";
  ASSERT_TRUE(QFile::remove(file));
  ASSERT_TRUE(QDir().mkpath(file));
  ThreeSteps();
  EXPECT_EQ(TakeTips(), (Codes{kFusing, kFuseFailed, kMeshing, kMeshFailed, kTexturing,
                               kTextureFailed}));
  EXPECT_FALSE(model->fused);
  EXPECT_FALSE(model->meshed);

  // Once the file can be written the same steps succeed and record their results.
  ASSERT_TRUE(QDir(file).removeRecursively());
  processor.fuse();
  ASSERT_TRUE(WaitForStatus(KrProcessor::kFused));
  processor.mesh(true);
  ASSERT_TRUE(WaitForStatus(KrProcessor::kMeshed));
  EXPECT_EQ(TakeTips(), (Codes{kFusing, kFused, kMeshing, kMeshed}));
  EXPECT_EQ(SavedProject(model)["mesh"].toString(), "fuse_mesh_rgb.ply");
}

TEST_F(PostScanFixture, ExportNamesFollowTheExportFormat) {
  struct Case {
    int format;
    const char *cloud, *mesh, *textured;
  };
  const Case cases[] = {
      {0, "fuse.ply", "fuse_mesh_rgb.ply", "fuse_mesh_tex.ply"},
      {1, "fuse.obj", "fuse_mesh_rgb.obj", "fuse_mesh_tex.obj"},
      {2, "fuse.ply", "fuse_mesh_rgb.stl", "fuse_mesh_tex.ply"},
      {7, "fuse.ply", "fuse_mesh_rgb.ply", "fuse_mesh_tex.ply"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    KrModel* model = Start({{"mid", "f" + QString::number(c.format)}});
    Probe::setExportFormat(processor, c.format);
    processor.fuse();
    ASSERT_TRUE(WaitForStatus(KrProcessor::kFused));
    EXPECT_EQ(SavedProject(model)["ptc"].toString(), c.cloud);
    processor.mesh(true);
    ASSERT_TRUE(WaitForStatus(KrProcessor::kMeshed));
    EXPECT_EQ(SavedProject(model)["mesh"].toString(), c.mesh);
    processor.texture();
    ASSERT_TRUE(WaitForStatus(KrProcessor::kTextured));
    EXPECT_EQ(SavedProject(model)["mesh"].toString(), c.textured);
  }
}

TEST_F(PostScanFixture, MarkerModeAlsoExportsTheMarkers) {
  for (bool written : {true, false}) {
    SCOPED_TRACE(written);
    KrModel* model = Start({{"mid", written ? "m1" : "m0"}, {"method", "1"}});
    engine->exportMarkResult = written;
    processor.fuse();
    ASSERT_TRUE(WaitForStatus(KrProcessor::kFused));
    EXPECT_EQ(Calls("exportMark"), std::vector<std::string>{"exportMark(" +
                                                            model->folder.toStdString() +
                                                            "|mark|ply)"});
    EXPECT_EQ(SavedProject(model).contains("mark"), written);
    if (written) {
      EXPECT_EQ(SavedProject(model)["mark"].toString(), "mark.ply");
    }
  }
  KrModel* model = Start({{"mid", "features"}});
  processor.fuse();
  ASSERT_TRUE(WaitForStatus(KrProcessor::kFused));
  EXPECT_TRUE(Calls("exportMark").empty());
  EXPECT_FALSE(SavedProject(model).contains("mark"));
}

TEST_F(PostScanFixture, MeshParameters) {
  struct Case {
    const char* method;  // 0 general, 4 body, 5 dark
    const char* accuracy;
    float quality;
    bool fillHoles;
    const char* call;
  };
  const Case cases[] = {
      {"0", "1", 4, true, "generateMesh(4,0.5,0)"},
      {"0", "1", 4, false, "generateMesh(4,0,0)"},
      {"4", "0", 4, true, "generateMesh(4,0.5,0)"},
      {"4", "1", 4, true, "generateMesh(6,0.5,1)"},
      {"5", "1", 0.05f, true, "generateMesh(6,0.5,1)"},
      {"0", "1", 0.1f, true, "generateMeshByLevel(0.5,0,0)"},
      {"4", "0", 0, false, "generateMeshByLevel(0,0,0)"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    Start({{"mid", "q" + QString::number(n++)}, {"method", c.method}, {"accuracy_type", c.accuracy}});
    engine->quality = c.quality;
    processor.fuse();
    ASSERT_TRUE(WaitForStatus(KrProcessor::kFused));
    processor.mesh(c.fillHoles);
    ASSERT_TRUE(WaitForStatus(KrProcessor::kMeshed));
    EXPECT_EQ(Calls("generateMesh"), std::vector<std::string>{c.call});
  }
}

TEST_F(PostScanFixture, SaveToExportsWhatExistsAndSucceedsOnlyInFull) {
  struct Case {
    const char* label;
    bool cloud, mesh, texture, cloudWrites, meshWrites;
    const char* path;  // null: the project folder
    bool result;
    std::vector<std::string> exports;
  };
  const std::string out = home.path().toStdString() + "/out";
  const Case cases[] = {
      {"both", true, true, true, true, true, "/out/Scan.OBJ", true,
       {"exportPointCloud(" + out + "|Scan|obj)", "exportMeshWithSuffix(" + out + "|Scan_mesh|obj|1)"}},
      {"untextured mesh", true, true, false, true, true, "/out/s.stl", true,
       {"exportPointCloud(" + out + "|s|stl)", "exportMeshWithSuffix(" + out + "|s_mesh|stl|0)"}},
      {"only a cloud", true, false, false, true, true, "/out/s.ply", true,
       {"exportPointCloud(" + out + "|s|ply)"}},
      {"only a mesh", false, true, false, true, true, "/out/s.ply", true,
       {"exportMeshWithSuffix(" + out + "|s_mesh|ply|0)"}},
      {"failing first export", true, true, false, false, true, "/out/s.ply", false,
       {"exportPointCloud(" + out + "|s|ply)", "exportMeshWithSuffix(" + out + "|s_mesh|ply|0)"}},
      {"failing second export", true, true, false, true, false, "/out/s.ply", false,
       {"exportPointCloud(" + out + "|s|ply)", "exportMeshWithSuffix(" + out + "|s_mesh|ply|0)"}},
      {"nothing to export", false, false, false, true, true, "/out/s.ply", false, {}},
      {"the project folder", true, true, false, true, true, nullptr, true,
       {"exportPointCloud(<folder>|<name>|ply)",
        "exportMeshWithSuffix(<folder>|<name>_mesh|ply|0)"}},
  };
  int projects = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    KrModel* model = Start({{"mid", "cup" + QString::number(++projects)}}, false);
    ASSERT_NE(model, nullptr);
    if (c.cloud) engine->finalCloud.reset(Cloud(3));
    if (c.mesh) engine->finalMesh.reset(Mesh(2, false));
    if (c.texture) engine->meshTexture.reset(Texture());
    engine->exportCloudResult = c.cloudWrites;
    engine->exportMeshResult = c.meshWrites;
    engine->clearCalls();
    const std::string path = c.path ? home.path().toStdString() + c.path : std::string();
    EXPECT_EQ(processor.saveTo(c.path ? path.c_str() : nullptr), c.result);
    std::vector<std::string> expected;
    for (std::string call : c.exports) {
      const size_t at = call.find("<folder>");
      if (at != std::string::npos) call.replace(at, 8, model->folder.toStdString());
      const size_t name = call.find("<name>");
      if (name != std::string::npos) call.replace(name, 6, model->name.toStdString());
      expected.push_back(call);
    }
    EXPECT_EQ(Calls("export"), expected);
  }
}

// The paths an export wrote, for a caller that lists this export's files apart from others in
// the folder: the textured mesh's image and material with it, clouds as PLY where STL is
// asked; the list given is added to, not replaced.
TEST_F(PostScanFixture, SaveToNamesTheFilesItWrote) {
  struct Case {
    const char* path;
    bool mesh, texture;
    std::vector<std::string> written;  // below the home folder
  };
  const Case cases[] = {
      {"/out/Scan.obj", true, true,
       {"/out/Scan.obj", "/out/Scan_mesh_tex.obj", "/out/Scan_mesh_tex.jpg", "/out/Scan_mesh_tex.mtl"}},
      {"/out/s.ply", true, true, {"/out/s.ply", "/out/s_mesh_tex.ply", "/out/s_mesh_tex.jpg"}},
      {"/out/s.stl", true, false, {"/out/s.ply", "/out/s_mesh.stl"}},
      {"/out/s.ply", false, false, {"/out/s.ply"}},
  };
  const std::string home = this->home.path().toStdString();
  int scans = 0;  // each case scans a project of its own: a live record holds its folder
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Start({{"mid", QString("cup%1").arg(++scans)}}, false);
    engine->finalCloud.reset(Cloud(3));
    if (c.mesh) engine->finalMesh.reset(Mesh(2, false));
    if (c.texture) engine->meshTexture.reset(Texture());
    std::vector<std::string> written{"earlier"};
    EXPECT_TRUE(processor.saveTo((home + c.path).c_str(), &written));
    std::vector<std::string> expected{"earlier"};
    for (const std::string& w : c.written) expected.push_back(home + w);
    EXPECT_EQ(written, expected);
  }
  // The record passes them on as Qt names.
  KrModel* model = Start({{"mid", "cup0"}}, false);
  engine->finalCloud.reset(Cloud(3));
  QStringList names;
  EXPECT_TRUE(model->saveTo(this->home.path() + QString::fromUtf8("/caf\xC3\xA9/t\xC3\xA9te.ply"), &names));
  EXPECT_EQ(names, QStringList{this->home.path() + QString::fromUtf8("/caf\xC3\xA9/t\xC3\xA9te.ply")});
}

// An export that fails is named by the file it failed to write, as the engine named it: the
// mesh with its suffix, the cloud as PLY where STL was asked (a failed "_rgb" STL was once
// reported as the "scan.stl" asked for, a name no export writes).
TEST_F(PostScanFixture, SaveToNamesTheFileOfEachFailedExport) {
  struct Case {
    const char* path;
    bool colours, texture, cloudWrites, meshWrites;
    std::vector<std::string> failed;  // below the home folder
  };
  const Case cases[] = {
      {"/out/s.stl", true, false, true, false, {"/out/s_mesh_rgb.stl"}},
      {"/out/s.stl", true, false, false, true, {"/out/s.ply"}},
      {"/out/s.obj", false, true, true, false, {"/out/s_mesh_tex.obj"}},
      {"/out/s.ply", false, false, false, false, {"/out/s.ply", "/out/s_mesh.ply"}},
      {"/out/s.stl", true, true, true, true, {}},
  };
  const std::string home = this->home.path().toStdString();
  int scans = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + (c.cloudWrites ? "" : ", cloud fails") +
                 (c.meshWrites ? "" : ", mesh fails"));
    Start({{"mid", QString("cup%1").arg(++scans)}}, false);
    engine->finalCloud.reset(Cloud(3));
    engine->finalMesh.reset(Mesh(2, c.colours));
    if (c.texture) engine->meshTexture.reset(Texture());
    engine->exportCloudResult = c.cloudWrites;
    engine->exportMeshResult = c.meshWrites;
    std::vector<std::string> failed{"earlier"};
    EXPECT_EQ(processor.saveTo((home + c.path).c_str(), nullptr, &failed), c.failed.empty());
    std::vector<std::string> expected{"earlier"};
    for (const std::string& f : c.failed) expected.push_back(home + f);
    EXPECT_EQ(failed, expected);
  }
  // The record passes them on as Qt names.
  KrModel* model = Start({{"mid", "cup0"}}, false);
  engine->finalMesh.reset(Mesh(2, true));
  engine->exportMeshResult = false;
  const QString folder = this->home.path() + QString::fromUtf8("/caf\xC3\xA9");
  QStringList written, failed;
  EXPECT_FALSE(model->saveTo(folder + "/scan.stl", &written, &failed));
  EXPECT_EQ(failed, QStringList{folder + "/scan_mesh_rgb.stl"});
}

TEST_F(PostScanFixture, WithoutARecordTheWorkersSkipItsFlags) {
  // An engine with no project record behind it (a refused load leaves none).
  auto* bare = new StandInEngine;
  bare->finalCloud.reset(Cloud(4));
  bare->finalMesh.reset(Mesh(2, false));
  Probe::installEngine(processor, bare);
  Probe::setColourOn(processor, true);
  ThreeSteps();
  EXPECT_EQ(TakeTips(), (Codes{kFusing, kFused, kMeshing, kMeshed, kTexturing, kTextured}));
  // The default result names.
  EXPECT_EQ(bare->count("exportPointCloud(|fuse|ply)"), 1);
  EXPECT_EQ(bare->count("exportMeshWithSuffix(|fuse_mesh|ply|0)"), 1);

  EXPECT_FALSE(processor.saveTo(nullptr));
  const std::string path = home.path().toStdString() + "/bare.ply";
  EXPECT_TRUE(processor.saveTo(path.c_str()));

  // And without an engine nothing is saved, with or without a path.
  processor.restart();
  EXPECT_FALSE(processor.saveTo(path.c_str()));
}

TEST_F(PostScanFixture, TexturingWithColourOffDoesNothing) {
  Start({{"texture", "0"}});
  processor.fuse();
  processor.mesh(true);
  ASSERT_TRUE(WaitForStatus(KrProcessor::kMeshed));
  TakeTips();
  processor.texture();
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(processor.status(), KrProcessor::kMeshed);
  EXPECT_FALSE(processor.isBusy());
  EXPECT_TRUE(TakeTips().empty());
  EXPECT_EQ(engine->count("generateTexture"), 0);
}

TEST_F(PostScanFixture, EachUndoRequestHidesOneFragmentAndResumeCommitsThemAll) {
  Start();
  processor.resume();
  processor.pause();
  engine->clearCalls();
  // Two requests before the processing thread gets a turn.
  processor.undo();
  processor.undo();
  EXPECT_EQ(processor.status(), KrProcessor::kRollback);
  EXPECT_EQ(engine->count("rollbackStart"), 1);
  for (int pass = 0; pass < 3; ++pass) Probe::runStatusWork(processor);
  EXPECT_EQ(engine->count("rollbackOneFragment"), 2);
  EXPECT_EQ(engine->count("rollbackEnd"), 0);

  processor.redo();
  Probe::runStatusWork(processor);
  EXPECT_EQ(engine->count("recoverOneFragment"), 1);
  EXPECT_EQ(engine->count("rollbackStart"), 1);  // still the same undo sequence

  processor.resume();
  EXPECT_EQ(processor.status(), KrProcessor::kScanning);
  EXPECT_EQ(engine->count("rollbackEnd"), 1);

  // Requests left when the status is left lapse with the commit.
  processor.pause();
  processor.undo();
  processor.undo();
  processor.resume();
  processor.pause();
  engine->clearCalls();
  processor.undo();
  Probe::runStatusWork(processor);
  Probe::runStatusWork(processor);
  EXPECT_EQ(engine->count("rollbackOneFragment"), 1);
}

TEST_F(PostScanFixture, TheRecordSavesThroughItsProcessor) {
  KrModel* model = Start();
  // A record without a processor has nothing to export through.
  KrModel loose(model->name, false);
  EXPECT_FALSE(loose.save());
  EXPECT_FALSE(loose.saveTo(home.path() + "/x.ply"));

  engine->clearCalls();
  EXPECT_TRUE(model->save());
  EXPECT_EQ(Calls("exportPointCloud"),
            std::vector<std::string>{"exportPointCloud(" + model->folder.toStdString() + "|cup|ply)"});
  engine->clearCalls();
  // The path reaches the exports as UTF-8.
  EXPECT_TRUE(model->saveTo(home.path() + QString::fromUtf8("/caf\xC3\xA9/t\xC3\xA9te.OBJ")));
  EXPECT_EQ(Calls("exportPointCloud"),
            std::vector<std::string>{"exportPointCloud(" + home.path().toStdString() +
                                     "/caf\xC3\xA9|t\xC3\xA9te|obj)"});
}

// ---- Hand-over to the invoking user ----

void Touch(const std::string& path) {
  QFile file(QString::fromStdString(path));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path;
}

// The stand-in engine writing what the real one writes: its folders and log at set-up, a
// work file while fusing, and each export as files (a textured mesh with its texture image
// and, as OBJ, its material file).
class WritingEngine : public StandInEngine {
 public:
  bool init(const char* folder, const QN::ParamParser& parser) override {
    QDir().mkpath(QString(folder) + "/data");
    QDir().mkpath(QString(folder) + "/cache");
    Touch(std::string(folder) + "/process.log");
    return StandInEngine::init(folder, parser);
  }
  bool generatePointCloud() override {
    Touch(initFolder + "/data/_global_seq.txt");
    return StandInEngine::generatePointCloud();
  }
  bool exportPointCloud(const std::string& folder, const std::string& name,
                        const std::string& extension, const std::string& comment) override {
    if (!StandInEngine::exportPointCloud(folder, name, extension, comment)) return false;
    Touch(folder + "/" + name + "." + (extension == "stl" ? "ply" : extension));
    return true;
  }
  bool exportMeshWithSuffix(const std::string& folder, std::string& name,
                            const std::string& extension, bool textured,
                            const std::string& comment) override {
    if (!StandInEngine::exportMeshWithSuffix(folder, name, extension, textured, comment))
      return false;
    Touch(folder + "/" + name + "." + extension);
    if (name.size() > 4 && name.compare(name.size() - 4, 4, "_tex") == 0) {
      Touch(folder + "/" + name + ".jpg");
      if (extension == "obj") Touch(folder + "/" + name + ".mtl");
    }
    return true;
  }
};

// The processor acting for user 1000 (whose home is the fixture's HOME) when `elevated`, with
// every ownership change recorded instead of made.
struct HandOverFixture : PostScanFixture {
  HandOverFixture() {
    processor.setEngineFactory([this] {
      engine = new WritingEngine;
      ++enginesMade;
      return engine;
    });
    UserHome::System system;
    system.runningAsRoot = [this] { return elevated.load(); };
    system.environment = [](const char* name) {
      return QByteArray(name) == "PKEXEC_UID" ? QByteArray("1000") : QByteArray();
    };
    system.lookUpUser = [this](uid_t user, QString* userHome, gid_t* group) {
      *userHome = home.path();
      *group = 100;
      return user == 1000;
    };
    system.changeOwner = [this](int, const QString& path, uid_t user, gid_t group) {
      EXPECT_EQ(user, 1000u);
      EXPECT_EQ(group, 100u);
      std::lock_guard<std::mutex> lock(handedMutex);
      handed.insert(path);
      return true;
    };
    system.ownHome = [this] { return home.path(); };
    processor.setUserHome(UserHome(system));
  }
  // The paths handed since the last call.
  std::set<QString> TakeHanded() {
    std::lock_guard<std::mutex> lock(handedMutex);
    std::set<QString> out;
    out.swap(handed);
    return out;
  }
  // Every entry in folder (links not entered).
  static std::set<QString> Entries(const QString& folder) {
    std::set<QString> out;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) out.insert(it.next());
    return out;
  }

  std::atomic<bool> elevated{true};
  std::mutex handedMutex;
  std::set<QString> handed;
};

TEST_F(HandOverFixture, EachStepHandsTheProjectFolderAndItsNewFiles) {
  KrModel* model = Start();
  const QString folder = model->folder;
  const QString data = home.path() + "/tessarydata";
  // Set-up: the new folder with the folders made for it, the engine's folders and log, the
  // scanner's parameters and the project file; never the home itself.
  std::set<QString> expected = Entries(folder);
  expected.insert({folder, QFileInfo(folder).path(), data});
  EXPECT_GE(expected.size(), 8u);
  EXPECT_EQ(TakeHanded(), expected);

  struct Step {
    const char* label;
    std::function<void()> run;
    const char* written;  // one of the files the step wrote
  };
  const Step steps[] = {
      {"fuse", [&] { processor.fuse(); WaitForStatus(KrProcessor::kFused); }, "fuse.ply"},
      {"mesh", [&] { processor.mesh(false); WaitForStatus(KrProcessor::kMeshed); },
       "fuse_mesh_rgb.ply"},
      {"texture", [&] { processor.texture(); WaitForStatus(KrProcessor::kTextured); },
       "fuse_mesh_tex.jpg"},
      {"export into the project", [&] { EXPECT_TRUE(processor.saveTo(nullptr)); },
       "cup_mesh_tex.ply"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.label);
    step.run();
    ASSERT_TRUE(QFileInfo::exists(folder + "/" + step.written));
    expected = Entries(folder);
    expected.insert({folder, QFileInfo(folder).path(), data});
    EXPECT_EQ(TakeHanded(), expected);
  }

  // An export elsewhere hands what it wrote, OBJ's texture and material file included, and
  // nothing else of that folder.
  QTemporaryDir elsewhere;
  Touch(elsewhere.path().toStdString() + "/notes.txt");
  const std::string path = elsewhere.path().toStdString() + "/Model.obj";
  EXPECT_TRUE(processor.saveTo(path.c_str()));
  const QString out = elsewhere.path() + "/";
  EXPECT_EQ(TakeHanded(), (std::set<QString>{out + "Model.obj", out + "Model_mesh_tex.obj",
                                             out + "Model_mesh_tex.jpg",
                                             out + "Model_mesh_tex.mtl"}));
}

TEST_F(HandOverFixture, NothingIsHandedWithoutAnInvokingUser) {
  elevated = false;
  KrModel* model = Start();
  processor.fuse();
  ASSERT_TRUE(WaitForStatus(KrProcessor::kFused));
  processor.mesh(false);
  ASSERT_TRUE(WaitForStatus(KrProcessor::kMeshed));
  processor.texture();
  ASSERT_TRUE(WaitForStatus(KrProcessor::kTextured));
  EXPECT_TRUE(processor.saveTo(nullptr));
  EXPECT_TRUE(processor.saveTo((home.path() + "/Model.obj").toUtf8().constData()));
  EXPECT_TRUE(QFileInfo::exists(model->folder + "/fuse_mesh_tex.ply"));
  EXPECT_TRUE(TakeHanded().empty());
}

// A project opened from outside the user's data may share its folder with files that are not
// the user's: only what the steps wrote is handed.
TEST_F(HandOverFixture, AProjectOutsideTheDataHandsOnlyTheFilesWritten) {
  KrModel* started = Start();
  QTemporaryDir elsewhere;
  const QString folder = elsewhere.path() + "/cup";
  ASSERT_TRUE(QDir().rename(started->folder, folder));
  Touch(elsewhere.path().toStdString() + "/cup/notes.txt");
  const Params scanner{{"width", "640"}, {"height", "400"}, {"ir_width", "640"},
                       {"ir_height", "400"}, {"zmax", "8000"}};
  ASSERT_NE(processor.load(folder + "/cup.tzprj", scanner), nullptr);
  engine->finalCloud.reset(Cloud(12));
  engine->finalMesh.reset(Mesh(5, false));
  TakeHanded();

  processor.fuse();
  ASSERT_TRUE(WaitForStatus(KrProcessor::kFused));
  processor.mesh(false);
  ASSERT_TRUE(WaitForStatus(KrProcessor::kMeshed));
  EXPECT_EQ(TakeHanded(), (std::set<QString>{folder + "/fuse.ply", folder + "/fuse_mesh.ply"}));
}

}  // namespace
