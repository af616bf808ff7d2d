#include <gtest/gtest.h>

#include <QLabel>
#include <QThread>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "app/scanview/tests/gui/ScanViewTestSupport.h"
#include "ui_TavViewUIClass.h"

namespace {

using scanview_test::pump;
using scanview_test::useSettings;

// Records the thread of every event of one kind a widget receives.
class ThreadRecorder : public QObject {
 public:
  explicit ThreadRecorder(QEvent::Type type) : type_(type) {}
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == type_) {
      ++count;
      if (QThread::currentThread() != qApp->thread()) ++offThread;
    }
    return false;
  }
  int count = 0;
  int offThread = 0;

 private:
  QEvent::Type type_;
};

// Distances from a device-like thread and guidance messages from a processor-like thread:
// every widget and player action runs on the user-interface thread, the messages keep their
// order, and the senders never wait for the interface.
TEST(ScanViewThreads, NotificationsFromTwoThreadsActOnTheInterfaceThreadInOrder) {
  useSettings({{"dmin", "150"}, {"dmax", "300"}});
  TavView view;
  Ui_TavViewUIClass& ui = *view.form();
  TavViewProbe::setViewState(view, TavView::kScanning);
  view.setScanSound(true);
  // A back-end without GStreamer, whose threads the checker cannot see into: the view's sound
  // requests themselves are what must stay on the interface thread.
  scanview_test::FakeSoundBackend backend;
  view.setWarningSounds(backend.sounds());

  std::mutex mutex;
  std::vector<int> messages;
  int offThread = 0;
  auto onUi = [&](const char*) {
    if (QThread::currentThread() != qApp->thread()) {
      std::lock_guard<std::mutex> lock(mutex);
      ++offThread;
    }
  };
  QObject::connect(&view, &TavView::updatemessage, &view,
                   [&](int code) {
                     onUi("message");
                     std::lock_guard<std::mutex> lock(mutex);
                     messages.push_back(code);
                   },
                   Qt::DirectConnection);
  QObject::connect(&view, &TavView::updateui, &view, [&](int, int, QString) { onUi("updateui"); },
                   Qt::DirectConnection);
  QObject::connect(&view.warningSounds(), &WarningSounds::audioChanged, &view,
                   [&](WarningSounds::Audio) { onUi("sounds"); }, Qt::DirectConnection);
  ThreadRecorder styles(QEvent::StyleChange);
  for (QLabel* l : {ui.label_3, ui.label_4, ui.label_5, ui.label_6}) l->installEventFilter(&styles);
  ThreadRecorder enables(QEvent::EnabledChange);
  ui.btnStart->installEventFilter(&enables);

  constexpr int kMessages = 200;
  std::atomic<bool> done{false};
  std::atomic<int> released{0};
  std::thread device([&] {
    int i = 0;
    while (!done.load()) {
      notify_object n;
      n.code = notify_object::kDistance;
      n.value = (i++ / 5) % 2 ? 100 : 400;  // near and far in turn
      view.onNotification(n, [&] { ++released; });
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
  });
  std::thread processor([&] {
    for (int i = 0; i < kMessages; ++i) {
      notify_object n;
      // Guidance codes in a known order, with stage results, progress and "Miss track" mixed in.
      n.code = i % 10 == 3 ? 0x10003 : i % 10 == 5 ? 0x10000003 : i % 10 == 7 ? 0x10000001 : 0x10100 + i;
      if (i % 25 == 0) {
        notify_object progress;
        progress.code = notify_object::kProgress;
        progress.value = i % 100;
        view.onNotification(progress, [&] { ++released; });
      }
      view.onNotification(n, [&] { ++released; });
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  });
  pump(5000, [&] {
    std::lock_guard<std::mutex> lock(mutex);
    return messages.size() >= static_cast<size_t>(kMessages);
  });
  processor.join();
  done = true;
  device.join();
  pump(100);

  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(offThread, 0);
  EXPECT_EQ(styles.offThread, 0);
  EXPECT_EQ(enables.offThread, 0);
  EXPECT_GT(styles.count, 0);
  EXPECT_GT(enables.count, 0);
  ASSERT_EQ(messages.size(), static_cast<size_t>(kMessages));
  for (int i = 0; i < kMessages; ++i) {
    const int want = i % 10 == 3 ? 0x10003 : i % 10 == 5 ? 0x10000003 : i % 10 == 7 ? 0x10000001 : 0x10100 + i;
    EXPECT_EQ(messages[i], want) << i;
  }
  EXPECT_GT(released.load(), kMessages);  // every notification released once
}

}  // namespace
