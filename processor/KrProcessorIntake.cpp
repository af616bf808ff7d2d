// Frame intake and pairing, the hand-over to the engine, and the calibration records.
#include <QDebug>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "device/pool/MemoryPool.h"
#include "processor/KrProcessor.h"
#include "scan/utils/QuenbyUtils.h"

namespace {

constexpr int kGlRgb = 0x1907;  // GL_RGB
constexpr size_t kMaxDepthQueued = 3;
constexpr size_t kMaxColourQueued = 8;

// Reads a whole record; a missing file is skipped quietly, a short one with a log line.
// Either way the record keeps what it held.
bool ReadRecord(const std::string& folder, const char* name, void* record, size_t bytes) {
  std::ifstream in(folder + "/" + name, std::ios::binary);
  if (!in) return false;
  std::vector<char> buffer(bytes);
  in.read(buffer.data(), static_cast<std::streamsize>(bytes));
  if (static_cast<size_t>(in.gcount()) < bytes) {
    qWarning("%s holds fewer than %zu bytes: not used", name, bytes);
    return false;
  }
  std::memcpy(record, buffer.data(), bytes);
  return true;
}

// Whether a colour frame stamped at or after `stamp` is queued. Each stream's frames come in
// the order of their stamps: once one has come, the colour frame of that stamp, if it was
// made, has come too.
bool ColourAtOrAfter(const QN::SyncVector<ChunkNode*>& colours, int32_t stamp) {
  ChunkNode* c = nullptr;
  for (size_t i = 0; colours.at(i, c); ++i)
    if (static_cast<int64_t>(c->timestamp) - stamp >= 0) return true;
  return false;
}

}  // namespace

void KrProcessor::post(ChunkNode* node) {
  if (node == nullptr) return;
  if (node->kind != 0) {
    // The node's own size: an older frame of another size may still arrive after a change.
    const uint64_t samples = static_cast<uint64_t>(std::max(node->width, 0)) *
                             static_cast<uint64_t>(std::max(node->height, 0));
    if (samples > 0 && node->size >= 2 * samples) {
      notifyZmax(GetDepthAverageDistance(reinterpret_cast<const uint16_t*>(node->data),
                                         node->width, node->height, zmax_, 0.1f));
    }
  }
  if (!running_) {
    releaseFrame(node);
    return;
  }
  if (node->kind != 0) {
    if (depthWithoutColour_.load() < kColourStallDepthFrames) ++depthWithoutColour_;
    std::lock_guard<std::mutex> pairing(mtxColor);
    ChunkNode* old = nullptr;
    while (depthQueue_.size() >= kMaxDepthQueued && depthQueue_.take_front(old))
      releaseFrame(old);
    depthQueue_.push_back(node);
    return;
  }
  if (colourList_.size() >= kMaxColourQueued) {
    std::lock_guard<std::mutex> pairing(mtxColor);
    ChunkNode* old = nullptr;
    while (colourList_.size() >= kMaxColourQueued && colourList_.take_front(old))
      releaseFrame(old);
  }
  // Shown before the node is queued: once queued, the processing thread may pair it and
  // free it while the view would still be copying its pixels.
  if (backgroundEnabled_ && backgroundShown_) {
    if (ScanViewPort* v = view())
      v->showBackgroundImage(node->data, node->width, node->height, kGlRgb, imageRotated);
  }
  colourList_.push_back(node);
}

void KrProcessor::setFrameTimeStampFlag(int mode) {
  timestampMode_ = mode;
  qDebug("FrameHasTimeStamp flag : %d", mode);
}

