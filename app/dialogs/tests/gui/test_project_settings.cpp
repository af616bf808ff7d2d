/*
 * Runs the New Project dialog against simulated scanners and a temporary settings file. It covers
 * which choices each scanner allows, how saved settings preselect buttons, that each toggle writes
 * its setting at once, what Confirm puts in projectParams and sends to the scanner, and how empty,
 * invalid, existing and busy names are refused. The fixture writes the settings file and reloads
 * the store before each dialog is built. connect() starts the driver and swaps in one simulated
 * device, and confirmCommands counts the 0xA00 commands in both the command log and the device's
 * record, requiring the two to agree.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QGroupBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <map>
#include <vector>

#include "app/Singleton.h"
#include "app/core/tests/AppTestSupport.h"
#include "app/dialogs/ProjectSettings.h"
#include "app/widgets/ScriptedPrompter.h"
#include "platform/tz_sim/tests/TzSimTestSupport.h"
#include "processor/KrModel.h"
#include "support/dialogs/tests/gui/GuiTestSupport.h"

namespace {

using Params = std::map<QString, QString>;

// The scan-mode buttons in the order of their saved "scanMode" index, 0 to 4.
const char* const kModeButtons[] = {"radio_model_feature", "radio_model_feature_point",
                                    "radio_rotating_platform", "radio_model_body",
                                    "radio_model_dark"};

// A quick simulator profile with its address replaced. As the capability rows show, the network
// address makes a scanner lose Marker where a USB one of the same kind keeps it.
tzsim::DeviceProfile Profile(const char* name, const char* serial, const char* address) {
  tzsim::DeviceProfile p = tzsim::testing::QuickProfile(name, serial);
  p.address = address;
  return p;
}

// Of these four, only the "usb-A5" profile is offered the accuracy choice. The "P" profile and the
// network profile lose Marker.
const tzsim::DeviceProfile kUsbA5 = Profile("usb-A5", "SIMSCANNER0010A51", "usb:1");
const tzsim::DeviceProfile kNetA3 = Profile("net-A3", "SIMSCANNER0020A31", "192.0.2.10");
const tzsim::DeviceProfile kUsbA3 = Profile("usb-A3", "SIMSCANNER0030A31", "usb:3");
const tzsim::DeviceProfile kUsbP5 = Profile("usb-P5", "SIMSCANNER0060P51", "usb:6");

// Records where the import chooser starts; answers like the scripted prompter.
class FolderRecordingPrompter : public ScriptedPrompter {
 public:
  QString openFileName(QWidget* parent, const QString& caption, const QString& folder,
                       const QString& filter) override {
    // Keeps the start folder for ImportChooser to compare, then answers exactly as the scripted
    // prompter would.
    lastFolder = folder;
    return ScriptedPrompter::openFileName(parent, caption, folder, filter);
  }
  QString lastFolder;
};

// A temporary HOME with a settings file holding the three choices (and a title for boxes);
// the scanner, when one is connected, goes at the end of each test.
class ProjectSettingsTest : public ::testing::Test {
 protected:
  // Releases the driver after every test so no connected scanner carries into the next.
  void TearDown() override { Singleton::single.uninit(); }

  // The values are written as given, empty or not numeric, which PreselectionFromSettings relies
  // on. The XML also holds the title that message boxes use.
  void useSettings(const QString& accuracy, const QString& scanMode, const QString& texture) {
    ASSERT_TRUE(app_testing::WriteText(
        Singleton::single.configure.filePath(),
        "<config><title>Orvane</title><accuracy>" + accuracy.toUtf8() + "</accuracy><scanMode>" +
            scanMode.toUtf8() + "</scanMode><texture>" + texture.toUtf8() + "</texture></config>"));
    // The store is reloaded so a dialog built afterwards reads the values just written.
    Singleton::single.configure.init();
  }
  // The raw file bytes let a test prove that building the dialog wrote nothing.
  QByteArray settingsFile() const {
    return app_testing::ReadText(Singleton::single.configure.filePath());
  }
  // The default "?" matches no real value, so a missing key cannot pass for a written one.
  QString setting(const char* key) const { return Singleton::single.configure.getValue(key, "?"); }

  // The devices are replaced after the watcher exists: that drops its hot-plug callback, so
  // no start from the SDK's thread races the one here.
  void connect(const tzsim::DeviceProfile& profile) {
    Singleton& single = Singleton::single;
    // initDevice creates the watcher first. The simulated device is then configured, and
    // restartDevice connects it from this thread.
    single.initDevice([](std::chrono::milliseconds) {});
    tzsim::testing::ConfigureOne(profile);
    ASSERT_TRUE(single.restartDevice(tzsim::testing::RecordFor(profile.serial)));
    // Cleared so later counts see only the commands that Confirm sends.
    tzsim::Controller::ClearCommandLog();
  }

  // 0xA00 commands the scanner received (command log and the device's own record).
  int confirmCommands(const std::string& profile) const {
    const auto log = tzsim::Controller::CommandLog();
    const int logged = int(std::count_if(log.begin(), log.end(), [](const tzsim::LogEntry& e) {
      // This is how the simulator logs the 0xA00 command with argument 1.
      return e.call == "setExtension" && e.args == "0xaaaa 0xa00 1";
    }));
    tzsim::DeviceStatus status;
    EXPECT_TRUE(tzsim::Controller::Status(profile, status));
    const auto& commands = status.algorithmCommands;
    // The device's record must list one {0xA00, 1} for each logged command, so the two sources
    // agree.
    EXPECT_EQ(int(std::count(commands.begin(), commands.end(), std::vector<int>{0xA00, 1})), logged);
    return logged;
  }

  app_testing::TempHome home_;
};

template <class T = QRadioButton>
T* Child(QDialog& dialog, const char* name) {
  T* widget = dialog.findChild<T*>(name);
  // A missing widget fails the test but still returns null to the caller.
  EXPECT_NE(widget, nullptr) << name;
  return widget;
}

QString CheckedMode(ProjectSettings& dialog) {
  for (const char* name : kModeButtons)
    if (Child(dialog, name)->isChecked()) return name;
  // "none" means the saved mode checked no button, as with an out-of-range index.
  return "none";
}

// Types the name and clicks Confirm in a running dialog; true when the dialog was accepted.
int Confirm(ProjectSettings& dialog, ScriptedPrompter& prompter, const QString& name,
            bool* stayedOpen = nullptr) {
  // Sets the name inside the running dialog before clicking Confirm, so the click sees it.
  prompter.answerDialog([name](QDialog& d) {
    d.findChild<QLineEdit*>("edit_name")->setText(name);
    ScriptedPrompter::click(d, "btn_confirm");
  });
  // The dialog's own code: Accepted only when Confirm accepted, Rejected when the prompter had to
  // close it.
  const int result = prompter.exec(dialog);
  if (stayedOpen) *stayedOpen = prompter.prompts().back().stayedOpen;
  return result;
}

TEST_F(ProjectSettingsTest, FormTitleSizeAndDefaultName) {
  ProjectSettings dialog;
  EXPECT_EQ(dialog.objectName(), "ProjectSettings");
  EXPECT_EQ(dialog.windowTitle(), "New Project");
  // Equal minimum and maximum sizes come from setFixedSize in the constructor.
  EXPECT_EQ(dialog.minimumSize(), QSize(750, 647));
  EXPECT_EQ(dialog.maximumSize(), QSize(750, 647));
  EXPECT_EQ(dialog.windowType(), Qt::Dialog);
  EXPECT_TRUE(dialog.windowFlags().testFlag(Qt::WindowCloseButtonHint));
  const QString name = Child<QLineEdit>(dialog, "edit_name")->text();
  // The default name is "model-" followed by the current date and time down to seconds.
  EXPECT_TRUE(QRegularExpression("^model-\\d{4}-\\d\\d-\\d\\d-\\d\\d-\\d\\d-\\d\\d$").match(name).hasMatch())
      << name.toStdString();
  // The path field is disabled, so only the Import chooser can fill it.
  EXPECT_FALSE(Child<QLineEdit>(dialog, "model_path")->isEnabled());
  EXPECT_TRUE(dialog.projectParams.empty());
}

// What each scanner offers, with every choice saved as its "most" value: "accuracy" 1,
// "scanMode" 1 (Marker) and "texture" 1. Building the dialog writes nothing.
TEST_F(ProjectSettingsTest, CapabilitiesFollowTheScanner) {
  struct Row {
    const tzsim::DeviceProfile* profile;  // null: no driver at all
    bool markerEnabled, highAccuracyEnabled, accuracyShown;
    const char* accuracyChecked;
  } rows[] = {
      {&kUsbA5, true, true, true, "radioBtnHighAccuracy"},
      {&kNetA3, false, false, false, "radioBtnStandardMode"},
      {&kUsbA3, true, false, false, "radioBtnStandardMode"},
      {&kUsbP5, false, false, false, "radioBtnStandardMode"},
      {nullptr, true, false, false, "radioBtnStandardMode"},
  };
  // With no driver the device info map is empty. Marker stays enabled, while the accuracy group is
  // hidden and Standard is checked.
  for (const Row& r : rows) {
    const std::string label = r.profile ? r.profile->name : "no scanner";
    if (r.profile) connect(*r.profile);
    else Singleton::single.uninit();
    // Written after connecting, so each dialog reads "1" for all three choices.
    useSettings("1", "1", "1");
    const QByteArray before = settingsFile();
    ProjectSettings dialog;
    EXPECT_EQ(Child(dialog, "radio_model_feature_point")->isEnabled(), r.markerEnabled) << label;
    EXPECT_EQ(Child(dialog, "radioBtnHighAccuracy")->isEnabled(), r.highAccuracyEnabled) << label;
    EXPECT_EQ(!Child<QGroupBox>(dialog, "groupBox_3")->isHidden(), r.accuracyShown) << label;
    // Only the A5 row shows High accuracy checked. The others fall back to Standard even though
    // the saved "accuracy" is 1.
    EXPECT_TRUE(Child(dialog, r.accuracyChecked)->isChecked()) << label;
    // A disabled Marker stays checked: the saved mode is still offered to Confirm.
    EXPECT_EQ(CheckedMode(dialog), "radio_model_feature_point") << label;
    EXPECT_TRUE(Child(dialog, "radio_texture_texture")->isChecked()) << label;
    for (const char* other : {"radio_model_feature", "radio_rotating_platform", "radio_model_body",
                              "radio_model_dark", "radioBtnStandardMode", "radio_texture_none",
                              "radio_texture_texture"})
      EXPECT_TRUE(Child(dialog, other)->isEnabled()) << label << " " << other;
    // The file is unchanged and "accuracy" still reads "1": checking Standard while building the
    // dialog saved nothing.
    EXPECT_EQ(settingsFile(), before) << label;
    EXPECT_EQ(setting("accuracy"), "1") << label;
  }
}

TEST_F(ProjectSettingsTest, PreselectionFromSettings) {
  connect(kUsbA5);
  struct Row {
    const char *accuracy, *scanMode, *texture;
    const char *accuracyChecked, *modeChecked, *textureChecked;
  } rows[] = {
      {"", "", "", "radioBtnStandardMode", "radio_model_feature", "radio_texture_none"},
      {"0", "0", "0", "radioBtnStandardMode", "radio_model_feature", "radio_texture_none"},
      {"1", "2", "1", "radioBtnHighAccuracy", "radio_rotating_platform", "radio_texture_texture"},
      {"2", "3", "5", "radioBtnHighAccuracy", "radio_model_body", "radio_texture_texture"},
      {"x", "4", "x", "radioBtnStandardMode", "radio_model_dark", "radio_texture_none"},
      {"0", "7", "0", "radioBtnStandardMode", "none", "radio_texture_none"},
      {"0", "-1", "0", "radioBtnStandardMode", "none", "radio_texture_none"},
  };
  // Any nonzero number checks High accuracy or Texture ("2", "5"), while "" and "x" read as 0. A
  // mode of 7 or -1 lies outside 0 to 4 and leaves no mode checked.
  for (const Row& r : rows) {
    useSettings(r.accuracy, r.scanMode, r.texture);
    const QByteArray before = settingsFile();
    ProjectSettings dialog;
    const std::string label = std::string(r.accuracy) + "/" + r.scanMode + "/" + r.texture;
    EXPECT_TRUE(Child(dialog, r.accuracyChecked)->isChecked()) << label;
    EXPECT_EQ(CheckedMode(dialog), r.modeChecked) << label;
    EXPECT_TRUE(Child(dialog, r.textureChecked)->isChecked()) << label;
    // Preselection while building the dialog leaves the file byte for byte as it was.
    EXPECT_EQ(settingsFile(), before) << label;
  }
}

TEST_F(ProjectSettingsTest, ChoicesAreSavedAtOnceAndKeptOnClose) {
  connect(kUsbA5);
  useSettings("0", "7", "0");  // no mode checked, so every mode button toggles on
  struct Row {
    const char *button, *key, *value;
  } rows[] = {{"radioBtnHighAccuracy", "accuracy", "1"},
              {"radioBtnStandardMode", "accuracy", "0"},
              {"radio_model_feature", "scanMode", "0"},
              {"radio_model_feature_point", "scanMode", "1"},
              {"radio_rotating_platform", "scanMode", "2"},
              {"radio_model_body", "scanMode", "3"},
              {"radio_model_dark", "scanMode", "4"},
              {"radio_texture_texture", "texture", "1"},
              {"radio_texture_none", "texture", "0"}};
  // The prompter is handed to the dialog so the answer below runs while exec() is in progress.
  ScriptedPrompter prompter;
  ProjectSettings dialog(nullptr, prompter);
  prompter.answerDialog([&](QDialog& d) {
    for (const Row& r : rows) {
      // The click checks the button and emits toggled, and its slot writes the setting.
      ScriptedPrompter::click(d, r.button);
      // In the store and in the file before anything else happens.
      EXPECT_EQ(setting(r.key), r.value) << r.button;
      // A fresh Configure reads the file again, proving the value reached the file and not just
      // the store in memory.
      Configure reread;
      reread.init();
      EXPECT_EQ(reread.getValue(r.key, "?"), r.value) << r.button;
    }
    // A last set of choices, which must survive the window being closed.
    ScriptedPrompter::click(d, "radio_model_body");
    ScriptedPrompter::click(d, "radioBtnHighAccuracy");
    ScriptedPrompter::click(d, "radio_texture_texture");
  });
  EXPECT_EQ(prompter.exec(dialog), QDialog::Rejected);  // closed with the title-bar button
  // Closing writes no Confirm entries.
  EXPECT_TRUE(dialog.projectParams.empty());
  // "3" is the body button's settings index. Confirm would send method "4" for the same button.
  EXPECT_EQ(setting("scanMode"), "3");
  EXPECT_EQ(setting("accuracy"), "1");
  EXPECT_EQ(setting("texture"), "1");
}

TEST_F(ProjectSettingsTest, ConfirmFillsTheMapAndTellsTheScanner) {
  connect(kUsbA5);
  // The expected sizes come from the same device info that Confirm reads.
  const Params info = Singleton::single.device.load()->deviceInfoMap();
  const Params sizes = {{"width", info.at("depth_width")},
                        {"height", info.at("depth_height")},
                        {"ir_width", info.at("infrared_width")},
                        {"ir_height", info.at("infrared_height")}};
  // Pins the profile's depth width so the test does not compare two empty texts.
  EXPECT_EQ(sizes.at("width"), "640");
  // Saved mode and click decide the method. Settings index 2 (rotating platform) sends "3", and
  // saved mode 7 checks no button, so the method falls back to "6".
  struct Row {
    const char* scanMode;  // saved before the dialog opens
    const char* click;     // then clicked (may be empty)
    const char *method, *texture, *accuracy, *model;
  } rows[] = {
      {"0", "", "0", "0", "0", ""},
      {"0", "radio_model_feature_point", "1", "0", "0", ""},
      {"0", "radio_rotating_platform", "3", "0", "0", ""},
      {"0", "radio_model_body", "4", "0", "0", ""},
      {"0", "radio_model_dark", "5", "0", "0", ""},
      {"7", "", "6", "0", "0", ""},
      {"0", "radio_texture_texture", "0", "1", "0", ""},
      {"0", "radioBtnHighAccuracy", "0", "0", "1", ""},
      {"2", "", "3", "0", "0", "/home/user/scans/head.ply"},
  };
  // Counts Confirms over all rows, since the command log is not cleared between them.
  int sent = 0;
  for (const Row& r : rows) {
    useSettings("0", r.scanMode, "0");
    ScriptedPrompter prompter;
    ProjectSettings dialog(nullptr, prompter);
    // The path is queued before exec() so the Import click inside the dialog receives it.
    if (*r.model) prompter.answerPath(r.model);
    prompter.answerDialog([&](QDialog& d) {
      // Import comes first, then the mode or toggle click, then Confirm reads every choice at
      // once.
      if (*r.model) ScriptedPrompter::click(d, "btn_import");
      if (*r.click) ScriptedPrompter::click(d, r.click);
      ScriptedPrompter::click(d, "btn_confirm");
    });
    const std::string label = std::string(r.scanMode) + " " + r.click + " " + r.model;
    ASSERT_EQ(prompter.exec(dialog), QDialog::Accepted) << label;
    Params expected = sizes;
    // "mid" is the untouched default name.
    expected["mid"] = Child<QLineEdit>(dialog, "edit_name")->text();
    expected["method"] = r.method;
    expected["texture"] = r.texture;
    expected["accuracy_type"] = r.accuracy;
    // Any chosen model is passed, though a Linux path has no ":".
    if (*r.model) expected["model"] = r.model;
    EXPECT_EQ(dialog.projectParams, expected) << label;
    // Each accepted Confirm sends exactly one 0xA00 command.
    EXPECT_EQ(confirmCommands("usb-A5"), ++sent) << label;
  }
}

TEST_F(ProjectSettingsTest, ConfirmRefusesEmptyAndInvalidNamesAndAMissingScanner) {
  connect(kUsbA5);
  useSettings("0", "3", "1");
  ScriptedPrompter prompter;
  ProjectSettings dialog(nullptr, prompter);

  bool stayedOpen = false;
  // An empty name returns before any message box, so only the dialog itself is recorded.
  EXPECT_EQ(Confirm(dialog, prompter, "", &stayedOpen), QDialog::Rejected);
  EXPECT_TRUE(stayedOpen);
  EXPECT_EQ(prompter.prompts().size(), 1u);  // no box for an empty name

  // A name that would not stay one folder under the data folder, or whose project file
  // "<name>.tzprj" could not be made.
  for (const QString& name :
       QStringList{"../x", "a/b", ".", "a\tb", ".hidden", "..\\x", QString(250, 'x')}) {
    // Each invalid name adds two prompts: the message box and then the dialog that stayed open.
    const size_t prompts = prompter.prompts().size();
    QString boxText;
    prompter.answerDialog([&](QDialog& d) {
      d.findChild<QLineEdit*>("edit_name")->setText(name);
      // Queued before the click so it answers the box that Confirm opens.
      prompter.answerDialog([&](QDialog& box) { boxText = static_cast<QMessageBox&>(box).text(); });
      ScriptedPrompter::click(d, "btn_confirm");
    });
    EXPECT_EQ(prompter.exec(dialog), QDialog::Rejected) << name.toStdString();
    ASSERT_EQ(prompter.prompts().size(), prompts + 2) << name.toStdString();
    EXPECT_EQ(boxText, "Invalid project name") << name.toStdString();
    // The box is the first of the two new prompts and carries the title from the settings file.
    EXPECT_EQ(prompter.prompts()[prompts].title, "Orvane");
    EXPECT_TRUE(prompter.prompts().back().stayedOpen) << name.toStdString();
  }
  EXPECT_TRUE(dialog.projectParams.empty());
  // No invalid name reached the scanner.
  EXPECT_EQ(confirmCommands("usb-A5"), 0);

  // No scanner: the dialog stays open with the first four entries written.
  Singleton::single.device.load()->stop();
  // The saved settings give method "4" (body, index 3), texture "1" and accuracy "0". These are
  // written before the missing scanner makes Confirm return.
  EXPECT_EQ(Confirm(dialog, prompter, "first", &stayedOpen), QDialog::Rejected);
  EXPECT_TRUE(stayedOpen);
  EXPECT_EQ(dialog.projectParams,
            (Params{{"mid", "first"}, {"method", "4"}, {"texture", "1"}, {"accuracy_type", "0"}}));

  // Once the scanner is back, a later Confirm completes and overwrites them.
  ASSERT_TRUE(Singleton::single.restartDevice(tzsim::testing::RecordFor(kUsbA5.serial)));
  // Cleared so only the next Confirm's command is counted.
  tzsim::Controller::ClearCommandLog();
  prompter.answerDialog([](QDialog& d) {
    d.findChild<QLineEdit*>("edit_name")->setText("second");
    // Clicking Dark switches the method to "5", overwriting the earlier "4".
    ScriptedPrompter::click(d, "radio_model_dark");
    ScriptedPrompter::click(d, "btn_confirm");
  });
  EXPECT_EQ(prompter.exec(dialog), QDialog::Accepted);
  EXPECT_EQ(dialog.projectParams.at("mid"), "second");
  EXPECT_EQ(dialog.projectParams.at("method"), "5");
  // The size entries appear only once a Confirm reached a connected scanner.
  EXPECT_EQ(dialog.projectParams.at("width"), "640");
  EXPECT_EQ(confirmCommands("usb-A5"), 1);
}

// A name that already holds a project this month is asked about before anything reaches the
// scanner: No keeps the dialog open and the old project as it was, Yes confirms with the
// replacement asked for (the scan view discards the old project). An empty folder, or one of
// another month, is no project to ask about.
TEST_F(ProjectSettingsTest, ConfirmAsksBeforeReusingAProjectName) {
  connect(kUsbA5);
  useSettings("0", "0", "1");
  // A cached frame makes "taken" an existing project for this month.
  const QString cached = KrModel::FolderFor("taken") + "/frame_0001.inf";
  ASSERT_TRUE(app_testing::WriteText(cached, "x"));
  // An empty folder, which must not count as a project.
  ASSERT_TRUE(QDir().mkpath(KrModel::FolderFor("empty")));
  // A frame in last month's folder, which must not count for this month's name.
  ASSERT_TRUE(app_testing::WriteText(
      KrModel::FolderFor("older", QDate::currentDate().addMonths(-1)) + "/frame_0001.inf", "x"));

  struct Case {
    QString name;
    QMessageBox::StandardButton answer;  // to the question, when one comes
    bool asked;
    int result;
    bool replace;
  };
  const Case cases[] = {
      {"taken", QMessageBox::No, true, QDialog::Rejected, false},
      {"taken", QMessageBox::Yes, true, QDialog::Accepted, true},
      {"empty", QMessageBox::Yes, false, QDialog::Accepted, false},
      {"older", QMessageBox::Yes, false, QDialog::Accepted, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.toStdString() + (c.answer == QMessageBox::Yes ? " yes" : " no"));
    ScriptedPrompter prompter;
    ProjectSettings dialog(nullptr, prompter);
    tzsim::Controller::ClearCommandLog();
    // An answer is queued only for the cases that expect a question.
    if (c.asked) prompter.answerQuestion(c.answer);
    bool stayedOpen = false;
    EXPECT_EQ(Confirm(dialog, prompter, c.name, &stayedOpen), c.result);
    // Any result other than Accepted left the dialog open for another name.
    EXPECT_EQ(stayedOpen, c.result != QDialog::Accepted);
    // The question is recorded as it ends, before the dialog it came from.
    const auto& prompts = prompter.prompts();
    // Two prompts mean the question and then the dialog; one means no question came.
    const bool asked = prompts.size() == 2 && prompts[0].kind == ScriptedPrompter::Kind::Question;
    EXPECT_EQ(asked, c.asked);
    if (asked) {
      EXPECT_EQ(prompts[0].title, "Orvane");
      EXPECT_TRUE(prompts[0].text.contains("\"taken\" already exists")) << prompts[0].text.toStdString();
    }
    // Only Yes to the question sets replaceProject. Names that were never asked about leave it
    // false.
    EXPECT_EQ(dialog.replaceProject, c.replace);
    // Nothing reaches the scanner before the answer allows it; the old frames stay.
    const auto log = tzsim::Controller::CommandLog();
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const tzsim::LogEntry& e) {
                              return e.call == "setExtension" && e.args == "0xaaaa 0xa00 1";
                            }),
              c.result == QDialog::Accepted ? 1 : 0);
    // The cached frame survives even after Yes, because the dialog itself deletes nothing.
    EXPECT_TRUE(QFileInfo::exists(cached));
  }
}

// A name whose folder another scan holds is refused with a word saying so, before anything
// reaches the scanner: neither joined nor replaced.
TEST_F(ProjectSettingsTest, ConfirmRefusesTheNameOfAScanInProgress) {
  connect(kUsbA5);
  useSettings("0", "0", "1");
  // `busy` stays alive for the whole test, so its folder counts as held by another scan.
  const KrModel busy("busy", true);
  ASSERT_TRUE(busy.folderReady());
  ScriptedPrompter prompter;
  ProjectSettings dialog(nullptr, prompter);
  tzsim::Controller::ClearCommandLog();
  QString boxText;
  prompter.answerDialog([&](QDialog& d) {
    d.findChild<QLineEdit*>("edit_name")->setText("busy");
    prompter.answerDialog([&](QDialog& box) { boxText = static_cast<QMessageBox&>(box).text(); });
    ScriptedPrompter::click(d, "btn_confirm");
  });
  EXPECT_EQ(prompter.exec(dialog), QDialog::Rejected);
  // The box text is InUseText for "busy".
  EXPECT_EQ(boxText, "The project \"busy\" is in use by another scan.");
  EXPECT_TRUE(prompter.prompts().back().stayedOpen);
  EXPECT_FALSE(dialog.replaceProject);
  // The refusal comes before "mid" is written, so the map stays empty.
  EXPECT_TRUE(dialog.projectParams.empty());
  EXPECT_EQ(confirmCommands("usb-A5"), 0);
}

TEST_F(ProjectSettingsTest, ImportChooser) {
  QTemporaryDir models;
  // Two model files and two decoys, one of them ending in ".bak" after ".ply".
  for (const char* file : {"head.ply", "body.obj", "notes.txt", "scan.ply.bak"})
    ASSERT_TRUE(app_testing::WriteText(models.filePath(file), "x"));
  FolderRecordingPrompter prompter;
  ProjectSettings dialog(nullptr, prompter);
  auto* path = Child<QLineEdit>(dialog, "model_path");
  auto* import = Child<QPushButton>(dialog, "btn_import");

  // The queued path answers the next chooser the dialog opens.
  prompter.answerPath(models.filePath("head.ply"));
  import->click();
  ASSERT_EQ(prompter.prompts().size(), 1u);
  const ScriptedPrompter::Prompt chooser = prompter.prompts().back();
  EXPECT_EQ(chooser.kind, ScriptedPrompter::Kind::OpenFile);
  EXPECT_EQ(chooser.title, "Open Model");
  // The chooser starts in the data folder next to the executable.
  EXPECT_EQ(prompter.lastFolder, QCoreApplication::applicationDirPath() + "/data");
  EXPECT_EQ(path->text(), models.filePath("head.ply"));

  // The filter as Qt's own chooser reads it offers the two model kinds and nothing else.
  QFileDialog chooserDialog;
  // A non-native Qt chooser parses the recorded filter the way users will see it.
  chooserDialog.setOption(QFileDialog::DontUseNativeDialog);
  chooserDialog.setNameFilter(chooser.text);
  auto* model = chooserDialog.findChild<QFileSystemModel*>();
  ASSERT_NE(model, nullptr);
  // Only .ply and .obj files may match, not .txt or .ply.bak.
  EXPECT_EQ(QDir(models.path()).entryList(model->nameFilters(), QDir::Files, QDir::Name),
            (QStringList{"body.obj", "head.ply"}));

  // Cancelled: the earlier choice stays.
  prompter.answerPath("");
  import->click();
  // An empty answer leaves the earlier path in the field.
  EXPECT_EQ(path->text(), models.filePath("head.ply"));
}

TEST_F(ProjectSettingsTest, Screenshots) {
  struct Shot {
    const tzsim::DeviceProfile* profile;
    const char* file;
  } shots[] = {{&kUsbA5, "project_settings_usb_a5.png"}, {&kNetA3, "project_settings_net_a3.png"}};
  for (const Shot& s : shots) {
    // Each shot connects its own scanner. In the network scanner's shot, Marker is disabled and
    // the accuracy group is hidden.
    connect(*s.profile);
    useSettings("1", "2", "1");
    ProjectSettings dialog;
    dialog.findChild<QLineEdit*>("edit_name")->setText("model-2026-12-14-09-30-00");
    EXPECT_FALSE(dialog_testing::SaveScreenshot(dialog, s.file).isEmpty()) << s.file;
    // The dialog is hidden once its shot is saved, before the next scanner connects.
    dialog.hide();
  }
}

}  // namespace
