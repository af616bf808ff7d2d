// The device frame thread: polls the SDK, stamps the frames, feeds the preview samplers and
// posts pooled copies to the scan processor.
#include <QDebug>
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <thread>
#include <vector>

#include "device/KrDevice.h"
#include "device/pool/ChunkNode.h"
#include "device/pool/FrameReceiver.h"
#include "device/pool/MemoryPool.h"

namespace {

constexpr int kFetchTimeoutMs = 10;
// Depth failures in a row passed over before the device is probed.
constexpr int kSilentDepthFailures = 501;

int32_t wallClockMs() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<int32_t>(static_cast<uint32_t>(
      static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count())));
}

}  // namespace

KrDevice::FrameCounts KrDevice::frameCounts() const {
  return FrameCounts{depthPosted_.load(), colorPosted_.load(), skipped_.load()};
}

void KrDevice::bindViews(CameraView* colorView, CameraView* depthView) {
  colorSampler_.setCameraView(colorView);
  depthSampler_.setCameraView(depthView);
}

ChunkNode* KrDevice::takeNode(int size) {
  if (pool_) return pool_->myMalloc(size);
  // Without a pool (tests) a node of its own; the receiver deletes it.
  return new ChunkNode(static_cast<unsigned long>(size));
}

bool KrDevice::canPost() const { return frameSink_ || receiver_; }

void KrDevice::postNode(ChunkNode* node) {
  if (frameSink_) {
    frameSink_(node);
  } else if (receiver_) {
    receiver_->post(node);
  } else {
    delete node;
  }
}

