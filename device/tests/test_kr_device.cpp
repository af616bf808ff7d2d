/*
 * Runs KrDevice against the simulated scanner SDK: the command sequence of a start, time-stamp
 * modes by model, stream choice, cleanup after failing starts, stop and pause, the shell-command
 * table, uploads, both firmware paths and parameter files, and finally the DeviceCodes serial
 * helpers. DriverFixture provides calls(), the simulator's command log as text lines, which the
 * helper below filters by prefix. messages_ holds the driver's log lines, and slept_ is compared
 * against the waits the driver asks for. Most tests reuse one device across table rows, so each
 * row's start must be matched by a stop.
 */
#include <QDir>
#include <QFile>
#include <algorithm>

#include "app/core/UserHome.h"
#include "device/tests/DriverFixture.h"
#include "scan/utils/QuenbyUtils.h"

namespace {

using device_testing::DriverFixture;
using device_testing::Serial;

// rfind starting at position 0 can only match at the very start, so this is a prefix test; an
// empty head always matches.
bool startsWith(const std::string& text, const std::string& head) { return text.rfind(head, 0) == 0; }

// The calls whose text starts with one of the heads, in order.
std::vector<std::string> only(const std::vector<std::string>& all, std::initializer_list<const char*> heads) {
  // Calls keep their log order. The break adds a call once, even when several heads match it.
  std::vector<std::string> out;
  for (const auto& c : all)
    for (const char* h : heads)
      if (startsWith(c, h)) {
        out.push_back(c);
        break;
      }
  return out;
}

class KrDeviceTest : public DriverFixture {};

TEST_F(KrDeviceTest, UsbA5StartsInTheDevicesOrder) {
  // sPointZScale is shared by the whole process, so it is saved and set to -1 here; only after
  // that can the later check show that start wrote a positive value. It is restored at the end.
  const float oldScale = QN::QuenbyUtils::sPointZScale.load();
  QN::QuenbyUtils::sPointZScale = -1.0f;
  auto device = makeDevice();
  ASSERT_TRUE(device->start(record(), nullptr, nullptr));
  EXPECT_EQ(device->currentState(), KrDevice::kStreaming);
  // The driver's requested waits must add up to exactly 2000 + 1120 + 10 = 3130 ms.
  EXPECT_EQ(slept_.load(), 2000 + 1120 + 10);

  const std::string data = (home_.path() + "/tessarydata/data/").toStdString();
  const std::string prefix = tzsim::kFileAccessPrefix;
  // Each getUserData line pairs the device path, which begins with the access prefix, with the
  // local target in the data folder, separated by '|'.
  const std::vector<std::string> expected = {
      "connect " + profile_.serial,
      "getInfo",
      "setExtension 0xaaaa 0x483 0",
      "setExtension 0xffff \"echo s 0x702 640 400 > /dev/rk_preisp\"",
      "setExtension 0xaaaa 0x481 0",
      "getUserData " + prefix + "/data/camparam/LC_RT.bin|" + data + "LC_RT.bin",
      "getUserData " + prefix + "/data/camparam/Distort.bin|" + data + "Distort.bin",
      "getUserData " + prefix + "/data/camparam/Prgb.bin|" + data + "Prgb.bin",
      "getUserData " + prefix + "/data/camparam/Pl.bin|" + data + "Pl.bin",
      "getUserData " + prefix + "/data/camparam/camparamLR/Q.bin|" + data + "Q.bin",
      "getUserData " + prefix + "/data/camparam/mapparamL.bin|" + data + "mapparamL.bin",
      "getUserData " + prefix + "/data/camparam/mapparamR.bin|" + data + "mapparamR.bin",
      "getStreamInfos 0",
      "startStream 0 (3, 640, 400, 5)",  // the device lists 640 x 400 after the 0x702 switch
      "setExtension 0x707 150 400",
      "getStreamInfos 1",
      "startStream 1 (0, 640, 480, 30)",
      "getProperty 1 1",
      "getExtension 0x0",
  };
  // Commands outside these heads are left out, so the comparison covers only the steps whose order
  // matters.
  EXPECT_EQ(only(calls(), {"connect", "getInfo", "setExtension", "getUserData", "getStreamInfos", "startStream",
                           "getProperty", "getExtension"}),
            expected);
  for (const char* f : {"LC_RT.bin", "Distort.bin", "Prgb.bin", "Pl.bin", "Q.bin", "mapparamL.bin", "mapparamR.bin"})
    EXPECT_TRUE(QFile::exists(QString::fromStdString(data) + f)) << f;

  EXPECT_GT(QN::QuenbyUtils::sPointZScale.load(), 0.0f);
  EXPECT_EQ(device->getTimestampMode(), 2);
  // An "A" model leaves the processor's rotation flag off; the time-stamp table below shows an "H"
  // model turning it on.
  EXPECT_FALSE(processor_.imageRotated.load());
  const auto info = device->deviceInfoMap();
  EXPECT_EQ(info.at("equip_id"), QString::fromStdString(profile_.serial));
  EXPECT_EQ(info.at("firmware"), QString::fromStdString(profile_.firmware));
  EXPECT_EQ(info.at("algorithm"), QString::fromStdString(profile_.algorithm));
  EXPECT_EQ(info.at("ip"), "0");
  EXPECT_EQ(info.at("depth320_infrared640"), "0");
  EXPECT_EQ(info.at("depth_width"), "640");
  EXPECT_EQ(info.at("infrared_height"), "400");
  EXPECT_TRUE(messages_.contains("KrDevice::start exit"));
  // No request text (it carries the access prefix) reaches the log.
  EXPECT_FALSE(messages_.contains(tzsim::kFileAccessPrefix));

  // A second start while streaming: false after its wait, the device untouched.
  tzsim::Controller::ClearCommandLog();
  // The second start returns false and sends no command at all, so the log emptied above stays
  // empty.
  EXPECT_FALSE(device->start(record(), nullptr, nullptr));
  EXPECT_TRUE(calls().empty());

  device->stop();
  EXPECT_EQ(device->currentState(), KrDevice::kStopped);
  // The camera handle survives stop, and stop sends exactly one disconnect.
  EXPECT_TRUE(device->hasCamera());  // the handle stays
  EXPECT_EQ(calls("disconnect").size(), 1u);
  QN::QuenbyUtils::sPointZScale = oldScale;
}

// Maps model, address and firmware text to the time-stamp mode. One driver serves every row, so a
// "keeps" row inherits the mode left by the row before it. "A3 two parts keeps" gets 2 from the A5
// row, "A4 keeps" gets 1 from the empty-parts row, and "H1 keeps" gets 0 from the network row.
TEST_F(KrDeviceTest, TimeStampModesFollowTheModel) {
  struct Case {
    const char* label;
    std::string serial;
    const char* address;
    const char* firmware;
    int expectedMode;
    const char* depth320;
  };
  // One driver: "keeps its previous value" is the mode the row before left.
  const Case cases[] = {
      {"A3 four parts", Serial("A3", '0'), "usb:1", "v2.0.0.1", 1, "1"},
      {"A3 four parts from v1", Serial("A3", '0'), "usb:1", "v1.0.0.1", 0, "1"},
      {"A5", Serial("A5", '0'), "usb:1", "v3.0.0.1", 2, "0"},
      {"A3 two parts keeps", Serial("A3", '0'), "usb:1", "v2.1", 2, "1"},
      {"A3 empty parts count", Serial("A3", '0'), "usb:1", "x...", 1, "1"},
      {"A4 keeps", Serial("A4", '0'), "usb:1", "v2.0.0.1", 1, "1"},
      {"network A3", Serial("A3", '0'), "10.0.0.5", "v2.0.0.1", 0, "0"},
      {"H1 keeps", Serial("H1", '0'), "usb:1", "v2.0.0.1", 0, "1"},
  };
  auto device = makeDevice();
  for (const Case& c : cases) {
    // Each row replaces the simulated device's profile before the same driver starts again.
    tzsim::DeviceProfile p = tzsim::testing::QuickProfile("dev", c.serial);
    p.address = c.address;
    p.firmware = c.firmware;
    useDevice(p);
    ASSERT_TRUE(device->start(record(), nullptr, nullptr)) << c.label;
    EXPECT_EQ(device->getTimestampMode(), c.expectedMode) << c.label;
    EXPECT_EQ(device->getDeviceInfo("depth320_infrared640"), c.depth320) << c.label;
    // The expected "ip" value is "1" exactly when the address begins with '1', as the network
    // row's does.
    EXPECT_EQ(device->getDeviceInfo("ip"), QString(c.address[0] == '1' ? "1" : "0")) << c.label;
    // Rows that report depth320_infrared640 as "1" must start the depth stream at 320 x 200.
    if (std::string(c.depth320) == "1") {
      EXPECT_EQ(only(calls(), {"startStream 0"}).front(), "startStream 0 (3, 320, 200, 5)") << c.label;
    }
    device->stop();
  }
  // The flag is left on the processor by the H1 row, which is also the last row.
  EXPECT_TRUE(processor_.imageRotated.load());  // the "H" device turned it on
}

class ForcedModeTest : public DriverFixture {
 protected:
  // The setting is added in the constructor, so it is already in settings_ when each test body
  // runs.
  ForcedModeTest() { settings_.push_back({"timestampFlag", "1"}); }
};

TEST_F(ForcedModeTest, TheSettingReplacesTheModelsMode) {
  auto device = makeDevice();
  ASSERT_TRUE(device->start(record(), nullptr, nullptr));
  // The default profile gives mode 2 in UsbA5StartsInTheDevicesOrder; the forced setting replaces
  // it with 1.
  EXPECT_EQ(device->getTimestampMode(), 1);
  device->stop();
}

// The expected start lines are the streams the driver picks from each offered list. For example,
// the first row's depth pick is (3, 640, 400, 5) ahead of the 30 fps entry and the format-2 entry.
// A depth list whose only entry has rate 0 fails the start before either stream is started.
TEST_F(KrDeviceTest, ChoosesDepthAndColourStreams) {
  struct Case {
    std::vector<tz::StreamInfo> depth;
    std::vector<tz::StreamInfo> colour;
    const char* depthStart;  // nullptr: start fails before any depth request
    const char* colourStart;
  };
  const Case cases[] = {
      {{{3, 640, 400, 30}, {3, 640, 400, 5}, {2, 1280, 800, 10}}, {{1, 1920, 1080, 30}, {0, 640, 480, 30}, {1, 640, 480, 30}},
       "startStream 0 (3, 640, 400, 5)", "startStream 1 (0, 640, 480, 30)"},
      {{{3, 640, 400, 10}, {3, 640, 400, 15}}, {{1, 320, 240, 30}, {0, 640, 480, 30}},
       "startStream 0 (3, 640, 400, 15)", "startStream 1 (1, 320, 240, 30)"},
      {{{2, 960, 600, 10}}, {{0, 800, 600, 30}, {0, 800, 600, 15}},
       "startStream 0 (2, 960, 600, 10)", "startStream 1 (0, 800, 600, 30)"},
      {{{2, 1280, 800, 0}}, {{0, 640, 480, 30}}, nullptr, nullptr},
  };
  // One device is started and stopped once for each row.
  auto device = makeDevice();
  for (const Case& c : cases) {
    // A "B2" serial ending in '1' asks for colour, and its time-stamp mode is 0.
    tzsim::DeviceProfile p = tzsim::testing::QuickProfile("dev", Serial("B2", '1'));  // colour, mode 0
    p.depthStreams = c.depth;
    p.colorStreams = c.colour;
    useDevice(p);
    const bool started = device->start(record(), nullptr, nullptr);
    EXPECT_EQ(started, c.depthStart != nullptr);
    const auto starts = only(calls(), {"startStream"});
    if (c.depthStart) {
      ASSERT_EQ(starts.size(), 2u);
      EXPECT_EQ(starts[0], c.depthStart);
      EXPECT_EQ(starts[1], c.colourStart);
    } else {
      EXPECT_TRUE(starts.empty());
      EXPECT_TRUE(messages_.contains("4. fail<start camera>! ----  start depth stream or color stream!"));
    }
    device->stop();
  }
}

// Mode 1 is forced, and the only colour entry is format 1, so the start fails. No colour stream is
// started, and no camera handle is left behind.
TEST_F(ForcedModeTest, AColourListWithoutJpegHasNoChoiceOutsideModeZero) {
  tzsim::DeviceProfile p = tzsim::testing::QuickProfile("dev", Serial("B2", '1'));
  p.colorStreams = {{1, 640, 480, 30}};
  useDevice(p);
  auto device = makeDevice();
  EXPECT_FALSE(device->start(record(), nullptr, nullptr));
  EXPECT_EQ(only(calls(), {"startStream 1"}).size(), 0u);
  EXPECT_TRUE(messages_.contains("4. fail<start camera>! ----  start depth stream or color stream!"));
  EXPECT_FALSE(device->hasCamera());
}

TEST_F(KrDeviceTest, ASerialWithoutColourDigitStartsDepthOnly) {
  // A last serial character of '0' or 'X' means no colour, so only the depth stream starts;
  // colourDigit below reads 'X' as 0.
  for (char last : {'0', 'X'}) {
    useDevice(tzsim::testing::QuickProfile("dev", Serial("B2", last)));
    auto device = makeDevice();
    ASSERT_TRUE(device->start(record(), nullptr, nullptr));
    EXPECT_EQ(only(calls(), {"startStream"}).size(), 1u) << last;
    device->stop();
  }
}

// Whatever step fails, start returns false, the device ends stopped with no camera handle, and a
// disconnect follows unless the connect itself failed. A refused 0x702 switch logs no numbered
// "fail<" line.
TEST_F(KrDeviceTest, EveryFailingStartCleansUp) {
  struct Case {
    const char* label;
    void (*fail)(tzsim::FailureSwitches&);
    const char* log;  // nullptr: no numbered line
    size_t disconnects;
  };
  const Case cases[] = {
      {"connect", [](tzsim::FailureSwitches& f) { f.connectFails = true; }, "2. fail<start camera>! ----  connect Camera!", 0},
      {"getInfo", [](tzsim::FailureSwitches& f) { f.getInfoFails = true; }, "3. fail<start camera>! ----  get Camera info!", 1},
      {"0x702", [](tzsim::FailureSwitches& f) { f.refuseSizeSwitch = true; }, nullptr, 1},
      {"streams", [](tzsim::FailureSwitches& f) { f.startStreamFails = true; },
       "4. fail<start camera>! ----  start depth stream or color stream!", 1},
  };
  for (const Case& c : cases) {
    tzsim::DeviceProfile p = tzsim::testing::QuickProfile();
    c.fail(p.failures);
    useDevice(p);
    // The log is cleared for each row, and a fresh device is made, so the checks see only this
    // row's start.
    messages_.clear();
    auto device = makeDevice();
    EXPECT_FALSE(device->start(record(), nullptr, nullptr)) << c.label;
    EXPECT_EQ(device->currentState(), KrDevice::kStopped) << c.label;
    EXPECT_FALSE(device->hasCamera()) << c.label;
    EXPECT_EQ(calls("disconnect").size(), c.disconnects) << c.label;
    if (c.log)
      EXPECT_TRUE(messages_.contains(c.log)) << c.label;
    else
      EXPECT_FALSE(messages_.contains("fail<")) << c.label;
  }
}

TEST_F(KrDeviceTest, StopStreamKeepsTheConnectionAndPauseResumeFollowTheStates) {
  auto device = makeDevice();
  ASSERT_TRUE(device->start(record(), nullptr, nullptr));
  device->pause();
  EXPECT_TRUE(device->isPaused());
  device->resume();
  EXPECT_EQ(device->currentState(), KrDevice::kStreaming);
  // A resume while not paused changes nothing.
  device->resume();  // not paused: nothing
  tzsim::Controller::ClearCommandLog();
  device->stopStream();
  EXPECT_EQ(device->currentState(), KrDevice::kStopped);
  // stopStream stops both streams and sends no disconnect, so the shell command that follows still
  // works.
  EXPECT_EQ(calls(), (std::vector<std::string>{"stopStream 0", "stopStream 1"}));
  EXPECT_TRUE(device->executeSysCmd("sync"));  // still connected
  device->stopStream();
  device->stop();
  // After stopStream the device is already stopped, so stop sends no disconnect; a new start then
  // works again.
  EXPECT_EQ(calls("disconnect").size(), 0u);  // stop after stopStream: already stopped

  ASSERT_TRUE(device->start(record(), nullptr, nullptr));
  EXPECT_EQ(device->currentState(), KrDevice::kStreaming);
}

TEST_F(KrDeviceTest, CommandsOutsideTheDevicesTableAreRefused) {
  auto device = makeDevice();
  // Without a camera every command is refused.
  EXPECT_FALSE(device->executeSysCmd("sync"));  // no camera
  ASSERT_TRUE(device->start(record(), nullptr, nullptr));
  tzsim::Controller::ClearCommandLog();
  EXPECT_TRUE(device->executeSysCmd("sync"));
  // Of these commands only the plain "sync" is sent. The unknown command, the chained one and the
  // 60-character one are refused, and the log records a refusal.
  EXPECT_FALSE(device->executeSysCmd("rm -rf /data"));
  EXPECT_FALSE(device->executeSysCmd("sync; reboot"));
  EXPECT_FALSE(device->executeSysCmd(std::string(60, 'a')));
  EXPECT_EQ(calls("setExtension"), (std::vector<std::string>{"setExtension 0xffff \"sync\""}));
  EXPECT_TRUE(messages_.contains("executeSysCmd refused"));

  tzsim::Controller::ClearCommandLog();
  // 0x483 with no values is sent with count 0 and 0x500 with 13 values with count 13, while 0x501
  // with 14 values sends nothing.
  device->executeAlgoCmd(0x483);
  device->executeAlgoCmd(0x500, std::vector<int>(13, 1));
  device->executeAlgoCmd(0x501, std::vector<int>(14, 1));
  EXPECT_EQ(calls("setExtension"),
            (std::vector<std::string>{"setExtension 0xaaaa 0x483 0", "setExtension 0xaaaa 0x500 13"}));
  device->stop();
}

TEST_F(KrDeviceTest, UploadsReportTheDevicesAnswer) {
  auto device = makeDevice();
  ASSERT_TRUE(device->start(record(), nullptr, nullptr));
  const QString empty = home_.path() + "/empty.bin", small = home_.path() + "/small.bin";
  ASSERT_TRUE(app_testing::WriteText(empty, ""));
  ASSERT_TRUE(app_testing::WriteText(small, "bytes"));
  tzsim::Controller::ClearCommandLog();
  // Empty and missing files are refused before any transfer is attempted, so no setUserData is
  // logged.
  EXPECT_FALSE(device->uploadFile("/tmp/a.bin", empty));
  EXPECT_FALSE(device->uploadFile("/tmp/a.bin", home_.path() + "/missing.bin"));
  EXPECT_TRUE(calls("setUserData").empty());
  EXPECT_TRUE(device->uploadFile("/tmp/a.bin", small));
  std::vector<uint8_t> stored;
  // The bytes the simulated device stored for the path must equal the local file's contents.
  ASSERT_TRUE(tzsim::Controller::ReadDeviceFile(profile_.name, "/tmp/a.bin", stored));
  EXPECT_EQ(std::string(stored.begin(), stored.end()), "bytes");
  EXPECT_FALSE(device->uploadFile("/tmp/" + std::string(90, 'x'), small));  // prefix + path > 99

  tzsim::FailureSwitches f;
  f.setUserDataFails = true;
  tzsim::Controller::SetFailures(profile_.name, f);
  EXPECT_FALSE(device->uploadData("/tmp/b.bin", "xyz", 3));  // "sync" accepted, transfer not
  device->stop();
}

TEST_F(KrDeviceTest, SystemFirmwareByModel) {
  auto device = makeDevice();
  ASSERT_TRUE(device->start(record(), nullptr, nullptr));
  const QString updater = home_.path() + "/up", image = home_.path() + "/Firmware.img";
  ASSERT_TRUE(app_testing::WriteText(updater, "#!updater"));
  ASSERT_TRUE(app_testing::WriteText(image, "image"));

  // Other models: nothing sent, nothing to wait for.
  tzsim::Controller::ClearCommandLog();
  // For "H1" nothing is uploaded, the upgrade flag stays off and no completion message is logged.
  EXPECT_FALSE(device->writeSysFirmware("H1", updater, image));
  EXPECT_FALSE(device->isUpdateFirmware());
  EXPECT_TRUE(calls("setUserData").empty());
  EXPECT_FALSE(messages_.contains("finish the firmware upgrade"));

  // "A5": a failing step logs its number and clears the flag.
  EXPECT_FALSE(device->writeSysFirmware("A5", home_.path() + "/none", image));
  EXPECT_TRUE(messages_.contains("1. update firmware! ----  failed uploadFile /tmp/webroot/up2!"));
  EXPECT_FALSE(device->isUpdateFirmware());
  EXPECT_FALSE(device->writeSysFirmware("A5", updater, home_.path() + "/none"));
  EXPECT_TRUE(messages_.contains("2. update firmware! ----  failed uploadFile /tmp/webroot/Firmware.img!"));

  tzsim::Controller::ClearCommandLog();
  // On success, two syncs are followed by making the updater executable and running it on the
  // image. The flag then stays set until writeReboot clears it.
  EXPECT_TRUE(device->writeSysFirmware("A5", updater, image));
  EXPECT_TRUE(device->isUpdateFirmware());
  EXPECT_TRUE(messages_.contains("update firmware! ---- finish the firmware upgrade process and wait for the restart!"));
  const auto shell = only(calls(), {"setExtension 0xffff"});
  EXPECT_EQ(shell, (std::vector<std::string>{
                       "setExtension 0xffff \"sync\"", "setExtension 0xffff \"sync\"",
                       "setExtension 0xffff \"chmod 777 /tmp/webroot/up2\"",
                       "setExtension 0xffff \"/tmp/webroot/up2 -t 1 -r 0 -p /tmp/webroot/Firmware.img\""}));
  EXPECT_TRUE(device->writeReboot());
  EXPECT_FALSE(device->isUpdateFirmware());
  device->stop();
}

TEST_F(KrDeviceTest, AlgorithmFirmwareSequence) {
  auto device = makeDevice();
  ASSERT_TRUE(device->start(record(), nullptr, nullptr));
  const QString file = home_.path() + "/preisp.rkl";
  ASSERT_TRUE(app_testing::WriteText(file, "firmware"));
  tzsim::Controller::ClearCommandLog();
  // slept_ is zeroed so that only the firmware write's waits are counted, which must total 50 ms.
  slept_ = 0;
  EXPECT_TRUE(device->writeAlgoFirmware(file));
  // The file is uploaded to /tmp, then synced, renamed into the firmware folder and synced again,
  // and last the camera is restarted. The upload size is 16 + 15 + 1 + 8 = 40 bytes, as the
  // expected line spells out.
  EXPECT_EQ(only(calls(), {"setUserData", "setExtension", "restartCamera"}),
            (std::vector<std::string>{"setUserData " + std::string(tzsim::kFileAccessPrefix) + "/tmp/preisp.rkl " +
                                          std::to_string(16 + 15 + 1 + 8),
                                      "setExtension 0xffff \"sync\"",
                                      "setExtension 0xffff \"mv /tmp/preisp.rkl /data/firmware/preisp.rkl.look\"",
                                      "setExtension 0xffff \"sync\"", "restartCamera"}));
  EXPECT_EQ(slept_.load(), 50);
  EXPECT_FALSE(device->writeAlgoFirmware(home_.path() + "/none"));
  device->stop();
}

TEST_F(KrDeviceTest, ParameterFiles) {
  const QString data = home_.path() + "/tessarydata/data";
  auto device = makeDevice();

  // Without a camera: the folder is made, nothing is fetched.
  testing::internal::CaptureStdout();
  // With no camera, the call prints exactly one error line yet still creates the data folder, and
  // fetches nothing.
  device->getParamFiles();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "QN  ERROR    in [HIDE 649] : \"KrDevice::getParamFiles camera is null!\"\n");
  EXPECT_TRUE(QDir(data).exists());
  EXPECT_TRUE(calls("getUserData").empty());

