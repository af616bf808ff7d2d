#include <gtest/gtest.h>

#include <QRadioButton>
#include <map>
#include <sys/stat.h>

#include "app/Singleton.h"
#include "app/scanview/tests/gui/ScanViewTestSupport.h"
#include "app/scanview/tests/gui/ScannerViewFixture.h"
#include "platform/tz_sim/Controller.h"
#include "ui_TavViewUIClass.h"

namespace {

using scanview_test::ScannerViewTest;
using scanview_test::scannerProfile;
using Lines = std::vector<std::string>;
using Params = std::map<QString, QString>;

// Distinct values, so each command shows which setting it came from.
QMap<QString, QString> modeSettings() {
  return {{"thresholdFeature", "11"}, {"thresholdMarker", "12"}, {"thresholdFace", "13"},
          {"thresholdBody", "14"},    {"thresholdDark", "15"},   {"gainFeature", "21"},
          {"gainMarker", "22"},       {"gainBody", "24"},        {"gainDark", "25"},
          {"multiFrameFusion", "9"},  {"zmin", "150"},           {"zmax", "400"},
          {"dmax", "250"},            {"dmin", "100"}};
}

// The map as the new-project dialog hands it over: the sizes copied from the device
// information (odd values here, so a replacement shows).
Params dialogMap(const QString& method) {
  return {{"method", method}, {"width", "111"}, {"height", "112"}, {"ir_width", "113"},
          {"ir_height", "114"}};
}

QString setting(const char* name) {
  return Singleton::single.configure.getValue(QString::fromLatin1(name), QString());
}

ino_t configInode() {
  struct stat st {};
  ::stat((scanview_test::homePath() + "/tessarydata/config/config.xml").toLocal8Bit().constData(), &st);
  return st.st_ino;
}

Lines sizeSwitch(int w, int h) {
  return {"algo 0x483", "sleep 1120000",
          "shell echo s 0x702 " + std::to_string(w) + " " + std::to_string(h) + " > /dev/rk_preisp",
          "sleep 10000", "algo 0x481"};
}

// Every mode at both accuracies on an "A5" and an "A3" scanner: the commands in order, the
// distances stored, the depth Auto lock and the sizes in the map.
TEST_F(ScannerViewTest, EachModeSendsItsCommandsStoresItsDistancesAndSizesTheStream) {
  struct Row {
    const char* method;
    int accuracy;
    Lines commands;  // before the size switch
    int zmax, dmax, dmin;
    bool locksAuto;
    int width, height;  // on "A5"
  };
  const Row rows[] = {
      {"0", 0, {"algo 0x705 11", "algo 0xa04 0", "setProperty 0 0 21", "setExtension 0x707 150 600"}, 600, 400, 150, false, 320, 200},
      {"0", 1, {"algo 0x705 11", "algo 0xa04 0", "setProperty 0 0 21", "setExtension 0x707 150 500"}, 500, 300, 150, false, 640, 400},
      {"1", 0, {"algo 0x705 12", "algo 0xa04 0", "setProperty 0 0 22", "setExtension 0x707 150 600"}, 600, 400, 150, false, 320, 200},
      {"1", 1, {"algo 0x705 12", "algo 0xa04 0", "setProperty 0 0 22", "setExtension 0x707 150 500"}, 500, 300, 150, false, 640, 400},
      {"3", 0, {"algo 0x705 13", "algo 0xa04 0", "setProperty 0 0 3", "setExtension 0x707 150 600"}, 600, 400, 150, true, 320, 200},
      {"3", 1, {"algo 0x705 13", "algo 0xa04 0", "setProperty 0 0 3", "setExtension 0x707 150 500"}, 500, 300, 150, true, 640, 400},
      {"4", 0, {"algo 0x705 14", "algo 0xa04 9", "setProperty 0 0 24", "setExtension 0x707 150 800"}, 800, 700, 400, true, 320, 200},
      {"4", 1, {"algo 0x705 14", "algo 0xa04 9", "setProperty 0 0 24", "setExtension 0x707 150 800"}, 800, 700, 400, true, 320, 200},
      {"5", 0, {"algo 0x705 15", "algo 0xa04 9", "setProperty 0 0 25", "setExtension 0x707 150 600"}, 600, 400, 150, true, 320, 200},
      {"5", 1, {"algo 0x705 15", "algo 0xa04 9", "setProperty 0 0 25", "setExtension 0x707 150 500"}, 500, 300, 150, true, 320, 200},
      // No mode: nothing of the table, and "A5" sizes by accuracy alone.
      {"6", 0, {}, 400, 250, 100, false, 320, 200},
      {"6", 1, {}, 400, 250, 100, false, 640, 400},
  };
  for (const char* serial : {"SIMSCANNER0010A51", "SIMSCANNER0010A31"}) {
    const bool a5 = std::string(serial).substr(14, 2) == "A5";
    connectScanner(scannerProfile(serial), modeSettings());
    if (HasFatalFailure()) return;
    Ui_TavViewUIClass& ui = *view->form();
    for (const Row& r : rows) {
      SCOPED_TRACE(std::string(serial) + " method " + r.method + " accuracy " + std::to_string(r.accuracy));
      scanview_test::useSettings(modeSettings());
      ui.radio_depth_auto->setEnabled(true);
      mark();
      Params params = dialogMap(r.method);
      view->setScanConfigParam(r.accuracy, params);

      Lines expected = r.commands;
      if (a5) {
        const Lines sw = sizeSwitch(r.width, r.height);
        expected.insert(expected.end(), sw.begin(), sw.end());
      }
      EXPECT_EQ(transcript(), expected);
      EXPECT_EQ(setting("zmax").toInt(), r.zmax);
      EXPECT_EQ(setting("dmax").toInt(), r.dmax);
      EXPECT_EQ(setting("dmin").toInt(), r.dmin);
      EXPECT_EQ(ui.radio_depth_auto->isEnabled(), !r.locksAuto);
      const Params want = a5 ? Params{{"method", r.method},
                                      {"width", QString::number(r.width)},
                                      {"height", QString::number(r.height)},
                                      {"ir_width", QString::number(r.width)},
                                      {"ir_height", QString::number(r.height)}}
                             : dialogMap(r.method);
      EXPECT_EQ(params, want);
    }
  }
}

// A refused size leaves the stream and the map as they were and sends nothing after it.
TEST_F(ScannerViewTest, ARefusedSizeSwitchEndsTheSetUp) {
  connectScanner(scannerProfile("SIMSCANNER0010A51"), modeSettings());
  if (HasFatalFailure()) return;
  tzsim::FailureSwitches refuse;
  refuse.refuseSizeSwitch = true;
  ASSERT_TRUE(tzsim::Controller::SetFailures(profile.name, refuse));
  Params params = dialogMap("0");
  view->setScanConfigParam(1, params);
  const Lines lines = transcript();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(Lines(lines.end() - 3, lines.end()),
            (Lines{"algo 0x483", "sleep 1120000",
                   "shell echo s 0x702 640 400 > /dev/rk_preisp (refused)"}));
  EXPECT_EQ(params, dialogMap("0"));
}

// The same mode again: the stored distances match, so no setting is written and the depth
// range is not sent again; the mode's commands still go out.
TEST_F(ScannerViewTest, ASecondProjectInTheSameModeWritesNothing) {
  connectScanner(scannerProfile("SIMSCANNER0010A31"), modeSettings());
  if (HasFatalFailure()) return;
  Params first = dialogMap("4");
  view->setScanConfigParam(0, first);
  ASSERT_EQ(setting("zmax"), "800");
  const ino_t written = configInode();
  mark();
  Params second = dialogMap("4");
  view->setScanConfigParam(0, second);
  EXPECT_EQ(transcript(), (Lines{"algo 0x705 14", "algo 0xa04 9", "setProperty 0 0 24"}));
  EXPECT_EQ(configInode(), written);
}

// A project without a mode after a Body project: Body's distances go back to the usual ones
// and the depth range follows; a map without "method" gets the entry.
TEST_F(ScannerViewTest, NoModeAfterBodyResetsTheBodyDistances) {
  connectScanner(scannerProfile("SIMSCANNER0010A31"), modeSettings());
  if (HasFatalFailure()) return;
  Params body = dialogMap("4");
  view->setScanConfigParam(1, body);
  ASSERT_EQ(setting("dmin"), "400");
  mark();
  Params none = {{"width", "640"}};
  view->setScanConfigParam(1, none);
  EXPECT_EQ(transcript(), Lines{"setExtension 0x707 150 500"});
  EXPECT_EQ(setting("zmax"), "500");
  EXPECT_EQ(setting("dmax"), "300");
  EXPECT_EQ(setting("dmin"), "150");
  EXPECT_EQ(none, (Params{{"method", ""}, {"width", "640"}}));

  // Distances that are not Body's stay.
  scanview_test::useSettings({{"zmin", "150"}, {"zmax", "700"}, {"dmax", "800"}, {"dmin", "300"}});
  mark();
  view->iniValidWorkDistance("6", 0);
  EXPECT_TRUE(transcript().empty());
  EXPECT_EQ(setting("zmax"), "700");
  EXPECT_EQ(setting("dmax"), "800");
  EXPECT_EQ(setting("dmin"), "300");
}

// No connected scanner: the settings are still written and shown, nothing is sent or waited
// for, and the map keeps the dialog's sizes.
TEST_F(ScannerViewTest, WithoutAScannerOnlyTheSettingsChange) {
  withoutScanner(modeSettings());
  if (HasFatalFailure()) return;
  Params params = dialogMap("4");
  view->setScanConfigParam(0, params);
  EXPECT_TRUE(transcript().empty());
  EXPECT_EQ(setting("zmax"), "800");
  EXPECT_EQ(setting("dmax"), "700");
  EXPECT_EQ(setting("dmin"), "400");
  EXPECT_EQ(view->form()->label_depth->text(), "24");
  EXPECT_EQ(params, dialogMap("4"));
  // An "A5" serial without a connected scanner switches nothing either.
  view->setDepthStreamResolution(1, "0", "SIMSCANNER0010A51", params);
  EXPECT_TRUE(transcript().empty());
  EXPECT_EQ(params, dialogMap("4"));
}

}  // namespace
