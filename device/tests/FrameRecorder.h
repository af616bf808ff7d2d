#pragma once
// Records the nodes the frame thread hands over (kind, size, stamp) and frees them.
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "device/KrDevice.h"
#include "device/pool/ChunkNode.h"

namespace device_testing {

struct PostedFrame {
  int kind, width, height;
  long long size;
  int32_t timestamp;
  long long postedAtMs;  // wall clock, low 32 bits as the stamps
};

inline int32_t WallMs() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch()).count();
  return static_cast<int32_t>(static_cast<uint32_t>(ms));
}

class FrameRecorder {
 public:
  void attach(KrDevice& device) {
    device.setFrameSink([this](ChunkNode* node) {
      std::lock_guard<std::mutex> lock(mutex_);
      frames_.push_back({node->kind, node->width, node->height, static_cast<long long>(node->size),
                         node->timestamp, WallMs()});
      delete node;
    });
  }
  std::vector<PostedFrame> frames() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
  }
  int count(bool depth) const {
    int n = 0;
    for (const PostedFrame& f : frames()) n += (f.kind != 0) == depth;
    return n;
  }
  // Waits until at least the given numbers of depth and colour frames arrived.
  bool waitFor(int depth, int colour, std::chrono::milliseconds limit = std::chrono::milliseconds(15000)) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (count(true) >= depth && count(false) >= colour) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<PostedFrame> frames_;
};

}  // namespace device_testing
