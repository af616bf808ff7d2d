#include "app/headless/detail/CountingEngine.h"

#include <algorithm>

namespace headless_detail {

void FrameLedger::posted(const void* data, size_t bytes, std::optional<int32_t> stampMs) {
  const auto now = Clock::now();
  ++posted_;
  std::lock_guard<std::mutex> lock(mutex_);
  long long clockMs = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  if (stampMs) {
    // The stamps' differences do not wrap where the 32-bit stamps do.
    stampClockMs_ += stamped_ ? static_cast<int32_t>(static_cast<uint32_t>(*stampMs) -
                                                     static_cast<uint32_t>(lastStampMs_))
                              : 0;
    stamped_ = true;
    lastStampMs_ = *stampMs;
    clockMs = stampClockMs_;
  }
  nodes_[static_cast<const unsigned char*>(data)] = Node{bytes, now, clockMs};
}

void FrameLedger::handedToEngine(const void* depth, bool accepted) {
  if (!accepted) {
    ++refused_;
    return;
  }
  ++accepted_;
  const auto now = Clock::now();
  const auto* p = static_cast<const unsigned char*>(depth);
  std::lock_guard<std::mutex> lock(mutex_);
  // The node whose data holds the samples: the last one starting at or before them.
  auto it = nodes_.upper_bound(p);
  if (it == nodes_.begin()) return;
  --it;
  if (p >= it->first + it->second.bytes) return;
  handed_ = true;
  handedClockMs_ = it->second.clockMs;
  latencies_.push_back(std::chrono::duration<double, std::milli>(now - it->second.postedAt).count());
  nodes_.erase(it);  // a frame is counted once
}

void FrameLedger::sawRegistration(int result) {
  timeLost(result);
  // The processor reads the newest result after each frame it feeds: a failure counts once
  // per frame fed since the last one counted.
  if (result == 0) return;
  const long long fed = fed_.load();
  if (fed == lastFailedAt_) return;
  lastFailedAt_ = fed;
  ++failed_;
}

void FrameLedger::stepStarted() {
  inStep_ = 1;  // first: the frame never counts as registered before its result
  ++fed_;
  // The scanner moves on at once when the scan needs more frames whatever this one gives: it
  // makes the next view while this one registers.
  deferred_ = registeredCount() + 1 >= target_;
  if (!deferred_ && onFed_) onFed_();
}

void FrameLedger::stepEnded(int result) {
  timeLost(result);
  if (result != 0) {
    lastFailedAt_ = fed_.load();  // the drawing's look at the same result counts nothing more
    ++failed_;
  }
  inStep_ = 0;
  // A frame the target waited on that did not register needs a successor.
  if (deferred_ && registeredCount() < target_ && onFed_) onFed_();
  deferred_ = false;
}

void FrameLedger::timeLost(int result) {
  if (result == 0) {
    lost_ = false;
    lostMs_ = 0;
    return;
  }
  if (!handed_) return;
  if (!lost_) {
    lost_ = true;
    lostFromMs_ = handedClockMs_;
  }
  lostMs_ = std::max(0LL, handedClockMs_ - lostFromMs_);
}

std::vector<double> FrameLedger::latencies() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return latencies_;
}

CountingEngine::CountingEngine(ScanEngine* engine, std::shared_ptr<FrameLedger> ledger)
    : e_(engine), ledger_(std::move(ledger)) {}

CountingEngine::~CountingEngine() = default;

bool CountingEngine::init(const char* folder, const QN::ParamParser& parser) {
  return e_->init(folder, parser);
}

bool CountingEngine::addDepthFrameToPreloadQueue(const uint16_t* depth, int count,
                                                 const unsigned char* colour, int colourBytes,
                                                 int offset, std::optional<int32_t> stampMs) {
  const bool accepted =
      e_->addDepthFrameToPreloadQueue(depth, count, colour, colourBytes, offset, stampMs);
  ledger_->handedToEngine(depth, accepted);
  return accepted;
}

bool CountingEngine::addDepthFrame(const uint16_t* depth, int count, const unsigned char* colour,
                                   int colourBytes, int offset, std::optional<int32_t> stampMs) {
  // The synchronous entry takes every frame and returns with its outcome.
  ledger_->handedToEngine(depth, true);
  ledger_->stepStarted();
  const bool registered = e_->addDepthFrame(depth, count, colour, colourBytes, offset, stampMs);
  ledger_->stepEnded(e_->lastResult());
  return registered;
}

}  // namespace headless_detail
