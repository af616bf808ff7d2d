#pragma once
// A hot-plug watcher under test: two simulated scanners ("devA", "devB", depth only), a driver,
// and the watcher's signals and restarts recorded in order.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "device/Discovery.h"
#include "device/tests/DriverFixture.h"

namespace device_testing {

inline const std::string kSerialA = "SIMSCANNER0010A50";
inline const std::string kSerialB = "SIMSCANNER0020A50";

// Polls until the condition holds or the time is up; the condition's last value.
inline bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

class WatcherFixture : public DriverFixture {
 protected:
  static constexpr const char* kConnected = "1 0 Device is connected.";
  static constexpr const char* kDisconnected = "1 -2 Device is disconnected.";
  static constexpr const char* kConnectDevice = "connectDevice";

  void SetUp() override {
    DriverFixture::SetUp();
    configureTwo();
    driver_ = makeDevice();
  }
  void TearDown() override {
    watcher_.reset();
    driver_.reset();
    DriverFixture::TearDown();
  }

  // Both scanners, present from the start or only once plugged; `bFails`: connecting to
  // "devB" fails.
  void configureTwo(bool bFails = false, bool present = true) {
    tzsim::Configuration c;
    c.devices.push_back(tzsim::testing::QuickProfile("devA", kSerialA));
    c.devices.push_back(tzsim::testing::QuickProfile("devB", kSerialB));
    c.devices.back().failures.connectFails = bFails;
    for (auto& d : c.devices) d.present = present;
    tzsim::Controller::Configure(c);
    profile_ = c.devices.front();
  }

  // The watcher over driver_; its restarts do what the Singleton's do (stop, then start).
  // `onStart` runs on the reporting thread before each start.
  void startWatcher(std::function<void()> onStart = nullptr) {
    watcher_ = std::make_unique<Discovery>(driver_.get(), [this, onStart](tz::CameraInfo info) {
      record("restart " + std::string(info.serial));
      if (onStart) onStart();
      driver_->stop();
      const bool ok = driver_->start(info, nullptr, nullptr);
      restartsReturned_++;
      return ok;
    });
    QObject::connect(watcher_.get(), &Discovery::updateui, [this](int type, int value, QString text) {
      record(std::to_string(type) + " " + std::to_string(value) + " " + text.toStdString());
    });
    QObject::connect(watcher_.get(), &Discovery::connectDevice, [this] { record(kConnectDevice); });
  }

  // Registration reports both scanners: the first is started. (Thread tests plug "devA" after
  // the signals are connected instead: Qt's connection lock is invisible to the thread
  // checker.)
  bool waitConnected() {
    return WaitUntil([this] { return count(kConnectDevice) > 0; });
  }

  void record(const std::string& event) {
    std::lock_guard<std::mutex> lock(eventsMutex_);
    events_.push_back(event);
  }
  std::vector<std::string> events() const {
    std::lock_guard<std::mutex> lock(eventsMutex_);
    return events_;
  }
  int count(const std::string& event) const {
    int n = 0;
    for (const auto& e : events()) n += e == event;
    return n;
  }
  void clearEvents() {
    std::lock_guard<std::mutex> lock(eventsMutex_);
    events_.clear();
  }

  std::unique_ptr<KrDevice> driver_;
  std::unique_ptr<Discovery> watcher_;
  std::atomic<int> restartsReturned_{0};

 private:
  mutable std::mutex eventsMutex_;
  std::vector<std::string> events_;
};

}  // namespace device_testing