  // Copies into a project replace older ones, in their fixed order.
  ASSERT_TRUE(device->start(record(), nullptr, nullptr));
  const QString project = home_.path() + "/project";
  QDir().mkpath(project);
  ASSERT_TRUE(app_testing::WriteText(project + "/Pl.bin", "old"));
  // saveParameters copies the seven downloaded files into the project, so the older Pl.bin there
  // is replaced and exactly seven files remain.
  device->saveParameters(project);
  EXPECT_EQ(app_testing::ReadText(project + "/Pl.bin"), app_testing::ReadText(data + "/Pl.bin"));
  EXPECT_EQ(QDir(project).entryList(QDir::Files).size(), 7);
  device->stop();
}

// Elevated for an invoking user, the driver hands the downloaded files and the project copies
// to the user through the home it was given, not the process's own.
TEST_F(KrDeviceTest, ParameterFilesGoToTheGivenHomesUser) {
  QStringList handed;
  UserHome::System system;
  // The fake system runs as root with PKEXEC_UID set. The user lookup answers with the test home
  // and group 100, and changeOwner records each path instead of changing it.
  system.runningAsRoot = [] { return true; };
  system.environment = [](const char* name) { return QByteArray(name) == "PKEXEC_UID" ? "1000" : ""; };
  system.lookUpUser = [this](uid_t, QString* home, gid_t* group) {
    *home = home_.path();
    *group = 100;
    return true;
  };
  system.changeOwner = [&handed](int, const QString& path, uid_t, gid_t) {
    handed << path;
    return true;
  };
  system.ownHome = [] { return QString("/root"); };
  const UserHome home(system);
  // The driver is given the fake home and a sleep that does not wait.
  KrDevice device(&processor_, nullptr, &configure_, [](std::chrono::milliseconds) {}, &home);

  const QString data = home_.path() + "/tessarydata/data";
  const QString project = home_.path() + "/project";
  QDir().mkpath(project);
  ASSERT_TRUE(device.start(record(), nullptr, nullptr));
  device.saveParameters(project);
  device.stop();
  for (const char* name : {"LC_RT.bin", "Distort.bin", "Prgb.bin", "Pl.bin", "Q.bin", "mapparamL.bin",
                           "mapparamR.bin"}) {
    // Every downloaded file and every project copy must have passed through changeOwner.
    EXPECT_TRUE(handed.contains(data + "/" + name)) << name;
    EXPECT_TRUE(handed.contains(project + "/" + name)) << name;
  }
}