bool KrProcessor::fetchFrame(ChunkNode** depthOut, ChunkNode** colourOut) {
  const int mode = timestampMode_;
  const size_t colours = colourList_.size();
  bool wantColour = colourOn_;
  if (wantColour && depthWithoutColour_.load() >= kColourStallDepthFrames) {
    const int status = status_.load();
    const bool liveView = status == kPreview || status == kScanReady;
    // Told again when a stall told in the live view goes on into a scan, which now waits.
    const int told = liveView ? 1 : 2;
    if (colourStallTold_ != told) {
      // Undecodable or missing colour frames are dropped before they reach this queue: without
      // this the scan would stand still with no word why.
      colourStallTold_ = told;
      qWarning("no colour frame paired with the last %d depth frames: %s",
               kColourStallDepthFrames,
               liveView ? "the live view goes on with depth alone"
                        : "the scan takes no frame until colour frames arrive");
      showTips(kTipNoColour);
    }
    wantColour = !liveView;
  }
  const auto paired = [this] {
    depthWithoutColour_ = 0;
    if (colourStallTold_ == 0) return;
    colourStallTold_ = 0;
    qWarning("colour frames pair with depth frames again");
    showTips(0);  // the message about it goes
  };
  const bool ready =
      !depthQueue_.empty() && (!wantColour || colours > (mode == 1 ? 4u : 1u));
  if (depthOut == nullptr || !ready) return ready;

  // Held to the end: post changes the depth queue only under it, so the front looked at below
  // is the one taken, and it is never freed meanwhile.
  std::lock_guard<std::mutex> pairing(mtxColor);
  ChunkNode* node = nullptr;
  if (mode < 0) {
    while (depthQueue_.size() > 1 && depthQueue_.take_front(node)) releaseFrame(node);
    while (colourList_.size() >= 2 && colourList_.take_front(node)) releaseFrame(node);
    depthQueue_.take_front(*depthOut);
    const bool colourTaken = colourOut && colourList_.take_front(node);
    if (colourTaken) *colourOut = node;
    if (!colourOn_ || colourTaken) paired();
    return ready;
  }
  // Device stamps (modes 1 and 2) tell when a depth frame's colour partner may still come: every
  // queued colour frame is older. Such a depth frame waits for it (the depth frame often comes
  // first, and pairing what had come took the colour frame a slot before) until a colour frame
  // stamped at or after it comes, or until it is the oldest of a full queue, which the next
  // depth frame would push out: a lagging or stopped colour stream holds a frame two depth
  // frames at most. Mode 1 takes the newest depth frame whose wait is over, mode 2 each in turn.
  size_t take = mode == 2 ? 0 : depthQueue_.size() - 1;
  if (wantColour && colourOut && (mode == 1 || mode == 2)) {
    long waited = -1;
    for (size_t i = 0; depthQueue_.at(i, node); ++i) {
      const bool pushedOutNext = i == 0 && depthQueue_.size() >= kMaxDepthQueued;
      if (!pushedOutNext && !ColourAtOrAfter(colourList_, node->timestamp)) break;
      waited = static_cast<long>(i);
      if (mode == 2) break;
    }
    if (waited < 0) return false;
    take = static_cast<size_t>(waited);
  }
  for (size_t i = 0; i < take && depthQueue_.take_front(node); ++i) {
    qDebug("depth drop:%u", static_cast<unsigned>(node->timestamp));
    releaseFrame(node);
  }
  ChunkNode* depth = nullptr;
  if (!depthQueue_.at(0, depth)) return false;  // cannot fail: step 1 saw it, and it is ours
  *depthOut = depth;
  int64_t window = mode == 1 ? 100 : 50;
  int64_t d = 0;
  bool colourTaken = false;
  if (colourOut) {
    *colourOut = nullptr;
    const int64_t t = depth->timestamp;
    long best = -1;
    ChunkNode* c = nullptr;
    for (size_t i = 0; colourList_.at(i, c); ++i) {
      d = static_cast<int64_t>(c->timestamp) - t;
      if (std::llabs(d) < window) {
        window = std::llabs(d);
        best = static_cast<long>(i);
      } else if (d > window) {
        break;
      }
    }
    if (best >= 0) {
      for (long i = 0; i <= best; ++i) {
        if (!colourList_.take_front(node)) {
          // Cannot happen while mtxColor is held; the depth frame waits for the next pass.
          qCritical("Check Error");
          *depthOut = nullptr;
          return false;
        }
        if (i < best) releaseFrame(node);
      }
      *colourOut = node;
      colourTaken = true;
      qDebug("match depth:%d, color:%d, offset: %d, remain size: rgb %d, depth %d",
             depth->timestamp, node->timestamp, node->timestamp - depth->timestamp,
             static_cast<int>(colourList_.size()), static_cast<int>(depthQueue_.size()));
    }
  }
  if (!colourOn_ || colourTaken) paired();
  if (!wantColour || colourTaken) {
    depthQueue_.take_front(node);  // the front looked at above
    return ready;
  }
  *depthOut = nullptr;
  if (d > window) {
    // Every colour frame is newer by more than the window: this depth frame will never pair.
    depthQueue_.take_front(node);
    releaseFrame(node);
  } else if (d < -window && !colourList_.empty()) {
    // Every colour frame is older by more than the window: none will pair again.
    while (colourList_.take_front(node)) releaseFrame(node);
  }
  return false;
}

