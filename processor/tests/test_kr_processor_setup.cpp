/*
 * Tests how KrProcessor sets up projects. `start` turns a settings map into a project folder, a
 * saved project file and an initialised engine, and `load` reopens such a file against the current
 * scanner's settings. Most tests first start a project and then call `restart`, which puts the
 * processor back in preview and leaves the project file on disk for `load`. The fixture's `engine`
 * records the calls it receives, `Tips()` returns the tips shown, and `Probe` reads processor
 * state that has no public accessor. Every refused start or load is checked for the same outcome:
 * a null model, the status it had before, and exactly one `kException` tip.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "device/pool/MemoryPool.h"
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
#include "scan/modelio/ModelParser.h"
#include "scan/slam/SLAMProjFile.h"
#include "scan/utils/ParamParser.h"

namespace {

using Probe = KrProcessorProbe;
using Params = QMap<QString, QString>;
// The tip each refused start or load is expected to report, as the only entry `Tips()` returns.
constexpr int kException = 0x10001;
// The tip reported while an origin model is still loading. It comes from `remove` during the load,
// and from `createSLAM` ahead of a 0 tip.
constexpr int kOriginLoading = 0x10009;

// Set-up of projects on the shared fixture.
struct SetupFixture : ProjectFixture {
  // Settings for a valid new project: method 0, texture on, zmax 8000, 640 x 400 depth and IR
  // images, accuracy type 1 and an empty model path, so no origin is loaded. `mid` gives both the
  // project name and its file name.
  static Params NewProject(const QString& name = "cup") {
    return Params{{"mid", name},        {"method", "0"},      {"texture", "1"},
                  {"zmax", "8000"},     {"width", "640"},     {"height", "400"},
                  {"ir_width", "640"},  {"ir_height", "400"}, {"accuracy_type", "1"},
                  {"model", ""}};
  }
  // Scanner settings passed to `load`. Its zmax of 7000 differs from the project's 8000, so a test
  // can see which value wins. A width or height other than the project's makes `load` refuse.
  static Params Scanner(int width = 640, int height = 400) {
    return Params{{"zmax", "7000"},
                  {"width", QString::number(width)},
                  {"height", QString::number(height)},
                  {"ir_width", QString::number(width)},
                  {"ir_height", QString::number(height)}};
  }
  // A started project, saved, then the processor back in preview; returns its file path.
  QString StartedProject(const QString& name, const Params& extra = {}) {
    // Entries in `extra` replace the defaults key by key; for example, `{"method","1"}` overwrites
    // `"0"`.
    Params params = NewProject(name);
    for (auto it = extra.begin(); it != extra.end(); ++it) params[it.key()] = it.value();
    KrModel* model = processor.start(params);
    EXPECT_NE(model, nullptr);
    // An empty path tells callers that start failed; they assert on it before using the path.
    if (!model) return {};
    const QString path = model->folder + "/" + name + ".tzprj";
    // Drops the open project but keeps its files, so the returned `.tzprj` can be loaded again.
    processor.restart();
    return path;
  }
};

// Maps method numbers, optionally with an explicit `target_type`, to align mode, target type and
// non-rigid size. Methods 3 to 5 give align 0 with target 1 to 3. Unknown methods (6, 9) give all
// zeros. In these rows the non-rigid size survives only with target types 1 to 3: method 2 with
// target 2 keeps 7, but target 0 or 4 drops it to 0.
TEST_F(SetupFixture, MethodTableAndExplicitTargetType) {
  struct Case {
    Params extra;
    int align, target, nonRigid;
  };
  const Case cases[] = {
      {{{"method", "0"}}, 0, 0, 0},
      {{{"method", "1"}}, 1, 0, 0},
      {{{"method", "2"}}, 2, 0, 0},
      {{{"method", "3"}, {"non_rigid_size", "7"}}, 0, 1, 7},
      {{{"method", "4"}, {"non_rigid_size", "7"}}, 0, 2, 7},
      {{{"method", "5"}, {"non_rigid_size", "7"}}, 0, 3, 7},
      {{{"method", "6"}, {"non_rigid_size", "7"}}, 0, 0, 0},
      {{{"method", "9"}}, 0, 0, 0},
      {{{"method", "1"}, {"target_type", "0"}, {"non_rigid_size", "7"}}, 1, 0, 0},
      {{{"method", "2"}, {"target_type", "2"}, {"non_rigid_size", "7"}}, 2, 2, 7},
      {{{"method", "0"}, {"target_type", "4"}, {"non_rigid_size", "7"}}, 0, 4, 0},
  };
  // Each case gets its own name (m0, m1, ...) so every start makes a distinct project.
  int n = 0;
  for (const Case& c : cases) {
    const QString name = "m" + QString::number(n++);
    SCOPED_TRACE(name.toStdString());
    Params params = NewProject(name);
    for (auto it = c.extra.begin(); it != c.extra.end(); ++it) params[it.key()] = it.value();
    ASSERT_NE(processor.start(params), nullptr);
    const Probe::Setup s = Probe::setup(processor);
    EXPECT_EQ(s.alignMode, c.align);
    EXPECT_EQ(s.targetType, c.target);
    EXPECT_EQ(s.nonRigidSize, c.nonRigid);
    EXPECT_EQ(engine->count("setAlignMode(" + std::to_string(c.align) + ")"), 1);
    // Marker mode hands the stereo records over.
    EXPECT_EQ(engine->count("setQMatrix"), c.align == 1 ? 1 : 0);
  }
}

// Method 4 with size 12 is saved as `align_type` 0, `target_type` 2 and `non_ridig` 12; the key is
// spelled as the project file stores it. Texture "1" is saved as `color_type` 1.
TEST_F(SetupFixture, StartWritesTheProjectAndIsReady) {
  Params params = NewProject("cup");
  params["method"] = "4";
  params["non_rigid_size"] = "12";
  params["scene_type"] = "3";
  KrModel* model = processor.start(params);
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model, processor.model());
  EXPECT_EQ(processor.status(), KrProcessor::kScanReady);
  EXPECT_EQ(model->settings, params);
  EXPECT_EQ(model->width, 640);
  EXPECT_EQ(model->height, 400);
  EXPECT_TRUE(QFileInfo::exists(model->folder + "/Pl.bin"));  // the scanner's files were copied

  // Reads the saved file back independently of the processor to check what reached disk.
  QN::SLAMProjFile saved;
  ASSERT_TRUE(saved.loadProject(model->folder.toStdString(), "cup"));
  const std::pair<const char*, int> items[] = {
      {"depth_width", 640}, {"depth_height", 400}, {"ir_width", 640},     {"ir_height", 400},
      {"zmax", 8000},       {"non_ridig", 12},     {"color_type", 1},     {"align_type", 0},
      {"target_type", 2},   {"accuracy_type", 1},  {"scene_type", 3},
  };
  // A default of -99 makes a key missing from the file fail rather than match.
  for (const auto& item : items) EXPECT_EQ(saved.getItem(item.first, -99), item.second) << item.first;

  const Probe::Setup s = Probe::setup(processor);
  // Texture 1 turns colour capture and colour rendering on, and accuracy type 1 turns high
  // accuracy on.
  EXPECT_TRUE(s.colourOn && s.highAccuracy && s.renderColour);
  EXPECT_EQ(s.previewImagePath, model->folder.toStdString() + "/preview.jpg");
  EXPECT_EQ(engine->initFolder, model->folder.toStdString());
  // The `setSizes` arguments are the non-rigid size, then the depth width and height, then the IR
  // width and height: 12,640,400,640,400 here.
  for (const char* call : {"init", "setPlMatrix(640,400)", "setFuseColor(1)",
                           "setKeepRGBInMemory(0)", "setSizes(12,640,400,640,400)"})
    EXPECT_EQ(engine->count(call), 1) << call;
  // A successful start shows no tip.
  EXPECT_TRUE(Tips().empty());
}

// The non-rigid size from the settings or a project file goes through the parameter table's
// range, as the engine's own texts do: a value outside it takes the key's default (0, off).
TEST_F(SetupFixture, ANonRigidSizeOutsideItsRangeTakesTheDefault) {
  // Each row gives the setting used at start, the value then written into the project file, and
  // the `setSizes` call expected after start and after load. 12 and 1000 pass unchanged; 1000000,
  // 2000000000, -3 and -1 all become 0.
  const struct {
    const char* setting;
    int project;  // written into the project file before it is opened again
    const char* started;
    const char* loaded;
  } cases[] = {
      {"12", 1000, "setSizes(12,640,400,640,400)", "setSizes(1000,640,400,640,400)"},
      {"1000000", 2000000000, "setSizes(0,640,400,640,400)", "setSizes(0,640,400,640,400)"},
      {"-3", -1, "setSizes(0,640,400,640,400)", "setSizes(0,640,400,640,400)"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    // Names body1, body2, ... keep each case's project separate.
    const QString name = "body" + QString::number(++n);
    Params params = NewProject(name);
    params["method"] = "4";
    params["non_rigid_size"] = c.setting;
    KrModel* model = processor.start(params);
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(engine->count(c.started), 1);
    const QString path = model->folder + "/" + name + ".tzprj";
    processor.restart();
    QN::SLAMProjFile file;
    ASSERT_TRUE(file.loadProject(QFileInfo(path).path().toStdString(), name.toStdString()));
    // Overwrites the saved size so that `load` must read it from the file, not from the settings.
    file.setItem("non_ridig", c.project);
    ASSERT_TRUE(file.saveProject());
    ASSERT_NE(processor.load(path, Scanner()), nullptr);
    EXPECT_EQ(engine->count(c.loaded), 1);
  }
}

// Each case sets up one refusal. `engineInit` controls whether the engine set-up succeeds,
// `calibration` whether calibration files are written, `calibrationFile` which bytes replace
// `Pl.bin`, and `folderMade` whether the project folder was created before the refusal.
TEST_F(SetupFixture, RefusedSetUpsLeaveNothingBehind) {
  struct Case {
    const char* what;
    Params params;
    bool engineInit, calibration;
    std::string calibrationFile;  // written over the copied one ("" none)
    bool folderMade;
  };
  // "zero" replaces `Pl.bin` with 40 zero bytes and "short" with 12 bytes. "../evil" is refused by
  // name before any folder is made.
  const Case cases[] = {
      {"engine set-up fails", NewProject("e1"), false, true, "", true},
      {"no Pl.bin", NewProject("e2"), true, false, "", true},
      {"zero Pl.bin", NewProject("e3"), true, true, std::string(40, '\0'), true},
      {"short Pl.bin", NewProject("e4"), true, true, std::string(12, '\1'), true},
      {"bad name", NewProject("../evil"), true, true, "", false},
  };
  // Counter for the names of the projects opened before each case.
  int open = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // An open project first (a name holds one project).
    ASSERT_NE(processor.start(NewProject("good" + QString::number(++open))), nullptr);
    // Discards the tips collected so far, so the check below sees only those from this start.
    processor.showTips(0);
    Tips();
    engineInit = c.engineInit;
    calibration = c.calibration;
    std::string overwrite = c.calibrationFile;
    if (!overwrite.empty()) {
      // Writes the normal calibration files and then replaces `Pl.bin` with the case's bytes.
      // `overwrite` is captured by value because `c` changes each round.
      processor.setParameterSaver([overwrite](const QString& folder) {
        SIM::WriteCalibrationFiles(folder.toStdString(), SIM::ScannerRig());
        std::ofstream(folder.toStdString() + "/Pl.bin", std::ios::binary) << overwrite;
      });
    }
    const KrProcessor::Status before = processor.status();
    KrModel* model = processor.start(c.params);
    EXPECT_EQ(model, nullptr);
    EXPECT_EQ(processor.status(), before);
    EXPECT_EQ(Tips(), std::vector<int>{kException});
    // Only a refusal before any folder is made keeps the project that was open; every other
    // refusal leaves no model.
    if (!c.folderMade) {
      // Refused before anything was made: the open project stays.
      EXPECT_NE(processor.model(), nullptr);
      EXPECT_FALSE(QFileInfo::exists(home.path() + "/tessarydata/evil"));
    } else {
      EXPECT_EQ(processor.model(), nullptr);
    }
    // Restores a working engine and calibration, and a saver that writes calibration only while
    // `calibration` is true, for the next case.
    engineInit = true;
    calibration = true;
    processor.setParameterSaver([this](const QString& folder) {
      if (calibration) SIM::WriteCalibrationFiles(folder.toStdString(), SIM::ScannerRig());
    });
  }
  // A failed engine set-up leaves no engine to scan into.
  engineInit = false;
  processor.showTips(0);
  EXPECT_EQ(processor.start(NewProject("e5")), nullptr);
  EXPECT_FALSE(Probe::hasEngine(processor));
}

// A name fits every file the project makes of it: the longest one starts a project whose file
// is written and opens again; a byte more is refused before anything is made (a 250-byte name
// passed once, reported success and left no project file to open).
TEST_F(SetupFixture, TheLongestNameMakesAProjectThatOpensAgain) {
  // The name is `kMaxProjectNameBytes - 2` ASCII letters plus "é", which takes 2 UTF-8 bytes. It
  // therefore has one character fewer than the limit but exactly the limit in bytes, showing that
  // the limit counts bytes.
  const QString longest(KrModel::kMaxProjectNameBytes - 2, 'a');
  const QString name = longest + QString::fromUtf8("\xc3\xa9");  // the last two bytes one letter
  ASSERT_EQ(name.toUtf8().size(), KrModel::kMaxProjectNameBytes);
  const QString path = StartedProject(name);
  ASSERT_FALSE(path.isEmpty());
  EXPECT_TRUE(QFileInfo(path).isFile());
  KrModel* model = processor.load(path, Scanner());
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->name, name);

  // `longest + "bbb"` comes to the limit plus one byte. Each name here is expected to be refused,
  // with no folder left for it.
  for (const QString& tooLong : {longest + "bbb", QString(250, 'c'), QString(255, 'd')}) {
    SCOPED_TRACE(tooLong.size());
    processor.showTips(0);
    Tips();
    EXPECT_EQ(processor.start(NewProject(tooLong)), nullptr);
    EXPECT_EQ(Tips(), std::vector<int>{kException});
    EXPECT_FALSE(QFileInfo::exists(KrModel::FolderFor(tooLong)));
  }
}

// A project file that cannot be saved refuses the set-up: no scan goes into a project that
// could never be opened again (here a folder stands where the file goes).
TEST_F(SetupFixture, StartRefusesAProjectFileThatCannotBeSaved) {
  // Writes calibration, then creates a directory at the project file's path, so only the project
  // file save can fail.
  processor.setParameterSaver([](const QString& folder) {
    SIM::WriteCalibrationFiles(folder.toStdString(), SIM::ScannerRig());
    QDir().mkpath(folder + "/cup.tzprj");
  });
  const KrProcessor::Status before = processor.status();
  EXPECT_EQ(processor.start(NewProject("cup")), nullptr);
  EXPECT_EQ(processor.model(), nullptr);
  EXPECT_EQ(processor.status(), before);
  EXPECT_EQ(Tips(), std::vector<int>{kException});
  // The refused start leaves no engine behind.
  EXPECT_FALSE(Probe::hasEngine(processor));
}

// Creates a plain file named after the current month (yyyyMM) under `tessarydata`, where the
// project folder's parent would go, so creating that folder fails.
TEST_F(SetupFixture, StartRefusesAFolderThatCannotBeMade) {
  const QString root = home.path() + "/tessarydata";
  ASSERT_TRUE(QDir().mkpath(root));
  QFile blocker(root + "/" + QDate::currentDate().toString("yyyyMM"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  EXPECT_EQ(processor.start(NewProject("cup")), nullptr);
  EXPECT_EQ(processor.model(), nullptr);
  EXPECT_EQ(Tips(), std::vector<int>{kException});
  EXPECT_NE(processor.status(), KrProcessor::kScanReady);
}

// Method 1 with texture 0 reopens with align mode 1, target type 0 and colour off.
TEST_F(SetupFixture, LoadOfAMatchingProject) {
  const QString path = StartedProject("vase", {{"method", "1"}, {"texture", "0"}});
  ASSERT_FALSE(path.isEmpty());
  KrModel* model = processor.load(path, Scanner());
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->name, "vase");
  EXPECT_EQ(model->folder, QFileInfo(path).path());
  EXPECT_EQ(model->settings["texture"], "0");
  EXPECT_EQ(processor.status(), KrProcessor::kScanReady);
  const Probe::Setup s = Probe::setup(processor);
  EXPECT_EQ(s.alignMode, 1);
  EXPECT_EQ(s.targetType, 0);
  EXPECT_EQ(s.zmax, 8000);  // the project's value wins over the scanner's
  EXPECT_FALSE(s.colourOn);
  EXPECT_TRUE(s.highAccuracy);
}

// A 320 x 200 scanner does not match the project's 640 x 400 depth size, so the load is refused.
TEST_F(SetupFixture, LoadOfAnotherDepthSizeIsRefused) {
  const QString path = StartedProject("vase");
  const KrProcessor::Status before = processor.status();
  processor.showTips(0);
  Tips();
  EXPECT_EQ(processor.load(path, Scanner(320, 200)), nullptr);
  EXPECT_EQ(processor.model(), nullptr);  // no dangling record
  EXPECT_EQ(processor.status(), before);
  EXPECT_EQ(Tips(), std::vector<int>{kException});
  // The project file that failed to load stays in the processor, still showing the width the
  // project was saved with.
  EXPECT_EQ(processor.projectFile().propDepthWidth(), 640);  // the loaded project is held
  // `remove` is called with no model present.
  processor.remove();  // touches no record
}

// A project file that cannot be read is refused, and nothing the processor does afterwards
// writes a near-empty project over it.
TEST_F(SetupFixture, LoadOfAnUnreadableProjectIsRefusedAndNeverSavedOver) {
  // Cuts the saved project file to half its length. The check for more than 100 bytes ensures half
  // of it is still a non-empty, partial file.
  const QString path = StartedProject("vase");
  ASSERT_FALSE(path.isEmpty());
  const std::string file = path.toStdString();
  std::string bytes;
  {
    std::ifstream in(file, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  ASSERT_GT(bytes.size(), 100u);
  const std::string damaged = bytes.substr(0, bytes.size() / 2);  // cut, as a crash left it
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << damaged;
  }
  const KrProcessor::Status before = processor.status();
  processor.showTips(0);
  Tips();
  EXPECT_EQ(processor.load(path, Scanner()), nullptr);
  EXPECT_EQ(processor.model(), nullptr);
  EXPECT_EQ(processor.status(), before);
  EXPECT_EQ(Tips(), std::vector<int>{kException});
  // Anything `pause` might save must leave the damaged bytes unchanged.
  processor.pause();  // saves the project it holds: none
  std::ifstream in(file, std::ios::binary);
  const std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(after, damaged);
}

// A project whose frame cache holds more frames than a project may reopen with is refused
// whole before an engine is made; at the cap it opens.
TEST_F(SetupFixture, LoadOfACacheBeyondTheCapIsRefused) {
  // Writes `cap` empty `.inf` files (`frame_000_0` up to `cap - 1`); a cache of exactly `cap`
  // frames still opens.
  const QString path = StartedProject("vase");
  ASSERT_FALSE(path.isEmpty());
  const QString cache = QFileInfo(path).path() + "/cache";
  ASSERT_TRUE(QDir().mkpath(cache));
  const int cap = QN::SLAMFrameFiles::kMaxCachedFrames;
  for (int i = 0; i < cap; ++i) {
    QFile file(cache + QString("/frame_000_%1.inf").arg(i));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  ASSERT_NE(processor.load(path, Scanner()), nullptr);
  EXPECT_EQ(engine->cachedFrames, cap);

  // A file for a further frame takes the cache to cap + 1 frames.
  QFile beyond(cache + "/frame_001_0000.dph");
  ASSERT_TRUE(beyond.open(QIODevice::WriteOnly));
  const KrProcessor::Status before = processor.status();
  processor.showTips(0);
  Tips();
  const int made = enginesMade;
  EXPECT_EQ(processor.load(path, Scanner()), nullptr);
  EXPECT_EQ(processor.model(), nullptr);
  EXPECT_EQ(processor.status(), before);
  EXPECT_EQ(Tips(), std::vector<int>{kException});
  // An unchanged engine count shows the cache was checked before any engine was made.
  EXPECT_EQ(enginesMade, made);
}

// With `target_type` -1 in the file, `align_type` 3 goes through the method table as method 3
// does: align mode 0 with target type 1.
TEST_F(SetupFixture, LoadWithoutTargetTypeUsesTheMethodTable) {
  const QString path = StartedProject("face");
  QN::SLAMProjFile file;
  const std::string folder = QFileInfo(path).path().toStdString();
  ASSERT_TRUE(file.loadProject(folder, "face"));
  file.setItem("align_type", 3);
  file.setItem("target_type", -1);
  ASSERT_TRUE(file.saveProject());
  ASSERT_NE(processor.load(path, Scanner()), nullptr);
  const Probe::Setup s = Probe::setup(processor);
  EXPECT_EQ(s.alignMode, 0);
  EXPECT_EQ(s.targetType, 1);
}

// With engine set-up failing, `load` still returns the model and reaches `kScanReady`, but it
// reports `kException` and leaves the file's modification time unchanged.
TEST_F(SetupFixture, RefusedEngineOnLoadIsReportedAndNotSaved) {
  const QString path = StartedProject("vase");
  const QDateTime before = QFileInfo(path).lastModified();
  processor.showTips(0);
  Tips();
  engineInit = false;
  KrModel* model = processor.load(path, Scanner());
  EXPECT_NE(model, nullptr);  // load keeps its course: ready, but unsaved and reported
  EXPECT_EQ(processor.status(), KrProcessor::kScanReady);
  EXPECT_EQ(Tips(), std::vector<int>{kException});
  EXPECT_EQ(QFileInfo(path).lastModified(), before);
}

// Builds 30 points on a 6 x 5 grid with x = i % 6, y = i / 6 and z = 0.1 * (i % 3); for example, i
// = 7 gives (1, 1, 0.1). Normals are (0, 0, 1) only when requested. The caller owns the returned
// cloud.
RIR::PointCloud* SmallCloud(bool normals) {
  auto* cloud = new RIR::PointCloud(normals, false, false);
  for (int i = 0; i < 30; ++i) {
    const RIR::Vector3 p((i % 6) * 1.0, (i / 6) * 1.0, 0.1 * (i % 3));
    if (normals)
      cloud->InsertPoint(p, RIR::Vector3(0, 0, 1));
    else
      cloud->InsertPoint(p);
  }
  return cloud;
}

// Points the project's `ptc` item at a fused cloud, so `load` starts loading it as the origin.
TEST_F(SetupFixture, FusedProjectContinuesFromItsCloud) {
  const QString path = StartedProject("vase");
  const std::string folder = QFileInfo(path).path().toStdString();
  std::unique_ptr<RIR::PointCloud> cloud(SmallCloud(true));
  ASSERT_TRUE(QN::ModelParser::ExportPointCloud2Ply(cloud.get(), (folder + "/fuse.ply").c_str(),
                                                    false, true, "test"));
  QN::SLAMProjFile file;
  ASSERT_TRUE(file.loadProject(folder, "vase"));
  file.setItem("ptc", "fuse.ply");
  ASSERT_TRUE(file.saveProject());

  {
    // The loader cannot finish while the test holds its hand-over slot.
    std::unique_lock<std::mutex> slot = Probe::holdOriginSlot(processor);
    // With the slot held, `load` returns while the origin is still pending. `remove` then only
    // reports `kOriginLoading` and deletes no frames.
    ASSERT_NE(processor.load(path, Scanner()), nullptr);
    EXPECT_FALSE(processor.originReady());
    processor.showTips(0);
    Tips();
    processor.remove();
    EXPECT_EQ(Tips(), std::vector<int>{kOriginLoading});
    EXPECT_EQ(engine->count("addDepthFrameComplete"), 0);  // nothing removed
  }
  while (!processor.originReady()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  Probe::runPass(processor);  // the processing thread hands the origin over
  ASSERT_TRUE(engine->origin);
  ASSERT_EQ(engine->origin->GetPointCount(), 30);
  // The cloud arrives mirrored in y and z: point 7 at (1, 1, 0.1) becomes (1, -1, -0.1), and every
  // normal z becomes -1.
  for (int i = 0; i < 30; ++i) {
    const RIR::Vector3 a = cloud->GetPointCoord(i), b = engine->origin->GetPointCoord(i);
    EXPECT_NEAR(b.x, a.x, 1e-6);
    EXPECT_NEAR(b.y, -a.y, 1e-6);
    EXPECT_NEAR(b.z, -a.z, 1e-6);
    EXPECT_NEAR(engine->origin->GetPointNormal(i).z, -1.0, 1e-6);
  }
  EXPECT_TRUE(engine->previewRefreshFlag);
  processor.remove();
  // `remove` after the hand-over leaves a new engine that has no origin.
  EXPECT_FALSE(engine->origin);  // a fresh engine without origin
}

// A home folder and a project name beyond ASCII (and beyond GB2312: "ö", "ß"): every path the
// processor hands the scan layer names the files Qt made, and every name it takes back reads
// as it was typed. Start, the origin model's loader, the export and a reopen.
TEST_F(SetupFixture, NamesBeyondAsciiReachTheScanLayerAsTyped) {
  // Moves HOME to a folder with a non-ASCII name, so the project folder is created beneath it.
  const QString homeFolder = home.path() + QString::fromUtf8("/homé");
  ASSERT_TRUE(QDir().mkpath(homeFolder));
  qputenv("HOME", QFile::encodeName(homeFolder));
  const QString name = QString::fromUtf8("Größe-扫描");
  const std::string utf8Name = name.toUtf8().toStdString();
  const std::string origin = (homeFolder + QString::fromUtf8("/örigin.ply")).toUtf8().toStdString();
  std::unique_ptr<RIR::PointCloud> cloud(SmallCloud(true));
  ASSERT_TRUE(QN::ModelParser::ExportPointCloud2Ply(cloud.get(), origin.c_str(), false, true, "t"));

  Params params = NewProject(name);
  // An origin file whose path also includes a non-ASCII letter.
  params["model"] = QString::fromStdString(origin);
  KrModel* model = processor.start(params);
  ASSERT_NE(model, nullptr);  // was refused: no Pl.bin under the GB2312 bytes
  EXPECT_TRUE(model->folder.startsWith(homeFolder + "/")) << model->folder.toStdString();
  const std::string folder = model->folder.toUtf8().toStdString();
  // The engine receives the folder as UTF-8 bytes, the same bytes that name it on disk.
  EXPECT_EQ(engine->initFolder, folder);
  const QString path = model->folder + "/" + name + ".tzprj";
  EXPECT_TRUE(QFileInfo(path).isFile()) << path.toStdString();
  QN::SLAMProjFile saved;
  // The saved file is found by the UTF-8 name, and it stores that same name.
  ASSERT_TRUE(saved.loadProject(folder, utf8Name));
  EXPECT_EQ(saved.propName(), utf8Name);
  while (!processor.originReady()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  Probe::runPass(processor);
  ASSERT_TRUE(engine->origin);
  EXPECT_EQ(engine->origin->GetPointCount(), 30);

  engine->finalCloud.reset(SmallCloud(false));
  EXPECT_TRUE(processor.saveTo(nullptr));
  EXPECT_EQ(engine->count("exportPointCloud(" + folder + "|" + utf8Name + "|ply)"), 1);

  // Reopening the project gives back the name as typed and initialises the engine in the same
  // folder.
  processor.restart();
  model = processor.load(path, Scanner());
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->name, name);
  EXPECT_EQ(model->folder, QFileInfo(path).path());
  EXPECT_EQ(engine->initFolder, folder);
}

// The origin loader picks the reader by file extension, case-sensitively. "A.OBJ" loads nothing,
// and the PLY bytes copied to `a.xyz` load nothing either. Broken and missing files give no
// origin. Every call still returns true and reports `kOriginLoading` followed by 0.
TEST_F(SetupFixture, OriginLoaderByFileType) {
  StartedProject("vase");
  const std::string dir = home.path().toStdString();
  std::unique_ptr<RIR::PointCloud> cloud(SmallCloud(false));
  ASSERT_TRUE(QN::ModelParser::ExportPointCloud2Ply(cloud.get(), (dir + "/a.ply").c_str(), false,
                                                    true, "test"));
  ASSERT_TRUE(
      QN::ModelParser::ExportPointCloud2Obj(cloud.get(), (dir + "/a.obj").c_str(), false, true, ""));
  std::ofstream(dir + "/broken.ply") << "ply\nformat nonsense\n";
  QFile::copy(QString::fromStdString(dir + "/a.ply"), QString::fromStdString(dir + "/a.xyz"));
  struct Case {
    std::string file;
    int points;  // -1: no origin
  };
  // -1 marks the files that should leave no origin.
  const Case cases[] = {{"a.ply", 30}, {"A.OBJ", -1}, {"a.obj", 30}, {"a.xyz", -1},
                        {"broken.ply", -1}, {"missing.ply", -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    processor.showTips(0);
    Tips();
    ASSERT_TRUE(processor.createSLAM(&processor.projectFile(), true, (dir + "/" + c.file).c_str(),
                                     false, nullptr));
    EXPECT_TRUE(processor.originReady());
    EXPECT_EQ(Tips(), (std::vector<int>{kOriginLoading, 0}));
    if (c.points < 0) {
      EXPECT_FALSE(engine->origin);
    } else {
      ASSERT_TRUE(engine->origin);
      EXPECT_EQ(engine->origin->GetPointCount(), c.points);
      EXPECT_TRUE(engine->origin->HasNormal());  // computed when the file had none
      // Point 7's y is compared unchanged here, unlike the project's fused cloud, which arrives
      // mirrored.
      EXPECT_NEAR(engine->origin->GetPointCoord(7).y, cloud->GetPointCoord(7).y, 1e-6);
    }
  }
}

// Reads the built-in value for mode 0 at 640 x 400, then writes a resources file that overrides
// it. `start` must hand the engine the file's value.
TEST_F(SetupFixture, ParameterLayeringWithAResourcesFile) {
  QN::ParamParser builtIn;
  KrProcessor::LayerParameters(0, 0, 640, 400, builtIn);
  const int before = builtIn.getInt("globalDeleteBoundarySize", -1);
  ASSERT_NE(before, -1);
  // 12345 must differ from the built-in value, or the override could not be seen.
  ASSERT_NE(before, 12345);
  std::ofstream(resources.path().toStdString() + "/slam_feature_general_640_400.cfg")
      << "globalDeleteBoundarySize 12345 // more points\n";
  ASSERT_NE(processor.start(NewProject("cup")), nullptr);
  EXPECT_EQ(engine->initParser->getInt("globalDeleteBoundarySize", -1), 12345);
  // Another mode reads another file: the built-in value stays.
  QN::ParamParser face;
  // With 1 as the second argument, the file written above is not read.
  KrProcessor::LayerParameters(0, 1, 640, 400, face);
  EXPECT_NE(face.getInt("globalDeleteBoundarySize", -1), 12345);
}

// `pause` keeps `kScanning` but stops feeding frames and hides the current layer (node mask 0).
// `resume` restores both.
TEST_F(SetupFixture, PauseAndResume) {
  ASSERT_NE(processor.start(NewProject("cup")), nullptr);
  processor.resume();
  EXPECT_EQ(processor.status(), KrProcessor::kScanning);
  EXPECT_TRUE(Probe::flags(processor).feeding);
  processor.pause();
  EXPECT_EQ(processor.status(), KrProcessor::kScanning);  // pause keeps the status
  EXPECT_FALSE(Probe::flags(processor).feeding);
  EXPECT_EQ(Probe::layer(processor, "current")->getNodeMask(), 0u);
  processor.resume();
  EXPECT_TRUE(Probe::flags(processor).feeding);
  EXPECT_NE(Probe::layer(processor, "current")->getNodeMask(), 0u);

  // Busy (fusing): resume does nothing.
  Probe::changeStatus(processor, 4);
  processor.resume();
  EXPECT_EQ(processor.status(), KrProcessor::kFusing);
}

// After status 7, `resume` returns to scanning on a new engine seeded with the result. A final
// cloud wins over a mesh (30 points); a lone mesh gives its 3 vertices. With neither, no engine is
// made, yet the status still becomes `kScanning`.
TEST_F(SetupFixture, ResumeAfterMeshingContinuesOnTheResult) {
  struct Case {
    const char* what;
    bool finalCloud, mesh;
    int originPoints;  // -1: no new engine
  };
  const Case cases[] = {{"final cloud", true, true, 30},
                        {"only a mesh", false, true, 3},
                        {"nothing", false, false, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NE(processor.start(NewProject(c.what)), nullptr);
    // Keeps the current engine, since `resume` may replace `engine` with a new one.
    StandInEngine* old = engine;
    const int made = enginesMade;
    if (c.finalCloud) old->finalCloud.reset(SmallCloud(true));
    if (c.mesh) {
      // A single triangle, whose 3 vertices become the origin in the mesh-only case.
      auto* mesh = new RIR::TriMesh;
      mesh->InsertVertex(RIR::Vector3(0, 0, 0));
      mesh->InsertVertex(RIR::Vector3(1, 0, 0));
      mesh->InsertVertex(RIR::Vector3(0, 1, 0));
      mesh->InsertTriangle(0, 1, 2);
      old->finalMesh.reset(mesh);
    }
    Probe::changeStatus(processor, 7);
    processor.resume();
    EXPECT_EQ(processor.status(), KrProcessor::kScanning);
    if (c.originPoints < 0) {
      EXPECT_EQ(enginesMade, made);
    } else {
      ASSERT_EQ(enginesMade, made + 1);
      ASSERT_TRUE(engine->origin);
      EXPECT_EQ(engine->origin->GetPointCount(), c.originPoints);
    }
  }
}

}  // namespace
