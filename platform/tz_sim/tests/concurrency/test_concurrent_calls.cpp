/*
 * Checks that one simulated camera stays correct while it is driven from several threads at once.
 * In the first test, a frame loop, a property-and-query loop, an upload loop and a download loop
 * share one connected camera and report into shared atomic counters. A callback registered for
 * device changes counts reports. The two bounded file threads are joined first; then one atomic
 * flag stops the two open-ended loops. The second test starts the firmware updater through a shell
 * command, then polls the updater's log on a watcher thread while the main thread keeps uploading
 * a large blob, and finally checks that the blob arrived intact.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "platform/tz_sim/tests/TzSimTestSupport.h"

namespace tzsim {
namespace {

namespace fs = std::filesystem;
using namespace tzsim::testing;

// The application calls one camera from its frame thread, the user-interface thread and two
// firmware threads at once, while hot-plug reports run on the SDK's thread.
TEST(TzSimThreads, CallsFromManyThreadsAtOnce) {
  ConfigureOne(QuickProfile());
  auto camera = Connected();
  ASSERT_TRUE(camera);
  ASSERT_EQ(camera->startStream(0, {3, 320, 200, 30}), 0);
  ASSERT_EQ(camera->startStream(1, {0, 640, 480, 30}), 0);
  // Streaming before the other threads start (the scene is built on the first frame).
  std::shared_ptr<tz::IFrame> first;
  // The 10000 ms wait covers the first frame of each stream, so the threaded loop below can use 10
  // ms timeouts without failing on that first build.
  ASSERT_EQ(FetchWithin(*camera, 0, first, 10000), 0);
  ASSERT_EQ(FetchWithin(*camera, 1, first, 10000), 0);
  // The process id in the name keeps test processes that run in parallel from sharing downloaded
  // files.
  const fs::path dir = fs::temp_directory_path() / ("tzsim_threads_" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::atomic<bool> stop{false};
  std::atomic<int> depthFrames{0}, colorFrames{0}, errors{0};
  // The callback is a capture-less lambda passed as a plain function pointer, so the counter must
  // be static to be reachable from it; it is reset because a static keeps its value across
  // repeated runs of the test.
  static std::atomic<int> reports{0};
  reports = 0;
  tz::getSystemPtr()->setDeviceChangeCallback(
      [](std::vector<tz::CameraInfo>&, std::vector<tz::CameraInfo>&, void*) { ++reports; }, nullptr);

  std::thread frames([&] {
    while (!stop) {
      std::shared_ptr<tz::IFrame> f;
      // A result of -2 is neither counted as a frame nor as an error; any other non-zero result
      // counts as an error.
      int r = camera->getFrame(0, f, 10);
      if (r == 0) ++depthFrames;
      else if (r != -2) ++errors;
      r = camera->getFrame(1, f, 10);
      if (r == 0) ++colorFrames;
      else if (r != -2) ++errors;
    }
  });
  std::thread ui([&] {
    for (int i = 0; !stop; ++i) {
      float v;
      if (camera->getProperty(1, 1, v) != 0) ++errors;
      if (camera->setProperty(0, 0, static_cast<float>(i % 10 + 1)) != 0) ++errors;
      if (SetRange(*camera, 0, 600) != 0) ++errors;
      if (Algo(*camera, 0x910, {33}) != 0) ++errors;
      std::vector<tz::CameraInfo> cams;
      tz::getSystemPtr()->queryCameras(cams);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  // 2 << 20 gives a 2 MiB image, which the upload thread sends five times, each followed by a
  // sync.
  std::vector<uint8_t> image(2 << 20, 0x5A);
  std::thread upload([&] {
    for (int i = 0; i < 5; ++i)
      if (Upload(*camera, "/tmp/webroot/Firmware.img", image) != 0 || Shell(*camera, "sync") != 0) ++errors;
  });
  std::thread download([&] {
    for (int i = 0; i < 20; ++i) {
      // The log that the upgrade watches, while the image goes up on the other thread.
      if (Get(*camera, Download("/data/camparam/Pl.bin", (dir / "Pl.bin").string())) != 0) ++errors;
    }
  });
  // Only the upload and download threads end on their own; the frame and UI loops keep running
  // another 200 ms before the flag stops them.
  upload.join();
  download.join();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  stop = true;
  frames.join();
  ui.join();
  // Unregistering before the test ends keeps later tests' reports from reaching this counter.
  tz::getSystemPtr()->setDeviceChangeCallback(nullptr, nullptr);
  fs::remove_all(dir);
  EXPECT_EQ(errors, 0);
  EXPECT_GT(depthFrames, 0);
  EXPECT_GT(colorFrames, 0);
  // One report: the one that registration alone produces, since nothing is plugged or unplugged
  // during this test.
  EXPECT_EQ(reports, 1);
}

// The firmware upgrade uploads on one thread while another downloads the updater's log.
TEST(TzSimThreads, UploadWhileTheLogIsDownloaded) {
  DeviceProfile p = QuickProfile();
  // A longer update time makes the uploads below overlap the running updater.
  p.updateMs = 300;
  ConfigureOne(p);
  auto camera = Connected();
  ASSERT_TRUE(camera);
  ASSERT_EQ(Upload(*camera, "/tmp/webroot/up", {1}), 0);
  ASSERT_EQ(Upload(*camera, "/tmp/webroot/Firmware.img", {2}), 0);
  // The shell command returns while the updater is still running, so the log is watched on another
  // thread.
  ASSERT_EQ(Shell(*camera, "/tmp/webroot/up -t 1 -r 0 -p /tmp/webroot/Firmware.img"), 0);
  const fs::path log = fs::temp_directory_path() / ("tzsim_log_" + std::to_string(getpid()));
  std::atomic<bool> finished{false};
  std::thread watcher([&] {
    // At most 200 polls, each followed by a 5 ms pause; the loop ends early once the log contains
    // the finish text.
    for (int i = 0; i < 200 && !finished; ++i) {
      if (Get(*camera, Download("/tmp/webroot/kr_update.log", log.string())) == 0) {
        std::ifstream in(log);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        finished = text.find("finish update!") != std::string::npos;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  // A 4 MiB blob of 7s is uploaded repeatedly, until the updater finishes or 100 uploads are done.
  std::vector<uint8_t> blob(4 << 20, 7);
  int uploads = 0;
  do {
    ASSERT_EQ(Upload(*camera, "/data/other.bin", blob), 0);
    ++uploads;
  } while (!finished && uploads < 100);
  watcher.join();
  fs::remove(log);
  EXPECT_TRUE(finished);
  std::vector<uint8_t> back;
  // Reading the file straight from the simulated device's storage shows that the concurrent
  // uploads left the last blob intact.
  ASSERT_TRUE(Controller::ReadDeviceFile("usb-A5", "/data/other.bin", back));
  EXPECT_EQ(back, blob);
}

}  // namespace
}  // namespace tzsim