bool KrProcessor::onReceiveData(ChunkNode* depth, ChunkNode* colour) {
  const auto* samples = reinterpret_cast<const uint16_t*>(depth->data);
  uint16_t last = 0;
  std::memcpy(&last, depth->data + 2 * (static_cast<size_t>(pixelCount_) - 1), sizeof last);
  if (last == 0xFFFF) {
    showTips(0x10008);
    return false;
  }
  if (synchronous_ && takenBefore(depth)) return false;
  const unsigned char* bytes = nullptr;
  int byteCount = 0, width = 0, height = 0, offset = 0;
  if (colour) {
    bytes = colour->data;
    byteCount = static_cast<int>(colour->size);
    width = colour->width;
    height = colour->height;
    if (timestampMode_ != 0) offset = colour->timestamp - depth->timestamp;
  }
  std::optional<int32_t> stamp;
  if (timestampMode_ != 0) stamp = depth->timestamp;
  if (!handOver(samples, static_cast<int>(depth->size / 2), bytes, byteCount, width, height,
                offset, stamp)) {
    showTips(0x10001);
    return false;
  }
  ++frameCount_;
  return true;
}

bool KrProcessor::takenBefore(const ChunkNode* depth) {
  const size_t size = static_cast<size_t>(depth->size);
  if (size == lastTaken_.size() && std::memcmp(depth->data, lastTaken_.data(), size) == 0)
    return true;
  lastTaken_.assign(depth->data, depth->data + size);
  return false;
}

void KrProcessor::setSynchronousRegistration(bool on) { synchronous_ = on; }

bool KrProcessor::handOver(const uint16_t* depth, int count, const unsigned char* colour,
                           int colourBytes, int colourWidth, int colourHeight, int offset,
                           std::optional<int32_t> stampMs) {
  if (colourOn_) {
    engine_->setImageInfo(colourWidth, colourHeight, 3);
  } else {
    colour = nullptr;
    colourBytes = offset = 0;
  }
  if (!synchronous_)
    return engine_->addDepthFrameToPreloadQueue(depth, count, colour, colourBytes, offset, stampMs);
  // Taken whatever its registration gave: the drawing after it tells the outcome. The stamp
  // goes along: the motion checks judge a hand's pace by it.
  engine_->addDepthFrame(depth, count, colour, colourBytes, offset, stampMs);
  // The depth frames posted meanwhile have not been offered a colour frame yet: a first
  // registration of seconds is no colour stall.
  depthWithoutColour_ = 0;
  return true;
}

void KrProcessor::addFrame(const uint16_t* depth, int count, const unsigned char* colour,
                           int colourBytes, int colourWidth, int colourHeight, int channels) {
  std::lock_guard<std::mutex> lock(mtx);
  if (engine_ == nullptr) return;
  if (colour) engine_->setImageInfo(colourWidth, colourHeight, channels);
  engine_->addDepthFrame(depth, count, colour, colourBytes, 0, std::nullopt);
  const int result = engine_->lastResult();
  if (result == 9)
    showTips(0x10006);
  else if (result == 5)
    showTips(0x10008);
  else if (result == 0)
    ++frameCount_;
}

void KrProcessor::addFrame2(const uint16_t* depth, int count, const unsigned char* colour,
                            int colourBytes, int colourWidth, int colourHeight, int /*channels*/,
                            int offset) {
  std::lock_guard<std::mutex> lock(mtx);
  if (engine_ == nullptr) return;
  handOver(depth, count, colour, colourBytes, colourWidth, colourHeight, offset);
}

