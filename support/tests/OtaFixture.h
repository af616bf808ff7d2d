#pragma once
// A client whose settings, device information and application folder belong to the test, and
// a loopback update server.

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <memory>
#include <mutex>

#include "support/OtaClient.h"
#include "support/testsupport/TestHttpServer.h"

class OtaFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    HttpClient::setTrustedAuthorities({testsupport::TestAuthority()});
    settings_["otaServer"] = server_.url("");
  }

  OtaEnvironment Environment() {
    OtaEnvironment env;
    env.getValue = [this](const QString& name, const QString& def) {
      std::lock_guard<std::mutex> lock(mutex_);
      return settings_.value(name, def);
    };
    env.setValue = [this](const QString& name, const QString& value) {
      std::lock_guard<std::mutex> lock(mutex_);
      settings_[name] = value;
    };
    env.deviceInfo = [this] {
      std::lock_guard<std::mutex> lock(mutex_);
      return deviceInfo_;
    };
    env.appDir = dir_.path();
    // A TLS handshake on a loaded two-core machine under the sanitizers can take most of a
    // second; only the silent-server cases wait these out.
    env.queryTimeoutMs = 3000;
    env.downloadLimits.stallMs = 300;
    env.downloadLimits.firstByteMs = 3000;
    env.downloadLimits.retries = 2;
    env.downloadLimits.backoffMs = 10;
    return env;
  }
  OtaClient& Client() {
    if (!client_) client_ = std::make_unique<OtaClient>(Environment());
    return *client_;
  }

  // The update server answers the next queries with this JSON text.
  void Answer(const QByteArray& json) {
    testsupport::TestResponse r;
    r.body = json;
    server_.setRoute("/api/ota/version/info", {r});
  }
  static QByteArray Offer(const QString& url, const QString& versionName = "v2.0.0.0200") {
    return QString(R"({"code":0,"data":{"otaUrl":"%1","versionName":"%2"}})")
        .arg(url, versionName)
        .toUtf8();
  }
  void ServeFile(const QByteArray& path, const QByteArray& content) {
    testsupport::TestResponse r;
    r.contentType = "application/octet-stream";
    r.body = content;
    server_.setRoute(path, {r});
  }

  testsupport::TestHttpServer server_;
  QTemporaryDir dir_;
  std::mutex mutex_;
  QMap<QString, QString> settings_;
  QMap<QString, QString> deviceInfo_;
  std::unique_ptr<OtaClient> client_;
};
