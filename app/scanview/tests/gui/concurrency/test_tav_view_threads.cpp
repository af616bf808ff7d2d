#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "app/scanview/tests/gui/ScanViewTestSupport.h"
#include "app/widgets/ScriptedPrompter.h"
#include "processor/KrModel.h"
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

// Export writes on its worker and hands the result back: the controls, the export signals and
// the result box are touched on the interface thread only, round after round.
TEST(ScanViewThreads, ExportWorkerHandsItsResultToTheInterfaceThread) {
  useSettings({});
  TavView view;
  ScriptedPrompter prompter;
  view.setPrompter(&prompter);
  // A record without a processor: its export fails at once, on the worker.
  KrModel record("threads", false);
  TavViewProbe::setCurrentModel(view, &record);
  int offThread = 0;
  QObject::connect(&view, &TavView::exportingChanged, &view,
                   [&](bool) { offThread += QThread::currentThread() != qApp->thread(); },
                   Qt::DirectConnection);
  ThreadRecorder enables(QEvent::EnabledChange);
  view.form()->btnMesh->installEventFilter(&enables);
  view.form()->btnMesh->setEnabled(true);
  QTemporaryDir folder;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    prompter.answerPath(folder.path());
    prompter.answerDialog([](QDialog& d) {
      d.findChild<QLineEdit*>("lineEdit")->setText("scan");
      ScriptedPrompter::click(d, "btnOk");
    });
    QString result;
    bool boxOffThread = false;
    prompter.answerDialog([&](QDialog& d) {
      boxOffThread = QThread::currentThread() != qApp->thread();
      if (auto* box = qobject_cast<QMessageBox*>(&d)) result = box->text();
      d.done(QMessageBox::Ok);
    });
    view.on_btnOptimize_clicked();
    pump(60000, [&] { return !result.isEmpty(); });
    EXPECT_EQ(result, "Model save failed");
    EXPECT_FALSE(boxOffThread);
    EXPECT_FALSE(view.isExporting());
    EXPECT_TRUE(view.form()->btnMesh->isEnabled());
  }
  EXPECT_EQ(offThread, 0);
  EXPECT_EQ(enables.offThread, 0);
  EXPECT_GE(enables.count, 6);  // disabled and enabled again each round
}

}  // namespace
