#pragma once
// A driver under test: temporary HOME with a settings file, a settings store and a processor
// handed to the driver, one simulated device, Qt messages and sleeps recorded.
#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/core/Configure.h"
#include "app/core/tests/AppTestSupport.h"
#include "device/KrDevice.h"
#include "device/pool/MemoryPool.h"
#include "platform/tz_sim/Controller.h"
#include "platform/tz_sim/tests/TzSimTestSupport.h"
#include "processor/KrProcessor.h"

namespace device_testing {

// Qt messages of the process while an instance lives.
class MessageLog {
 public:
  MessageLog() {
    instance() = this;
    previous_ = qInstallMessageHandler(&MessageLog::handle);
  }
  ~MessageLog() {
    qInstallMessageHandler(previous_);
    instance() = nullptr;
  }
  QStringList lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  bool contains(const QString& text) const { return lines().join("\n").contains(text); }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }

 private:
  static MessageLog*& instance() {
    static MessageLog* log = nullptr;
    return log;
  }
  static void handle(QtMsgType, const QMessageLogContext&, const QString& text) {
    if (MessageLog* log = instance()) {
      std::lock_guard<std::mutex> lock(log->mutex_);
      log->lines_.push_back(text);
    }
  }
  mutable std::mutex mutex_;
  QStringList lines_;
  QtMessageHandler previous_ = nullptr;
};

inline std::string Serial(const std::string& model, char colourDigit) {
  return std::string("SIMSCANNER001") + "0" + model + colourDigit;
}

class DriverFixture : public ::testing::Test {
 protected:
  // Settings for the file; every test may add more before SetUp runs through settings_.
  void SetUp() override {
    QByteArray xml = "<config>";
    for (const auto& s : settings_) xml += "<" + s.first + ">" + s.second + "</" + s.first + ">";
    xml += "</config>";
    ASSERT_TRUE(app_testing::WriteText(Configure::filePath(), xml));
    configure_.init();
    tzsim::Controller::SetAllowedLocalRoot(home_.path().toStdString());
    useDevice(tzsim::testing::QuickProfile());
  }
  void TearDown() override {
    tzsim::Controller::SetAllowedLocalRoot("");
  }

  void useDevice(const tzsim::DeviceProfile& profile) {
    profile_ = profile;
    tzsim::testing::ConfigureOne(profile);
    tzsim::Controller::ClearCommandLog();
  }

  // Frames go to processor_; nodes come from `pool` (null: nodes of their own).
  std::unique_ptr<KrDevice> makeDevice(MemoryPool* pool = nullptr) {
    return std::make_unique<KrDevice>(&processor_, pool, &configure_,
                                      [this](std::chrono::milliseconds ms) { slept_ += ms.count(); });
  }

  tz::CameraInfo record() const {
    tz::CameraInfo info = tzsim::testing::RecordFor(profile_.serial);
    std::strncpy(info.address, profile_.address.c_str(), sizeof(info.address) - 1);
    return info;
  }

  // "call args" of every logged SDK call of the device, in order.
  static std::vector<std::string> calls(const std::string& only = "") {
    std::vector<std::string> out;
    for (const auto& e : tzsim::Controller::CommandLog())
      if (only.empty() || e.call == only) out.push_back(e.call + (e.args.empty() ? "" : " " + e.args));
    return out;
  }

  std::vector<std::pair<QByteArray, QByteArray>> settings_{{"zmin", "150"}, {"zmax", "400"}};
  app_testing::TempHome home_;
  Configure configure_;
  MemoryPool pool_;
  KrProcessor processor_{&pool_};
  tzsim::DeviceProfile profile_;
  std::atomic<long long> slept_{0};
  MessageLog messages_;
};

}  // namespace device_testing