void KrDevice::getFrames() {
  const int timeGapOffset = timestampMode_.load() != 0 ? setting("timeGapOffset", "70").toInt() : 0;
  while (state_.load() == kStreaming) {
    std::shared_ptr<tz::ICamera> handle = cameraHandle();
    if (!handle) {
      // Nothing to fetch from; the wait stands in for the fetch time-out so the pass cannot spin.
      std::this_thread::sleep_for(std::chrono::milliseconds(kFetchTimeoutMs));
      continue;
    }
    std::shared_ptr<tz::IFrame> depth, colour;
    const int result = handle->getFrame(tz::STREAM_TYPE_DEPTH, depth, kFetchTimeoutMs);
    if (result != 0 || !depth) {
      if (frameErrorCount_++ >= kSilentDepthFailures) {
        frameErrorCount_ = 0;
        tz::CameraInfo info{};
        if (handle->getInfo(info) != 0) {
          handle->disconnect();
          // The camera is gone: polling it on would repeat the message for ever. Reconnection is
          // left to hot plug or the device list; the thread is joined by the next stop or start.
          int expected = kStreaming;
          state_.compare_exchange_strong(expected, kStopped);
          emit updateui(1, 0, tr("The camera system is abnormal, please re-plug the camera."));
        } else {
          emit updateui(1, 0, tr("Get frame data error, error code") + QString::number(result) +
                                  tr(".Please wait for the camera to restart."));
          handle->restartCamera();
          cameraRestarted_ = true;
        }
        continue;
      }
    } else {
      frameErrorCount_ = 0;
      if (postDepthFrame(*depth, timeGapOffset)) handleKey(*depth);
    }

    if (handle->getFrame(tz::STREAM_TYPE_RGB, colour, kFetchTimeoutMs) != 0 || !colour) {
      if (frameErrorCount_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    postColorFrame(*colour);
  }
}

bool KrDevice::postDepthFrame(tz::IFrame& frame, int timeGapOffset) {
  const int w = frame.getWidth(), h = frame.getHeight(), size = frame.getSize(), format = frame.getFormat();
  const long long plane = 2LL * std::max(w, 0) * std::max(h, 0);
  // Readers take the whole depth plane, and for format 3 both infrared planes after it.
  const bool usable = frame.getData() && plane > 0 && (format == 3 ? size == 2 * plane : size >= plane);
  if (!usable) {
    if (size != lastSkippedDepthSize_) {
      qDebug() << "depth frame skipped: " << size << " bytes for " << w << " x " << h << " format " << format;
      lastSkippedDepthSize_ = size;
    }
    ++skipped_;
    return false;
  }
  lastSkippedDepthSize_ = -1;

  int32_t stamp = 0;
  tz::FrameExtension* extension = frame.getFrameExtension();
  if (timestampMode_.load() != 0 && extension)
    stamp = getDepthFrameTime(reinterpret_cast<unsigned char*>(extension) + offsetof(tz::FrameExtension, timestamp)) +
            timeGapOffset;

  // The sampler gets a non-owning handle: the frame stays held by this pass.
  depthSampler_.onFrame(std::shared_ptr<tz::IFrame>(std::shared_ptr<tz::IFrame>(), &frame), false);

  if (!canPost()) return true;
  ChunkNode* node = takeNode(size);
  if (!node) return true;
  node->kind = format == 3 ? 2 : 1;
  node->width = w;
  node->height = h;
  node->timestamp = stamp;
  node->size = static_cast<uint64_t>(size);
  std::memcpy(node->data, frame.getData(), static_cast<size_t>(size));
  postNode(node);
  ++depthPosted_;
  return true;
}

void KrDevice::handleKey(tz::IFrame& frame) {
  tz::FrameExtension* extension = frame.getFrameExtension();
  if (!extension || extension->key_level == 0) return;
  const QString serial = getDeviceInfo("equip_id");
  if (DeviceCodes::modelLetter(serial) != "H" && DeviceCodes::modelCode(serial) != "A5") return;
  const int value = extension->key_level * extension->key_flag;
  if (value != lastKeyLevel_) {
    if (extension->key_flag == 1) {
      qDebug() << "kr_key->key_level: " << value;
      emit krKeyInfo();
    }
    lastKeyLevel_ = value;
  }
  std::memset(reinterpret_cast<unsigned char*>(extension) + 8, 0, 8);
}

bool KrDevice::postColorFrame(tz::IFrame& frame) {
  const int w = frame.getWidth(), h = frame.getHeight(), size = frame.getSize();
  const uint8_t* data = frame.getData();
  const long long bytes = 3LL * std::max(w, 0) * std::max(h, 0);
  const bool jpeg = frame.getFormat() == 0;
  // A JPEG frame ends in its four-byte stamp; a raw one holds exactly its image.
  if (!data || bytes == 0 || (jpeg ? size < 4 : size != bytes)) {
    ++skipped_;
    return false;
  }

  int32_t stamp = 0;
  if (timestampMode_.load() != 0) {
    if (jpeg)
      std::memcpy(&stamp, data + size - 4, sizeof stamp);
    else
      stamp = wallClockMs();
  }

  colorSampler_.onFrame(std::shared_ptr<tz::IFrame>(std::shared_ptr<tz::IFrame>(), &frame), calibrationLine_.load());

  if (!canPost()) return true;
  cv::Mat rgb;
  if (jpeg) {
    const cv::Mat encoded(1, size, CV_8UC1, const_cast<uint8_t*>(data));
    const cv::Mat decoded = cv::imdecode(encoded, cv::IMREAD_COLOR);
    // A frame that does not decode to its own size would be read past its end.
    if (decoded.empty() || decoded.cols != w || decoded.rows != h || decoded.type() != CV_8UC3) {
      ++skipped_;
      return false;
    }
    cv::cvtColor(decoded, rgb, cv::COLOR_BGR2RGB);
  }
  ChunkNode* node = takeNode(static_cast<int>(bytes));
  if (!node) return true;
  node->kind = 0;
  node->width = w;
  node->height = h;
  node->timestamp = stamp;
  node->size = static_cast<uint64_t>(bytes);
  if (jpeg) {
    for (int y = 0; y < h; ++y) std::memcpy(node->data + static_cast<size_t>(y) * w * 3, rgb.ptr(y), static_cast<size_t>(w) * 3);
  } else {
    std::memcpy(node->data, data, static_cast<size_t>(bytes));
  }
  postNode(node);
  ++colorPosted_;
  return true;
}
