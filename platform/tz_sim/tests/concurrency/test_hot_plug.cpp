/*
 * Tests the device-change reports of the simulated SDK. Recorder is the callback target: its
 * static Callback copies each report's serials, firmware texts, arrival time and thread id into
 * events under a mutex and wakes WaitFor. When blockFirstMs is positive, Callback sleeps inside
 * the first report and sets inside before the sleep and returned after it, so a test can act while
 * a callback is running. Each test configures devices and registers the recorder. It then plugs,
 * unplugs, reboots or restarts through Controller or the camera and compares the recorded
 * sequence. Each test unregisters with a null callback before its stack Recorder goes away.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "platform/tz_sim/tests/TzSimTestSupport.h"

namespace tzsim {
namespace {

using namespace tzsim::testing;
using Clock = std::chrono::steady_clock;

// Records every hot-plug event; optionally blocks inside the first one.
struct Recorder {
  // One report as Callback saw it; firmware runs parallel to added, one entry per added device.
  struct Event {
    std::vector<std::string> added, removed;
    std::vector<std::string> firmware;  // of the added devices
    Clock::time_point at;
    std::thread::id thread;
  };
  // Guards events and is the mutex that cv waits on in WaitFor.
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<Event> events;
  // Zero or negative means no report blocks; a positive value is the sleep inside the first
  // report, in milliseconds.
  int blockFirstMs = 0;
  // Atomic because the test thread polls it without taking the mutex.
  std::atomic<bool> inside{false};
  std::atomic<bool> returned{false};

  // user is the Recorder pointer given at registration; the event is built before any lock is
  // taken.
  static void Callback(std::vector<tz::CameraInfo>& added, std::vector<tz::CameraInfo>& removed, void* user) {
    auto* self = static_cast<Recorder*>(user);
    Event e;
    for (auto& c : added) {
      e.added.push_back(c.serial);
      e.firmware.push_back(c.firmwareVersion);
    }
    for (auto& c : removed) e.removed.push_back(c.serial);
    e.at = Clock::now();
    e.thread = std::this_thread::get_id();
    // The block decision is read under the lock, but the sleep runs outside it, so WaitFor and At
    // are not held up. The event is appended only after the sleep, so events stays empty while the
    // first report blocks.
    bool block;
    {
      std::lock_guard<std::mutex> lock(self->mutex);
      block = self->events.empty() && self->blockFirstMs > 0;
    }
    if (block) {
      self->inside = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(self->blockFirstMs));
      self->returned = true;
    }
    std::lock_guard<std::mutex> lock(self->mutex);
    self->events.push_back(std::move(e));
    self->cv.notify_all();
  }
  // Returns false if fewer than n events have arrived after ms milliseconds (3000 by default).
  bool WaitFor(size_t n, int ms = 3000) {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return events.size() >= n; });
  }
  // Returns a copy so the caller can use it after the lock is released; at() throws on an index
  // past the end.
  Event At(size_t i) {
    std::lock_guard<std::mutex> lock(mutex);
    return events.at(i);
  }
};

const char* kA5 = "SIMSCANNER0010A51";
const char* kA3 = "SIMSCANNER0030A31";

// A5 comes from the default quick profile and is present; A3 is configured but absent, so a test
// can plug it later.
void ConfigureTwo() {
  Configuration c;
  c.devices.push_back(QuickProfile());
  DeviceProfile a3 = QuickProfile("usb-A3", kA3);
  a3.present = false;
  c.devices.push_back(a3);
  Controller::Configure(c);
}

TEST(TzSimHotPlug, InitialReportThenPlugAndUnplug) {
  ConfigureTwo();
  Recorder rec;
  auto system = tz::getSystemPtr();
  auto t0 = Clock::now();
  ASSERT_EQ(system->setDeviceChangeCallback(&Recorder::Callback, &rec), 0);
  ASSERT_TRUE(rec.WaitFor(1));
  Recorder::Event first = rec.At(0);
  EXPECT_EQ(first.added, std::vector<std::string>{kA5});
  EXPECT_TRUE(first.removed.empty());
  // The first report is not synchronous with registration: it must arrive between 90 ms and 400 ms
  // later.
  EXPECT_GE(first.at - t0, std::chrono::milliseconds(90));
  EXPECT_LT(first.at - t0, std::chrono::milliseconds(400));

  auto camera = Connected(kA5);
  ASSERT_TRUE(camera);
  ASSERT_EQ(camera->startStream(0, {3, 320, 200, 30}), 0);
  std::vector<tz::CameraInfo> present;
  // Connecting to a device that is configured but not plugged fails with -1.
  EXPECT_EQ(tz::getCameraPtr()->connect(RecordFor(kA3)), -1);  // not plugged yet
  ASSERT_TRUE(Controller::Plug("usb-A3"));
  ASSERT_TRUE(rec.WaitFor(2));
  EXPECT_EQ(rec.At(1).added, std::vector<std::string>{kA3});
  ASSERT_EQ(system->queryCameras(present), 0);
  EXPECT_EQ(present.size(), 2u);

  ASSERT_TRUE(Controller::Unplug("usb-A5"));
  ASSERT_TRUE(rec.WaitFor(3));
  EXPECT_EQ(rec.At(2).removed, std::vector<std::string>{kA5});
  // A removed device answers -1 at once.
  std::shared_ptr<tz::IFrame> f;
  tz::CameraInfo info;
  EXPECT_EQ(camera->getFrame(0, f, 10), -1);
  EXPECT_EQ(camera->getInfo(info), -1);
  ASSERT_EQ(system->queryCameras(present), 0);
  ASSERT_EQ(present.size(), 1u);
  EXPECT_STREQ(present[0].serial, kA3);
  // Plugged back, it needs a new connection.
  ASSERT_TRUE(Controller::Plug("usb-A5"));
  ASSERT_TRUE(rec.WaitFor(4));
  // The camera object from before the unplug still answers -1 after the device returns; only a new
  // connection works.
  EXPECT_EQ(camera->getInfo(info), -1);
  EXPECT_TRUE(Connected(kA5));
  // Every report came on the one SDK thread, not on ours.
  for (size_t i = 0; i < 4; ++i) {
    // All four reports share the first report's thread, and that thread is not the test's.
    EXPECT_EQ(rec.At(i).thread, rec.At(0).thread);
    EXPECT_NE(rec.At(i).thread, std::this_thread::get_id());
  }
  system->setDeviceChangeCallback(nullptr, nullptr);
}

TEST(TzSimHotPlug, ScriptedTimeline) {
  std::string error;
  ASSERT_TRUE(Controller::ConfigureFromFile(ORVANE_TEST_DATA_DIR "/tz_sim/hotplug.json", error)) << error;
  Recorder rec;
  auto t0 = Clock::now();
  ASSERT_EQ(tz::getSystemPtr()->setDeviceChangeCallback(&Recorder::Callback, &rec), 0);
  // The timeline in the file must yield three reports: A5 at once, A3 no earlier than 300 ms, and
  // the removal of A5 no earlier than 600 ms.
  ASSERT_TRUE(rec.WaitFor(3));
  EXPECT_EQ(rec.At(0).added, std::vector<std::string>{kA5});
  EXPECT_EQ(rec.At(1).added, std::vector<std::string>{kA3});
  EXPECT_GE(rec.At(1).at - t0, std::chrono::milliseconds(300));
  EXPECT_EQ(rec.At(2).removed, std::vector<std::string>{kA5});
  EXPECT_GE(rec.At(2).at - t0, std::chrono::milliseconds(600));
  tz::getSystemPtr()->setDeviceChangeCallback(nullptr, nullptr);
}

TEST(TzSimHotPlug, EventsQueueWhileACallbackBlocks) {
  ConfigureTwo();
  Recorder rec;
  rec.blockFirstMs = 400;
  ASSERT_EQ(tz::getSystemPtr()->setDeviceChangeCallback(&Recorder::Callback, &rec), 0);
  while (!rec.inside) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(Controller::Plug("usb-A3"));
  ASSERT_TRUE(Controller::Unplug("usb-A3"));
  ASSERT_TRUE(Controller::Plug("usb-A3"));
  // The three changes queue up and arrive after the blocked report, in the order they were made.
  ASSERT_TRUE(rec.WaitFor(4));
  EXPECT_EQ(rec.At(0).added, std::vector<std::string>{kA5});
  EXPECT_EQ(rec.At(1).added, std::vector<std::string>{kA3});
  EXPECT_EQ(rec.At(2).removed, std::vector<std::string>{kA3});
  EXPECT_EQ(rec.At(3).added, std::vector<std::string>{kA3});
  tz::getSystemPtr()->setDeviceChangeCallback(nullptr, nullptr);
}

TEST(TzSimHotPlug, UnregisteringWaitsForARunningCallback) {
  ConfigureTwo();
  Recorder rec;
  rec.blockFirstMs = 300;
  ASSERT_EQ(tz::getSystemPtr()->setDeviceChangeCallback(&Recorder::Callback, &rec), 0);
  while (!rec.inside) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Unregistering while the callback sleeps must wait for it: returned being true right after the
  // call shows that it did.
  ASSERT_EQ(tz::getSystemPtr()->setDeviceChangeCallback(nullptr, nullptr), 0);
  EXPECT_TRUE(rec.returned);
  // Nothing reaches the old callback any more.
  ASSERT_TRUE(Controller::Plug("usb-A3"));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::lock_guard<std::mutex> lock(rec.mutex);
  // Only the initial report is recorded; the mutex is taken because events is read directly.
  EXPECT_EQ(rec.events.size(), 1u);
}

TEST(TzSimHotPlug, RebootReaddsTheDeviceWithItsNewFirmware) {
  ConfigureOne(QuickProfile());
  Recorder rec;
  ASSERT_EQ(tz::getSystemPtr()->setDeviceChangeCallback(&Recorder::Callback, &rec), 0);
  ASSERT_TRUE(rec.WaitFor(1));
  auto camera = Connected(kA5);
  ASSERT_TRUE(camera);
  // The updater and the image must both be on the device before the shell command starts the
  // upgrade.
  ASSERT_EQ(Upload(*camera, "/tmp/webroot/up2", {1}), 0);
  ASSERT_EQ(Upload(*camera, "/tmp/webroot/Firmware.img", {2}), 0);
  ASSERT_EQ(Shell(*camera, "/tmp/webroot/up2 -t 1 -r 0 -p /tmp/webroot/Firmware.img"), 0);
  // The 200 ms pause outlasts the updater's 150 ms, so the reboot below follows a finished
  // upgrade.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the updater runs 150 ms
  auto t0 = Clock::now();
  ASSERT_EQ(Shell(*camera, "reboot"), 0);
  tz::CameraInfo info;
  // A reboot cuts the connection at once, before any removal report.
  EXPECT_EQ(camera->getInfo(info), -1);
  ASSERT_TRUE(rec.WaitFor(3));
  EXPECT_EQ(rec.At(1).removed, std::vector<std::string>{kA5});
  EXPECT_EQ(rec.At(2).added, std::vector<std::string>{kA5});
  // The re-added device reports the firmware text that the finished upgrade left behind.
  EXPECT_EQ(rec.At(2).firmware, std::vector<std::string>{"v3.0.0.2"});
  auto delay = rec.At(2).at - t0;
  // The re-add must come between 150 ms and 300 ms after the reboot command.
  EXPECT_GE(delay, std::chrono::milliseconds(150));
  EXPECT_LT(delay, std::chrono::milliseconds(150 + 150));  // the figure itself is a benchmark's
  // A reboot without a finished upgrade keeps the text.
  camera = Connected(kA5);
  ASSERT_TRUE(camera);
  ASSERT_EQ(Shell(*camera, "reboot"), 0);
  // The second reboot adds the removal as event 3 and the re-add as event 4.
  ASSERT_TRUE(rec.WaitFor(5));
  EXPECT_EQ(rec.At(4).firmware, std::vector<std::string>{"v3.0.0.2"});
  tz::getSystemPtr()->setDeviceChangeCallback(nullptr, nullptr);
}

TEST(TzSimHotPlug, RestartStopsAndResumesFrames) {
  // Runs the same restart once with a profile that keeps the connection and once with one that
  // reports a removal.
  for (bool reportsRemoval : {false, true}) {
    SCOPED_TRACE(reportsRemoval);
    DeviceProfile p = QuickProfile();
    p.restartReportsRemoval = reportsRemoval;
    ConfigureOne(p);
    Recorder rec;
    ASSERT_EQ(tz::getSystemPtr()->setDeviceChangeCallback(&Recorder::Callback, &rec), 0);
    ASSERT_TRUE(rec.WaitFor(1));
    auto camera = Connected(kA5);
    ASSERT_TRUE(camera);
    ASSERT_EQ(camera->startStream(0, {3, 320, 200, 30}), 0);
    std::shared_ptr<tz::IFrame> f;
    ASSERT_EQ(FetchWithin(*camera, 0, f), 0);
    auto t0 = Clock::now();
    ASSERT_EQ(camera->restartCamera(), 0);
    // Right after the restart, a 10 ms fetch times out with -2; FetchWithin then waits until
    // frames flow again.
    if (!reportsRemoval) {
      // Same connection: fetches time out until the device is back, then frames resume.
      EXPECT_EQ(camera->getFrame(0, f, 10), -2);
      ASSERT_EQ(FetchWithin(*camera, 0, f), 0);
      auto gap = Clock::now() - t0;
      EXPECT_GE(gap, std::chrono::milliseconds(150));
      // The upper bound of 150 + 33 + 150 ms allows the restart, about one frame period at 30 fps,
      // and some slack.
      EXPECT_LT(gap, std::chrono::milliseconds(150 + 33 + 150));
    } else {
      // With a removal report, the old connection answers -1 at once, and frames come again only
      // through a new connection and a restarted stream.
      EXPECT_EQ(camera->getFrame(0, f, 10), -1);
      ASSERT_TRUE(rec.WaitFor(3));
      EXPECT_EQ(rec.At(1).removed, std::vector<std::string>{kA5});
      EXPECT_EQ(rec.At(2).added, std::vector<std::string>{kA5});
      camera = Connected(kA5);
      ASSERT_TRUE(camera);
      ASSERT_EQ(camera->startStream(0, {3, 320, 200, 30}), 0);
      ASSERT_EQ(FetchWithin(*camera, 0, f), 0);
    }
    tz::getSystemPtr()->setDeviceChangeCallback(nullptr, nullptr);
  }
}

}  // namespace
}  // namespace tzsim
