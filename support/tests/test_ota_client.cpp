/*
 * Tests OtaClient through OtaFixture, which supplies a temporary folder, the settings_ and
 * deviceInfo_ maps, and a TLS TestHttpServer. The client asks /api/ota/version/info with a JSON
 * POST whose code and versionNumber come from those maps. It then reads the reply's otaUrl, and
 * only an accepted offer leads to a download of the serial list or firmware into the folder. The
 * tests cover the request bodies, which replies and addresses count as offers, the optional size
 * and SHA-256 checks, file clean-up, and the upgrade. Because the upgrade ends the process, it
 * runs in a child copy of this binary.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include "support/tests/OtaFixture.h"

using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

TEST_F(OtaFixture, QueryBodies) {
  // The kind field picks which check is called; code and versionNumber are the values the request
  // body must carry.
  struct Case {
    const char* name;
    QString appVersion;  // "-": not set
    QString equipId, firmware;
    int kind;  // 0 application, 1 firmware, 2 serial list
    QString code, versionNumber;
  };
  // The model is taken from the two characters after the 14-character prefix of equip_id. A5
  // selects firmware code 0015 and serial-list code 0016, A3 selects 0013 and 0014, and any other
  // model, such as B2, leaves the serial-list code empty.
  const QString a5 = "SN0123456789AB"
                     "A5"
                     "C1",
                a3 = "SN0123456789AB"
                     "A3"
                     "C1";
  // The expected versionNumber values trace as follows: "1.0.0.0101" gives "100", "V1.2.3" gives
  // "123" and "V1.2" gives "12". With no source the value is empty, and the serial list always
  // sends "99".
  const Case cases[] = {
      {"app", "1.0.0.0101", "", "", 0, "0007", "100"},
      {"app without appVersion", "-", "", "", 0, "0007", ""},
      {"firmware A5", "-", a5, "V1.2.3", 1, "0015", "123"},
      {"firmware A3", "-", a3, "V1.2", 1, "0013", "12"},
      {"firmware without device", "-", "", "", 1, "0013", ""},
      {"serial list A3", "-", a3, "", 2, "0014", "99"},
      {"serial list A5", "-", a5, "", 2, "0016", "99"},
      {"serial list other model", "-", "SN0123456789ABB2C1", "", 2, "", "99"},
  };
  // A code of 1 is not an offer, so these cases test only the outgoing request.
  Answer(R"({"code":1})");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both maps are reset on each pass so that values from the previous case cannot leak into the
    // next body.
    settings_.remove("appVersion");
    if (c.appVersion != "-") settings_["appVersion"] = c.appVersion;
    deviceInfo_.clear();
    if (!c.equipId.isEmpty()) deviceInfo_["equip_id"] = c.equipId;
    if (!c.firmware.isEmpty()) deviceInfo_["firmware"] = c.firmware;
    const int before = server_.requests().size();
    if (c.kind == 0) Client().checkVersion();
    if (c.kind == 1) Client().checkFirmwareVersion();
    if (c.kind == 2) Client().checkSNVersion();
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), before + 1);
    const QByteArray text = requests.back().body;
    EXPECT_EQ(requests.back().path, "/api/ota/version/info");
    EXPECT_EQ(requests.back().method, "POST");
    const QJsonObject body = QJsonDocument::fromJson(text).object();
    // The body holds exactly three members, and deploy is always "test".
    EXPECT_EQ(body.size(), 3);
    EXPECT_EQ(body.value("code").toString(), c.code);
    EXPECT_EQ(body.value("versionNumber").toString(), c.versionNumber);
    EXPECT_EQ(body.value("deploy").toString(), "test");
    // Indented, members in key order.
    EXPECT_TRUE(text.contains("\n    \"code\""));
    EXPECT_LT(text.indexOf("\"code\""), text.indexOf("\"deploy\""));
    EXPECT_LT(text.indexOf("\"deploy\""), text.indexOf("\"versionNumber\""));
  }
}

TEST_F(OtaFixture, RepliesToTheApplicationQuery) {
  const QString url = server_.url("/OrvaneSetup.exe");
  struct Case {
    const char* name;
    QByteArray reply;  // empty: the server never answers
    QString url, version;
  };
  // A missing code still counts as an offer, and versionName "v3" becomes version "3". A code
  // given as text does not block the offer, and without versionName the version becomes empty. A
  // non-zero code keeps the stored version, while an empty otaUrl offers nothing but still takes
  // the new version. Non-JSON replies and no reply change nothing.
  const Case cases[] = {
      {"offer", Offer(url), url, "2.0.0.0200"},
      {"missing code", R"({"data":{"otaUrl":")" + url.toUtf8() + R"(","versionName":"v3"}})", url,
       "3"},
      {"textual code", R"({"code":"1","data":{"otaUrl":")" + url.toUtf8() + R"("}})", url, ""},
      {"non-zero code", R"({"code":3,"data":{"otaUrl":")" + url.toUtf8() + R"("}})", "",
       "1.0.0.0101"},
      {"empty otaUrl", Offer(""), "", "2.0.0.0200"},
      {"not JSON", "<html>busy</html>", "", "1.0.0.0101"},
      {"no answer", "", "", "1.0.0.0101"},
  };
  settings_["appVersion"] = "1.0.0.0101";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TestResponse r;
    r.body = c.reply;
    // An empty reply makes the route silent, so the "no answer" case ends on the client's time
    // limit.
    r.silent = c.reply.isEmpty();
    server_.setRoute("/api/ota/version/info", {r});
    EXPECT_EQ(Client().checkVersion(), c.url);
    EXPECT_EQ(Client().version(), c.version);
  }
}

// Only https from the update server's host, or from a host the settings trust, is offered.
TEST_F(OtaFixture, UntrustedAddressesOfferNothing) {
  // The first URL names the same server as "localhost", a host that differs from the update
  // server's; the second uses plain http.
  const QString other = QString(server_.url("/f")).replace("127.0.0.1", "localhost");
  const QString plain = QString(server_.url("/f")).replace("https://", "http://");
  for (const QString& url : {other, plain}) {
    SCOPED_TRACE(url.toStdString());
    Answer(Offer(url));
    EXPECT_EQ(Client().checkVersion(), "");
    EXPECT_FALSE(Client().doCheckFirmwareVersion());
  }
  // The trusted-host setting is a comma-separated list with spaces around the names. Once
  // localhost is listed, the other-host offer is accepted.
  settings_["otaTrustedHosts"] = "updates.example.com, localhost";
  Answer(Offer(other));
  EXPECT_EQ(Client().checkVersion(), other);

  const int before = server_.requests().size();
  // With otaServer empty or plain http, no request is sent: checkVersion returns empty, yet
  // doCheckSNVersion still reports true.
  for (const QString& server :
       {QString(), QString(server_.url("")).replace("https://", "http://")}) {
    settings_["otaServer"] = server;
    EXPECT_EQ(Client().checkVersion(), "");
    EXPECT_TRUE(Client().doCheckSNVersion());
  }
  EXPECT_EQ(server_.requests().size(), before);
}

TEST_F(OtaFixture, FirmwareAndSerialList) {
  // With no otaUrl in the offer, the serial-list check succeeds without writing a file, while the
  // firmware check fails.
  Answer(R"({"code":0,"data":{}})");
  EXPECT_TRUE(Client().doCheckSNVersion());
  EXPECT_FALSE(QFile::exists(Client().filePath("sn.cfg")));
  EXPECT_FALSE(Client().doCheckFirmwareVersion());

  ServeFile("/sn.cfg", "SN0001\nSN0002\n");
  ServeFile("/fw.img", "firmware image");
  Answer(Offer(server_.url("/sn.cfg")));
  EXPECT_TRUE(Client().doCheckSNVersion());
  EXPECT_EQ(ReadFile(Client().filePath("sn.cfg")), "SN0001\nSN0002\n");
  EXPECT_TRUE(Client().existFirmwareUpgradePackage());
  Answer(Offer(server_.url("/fw.img")));
  ASSERT_TRUE(Client().doCheckFirmwareVersion());
  EXPECT_EQ(Client().packageUrl(), server_.url("/fw.img"));
  EXPECT_TRUE(Client().doDownloadFirmware());
  EXPECT_EQ(ReadFile(Client().filePath("Firmware.img")), "firmware image");

  testsupport::QtLogCapture log;
  // A failed serial-list download returns false and logs the failure, and the earlier sn.cfg stays
  // in place.
  Answer(Offer(server_.url("/missing")));
  EXPECT_FALSE(Client().doCheckSNVersion());
  EXPECT_TRUE(log.contains("Sn download failed!"));
  EXPECT_EQ(ReadFile(Client().filePath("sn.cfg")), "SN0001\nSN0002\n");

  ASSERT_TRUE(WriteFile(Client().filePath("kr_update.log"), "log"));
  // Each delete call removes its one file from the client folder.
  Client().deleteSNList();
  Client().deleteFirmwareVersion();
  Client().deleteKRUpdateLog();
  for (const char* name : {"sn.cfg", "Firmware.img", "kr_update.log"})
    EXPECT_FALSE(QFile::exists(Client().filePath(name))) << name;
}

// An offer may give the file's size and SHA-256: a download that differs is not handed on, and
// an offer whose fields cannot be used is refused. Offers without them work as before.
TEST_F(OtaFixture, OfferedSizeAndDigestAreChecked) {
  // The image is 14 bytes long, which is why the size fields below use 14 and 15.
  const QByteArray image = "firmware image";
  const QString sha = QString::fromLatin1(
      QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex());
  QString wrong = sha;
  // Changing the first hex digit gives a digest that differs in exactly one character.
  wrong[0] = wrong[0] == '0' ? '1' : '0';
  ServeFile("/fw.img", image);
  const QString url = server_.url("/fw.img");
  struct Case {
    const char* name;
    QString fields;  // JSON members beside otaUrl
    bool offered, downloaded;
  };
  // Matching an uppercase digest shows the digest comparison ignores case. A wrong size or digest
  // still yields an offer, but the download is refused, while malformed fields refuse the offer
  // itself.
  const Case cases[] = {
      {"none", "", true, true},
      {"both match", QString(R"("size":14,"sha256":"%1")").arg(sha.toUpper()), true, true},
      {"digest differs", QString(R"("size":14,"sha256":"%1")").arg(wrong), true, false},
      {"size differs", R"("size":15)", true, false},
      {"digest not hex", R"("sha256":"xyz")", false, false},
      {"size negative", R"("size":-1)", false, false},
      {"size as text", R"("size":"14")", false, false},
      {"size fractional", R"("size":14.5)", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing the previous image lets a refused download show up as an absent file, which
    // ReadFile gives back as empty.
    Client().deleteFirmwareVersion();
    QString json = QString(R"({"code":0,"data":{"otaUrl":"%1"%2%3}})")
                       .arg(url, c.fields.isEmpty() ? "" : ",", c.fields);
    Answer(json.toUtf8());
    ASSERT_EQ(Client().doCheckFirmwareVersion(), c.offered);
    if (!c.offered) continue;
    EXPECT_EQ(Client().doDownloadFirmware(), c.downloaded);
    EXPECT_EQ(ReadFile(Client().filePath("Firmware.img")), c.downloaded ? image : QByteArray());
    // A download passes through the .tmp file, which must be gone whether the check passed or
    // failed.
    EXPECT_FALSE(QFile::exists(Client().filePath("Firmware.img.tmp")));
  }
}

// init deletes a file named setup.exe but leaves a directory of that name in place.
TEST_F(OtaFixture, InitRemovesOnlyAnInstallerFile) {
  ASSERT_TRUE(WriteFile(Client().filePath("setup.exe"), "old installer"));
  Client().init();
  EXPECT_FALSE(QFile::exists(Client().filePath("setup.exe")));
  ASSERT_TRUE(QDir(dir_.path()).mkdir("setup.exe"));
  Client().init();
  EXPECT_TRUE(QFileInfo(Client().filePath("setup.exe")).isDir());
}

// The upgrade ends the process, so it runs in a child: this test binary again, running only
// the test below with the folder handed over in the environment.
TEST(OtaUpgradeChild, DISABLED_Run) {
  // The DISABLED_ prefix keeps this test out of normal runs, and the environment variable is set
  // only by the parent test below.
  const QString dir = qEnvironmentVariable("ORVANE_OTA_CHILD_DIR");
  ASSERT_FALSE(dir.isEmpty());
  OtaEnvironment env;
  env.appDir = dir;
  // Since the process ends, the hooks leave files the parent can read afterwards; only the
  // appVersion value is written.
  env.shutDown = [&] { ASSERT_TRUE(WriteFile(dir + "/shut-down", "yes")); };
  env.setValue = [&](const QString& name, const QString& value) {
    if (name == "appVersion") {
      ASSERT_TRUE(WriteFile(dir + "/stored-version", value.toUtf8()));
    }
  };
  OtaClient client(env);
  client.doUpgrade();
  // If doUpgrade returns, exit code 3 makes the parent's check for 0 fail.
  std::exit(3);  // doUpgrade returned
}

TEST_F(OtaFixture, UpgradeStartsTheInstallerAndEnds) {
  const QString started = dir_.filePath("installer-started");
  const QByteArray installer = "#!/bin/sh\necho \"$0\" > '" + started.toUtf8() + "'\n";
  ASSERT_TRUE(WriteFile(Client().filePath("OrvaneSetup.exe"), installer));
  ASSERT_TRUE(WriteFile(Client().filePath("OrvaneSetup.version"), "2.0.0.0200"));
  QProcess child;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("ORVANE_OTA_CHILD_DIR", dir_.path());
  child.setProcessEnvironment(environment);
  child.start(QCoreApplication::applicationFilePath(),
              {"--gtest_filter=OtaUpgradeChild.DISABLED_Run", "--gtest_also_run_disabled_tests"});
  ASSERT_TRUE(child.waitForFinished(30000));
  EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(child.exitCode(), 0) << child.readAll().toStdString();
  // The installer may finish after the child exits, so the parent polls up to 100 × 20 ms = 2 s
  // for its file.
  for (int i = 0; i < 100 && ReadFile(started).isEmpty(); ++i) QThread::msleep(20);
  // The package is started under the name setup.exe, both package files are removed, and the
  // offered version is stored as appVersion.
  EXPECT_EQ(ReadFile(started).trimmed(), Client().filePath("setup.exe").toUtf8());
  EXPECT_EQ(ReadFile(dir_.filePath("shut-down")), "yes");
  EXPECT_EQ(ReadFile(dir_.filePath("stored-version")), "2.0.0.0200");
  EXPECT_FALSE(QFile::exists(Client().filePath("OrvaneSetup.exe")));
  EXPECT_FALSE(QFile::exists(Client().filePath("OrvaneSetup.version")));
}

// Without a package, or with one that cannot be started, the application keeps running with
// the device side up and says why.
TEST_F(OtaFixture, FailedUpgradeKeepsRunning) {
  for (bool withPackage : {false, true}) {
    SCOPED_TRACE(withPackage ? "package that does not start" : "no package");
    if (withPackage) {
      // Sixty-four 0x7f bytes are not a runnable program, so starting this package fails.
      ASSERT_TRUE(WriteFile(Client().filePath("OrvaneSetup.exe"), QByteArray(64, '\x7f')));
    }
    OtaEnvironment env = Environment();
    bool shutDown = false;
    QString shown;
    env.shutDown = [&] { shutDown = true; };
    env.showStatus = [&](const QString& text) { shown = text; };
    OtaClient client(env);
    // This call runs in the test process, since a failed upgrade returns. It must not shut down,
    // must show some status text, and must not store a new appVersion.
    client.doUpgrade();
    EXPECT_FALSE(shutDown);
    EXPECT_FALSE(shown.isEmpty());
    EXPECT_FALSE(settings_.contains("appVersion"));
  }
}

}  // namespace
