// The scan view's project and scan commands on one simulated scanner, with the Singleton's
// scan processor running a stand-in engine (no processing thread: the commands' own effects
// are what is checked, not the notifications that follow them).
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>

#include "app/Singleton.h"
#include "app/scanview/tests/gui/ScanViewTestSupport.h"
#include "app/scanview/tests/gui/ScannerViewFixture.h"
#include "app/widgets/CountdownDialog.h"
#include "app/widgets/ScriptedPrompter.h"
#include "platform/tz_sim/Controller.h"
#include "processor/KrModel.h"
#include "processor/testing/StandInEngine.h"
#include "ui_TavViewUIClass.h"

namespace {

using scanview_test::pump;
using scanview_test::ScannerViewTest;
using scanview_test::scannerProfile;
using Lines = std::vector<std::string>;

constexpr char kA5[] = "SIMSCANNER0010A51";
constexpr char kA3[] = "SIMSCANNER0010A31";
const QString kNoScanner = "No device was found, please plug in.";

// Writes the exported cloud as a file, so an export shows on disk. An export can be held
// inside the call (holdExport) until releaseExport, as a slow disk would.
class ExportingEngine : public StandInEngine {
 public:
  bool exportPointCloud(const std::string& folder, const std::string& name,
                        const std::string& extension, const std::string& comment) override {
    {
      std::unique_lock<std::mutex> lock(exportMutex_);
      exportEntered_ = true;
      exportCond_.wait(lock, [this] { return !exportHeld_; });
    }
    const bool ok = StandInEngine::exportPointCloud(folder, name, extension, comment);
    if (ok) std::ofstream(folder + "/" + name + "." + extension) << "ply\n";
    return ok;
  }
  void holdExport() {
    std::lock_guard<std::mutex> lock(exportMutex_);
    exportHeld_ = true;
    exportEntered_ = false;
  }
  void releaseExport() {
    {
      std::lock_guard<std::mutex> lock(exportMutex_);
      exportHeld_ = false;
    }
    exportCond_.notify_all();
  }
  bool exportEntered() {
    std::lock_guard<std::mutex> lock(exportMutex_);
    return exportEntered_;
  }

