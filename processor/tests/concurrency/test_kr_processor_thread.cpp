/*
 * Exercises the processor's own thread loop: status held at kNone until a bound view is ready,
 * stop returning promptly whatever the view or status, a second init refused while the first
 * callback keeps receiving progress, restart deleting the engine, an unbound view never touched
 * again, and queued frames handed back to the pool at stop. Probe reaches into the processor to
 * install engines, force statuses and fill queues. The helpers poll with a deadline, time calls,
 * collect progress values under a mutex and capture Qt log lines.
 */
#include <gtest/gtest.h>

#include <QtGlobal>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device/pool/MemoryPool.h"
#include "processor/KrProcessor.h"
#include "processor/testing/KrProcessorProbe.h"
#include "processor/testing/RecordingView.h"
#include "processor/testing/StandInEngine.h"

namespace {

using Probe = KrProcessorProbe;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Polls every 2 ms and returns false once the limit passes, so a status that never arrives fails
// the check instead of hanging the run.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 3000ms) {
  const auto end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// Returns a double so that sub-millisecond calls, such as the second stop checked against 5 ms,
// still measure above zero.
double MillisecondsOf(const std::function<void()>& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Progress values received by a callback, safe to read from the test thread.
struct Received {
  std::mutex mutex;
  std::vector<int> values;
  // The processor calls this from its own thread, so each value is appended under the mutex; the
  // lambda captures this, so the Received must outlive the processor's use of the callback.
  NotifyCallback callback() {
    return [this](notify_object note, std::function<void()>) {
      std::lock_guard<std::mutex> lock(mutex);
      values.push_back(static_cast<int>(note.value));
    };
  }
  size_t size() {
    std::lock_guard<std::mutex> lock(mutex);
    return values.size();
  }
};

// Captures the log lines of the processor.
std::mutex gLogMutex;
// A global because qInstallMessageHandler takes a plain function pointer, which cannot capture
// state.
std::vector<std::string> gLog;
void CaptureLog(QtMsgType, const QMessageLogContext&, const QString& text) {
  std::lock_guard<std::mutex> lock(gLogMutex);
  gLog.push_back(text.toStdString());
}

// A running processor whose view is ready, in the preview status once started.
struct Previewing {
  // The view is made ready and bound before init, so the loop can move on to kPreview at once;
  // started() then only waits for it.
  explicit Previewing(QMap<QString, QString> params = {}, NotifyCallback notify = nullptr) {
    view.ready = true;
    processor.bindViewPort(&view);
    processor.init(params, std::move(notify));
  }
  bool started() {
    return WaitFor([&] { return processor.status() == KrProcessor::kPreview; });
  }
  // Declared before processor, so the pool and view are built first and destroyed after it, never
  // outliving the processor's last use.
  MemoryPool pool;
  RecordingView view;
  KrProcessor processor{&pool};
};

// A stop bound in the tests: generous beside the 250 ms goal, for sanitizer builds.
constexpr double kStopLimitMs = 1000;

// Two 250 ms waits give the loop time to move if it were going to: neither init alone nor a bound
// but unready view leaves kNone.
TEST(KrProcessorThread, StatusStaysZeroUntilTheViewIsBoundAndReady) {
  MemoryPool pool;
  RecordingView view;
  KrProcessor processor(&pool);
  processor.init({}, nullptr);
  std::this_thread::sleep_for(250ms);
  EXPECT_EQ(processor.status(), KrProcessor::kNone);
  processor.bindViewPort(&view);
  std::this_thread::sleep_for(250ms);
  EXPECT_EQ(processor.status(), KrProcessor::kNone);
  view.ready = true;
  EXPECT_TRUE(WaitFor([&] { return processor.status() == KrProcessor::kPreview; }));
  processor.stop();
}

TEST(KrProcessorThread, StopReturnsPromptlyWhateverTheViewAndTwiceIsHarmless) {
  enum { kNoView, kNeverReady, kReady };
  for (int viewCase : {kNoView, kNeverReady, kReady}) {
    SCOPED_TRACE(viewCase);
    MemoryPool pool;
    RecordingView view;
    view.ready = viewCase == kReady;
    KrProcessor processor(&pool);
    if (viewCase != kNoView) processor.bindViewPort(&view);
    processor.init({}, nullptr);
    if (viewCase == kReady)
      ASSERT_TRUE(WaitFor([&] { return processor.status() == KrProcessor::kPreview; }));
    else
      std::this_thread::sleep_for(150ms);
    EXPECT_LT(MillisecondsOf([&] { processor.stop(); }), kStopLimitMs);
    EXPECT_FALSE(processor.isRunning());
    // The thread has already ended, so a second stop has nothing left to wait for.
    EXPECT_LT(MillisecondsOf([&] { processor.stop(); }), 5.0);
  }
}

TEST(KrProcessorThread, StopIsPromptInEveryStatusAndAbortsTheEngine) {
  // changeStatus forces each status from 1 to 10 directly, with an engine marked as processing
  // installed first.
  for (int status = 1; status <= 10; ++status) {
    SCOPED_TRACE(status);
    Previewing run;
    KrProcessor& processor = run.processor;
    ASSERT_TRUE(run.started());
    auto* engine = new StandInEngine;
    engine->processing = true;
    Probe::installEngine(processor, engine);
    Probe::setColourOn(processor, true);
    Probe::changeStatus(processor, status);
    std::this_thread::sleep_for(60ms);  // well inside the status's paced or polling pass
    EXPECT_LT(MillisecondsOf([&] { processor.stop(); }), kStopLimitMs);
    if (status != 1) {  // status 1 deleted the engine
      EXPECT_EQ(engine->count("abort"), 1);
    }
  }
}

TEST(KrProcessorThread, SecondInitIsRefusedAndTheFirstCallbackStays) {
  Received first, second;
  Previewing run({{"zmax", "300"}}, first.callback());
  KrProcessor& processor = run.processor;
  {
    std::lock_guard<std::mutex> lock(gLogMutex);
    gLog.clear();
  }
  QtMessageHandler previous = qInstallMessageHandler(CaptureLog);
  // A second init with another callback must only log "duplicate init!"; the previous handler is
  // restored straight away so later output is not captured.
  processor.init({}, second.callback());
  qInstallMessageHandler(previous);
  {
    std::lock_guard<std::mutex> lock(gLogMutex);
    EXPECT_EQ(gLog, std::vector<std::string>{"duplicate init!"});
  }
  ASSERT_TRUE(run.started());
  auto* engine = new StandInEngine;
  // Two progress values are scripted; status 4 reports them, so exactly two reaching the first
  // callback and none the second shows the first stays bound.
  engine->scriptProgress({5, 50}, {}, {});
  Probe::installEngine(processor, engine);
  Probe::changeStatus(processor, 4);
  EXPECT_TRUE(WaitFor([&] { return first.size() == 2; }));
  EXPECT_EQ(second.size(), 0u);
  processor.stop();
}

TEST(KrProcessorThread, RestartDeletesTheEngine) {
  Previewing run;
  KrProcessor& processor = run.processor;
  ASSERT_TRUE(run.started());
  // Shared so the flag can still be read after the engine is deleted.
  auto gone = std::make_shared<std::atomic<bool>>(false);
  Probe::installEngine(processor, new StandInEngine(gone));
  Probe::changeStatus(processor, 5);
  std::this_thread::sleep_for(30ms);
  processor.restart();
  EXPECT_TRUE(gone->load());
  EXPECT_EQ(processor.status(), KrProcessor::kPreview);
  EXPECT_FALSE(Probe::hasEngine(processor));
  processor.stop();
}

// The Singleton outlives the main window: the view is unbound before it is freed, and from
// then on the processor never touches it, not in its loop, its status changes or its end.
TEST(KrProcessorThread, AnUnboundViewIsNeverTouchedAgain) {
  MemoryPool pool;
  auto view = std::make_unique<RecordingView>();
  view->ready = true;
  {
    // Inner scope, so the processor's destructor also runs before the late-call count is checked.
    KrProcessor processor(&pool);
    processor.bindViewPort(view.get());
    processor.init({{"rgbBackground", "1"}}, nullptr);
    ASSERT_TRUE(WaitFor([&] { return processor.status() == KrProcessor::kPreview; }));
    processor.bindViewPort(nullptr);
    // From here on any call reaching the view counts as late; restart, a status-4 pass with a new
    // engine and stop must all leave the count at zero.
    view->retired = true;
    processor.restart();
    Probe::installEngine(processor, new StandInEngine);
    Probe::changeStatus(processor, 4);
    std::this_thread::sleep_for(50ms);
    processor.stop();
  }
  EXPECT_EQ(view->lateCalls.load(), 0);
}

TEST(KrProcessorThread, QueuedFramesGoBackToThePoolAtStop) {
  MemoryPool pool;
  KrProcessor processor(&pool);
  processor.init({}, nullptr);
  // Eleven nodes in all go straight into the queues without the loop running; stop alone must
  // return every one to the pool.
  for (int i = 0; i < 3; ++i) Probe::queueDepth(processor, pool.myMalloc(1024000));
  for (int i = 0; i < 8; ++i) Probe::queueColour(processor, pool.myMalloc(921600));
  processor.stop();
  EXPECT_EQ(Probe::queuedFrames(processor), 0u);
  EXPECT_EQ(pool.idleCount(1), 11);
}

}  // namespace
