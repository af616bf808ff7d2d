#pragma once
// The About dialog's fixture: settings holding every key it reads or writes, an application
// folder in HOME, an update client of the test's own, the loopback update server and the
// Singleton's driver on one simulated scanner (USB, network or none).
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <memory>
#include <vector>

#include "app/widgets/ScriptedPrompter.h"
#include "support/OtaClient.h"
#include "support/dialogs/AboutDialog.h"
#include "support/dialogs/tests/DialogTestSupport.h"
#include "support/testsupport/TestHttpServer.h"

namespace about_testing {

constexpr const char kNetSerial[] = "SIMSCANNER0020A31";
constexpr const char kUsbSerial[] = "SIMSCANNER0010A51";
constexpr const char kQueryPath[] = "/api/ota/version/info";

inline tzsim::DeviceProfile NetProfile(const std::string& name = "net-A3", const std::string& serial = kNetSerial) {
  tzsim::DeviceProfile p = tzsim::testing::QuickProfile(name, serial);
  p.address = "192.0.2.10";
  p.firmware = "v2.1.0.7";
  p.algorithm = "alg-3.2.1";
  return p;
}

inline tzsim::DeviceProfile UsbProfile() {
  tzsim::DeviceProfile p = tzsim::testing::QuickProfile("usb-A5", kUsbSerial);
  p.firmware = "v3.0.2.4";
  p.algorithm = "alg-5.1.0";
  return p;
}

// The update service's reply offering `url`, or offering nothing.
inline testsupport::TestResponse Offer(const QString& url) {
  testsupport::TestResponse r;
  r.body = QString(R"({"code":0,"data":{"otaUrl":"%1","versionName":"v2.2.0.0"}})").arg(url).toUtf8();
  return r;
}
inline testsupport::TestResponse NothingOffered() {
  testsupport::TestResponse r;
  r.body = R"({"code":0,"data":{}})";
  return r;
}
inline testsupport::TestResponse File(const QByteArray& bytes, int status = 200) {
  testsupport::TestResponse r;
  r.status = status;
  r.contentType = "application/octet-stream";
  r.body = bytes;
  return r;
}

class AboutFixture : public dialog_testing::DialogFixture {
 protected:
  void SetUp() override {
    HttpClient::setTrustedAuthorities({testsupport::TestAuthority()});
    settingsXml_ = settings();
    DialogFixture::SetUp();
    ASSERT_TRUE(QDir().mkpath(appDir()));
    OtaEnvironment env = Singleton::single.otaEnvironment();
    env.shutDown = nullptr;  // no install here
    env.appDir = appDir();
    env.queryTimeoutMs = 3000;
    env.downloadLimits.stallMs = 2000;
    env.downloadLimits.firstByteMs = 3000;
    env.downloadLimits.retries = 1;
    env.downloadLimits.backoffMs = 10;
    ota_ = std::make_unique<OtaClient>(env);
  }
  void TearDown() override {
    DialogFixture::TearDown();
    HttpClient::setTrustedAuthorities({});
  }

  // Every key the dialog reads or writes (a write changes only keys the file holds).
  virtual QByteArray settings() const {
    return QByteArray("<config><title>Orvane</title><appType>") + appType_ +
           "</appType><language>0</language><sounds>0</sounds><appVersion>1.2.3</appVersion><otaServer>" +
           server_.url("").toUtf8() + "</otaServer></config>";
  }

  // The Singleton's driver on this simulated scanner (the only one present).
  void startDevice(const tzsim::DeviceProfile& profile) {
    tzsim::testing::ConfigureOne(profile);
    Singleton& single = Singleton::single;
    if (!single.device.load()) single.initDevice([](std::chrono::milliseconds) {});
    ASSERT_TRUE(single.restartDevice(tzsim::testing::RecordFor(profile.serial)));
  }
  // A driver that has never seen a scanner.
  void noDevice() {
    tzsim::Controller::Configure(tzsim::Configuration());
    if (!Singleton::single.device.load()) Singleton::single.initDevice([](std::chrono::milliseconds) {});
  }

  // The update server: answers the queries in this order (the last repeats), serves the list
  // and the image.
  void serve(const QList<testsupport::TestResponse>& queries, const QByteArray& list = "SIMSCANNER0020A31\n",
             const QByteArray& image = imageBytes()) {
    server_.setRoute(kQueryPath, queries);
    server_.setRoute("/files/sn.cfg", {File(list)});
    server_.setRoute("/files/Firmware.img", {File(image)});
  }
  QString listUrl() const { return server_.url("/files/sn.cfg"); }
  QString imageUrl() const { return server_.url("/files/Firmware.img"); }
  static QByteArray imageBytes() { return testsupport::PatternBytes(0, 256 * 1024); }
  int requestsFor(const QByteArray& path) const {
    int n = 0;
    for (const auto& r : server_.requests()) n += r.path == path;
    return n;
  }

  AboutDialogOptions options(std::chrono::milliseconds limit = std::chrono::minutes(10)) {
    AboutDialogOptions o;
    o.prompter = &prompter_;
    o.openUrl = [this](const QUrl& url) { opened_.push_back(url); };
    o.otaClient = ota_.get();
    o.upgradeTimeLimit = limit;
    return o;
  }

  QString appDir() const { return home_.path() + "/app"; }
  bool inAppDir(const QString& name) const { return QFile::exists(appDir() + "/" + name); }
  void writeUpdaters() {
    ASSERT_TRUE(app_testing::WriteText(appDir() + "/up", "#!/bin/sh\n# stand-in for the A3 updater\n"));
    ASSERT_TRUE(app_testing::WriteText(appDir() + "/up2", "#!/bin/sh\n# stand-in for the A5 updater\n"));
  }

  QByteArray appType_ = "R";
  testsupport::TestHttpServer server_;
  std::unique_ptr<OtaClient> ota_;
  ScriptedPrompter prompter_;
  std::vector<QUrl> opened_;
};

}  // namespace about_testing