 private:
  std::mutex exportMutex_;
  std::condition_variable exportCond_;
  bool exportHeld_ = false;
  bool exportEntered_ = false;
};

bool contains(const Lines& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The nine project and scan buttons in the order of the tables below.
std::vector<QPushButton*> scanButtons(Ui_TavViewUIClass& ui) {
  return {ui.btnNew,      ui.btnOpen, ui.btnStart,   ui.btnStop,    ui.btnRollback,
          ui.btnDelete,   ui.btnMesh, ui.btnTexture, ui.btnOptimize};
}

// '+' enabled, '-' disabled, '.' as before (`before`).
std::string buttonStates(Ui_TavViewUIClass& ui) {
  std::string s;
  for (QPushButton* b : scanButtons(ui)) s += b->isEnabled() ? '+' : '-';
  return s;
}

std::string expected(const char* pattern, bool before) {
  std::string s = pattern;
  for (char& c : s)
    if (c == '.') c = before ? '+' : '-';
  return s;
}

// The settings of every test: distinct distances and "title" for the disk question.
QMap<QString, QString> commandSettings() {
  return {{"title", "Orvane Scan"}, {"zmin", "150"}, {"zmax", "500"}, {"dmax", "300"},
          {"dmin", "150"},          {"nonRigidSize", "7"}, {"countdown", "0"}};
}

class CommandsTest : public ScannerViewTest {
 protected:
  void SetUp() override {
    Singleton::single.processor.setEngineFactory([this] {
      auto* engine = new ExportingEngine;
      engine->finalCloud = std::make_unique<RIR::PointCloud>();
      latest = engine;
      ++enginesMade;
      return engine;
    });
  }
  void TearDown() override {
    ScannerViewTest::TearDown();
    // Back to the preview without an engine, the default factory again.
    Singleton::single.processor.restart();
    Singleton::single.processor.setEngineFactory(nullptr);
  }

  void connect(const char* serial = kA5) {
    connectScanner(scannerProfile(serial), commandSettings());
    useView();
  }
  void noScanner() {
    withoutScanner(commandSettings());
    useView();
  }
  // The current view answers through the test's prompter and free-space figure.
  void useView() {
    view->setPrompter(prompter.get());
    view->setFreeSpaceFunction([this](const QString&) { return freeSpaceM; });
  }
  void rebuildView() {
    buildView();
    useView();
  }
  Ui_TavViewUIClass& ui() { return *view->form(); }

  // Confirms the new-project dialog with the name, texture and accuracy.
  static ScriptedPrompter::DialogAnswer confirmProject(const QString& name, bool texture,
                                                      bool highAccuracy) {
    return [=](QDialog& d) {
      d.findChild<QLineEdit*>("edit_name")->setText(name);
      d.findChild<QRadioButton*>("radio_model_feature")->setChecked(true);
      d.findChild<QRadioButton*>(texture ? "radio_texture_texture" : "radio_texture_none")
          ->setChecked(true);
      d.findChild<QRadioButton*>(highAccuracy ? "radioBtnHighAccuracy" : "radioBtnStandardMode")
          ->setChecked(true);
      ScriptedPrompter::click(d, "btn_confirm");
    };
  }
  // An accepted New from view state 3; the project record.
  KrModel* newProject(const QString& name, bool texture = true, bool highAccuracy = true) {
    TavViewProbe::setViewState(*view, TavView::kIdle);
    prompter->answerDialog(confirmProject(name, texture, highAccuracy));
    view->on_btnNew_clicked();
    return view->currentModel();
  }
  // Answers the next message box, keeping its text.
  void answerBox(QString* text, QMessageBox::StandardButton button = QMessageBox::Ok) {
    prompter->answerDialog([text, button](QDialog& d) {
      if (auto* box = qobject_cast<QMessageBox*>(&d)) *text = box->text();
      d.done(button);
    });
  }
  void answerExport(const QString& name) {
    prompter->answerDialog([name](QDialog& d) {
      d.findChild<QLineEdit*>("lineEdit")->setText(name);
      ScriptedPrompter::click(d, "btnOk");
    });
  }
  int prompts(ScriptedPrompter::Kind kind) const {
    const auto& all = prompter->prompts();
    return static_cast<int>(std::count_if(all.begin(), all.end(),
                                          [kind](const auto& p) { return p.kind == kind; }));
  }
  KrDevice& device() { return *Singleton::single.device.load(); }
  // The newest engine's mesh call, once its worker made it (the calls are then cleared).
  std::string meshCall() {
    std::string call;
    pump(10000, [&] {
      for (const std::string& c : latest.load()->calls())
        if (c.rfind("generateMesh", 0) == 0) call = c;
      return !call.empty();
    });
    latest.load()->clearCalls();
    return call;
  }
  int exports() const {
    const std::vector<std::string> calls = latest.load()->calls();
    return static_cast<int>(std::count_if(calls.begin(), calls.end(), [](const std::string& c) {
      return c.rfind("exportPointCloud(", 0) == 0;
    }));
  }

  std::unique_ptr<ScriptedPrompter> prompter = std::make_unique<ScriptedPrompter>();
  std::atomic<ExportingEngine*> latest{nullptr};  // the processor's newest engine
  int freeSpaceM = 100000;
  std::atomic<int> enginesMade{0};
};

// The buttons each command leaves: one table over the events, each run from all buttons
// enabled and from all disabled, so a blank cell shows a button left alone.
TEST_F(CommandsTest, EachEventLeavesTheButtonsOfTheTable) {
  connect();
  ASSERT_NE(newProject("table"), nullptr);
  const QString projectFile = view->currentModel()->folder + "/table.tzprj";
  ASSERT_TRUE(QFile::exists(projectFile));
  auto state = [this](int s) { return [this, s] { TavViewProbe::setViewState(*view, s); }; };
  auto idle = [this] { TavViewProbe::setBusy(*view, false); };
  struct Row {
    const char* event;
    std::function<void()> before;
    std::function<void()> act;
    const char* buttons;  // New Open Start Stop Rollback Delete Mesh Texture Export
  };
  int newProjects = 0;  // each New a name of its own: a reused name would be asked about
  const Row rows[] = {
      {"construction", [] {}, [this] { rebuildView(); }, "++-------"},
      {"New accepted",
       [this, &newProjects] {
         prompter->answerDialog(
             confirmProject("table" + QString::number(++newProjects + 1), true, true));
       },
       [this] {
         TavViewProbe::setViewState(*view, TavView::kIdle);
         view->on_btnNew_clicked();
       },
       "--++.----"},
      {"Open", [this, projectFile] { prompter->answerPath(projectFile); },
       [this] { view->on_btnOpen_clicked(); }, "--++.----"},
      {"Start, to paused", state(TavView::kScanning), [this] { view->on_btnStart_clicked(); },
       "--++++---"},
      {"Start, to scanning", state(TavView::kReady), [this] { view->on_btnStart_clicked(); },
       "--++-----"},
      {"Stop, closed", state(TavView::kScanning), [this] { view->on_btnStop_clicked(); },
       "...+++..."},
      {"complete",
       [&] {
         state(TavView::kScanning)();
         prompter->answerDialogByClicking("completeScan");
       },
       [this] { view->on_btnStop_clicked(); }, "--.---..."},
      {"Mesh", idle, [this] { view->on_btnMesh_clicked(); }, "--+...---"},
      {"Texture", idle, [this] { view->on_btnTexture_clicked(); }, "---....--"},
      {"discard",
       [&] {
         state(TavView::kScanning)();
         prompter->answerDialogByClicking("restartScan");
       },
       [this] { view->on_btnStop_clicked(); }, "++-------"},
  };
  for (const Row& row : rows) {
    for (bool before : {true, false}) {
      row.before();
      for (QPushButton* b : scanButtons(ui())) b->setEnabled(before);
      row.act();
      EXPECT_EQ(buttonStates(ui()), expected(row.buttons, before))
          << row.event << " from " << (before ? "enabled" : "disabled");
    }
  }
}

// New refuses, in this order: no scanner, a view state other than 3 (no dialog, only the
// buttons), 299 MiB free or less, a cancelled dialog.
TEST_F(CommandsTest, NewStopsAtEachCheckInOrder) {
  struct Case {
    const char* name;
    bool scanner;
    int viewState;
    int freeM;
    int questions, dialogs;
    bool buttonsSet;
  };
  const Case cases[] = {
      {"no scanner", false, TavView::kIdle, 100000, 0, 0, false},
      {"view state 2", true, TavView::kReady, 0, 0, 0, true},
      {"view state 1", true, TavView::kScanning, 0, 0, 0, true},
      {"disk nearly full", true, TavView::kIdle, 299, 1, 0, false},
      {"cancelled (300 MiB free)", true, TavView::kIdle, 300, 0, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    prompter = std::make_unique<ScriptedPrompter>();
    if (c.scanner)
      connect();
    else
      noScanner();
    freeSpaceM = c.freeM;
    TavViewProbe::setViewState(*view, c.viewState);
    QSignalSpy status(view.get(), &TavView::updateui);
    const int engines = enginesMade;
    view->on_btnNew_clicked();

    EXPECT_EQ(prompts(ScriptedPrompter::Kind::Dialog), c.questions + c.dialogs);
    if (c.questions) {
      const auto& question = prompter->prompts().front();
      EXPECT_EQ(question.title, "Orvane Scan");
    }
    EXPECT_EQ(buttonStates(ui()), c.buttonsSet ? "--++-----" : "++-------");
    EXPECT_EQ(view->viewState(), c.viewState);
    EXPECT_EQ(enginesMade, engines);
    EXPECT_TRUE(transcript("algo 0xb00").empty());
    const bool reported = !status.isEmpty() && status.last()[0].toInt() == 1 &&
                          status.last()[2].toString() == kNoScanner;
    EXPECT_EQ(reported, !c.scanner);
    view.reset();
  }
}

TEST_F(CommandsTest, TheDiskQuestionCarriesItsText) {
  connect();
  freeSpaceM = 12;
  QString text;
  answerBox(&text, QMessageBox::Yes);
  view->on_btnNew_clicked();
  EXPECT_EQ(text, "No enough memory.");
  // Whatever the answer, no project.
  EXPECT_EQ(prompts(ScriptedPrompter::Kind::Dialog), 1);
  EXPECT_EQ(view->currentModel(), nullptr);
}

// An accepted New: the texture command and its wait, depth exposure manual, the scan-mode
// set-up, the project started and its folder in the status bar, then 0x912 with 0, the
// scanner resumed and the buttons of a ready project.
TEST_F(CommandsTest, AcceptedNewStartsTheProjectOnTheScanner) {
  for (bool texture : {true, false}) {
    SCOPED_TRACE(texture ? "texture" : "no texture");
    connect();
    ui().radio_depth_auto->setChecked(true);
    device().pause();
    QSignalSpy status(view.get(), &TavView::updateui);
    const QString name = texture ? "colour" : "plain";
    KrModel* model = newProject(name, texture, true);
    ASSERT_NE(model, nullptr);

    EXPECT_TRUE(QDir(model->folder).exists());
    EXPECT_TRUE(model->folder.startsWith(scanview_test::homePath() + "/tessarydata/"));
    EXPECT_TRUE(model->folder.endsWith("/" + name));
    ASSERT_FALSE(status.isEmpty());
    EXPECT_EQ(status.last()[0].toInt(), 1);
    EXPECT_EQ(status.last()[1].toInt(), -1);
    EXPECT_EQ(status.last()[2].toString(), model->folder);

    const Lines lines = transcript();
    const std::string b00 = texture ? "algo 0xb00 1" : "algo 0xb00 0";
    const auto at = std::find(lines.begin(), lines.end(), b00);
    ASSERT_NE(at, lines.end());
    ASSERT_NE(at + 1, lines.end());
    EXPECT_EQ(*(at + 1), "sleep 10000");
    // Manual depth exposure twice: for the radio button, then once the project started,
    // after the scan-mode set-up.
    EXPECT_EQ(std::count(at, lines.end(), "setExtension 0x912 0 0"), 2);
    const auto mode = std::find(at, lines.end(), "algo 0x705 0");
    ASSERT_NE(mode, lines.end());
    EXPECT_EQ(std::count(mode, lines.end(), "setExtension 0x912 0 0"), 1);
    EXPECT_EQ(model->settings.value("zmax"), "500");
    EXPECT_EQ(model->settings.value("non_rigid_size"), "7");
    EXPECT_EQ(model->settings.value("width"), "640");

    EXPECT_TRUE(ui().radio_depth_manual->isChecked());
    EXPECT_EQ(view->viewState(), TavView::kReady);
    EXPECT_EQ(ui().btnStart->toolTip(), TavView::richToolTip("Start"));
    EXPECT_FALSE(device().isPaused());
    EXPECT_EQ(buttonStates(ui()), "--++-----");
    EXPECT_FALSE(ui().btnBackground->isEnabled());
    EXPECT_TRUE(ui().btnBackground->styleSheet().contains("background_close_rgb_lock.png"));
    EXPECT_FALSE(ui().btnDeviceRefresh->isEnabled());
    EXPECT_TRUE(ui().btnDeviceRefresh->styleSheet().contains("device_refresh_lock.png"));
    EXPECT_EQ(ui().btnRgb->isEnabled(), texture);
    EXPECT_EQ(view->colorRenderOn(), texture);
    EXPECT_EQ(ui().btnRgb->styleSheet(),
              texture ? "border-image: url(:/pelo/Resources/open_rgb.png);background-color: "
                        "rgb(200, 200, 200);"
                      : "background-color: rgb(200, 200, 200);border-image: "
                        "url(:/pelo/Resources/close_rgb_lock.png);color:#484848;");
    view.reset();
  }
}

// A name the processor refuses: no project, the view state stays, but the scanner resumes
// and the buttons of a ready project are set all the same.
TEST_F(CommandsTest, ARefusedProjectStillResumesTheScannerAndSetsTheButtons) {
  connect();
  device().pause();
  prompter->answerDialog([](QDialog& d) {
    d.findChild<QLineEdit*>("edit_name")->setText("ok");
    ScriptedPrompter::click(d, "btn_confirm");
  });
  Singleton::single.processor.setEngineFactory([] {
    auto* engine = new StandInEngine;
    engine->initResult = false;
    return engine;
  });
  view->on_btnNew_clicked();
  EXPECT_EQ(view->currentModel(), nullptr);
  EXPECT_EQ(view->viewState(), TavView::kIdle);
  EXPECT_FALSE(device().isPaused());
  EXPECT_EQ(buttonStates(ui()), "--++-----");
  EXPECT_TRUE(transcript("setExtension 0x912").empty());
}

// A name another scan claims after the dialog closed: that scan keeps its folder, the start is
// refused with a word saying why, and no engine is set up.
TEST_F(CommandsTest, NewRefusedByAScanThatClaimedTheNameMeanwhile) {
  connect();
  std::unique_ptr<KrModel> other;
  prompter->answerDialog([&](QDialog& d) {
    confirmProject("raced", true, true)(d);
    other = std::make_unique<KrModel>("raced", true);
  });
  QString text;
  answerBox(&text);
  const int engines = enginesMade;
  TavViewProbe::setViewState(*view, TavView::kIdle);
  view->on_btnNew_clicked();
  ASSERT_TRUE(other && other->folderReady());
  EXPECT_EQ(view->currentModel(), nullptr);
  EXPECT_EQ(enginesMade, engines);
  EXPECT_EQ(text, "The project \"raced\" is in use by another scan.");
  EXPECT_TRUE(QDir(other->folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

// New with the name of an existing project never merges the two scans: the question's No
// keeps the old project and starts nothing; Yes discards the old project (its cached frames
// with it) before the new one starts in an empty folder of that name.
TEST_F(CommandsTest, NewWithAnExistingNameAsksAndNeverMergesTheScans) {
  connect();
  KrModel* old = newProject("reused");
  ASSERT_NE(old, nullptr);
  const QString folder = old->folder;
  const QString cached = folder + "/frame_0001.inf";
  {
    QFile f(cached);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }

  // No: the dialog stays open for another name; closed, nothing starts.
  prompter = std::make_unique<ScriptedPrompter>();
  useView();
  const int engines = enginesMade;
  TavViewProbe::setViewState(*view, TavView::kIdle);
  prompter->answerDialog(confirmProject("reused", true, true));
  prompter->answerQuestion(QMessageBox::No);
  view->on_btnNew_clicked();
  ASSERT_EQ(prompts(ScriptedPrompter::Kind::Question), 1);
  const auto question = std::find_if(prompter->prompts().begin(), prompter->prompts().end(),
                                     [](const auto& p) { return p.kind == ScriptedPrompter::Kind::Question; });
  EXPECT_EQ(question->title, "Orvane Scan");
  EXPECT_TRUE(question->text.contains("\"reused\" already exists")) << question->text.toStdString();
  EXPECT_TRUE(prompter->prompts().back().stayedOpen);  // the dialog, recorded after its question
  EXPECT_EQ(enginesMade, engines);
  EXPECT_EQ(view->viewState(), TavView::kIdle);
  EXPECT_TRUE(QFile::exists(cached));

  // Yes: a new project in the same folder, without the old frames.
  TavViewProbe::setViewState(*view, TavView::kIdle);
  prompter->answerDialog(confirmProject("reused", true, true));
  prompter->answerQuestion(QMessageBox::Yes);
  view->on_btnNew_clicked();
  EXPECT_EQ(prompts(ScriptedPrompter::Kind::Question), 2);
  KrModel* fresh = view->currentModel();
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->folder, folder);
  EXPECT_EQ(enginesMade, engines + 1);
  EXPECT_EQ(view->viewState(), TavView::kReady);
  EXPECT_FALSE(QFile::exists(cached));
  EXPECT_TRUE(QFile::exists(folder + "/reused.tzprj"));
  // The old folder went whole, no copy of it left beside the new one.
  const QStringList beside = QDir(folder + "/..").entryList(QDir::AllEntries | QDir::Hidden |
                                                              QDir::NoDotAndDotDot);
  EXPECT_FALSE(std::any_of(beside.begin(), beside.end(),
                           [](const QString& e) { return e.startsWith(".replaced"); }))
      << beside.join(" ").toStdString();
}

// Open switches the depth stream to the project's size (0x483, 1.12 s, the shell line, 10 ms,
// 0x481) and loads it; no scan-mode set-up.
TEST_F(CommandsTest, OpenLoadsAProjectOfTheStreamSize) {
  connect();
  ASSERT_NE(newProject("saved", true, true), nullptr);
  const QString path = view->currentModel()->folder + "/saved.tzprj";
  device().pause();
  rebuildView();
  QSignalSpy status(view.get(), &TavView::updateui);
  prompter->answerPath(path);
  view->on_btnOpen_clicked();

  ASSERT_NE(view->currentModel(), nullptr);
  EXPECT_EQ(view->currentModel()->name, "saved");
  const Lines want = {"algo 0x483", "sleep 1120000",
                      "shell echo s 0x702 640 400 > /dev/rk_preisp", "sleep 10000", "algo 0x481"};
  EXPECT_EQ(transcript(), want);
  EXPECT_EQ(view->viewState(), TavView::kReady);
  EXPECT_EQ(ui().btnStart->toolTip(), TavView::richToolTip("Start"));
  ASSERT_FALSE(status.isEmpty());
  EXPECT_EQ(status.last()[1].toInt(), -1);
  EXPECT_EQ(status.last()[2].toString(), view->currentModel()->folder);
  EXPECT_FALSE(device().isPaused());
  EXPECT_EQ(buttonStates(ui()), "--++-----");
  const ScriptedPrompter::Prompt& chooser = prompter->prompts().back();
  EXPECT_EQ(chooser.kind, ScriptedPrompter::Kind::OpenFile);
  EXPECT_EQ(chooser.title, "Open Model");
  EXPECT_EQ(chooser.text, "Document files (*.tzprj);;All files(*.*)");
}

// A project saved at another depth size is refused by the processor: nothing changes but the
// record, which is gone; a refused size command ends Open silently before loading.
TEST_F(CommandsTest, OpenEndsOnAnotherSizeOrARefusedSwitch) {
  connect();
  KrModel* first = newProject("fast", true, false);  // Fast Scan: 320 x 200
  ASSERT_NE(first, nullptr);
  const QString path = first->folder + "/fast.tzprj";
  // Saved as High Accuracy: Open switches to 640 x 400, which the project's frames do not fit.
  {
    QN::SLAMProjFile file;
    ASSERT_TRUE(file.loadProject(first->folder.toStdString(), "fast"));
    file.setItem("accuracy_type", 1);
    file.saveProject();
  }
  rebuildView();
  TavViewProbe::setCurrentModel(*view, first);
  QSignalSpy status(view.get(), &TavView::updateui);
  prompter->answerPath(path);
  view->on_btnOpen_clicked();
  EXPECT_TRUE(contains(transcript(), "shell echo s 0x702 640 400 > /dev/rk_preisp"));
  EXPECT_EQ(view->currentModel(), nullptr);
  EXPECT_EQ(view->viewState(), TavView::kIdle);
  EXPECT_EQ(buttonStates(ui()), "++-------");
  EXPECT_TRUE(status.isEmpty());

  // The scanner refuses the size: no 0x481, no load, no message.
  tzsim::FailureSwitches refuse;
  refuse.refuseSizeSwitch = true;
  ASSERT_TRUE(tzsim::Controller::SetFailures(profile.name, refuse));
  KrModel model("kept", false);
  TavViewProbe::setCurrentModel(*view, &model);
  mark();
  prompter->answerPath(path);
  view->on_btnOpen_clicked();
  const Lines want = {"algo 0x483", "sleep 1120000",
                      "shell echo s 0x702 640 400 > /dev/rk_preisp (refused)"};
  EXPECT_EQ(transcript(), want);
  EXPECT_EQ(view->currentModel(), &model);
  EXPECT_EQ(buttonStates(ui()), "++-------");
  EXPECT_TRUE(status.isEmpty());
  TavViewProbe::setCurrentModel(*view, nullptr);
}

TEST_F(CommandsTest, OpenWithoutAScannerOrAFileDoesNothing) {
  noScanner();
  QSignalSpy status(view.get(), &TavView::updateui);
  view->on_btnOpen_clicked();
  EXPECT_TRUE(prompter->prompts().empty());
  ASSERT_EQ(status.count(), 1);
  EXPECT_EQ(status[0][2].toString(), kNoScanner);

  connect();
  view->on_btnOpen_clicked();  // the chooser cancelled
  EXPECT_EQ(prompts(ScriptedPrompter::Kind::OpenFile), 1);
  EXPECT_TRUE(transcript().empty());
  EXPECT_EQ(buttonStates(ui()), "++-------");
}

// Start: nothing but focus while busy; otherwise it pauses a scan, or resumes one after the
// countdown (none at 0), and reports step 1 of the main window.
TEST_F(CommandsTest, StartPausesOrResumesAndWaitsWhileBusy) {
  connect();
  ASSERT_NE(newProject("start"), nullptr);
  QSignalSpy ui5(view.get(), &TavView::updateui);

  TavViewProbe::setBusy(*view, true);
  ui().btnRollback->setEnabled(true);
  view->on_btnStart_clicked();
  EXPECT_EQ(view->viewState(), TavView::kReady);
  EXPECT_TRUE(ui().btnRollback->isEnabled());
  EXPECT_TRUE(ui5.isEmpty());
  TavViewProbe::setBusy(*view, false);

  view->on_btnStart_clicked();  // countdown "0"
  EXPECT_EQ(prompts(ScriptedPrompter::Kind::Dialog), 1);  // the New dialog only
  EXPECT_EQ(view->viewState(), TavView::kScanning);
  EXPECT_EQ(ui().btnStart->toolTip(), TavView::richToolTip("Pause"));
  EXPECT_EQ(Singleton::single.processor.status(), KrProcessor::kScanning);
  ASSERT_FALSE(ui5.isEmpty());
  EXPECT_EQ(ui5.last()[0].toInt(), 5);
  EXPECT_EQ(ui5.last()[1].toInt(), 1);

  view->on_btnStart_clicked();
  EXPECT_EQ(view->viewState(), TavView::kReady);
  EXPECT_EQ(ui().btnStart->toolTip(), TavView::richToolTip("Resume"));
  EXPECT_TRUE(ui().btnRollback->isEnabled());

  // A countdown of 1: blank, "1", closed; then scanning.
  ui().lineEdit_countdown->setText("1");
  QStringList shown;
  prompter->answerDialog([&shown](QDialog& d) {
    auto* countdown = dynamic_cast<CountdownDialog*>(&d);
    ASSERT_NE(countdown, nullptr);
    pump(10000, [&] {
      if (shown.isEmpty() || shown.last() != countdown->shownText())
        shown << countdown->shownText();
      return !countdown->isVisible();
    });
  });
  view->on_btnStart_clicked();
  EXPECT_EQ(prompts(ScriptedPrompter::Kind::Dialog), 2);
  EXPECT_EQ(shown, QStringList({"", "1"}));
  EXPECT_FALSE(prompter->prompts().back().stayedOpen);
  EXPECT_EQ(view->viewState(), TavView::kScanning);
}

TEST_F(CommandsTest, StartWithoutAScannerOnlyReports) {
  noScanner();
  TavViewProbe::setViewState(*view, TavView::kReady);
  ui().btnDelete->setEnabled(true);
  QSignalSpy status(view.get(), &TavView::updateui);
  view->on_btnStart_clicked();
  EXPECT_EQ(view->viewState(), TavView::kReady);
  EXPECT_FALSE(ui().btnDelete->isEnabled());
  ASSERT_EQ(status.count(), 1);
  EXPECT_EQ(status[0][2].toString(), kNoScanner);
}

// The Space shortcut and the scanner's key act as Start only while it is enabled. (The
// shortcut clicks the button the way a click is animated: 100 ms later.)
TEST_F(CommandsTest, SpaceAndTheScannerKeyActOnlyWhileStartIsEnabled) {
  connect();
  ASSERT_NE(newProject("keys"), nullptr);
  view->show();
  // Other tests' windows on the shared display may take the activation at any time (a window
  // shown meanwhile takes it within the wait): asked again until it holds.
  const auto activate = [this] {
    for (int attempt = 0; attempt < 5; ++attempt) {
      view->raise();
      view->activateWindow();
      if (QTest::qWaitForWindowActive(view.get(), 2000)) return true;
    }
    return false;
  };
  ASSERT_TRUE(activate());
  struct Press {
    const char* name;
    std::function<void()> press;
  };
  const Press presses[] = {
      {"Space", [this] { QTest::keyClick(view.get(), Qt::Key_Space); }},
      {"scanner key", [this] { emit device().krKeyInfo(); }},
  };
  for (const Press& p : presses) {
    SCOPED_TRACE(p.name);
    for (bool enabled : {false, true}) {
      TavViewProbe::setViewState(*view, TavView::kReady);
      ui().btnStart->setEnabled(enabled);
      QSignalSpy starts(view.get(), &TavView::updateui);
      // The shortcut acts only in the active window.
      ASSERT_TRUE(activate());
      p.press();
      // A start on a loaded machine took longer than fifteen seconds; a refused press waits
      // the short bound only.
      pump(enabled ? 60000 : 3000, [&] { return view->viewState() != TavView::kReady; });
      pump(300);
      EXPECT_EQ(view->viewState(), enabled ? TavView::kScanning : TavView::kReady);
      EXPECT_EQ(starts.count(), enabled ? 1 : 0);
    }
  }
}

// Stop pauses, then acts on the answer: Complete fuses, Restart discards, closing leaves the
// scan paused.
TEST_F(CommandsTest, StopCompletesDiscardsOrStaysPaused) {
  connect();
  ASSERT_NE(newProject("stop"), nullptr);
  view->on_btnStart_clicked();
  ASSERT_EQ(view->viewState(), TavView::kScanning);

  // Closed.
  ui().btnStop->setEnabled(false);
  view->on_btnStop_clicked();
  EXPECT_EQ(prompter->prompts().back().objectName, "StopScanSettings");
  EXPECT_EQ(view->viewState(), TavView::kReady);
  EXPECT_EQ(ui().btnStart->toolTip(), TavView::richToolTip("Resume"));
  EXPECT_TRUE(ui().btnStop->isEnabled());
  EXPECT_EQ(Singleton::single.processor.status(), KrProcessor::kScanning);  // paused, not stopped

  // Complete.
  view->on_btnStart_clicked();
  prompter->answerDialogByClicking("completeScan");
  view->on_btnStop_clicked();
  EXPECT_EQ(view->viewState(), TavView::kIdle);
  EXPECT_TRUE(ui().labelMessage->isHidden());
  EXPECT_TRUE(device().isPaused());
  EXPECT_GE(Singleton::single.processor.status(), KrProcessor::kFusing);
  EXPECT_EQ(ui().btnStart->toolTip(), TavView::richToolTip("Start"));

  // After "Fusing completed" re-enabled Start, it continues scanning on the result.
  ui().btnStart->setEnabled(true);
  view->on_btnStart_clicked();
  EXPECT_EQ(view->viewState(), TavView::kScanning);
  EXPECT_FALSE(device().isPaused());

  // Restart.
  QSignalSpy ui5(view.get(), &TavView::updateui);
  prompter->answerDialogByClicking("restartScan");
  view->on_btnStop_clicked();
  EXPECT_EQ(view->viewState(), TavView::kIdle);
  EXPECT_EQ(Singleton::single.processor.status(), KrProcessor::kPreview);
  EXPECT_EQ(ui().btnStart->toolTip(), TavView::richToolTip("Pause"));
  EXPECT_FALSE(ui().btnStart->isEnabled());
  EXPECT_FALSE(ui().btnRgb->isEnabled());
  EXPECT_TRUE(ui().btnRgb->styleSheet().contains("close_rgb_lock.png"));
  EXPECT_TRUE(ui().btnBackground->isEnabled());
  EXPECT_TRUE(ui().btnBackground->styleSheet().contains("background_open_rgb.png"));
  EXPECT_TRUE(ui().btnDeviceRefresh->isEnabled());
  EXPECT_EQ(ui().btnDeviceRefresh->styleSheet(),
            "background-color: rgb(200, 200, 200);border-image: "
            "url(:/pelo/Resources/device_refresh.png);color:#484848;");
  ASSERT_FALSE(ui5.isEmpty());
  EXPECT_EQ(ui5.last()[0].toInt(), 5);
}

// Delete and Mesh ask first and act on the answer; No still meshes, without filling holes.
TEST_F(CommandsTest, DeleteAndMeshActOnTheAnswer) {
  connect();
  ASSERT_NE(newProject("answers"), nullptr);
  for (bool yes : {true, false}) {
    SCOPED_TRACE(yes ? "Yes" : "No");
    QString question;
    answerBox(&question, yes ? QMessageBox::Yes : QMessageBox::No);
    const int engines = enginesMade;
    view->on_btnDelete_clicked();
    EXPECT_EQ(question, "Are you sure to remove?");
    EXPECT_EQ(prompter->prompts().back().title, "Orvane");
    // Remove gives the project a fresh engine.
    EXPECT_EQ(enginesMade - engines, yes ? 1 : 0);
  }
  for (bool yes : {true, false}) {
    SCOPED_TRACE(yes ? "Yes" : "No");
    TavViewProbe::setBusy(*view, false);
    QString question;
    answerBox(&question, yes ? QMessageBox::Yes : QMessageBox::No);
    view->on_btnMesh_clicked();
    EXPECT_EQ(question, "Are you sure to fill hole?");
    EXPECT_TRUE(view->isBusy());
    // The stand-in's hole ratio is 0.5; No meshes with none.
    EXPECT_EQ(meshCall(), yes ? "generateMesh(4,0.5,0)" : "generateMesh(4,0,0)");
  }
  // Busy: Mesh and Texture ask nothing and do nothing.
  const size_t asked = prompter->prompts().size();
  ui().btnMesh->setEnabled(true);
  view->on_btnMesh_clicked();
  view->on_btnTexture_clicked();
  EXPECT_EQ(prompter->prompts().size(), asked);
  EXPECT_TRUE(ui().btnMesh->isEnabled());
}

// Export: a cancelled folder chooser ends the command; a name that would leave the chosen
// folder, or no project, gives "Model save failed" with nothing written; a plain name writes
// <folder>/<name>.<type> and says so in a box without parent, window flags 7.
TEST_F(CommandsTest, ExportWritesOnlyAPlainNameIntoTheChosenFolder) {
  connect();
  ASSERT_NE(newProject("export"), nullptr);
  QTemporaryDir folder;

  view->on_btnOptimize_clicked();
  ASSERT_EQ(prompter->prompts().size(), 2u);
  EXPECT_EQ(prompter->prompts().back().kind, ScriptedPrompter::Kind::Folder);
  EXPECT_EQ(prompter->prompts().back().title, "Export Model");

  const QString bad[] = {"", ".", "..", "a/b", "../up", "a\\b", "a\nb", "a\tb",
                         QString("a") + QChar(0) + "b", QString("a") + QChar(0x85) + "b"};
  for (const QString& name : bad) {
    SCOPED_TRACE(name.toStdString());
    prompter->answerPath(folder.path());
    answerExport(name);
    QString result;
    answerBox(&result);
    view->on_btnOptimize_clicked();
    EXPECT_EQ(result, "Model save failed");
    EXPECT_EQ(exports(), 0);
  }
  EXPECT_TRUE(QDir(folder.path()).isEmpty());

  prompter->answerPath(folder.path());
  answerExport("scan");
  QString result;
  Qt::WindowFlags flags;
  bool parentless = false;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons buttons;
  prompter->answerDialog([&](QDialog& d) {
    auto* box = qobject_cast<QMessageBox*>(&d);
    ASSERT_NE(box, nullptr);
    result = box->text();
    flags = box->windowFlags();
    parentless = box->parent() == nullptr;
    icon = box->icon();
    buttons = box->standardButtons();
    d.done(QMessageBox::Ok);
  });
  view->on_btnOptimize_clicked();
  // The export runs on a worker: its box comes when it ends.
  pump(60000, [&] { return !result.isEmpty(); });
  EXPECT_EQ(result, "Model have saved");
  EXPECT_TRUE(QFile::exists(folder.path() + "/scan.ply"));
  EXPECT_EQ(exports(), 1);
  EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::WindowType(7));
  EXPECT_TRUE(parentless);
  EXPECT_EQ(icon, QMessageBox::Information);
  EXPECT_EQ(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));

  // The export dialog cancelled: no save, no box.
  const size_t asked = prompter->prompts().size();
  prompter->answerPath(folder.path());
  view->on_btnOptimize_clicked();
  EXPECT_EQ(prompter->prompts().size(), asked + 2);
  EXPECT_EQ(prompter->prompts().back().objectName, "ExportModelDialog");
  EXPECT_EQ(exports(), 1);

  // No project (as after a refused Open), though the processor still holds a fused result.
  TavViewProbe::setCurrentModel(*view, nullptr);
  QTemporaryDir other;
  prompter->answerPath(other.path());
  answerExport("scan");
  answerBox(&result);
  view->on_btnOptimize_clicked();
  EXPECT_EQ(result, "Model save failed");
  EXPECT_EQ(exports(), 1);
  EXPECT_TRUE(QDir(other.path()).isEmpty());
}

// Export on its worker: the command returns while the export is held, the controls whose
// processor calls would wait for it are disabled and a second Export asks nothing; the end
// restores every control as it was and shows the same box, also for a failed export.
TEST_F(CommandsTest, ExportRunsOnAWorkerWithTheControlsLockedUntilItsBox) {
  connect();
  ASSERT_NE(newProject("worker"), nullptr);
  Ui_TavViewUIClass& form = ui();
  const std::vector<QWidget*> locked = {
      form.btnNew,    form.btnOpen,     form.btnStart, form.btnStop,       form.btnRollback,
      form.btnDelete, form.btnMesh,     form.btnTexture, form.btnOptimize, form.btnRgb,
      form.btnBackground, form.ClippingcheckBox};
  // A mix of states, each of which must come back.
  for (size_t i = 0; i < locked.size(); ++i) locked[i]->setEnabled(i % 2 == 0);
  auto states = [&] {
    std::string s;
    for (QWidget* w : locked) s += w->isEnabled() ? '+' : '-';
    return s;
  };
  const std::string before = states();
  QSignalSpy exporting(view.get(), &TavView::exportingChanged);

  for (bool saved : {true, false}) {
    SCOPED_TRACE(saved ? "saved" : "failed");
    ExportingEngine& engine = *latest.load();
    engine.exportCloudResult = saved;
    engine.holdExport();
    QTemporaryDir folder;
    prompter->answerPath(folder.path());
    answerExport("scan");
    QString result;
    answerBox(&result);
    exporting.clear();
    view->on_btnOptimize_clicked();
    EXPECT_TRUE(view->isExporting());
    pump(60000, [&] { return engine.exportEntered(); });
    ASSERT_TRUE(engine.exportEntered());
    EXPECT_TRUE(result.isEmpty()) << "the box came before the export ended";
    EXPECT_EQ(states(), std::string(locked.size(), '-'));
    ASSERT_EQ(exporting.size(), 1);
    EXPECT_TRUE(exporting[0][0].toBool());
    const size_t asked = prompter->prompts().size();
    view->on_btnOptimize_clicked();
    EXPECT_EQ(prompter->prompts().size(), asked);

    engine.releaseExport();
    pump(60000, [&] { return !result.isEmpty(); });
    EXPECT_EQ(result, saved ? "Model have saved" : "Model save failed");
    EXPECT_FALSE(view->isExporting());
    EXPECT_EQ(states(), before);
    ASSERT_EQ(exporting.size(), 2);
    EXPECT_FALSE(exporting[1][0].toBool());
    EXPECT_EQ(QFile::exists(folder.path() + "/scan.ply"), saved);
  }
}

// The Cancel control: shown while a mesh step this view started runs; pressing it hides it and
// the processor takes the step back to the state it started from. Every message that ends a
// step (a cancelled one ends with the message of the state it went back to) and the final
// progress report hide it; the step's own messages and rising progress do not.
TEST_F(CommandsTest, CancelControlFollowsTheMeshStep) {
  connect();
  ASSERT_NE(newProject("cancel"), nullptr);
  KrProcessor& processor = Singleton::single.processor;
  QSignalSpy shown(view.get(), &TavView::cancellableStepChanged);
  EXPECT_FALSE(view->cancellableStep());
  view->cancelStep();  // nothing runs: nothing happens
  EXPECT_TRUE(shown.isEmpty());

  latest.load()->holdWork();
  QString question;
  answerBox(&question, QMessageBox::No);
  view->on_btnMesh_clicked();
  EXPECT_EQ(processor.status(), KrProcessor::kMeshing);
  EXPECT_TRUE(view->cancellableStep());
  ASSERT_EQ(shown.size(), 1);
  EXPECT_TRUE(shown[0][0].toBool());
  pump(10000, [&] { return latest.load()->working.load() > 0; });

  view->cancelStep();
  EXPECT_FALSE(view->cancellableStep());
  ASSERT_EQ(shown.size(), 2);
  EXPECT_FALSE(shown[1][0].toBool());
  // The step was entered from the scan-ready state: it goes back to the fused one.
  pump(10000, [&] { return processor.status() == KrProcessor::kFused; });
  EXPECT_EQ(processor.status(), KrProcessor::kFused);
  EXPECT_EQ(meshCall(), "generateMesh(4,0,0)");
  latest.load()->releaseWork();

  struct Case {
    int code;
    int64_t value;
    bool hides;
  } cases[] = {
      {0x10000013, 1, false},                    // meshing
      {0x10000023, 1, false},                    // texturing
      {notify_object::kProgress, 40, false},
      {notify_object::kProgress, 100, true},
      {0x10000001, 1, true},                     // fused: a cancelled mesh step
      {0x10000002, 1, true},
      {0x10000011, 1, true},                     // meshed: a cancelled texture step
      {0x10000012, 1, true},
      {0x10000021, 1, true},
      {0x10000022, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    SCOPED_TRACE(c.value);
    TavViewProbe::setCancellableStep(*view, true);
    notify_object n;
    n.code = c.code;
    n.value = c.value;
    view->onNotifyObject(n);
    pump(10000, [&] { return view->pendingUiActions() == 0; });
    EXPECT_EQ(view->cancellableStep(), !c.hides);
  }
  TavViewProbe::setCancellableStep(*view, false);
}

// Colour and background toggle between their looks; the background also from the locked look
// New gives it, and a value it already has changes nothing.
TEST_F(CommandsTest, ColourAndBackgroundToggleWithTheirLooks) {
  connect();
  ASSERT_NE(newProject("looks", true), nullptr);
  ASSERT_TRUE(view->colorRenderOn());
  view->on_btnRgb_clicked();
  EXPECT_FALSE(view->colorRenderOn());
  EXPECT_EQ(ui().btnRgb->styleSheet(),
            "background-color: rgb(200, 200, 200);border-image: "
            "url(:/pelo/Resources/close_rgb.png);color:#484848;");
  view->on_btnRgb_clicked();
  EXPECT_TRUE(view->colorRenderOn());
  EXPECT_EQ(ui().btnRgb->styleSheet(),
            "background-color: rgb(200, 200, 200);border-image: "
            "url(:/pelo/Resources/open_rgb.png);color:#484848;");

  ASSERT_TRUE(ui().btnBackground->styleSheet().contains("background_close_rgb_lock.png"));
  ASSERT_FALSE(view->backgroundOn());
  view->on_btnBackground_clicked();
  EXPECT_TRUE(view->backgroundOn());
  EXPECT_EQ(ui().btnBackground->styleSheet(),
            "background-color: rgb(200, 200, 200);border-image: "
            "url(:/pelo/Resources/background_open_rgb.png);color:#484848;");
  view->on_btnBackground_clicked();
  EXPECT_FALSE(view->backgroundOn());
  EXPECT_EQ(ui().btnBackground->styleSheet(),
            "background-color: rgb(200, 200, 200);border-image: "
            "url(:/pelo/Resources/background_close_rgb.png);color:#484848;");
  ui().btnBackground->setStyleSheet("marked");
  view->setRGBValid(false);
  EXPECT_EQ(ui().btnBackground->styleSheet(), "marked");
}

// The device list opens for any model but "A5".
TEST_F(CommandsTest, TheDeviceListOpensExceptForModelA5) {
  for (const char* serial : {kA5, kA3}) {
    SCOPED_TRACE(serial);
    prompter = std::make_unique<ScriptedPrompter>();
    connect(serial);
    view->on_btnDeviceRefresh_clicked();
    if (std::string(serial) == kA5) {
      EXPECT_TRUE(prompter->prompts().empty());
    } else {
      ASSERT_EQ(prompter->prompts().size(), 1u);
      EXPECT_EQ(prompter->prompts()[0].objectName, "DeviceRefreshDialog");
    }
    view.reset();
  }
}

}  // namespace