class WrongPrefixTest : public DriverFixture {
 protected:
  WrongPrefixTest() { settings_.push_back({"deviceAccessPrefix", "0000000000000000"}); }
};

// Downloads that fail leave no file of an earlier scanner behind, and each is logged.
TEST_F(WrongPrefixTest, StaleParameterFilesAreRemovedBeforeDownloading) {
  const QString data = home_.path() + "/tessarydata/data";
  // A file left by an earlier scanner is placed first; it must be gone after a start whose
  // downloads all fail.
  ASSERT_TRUE(app_testing::WriteText(data + "/Pl.bin", "another scanner"));
  auto device = makeDevice();
  // The start's result is not checked; only the removed file and the log matter here.
  device->start(record(), nullptr, nullptr);
  EXPECT_FALSE(QFile::exists(data + "/Pl.bin"));
  // Each of the seven failed downloads logs its own "missing parameter file" line.
  EXPECT_EQ(messages_.lines().filter("missing parameter file").size(), 7);
  device->stop();
}

TEST(DeviceCodes, ModelCodesAndResolution) {
  // Reading "SIMSCANNER0010A51" from index 0, the model code is characters 14 and 15 ("A5"), the
  // variant code characters 13 to 15 ("0A5"), and the colour digit the last character.
  EXPECT_EQ(DeviceCodes::modelCode("SIMSCANNER0010A51"), "A5");
  EXPECT_EQ(DeviceCodes::modelLetter("SIMSCANNER0010A51"), "A");
  EXPECT_EQ(DeviceCodes::variantCode("SIMSCANNER0010A51"), "0A5");
  EXPECT_EQ(DeviceCodes::colourDigit("SIMSCANNER0010A51"), 1);
  EXPECT_EQ(DeviceCodes::colourDigit("SIMSCANNER0010A5X"), 0);
  // A serial too short to reach the model code gives an empty code, and a 15-character serial
  // gives only the one character it has there ("A").
  EXPECT_EQ(DeviceCodes::modelCode("SHORT"), "");
  EXPECT_EQ(DeviceCodes::modelCode("SIMSCANNER0010A"), "A");
  int w = 0, h = 0;
  getResolution(w, h, "SIMSCANNER0010A51");  // 17 characters, character 11 is '0'
  EXPECT_EQ(w, 320);
  getResolution(w, h, "SIMSCANNER0X10A51");  // a letter at 11
  EXPECT_EQ(w, 640);
  EXPECT_TRUE(isPlatform2("SIMSCANNER0010A5"));
  unsigned char stamp[4] = {0x10, 0x27, 0, 0};
  // The four bytes are read little-endian: 0x10 + 0x27 * 256 = 16 + 9984 = 10000.
  EXPECT_EQ(KrDevice::getDepthFrameTime(stamp), 10000);
}

}  // namespace
