#pragma once

#include <cstdint>
#include <functional>

// One notification from the scan processor to the scan view, passed by value.
struct notify_object {
  int code = 0;            // a message code, 0 to clear the message, kProgress or kDistance
  int64_t value = 0;       // 1 for messages, percent for progress, distance for the distance
  bool flag = false;       // always false
  void* data = nullptr;    // no content
  int64_t extra = 0;       // always 0

  static constexpr int kProgress = 0x10000000;
  static constexpr int kDistance = 0x20000000;
};

// The scan view's callback: the notification and a release operation that the receiver may
// call once while the callback runs.
using NotifyCallback = std::function<void(notify_object, std::function<void()>)>;