bool KrProcessor::loadMatrixData(const std::string& folder, int width, int height) {
  // The device side calls this while the processing thread converts frames with the records.
  std::lock_guard<std::mutex> lock(mtx);
  return loadMatrixDataLocked(folder, width, height);
}

bool KrProcessor::loadMatrixDataLocked(const std::string& folder, int width, int height) {
  const bool usable = ReadRecord(folder, "Pl.bin", &plMatrix_, sizeof plMatrix_) &&
                      plMatrix_.width != 0 && plMatrix_.height != 0 && plMatrix_.K[0] != 0.0f &&
                      plMatrix_.K[4] != 0.0f;
  if (engine_) engine_->setCalibrationSize(plMatrix_.width, plMatrix_.height);
  qDebug("matPL: fx=%f, fy=%f, width=%d, height:%d", plMatrix_.K[0], plMatrix_.K[4],
         plMatrix_.width, plMatrix_.height);

  const bool haveRt = ReadRecord(folder, "LC_RT.bin", &rtMatrix_, sizeof rtMatrix_);
  qDebug("matRT: R=[%f %f %f; %f %f %f; %f %f %f], T=[%f %f %f]", rtMatrix_.R[0], rtMatrix_.R[1],
         rtMatrix_.R[2], rtMatrix_.R[3], rtMatrix_.R[4], rtMatrix_.R[5], rtMatrix_.R[6],
         rtMatrix_.R[7], rtMatrix_.R[8], rtMatrix_.T[0], rtMatrix_.T[1], rtMatrix_.T[2]);
  const bool havePrgb = ReadRecord(folder, "Prgb.bin", &prgbMatrix_, sizeof prgbMatrix_);
  qDebug("matPRGB: fx=%f, fy=%f, cx=%f, cy=%f, width=%d, height:%d", prgbMatrix_.K[0],
         prgbMatrix_.K[4], prgbMatrix_.K[2], prgbMatrix_.K[5], prgbMatrix_.width,
         prgbMatrix_.height);
  ReadRecord(folder, "Q.bin", &qMatrix_, sizeof qMatrix_);
  ReadRecord(folder, "mapparamL.bin", &mapL_, sizeof mapL_);
  ReadRecord(folder, "mapparamR.bin", &mapR_, sizeof mapR_);

  QN::QuenbyUtils::AdjustPlMatrix(static_cast<uint16_t>(width), static_cast<uint16_t>(height),
                                  plMatrix_);

  if (haveRt) {
    RIR::Matrix4x4 r, t;
    r.InitIdentityTransform();
    t.InitIdentityTransform();
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) r.SetValue(i, j, rtMatrix_.R[3 * i + j]);
      t.SetValue(i, 3, rtMatrix_.T[i]);
    }
    colourExtrinsic_ = r * t;
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) colourExtrinsicView_(i, j) = colourExtrinsic_.GetValue(j, i);
  }
  if (havePrgb && prgbMatrix_.width != 0) {
    if (ScanViewPort* v = view())
      v->setCameraInfo(prgbMatrix_.K[0], prgbMatrix_.K[2], prgbMatrix_.K[4], prgbMatrix_.K[5],
                       prgbMatrix_.width, prgbMatrix_.height);
  }
  return usable;
}

void KrProcessor::setImageSizes(int depthWidth, int depthHeight, int irWidth, int irHeight) {
  std::lock_guard<std::mutex> lock(mtx);
  depthWidth_ = static_cast<uint16_t>(depthWidth);
  depthHeight_ = static_cast<uint16_t>(depthHeight);
  irWidth_ = static_cast<uint16_t>(irWidth);
  irHeight_ = static_cast<uint16_t>(irHeight);
}

void KrProcessor::setParameterSaver(std::function<void(const QString&)> saver) {
  std::lock_guard<std::mutex> lock(saverMutex_);
  parameterSaver_ = std::move(saver);
}

void KrProcessor::saveDeviceParameters(const QString& folder) {
  std::function<void(const QString&)> saver;
  {
    std::lock_guard<std::mutex> lock(saverMutex_);
    saver = parameterSaver_;
  }
  if (saver) saver(folder);
}
