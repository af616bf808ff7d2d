/*
 * Drives one depth camera through the SDK. start connects under a lock shared by every driver,
 * records the device's texts in a locked key/value map and picks model-dependent settings. It then
 * starts the depth stream, and the colour stream too when the serial ends in a nonzero digit, and
 * launches the frame thread. An atomic state of stopped, streaming or paused is the switch shared
 * by the calling threads and that thread; stop, stopStream, pause and resume change it and join
 * the thread. The camera handle is a shared pointer replaced with std::atomic_store, so it is
 * dropped without a lock.
 */
#include "device/KrDevice.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <cstdio>
#include <cstring>

#include "app/core/AppPaths.h"
#include "app/core/Configure.h"
#include "app/core/UserHome.h"
#include "device/pool/FrameReceiver.h"
#include "device/util/KrUtil.h"
#include "scan/utils/QuenbyUtils.h"

// Static, so starts and disconnects of all driver instances are serialized against each other.
std::mutex KrDevice::cameraMutex_;

namespace {

// Extension keys: the depth scale and the HDR keys are read, and the depth range key is written.
constexpr int kDepthScaleKey = 0;
constexpr int kDepthRangeKey = 0x707;
constexpr int kHdrKey = 0x914;
constexpr int kHdrParamsKey = 0x916;

// Reads at most the 32 bytes of a fixed-size field and stops at the first NUL.
QString textOf(const char (&field)[32]) { return QString::fromUtf8(field, static_cast<int>(strnlen(field, 32))); }

}  // namespace

namespace DeviceCodes {

// QString::mid on a serial shorter than 15 or 16 characters gives a shorter or empty code, which
// matches no model.
QString modelCode(const QString& serial) { return serial.mid(14, 2); }
QString modelLetter(const QString& serial) { return serial.mid(14, 1); }
QString variantCode(const QString& serial) { return serial.mid(13, 3); }

int colourDigit(const QString& serial) {
  if (serial.isEmpty()) return 0;
  const QChar last = serial.at(serial.size() - 1);
  // Example: a serial ending in "7" gives 7; a serial ending in a letter, or an empty one, gives
  // 0.
  return last >= '0' && last <= '9' ? last.unicode() - '0' : 0;
}

}  // namespace DeviceCodes

bool findStreamInfo(std::vector<tz::StreamInfo>& infos, tz::StreamInfo& choice, tz::STREAM_FORMAT format,
                    int width) {
  // Among entries of the wanted format and width, one at exactly 5 fps wins at once; otherwise the
  // one with the highest fps is kept in choice.
  for (const tz::StreamInfo& info : infos) {
    if (info.format != format || info.width != width) continue;
    if (info.fps == 5.0f) {
      choice = info;
      return true;
    }
    if (info.fps > choice.fps) choice = info;
  }
  // The caller's fps counts here, so choice must arrive with fps 0 for this to report a width
  // match only.
  if (choice.fps > 0) return true;
  // Fallback: the first entry of the format at any width, whatever its fps.
  for (const tz::StreamInfo& info : infos) {
    if (info.format == format) {
      choice = info;
      return true;
    }
  }
  return false;
}

bool isPlatform2(std::string serial) {
  // A serial of at most 16 characters counts as platform 2; a longer one does only when its byte
  // at index 11 lies in 58..127.
  if (serial.size() <= 16) return true;
  const int code = static_cast<unsigned char>(serial[11]);
  return code >= 58 && code <= 127;
}

void getResolution(int& width, int& height, std::string serial) {
  if (isPlatform2(std::move(serial))) {
    width = 640;
    height = 400;
  } else {
    width = 320;
    height = 200;
  }
}

KrDevice::KrDevice(FrameReceiver* receiver, MemoryPool* pool, const Configure* settings,
                   SleepFunction sleep, const UserHome* home)
    : sleep_(std::move(sleep)),
      receiver_(receiver),
      pool_(pool),
      settings_(settings),
      home_(home ? *home : UserHome::process()) {}

KrDevice::~KrDevice() {
  // The frame thread is joined first, then the handle is released.
  stop();
  std::atomic_store(&camera_, std::shared_ptr<tz::ICamera>());
}

void KrDevice::sleepFor(std::chrono::milliseconds time) const {
  // A sleep function set at construction replaces every real wait, the 2-second wait at start
  // included.
  if (sleep_)
    sleep_(time);
  else
    std::this_thread::sleep_for(time);
}

QString KrDevice::setting(const QString& name, const QString& defaultValue) const {
  // With no settings object every setting is its default.
  return settings_ ? settings_->getValue(name, defaultValue) : defaultValue;
}

std::string KrDevice::accessPrefix() const {
  return setting("deviceAccessPrefix", tz::kFileAccessPrefix).toStdString();
}

QString KrDevice::parameterFolder() { return AppPaths::dataFolder(); }

void KrDevice::setInfo(const QString& key, const QString& value) {
  std::lock_guard<std::mutex> lock(infoMutex_);
  deviceInfo_[key] = value;
}

QString KrDevice::getDeviceInfo(const QString& key) const {
  std::lock_guard<std::mutex> lock(infoMutex_);
  const auto it = deviceInfo_.find(key);
  return it == deviceInfo_.end() ? QString() : it->second;
}

std::map<QString, QString> KrDevice::deviceInfoMap() const {
  std::lock_guard<std::mutex> lock(infoMutex_);
  return deviceInfo_;
}

tz::ExtensionValue KrDevice::getHdrParams() const {
  std::lock_guard<std::mutex> lock(infoMutex_);
  return hdrParams_;
}

void KrDevice::setRefreshDeviceInfo(tz::CameraInfo info) {
  std::lock_guard<std::mutex> lock(refreshMutex_);
  refreshInfo_ = info;
}

tz::CameraInfo KrDevice::getRefreshDeviceInfo() const {
  std::lock_guard<std::mutex> lock(refreshMutex_);
  return refreshInfo_;
}

// Reads the first sizeof(int) bytes in the host's byte order; memcpy also allows an unaligned
// buffer, which must hold at least that many bytes.
int KrDevice::getDepthFrameTime(unsigned char* buffer) {
  int value = 0;
  std::memcpy(&value, buffer, sizeof value);
  return value;
}

void KrDevice::dropCamera() {
  // Unlike stop, this also clears the handle, so later cameraHandle calls get null.
  if (auto handle = cameraHandle()) handle->disconnect();
  std::atomic_store(&camera_, std::shared_ptr<tz::ICamera>());
}

bool KrDevice::start(tz::CameraInfo info, CameraView* colorView, CameraView* depthView) {
  sleepFor(std::chrono::milliseconds(2000));
  // A cheap test outside the lock, so a start over a streaming camera returns without waiting for
  // the mutex.
  if (state_.load() == kStreaming) return false;
  qDebug("KrDevice::start enter");
  std::lock_guard<std::mutex> lock(cameraMutex_);
  // Tested again under the lock: a start that waited for another one finds it streaming.
  if (state_.load() == kStreaming) return false;

  // A null view keeps the view set by an earlier start.
  if (colorView) colorSampler_.setCameraView(colorView);
  if (depthView) depthSampler_.setCameraView(depthView);

  std::shared_ptr<tz::ICamera> handle = tz::getCameraPtr();
  if (!handle) {
    qDebug("1. fail<start camera>! ----  get Camera pointer!");
    return false;
  }
  // Published before connect so startDepthStream and startColorStream, which read cameraHandle,
  // find it.
  std::atomic_store(&camera_, handle);
  if (handle->connect(info) != 0) {
    qDebug("2. fail<start camera>! ----  connect Camera!");
    // Connecting failed, so the handle is only cleared and not disconnected.
    std::atomic_store(&camera_, std::shared_ptr<tz::ICamera>());
    return false;
  }
  qDebug("KrDevice::start connect success");
  // getInfo overwrites the by-value info, and the texts below come from the device's answer, not
  // the caller's record.
  if (handle->getInfo(info) != 0) {
    qDebug("3. fail<start camera>! ----  get Camera info!");
    dropCamera();
    return false;
  }
  qDebug("KrDevice::start getInfo success");

  const QString algorithm = textOf(info.algorithmVersion);
  const QString firmware = textOf(info.firmwareVersion);
  const QString serial = textOf(info.serial);
  setInfo("algorithm", algorithm);
  setInfo("firmware", firmware);
  setInfo("equip_id", serial);
  const QString model = DeviceCodes::modelCode(serial);

  const QString algoFile = setting("algoFwFileName", "");
  // Only the upgrade notice is emitted here, for an A3 whose configured algorithm file name does
  // not contain the running algorithm version.
  if (!algoFile.isEmpty() && model == "A3" && setting("algoParam", "").toInt() == 1 &&
      !algoFile.contains(algorithm)) {
    emit updateAlgorithmui(5, 0,
                           tr("The Arlen system software is upgrading,please do not plug or unplug it during the "
                              "process.It will take 2 minutes."));
  }

  const bool network = KrUtil::isIpFormatRight(info.address);
  if (network) {
    setInfo("ip", "1");
    setInfo("depth320_infrared640", "0");
    // Network cameras always use timestamp mode 0 and never the 320 depth with 640 infrared
    // layout.
    timestampMode_ = 0;
  } else {
    setInfo("ip", "0");
    setInfo("depth320_infrared640", model == "A3" || model == "A4" || model == "H1" ? "1" : "0");
    if (model == "A3") {
      const QStringList parts = firmware.split('.', Qt::KeepEmptyParts);
      if (parts.size() >= 4) timestampMode_ = parts.first() == "v1" ? 0 : 1;
    } else if (model == "A5") {
      timestampMode_ = 2;
      executeAlgoCmd(0x483);
      sleepFor(std::chrono::milliseconds(1120));
      // For an A5 a failed system command drops the camera and fails the start; the algorithm
      // commands' results are not checked.
      if (!executeSysCmd("echo s 0x702 640 400 > /dev/rk_preisp")) {
        dropCamera();
        return false;
      }
      sleepFor(std::chrono::milliseconds(10));
      executeAlgoCmd(0x481);
    }
  }

  const QString letter = DeviceCodes::modelLetter(serial);
  // Letters P and H turn on rotation in the receiver and both samplers; other letters switch the
  // samplers' rotation off but leave the receiver as it was.
  if (receiver_ && (letter == "P" || letter == "H")) receiver_->setImageRotated(true);
  colorSampler_.setRotated(letter == "P" || letter == "H");
  depthSampler_.setRotated(letter == "P" || letter == "H");

  getParamFiles();

  if (DeviceCodes::colourDigit(serial) != 0) {
    // The colour stream is tried only after the depth stream started, because || stops at the
    // first failure.
    if (!startDepthStream() || !startColorStream()) {
      qDebug("4. fail<start camera>! ----  start depth stream or color stream!");
      dropCamera();
      return false;
    }
  } else if (!startDepthStream()) {
    qDebug("4. fail<start camera>! ----  start depth stream!");
    dropCamera();
    return false;
  }

  tz::ExtensionValue scale{};
  if (handle->getExtension(kDepthScaleKey, scale) == 0) {
    float value = 0;
    // The extension's first bytes are taken as a float and stored in a static used by all drivers;
    // if the read fails, the previous scale stays.
    std::memcpy(&value, scale.data, sizeof value);
    QN::QuenbyUtils::sPointZScale = value;
  }

  lastKeyLevel_ = 1;
  // Set before the thread starts, so the new frame loop finds the streaming state.
  state_ = kStreaming;
  startFrameThread();
  qDebug("KrDevice::start exit");
  return true;
}

bool KrDevice::startDepthStream() {
  std::shared_ptr<tz::ICamera> handle = cameraHandle();
  if (!handle) return false;
  std::vector<tz::StreamInfo> infos;
  handle->getStreamInfos(tz::STREAM_TYPE_DEPTH, infos);

  // With the 320/640 layout this fixed depth-IR mode at 320x200 and 5 fps is requested without
  // consulting the list.
  tz::StreamInfo choice{tz::STREAM_FORMAT_DEPTH_IR, 320, 200, 5.0f};
  if (getDeviceInfo("depth320_infrared640").toInt() != 1) {
    if (infos.empty()) return false;
    int smallest = 10000;
    // The smallest width is taken over all listed formats.
    for (const tz::StreamInfo& info : infos) smallest = std::min(smallest, info.width);
    choice = tz::StreamInfo{tz::STREAM_FORMAT_DEPTH_IR, smallest, 0, 0.0f};
    // Example: widths 640 and 1280 give 640, so a depth-IR mode at 640 is sought, and failing that
    // a depth mode at 960.
    if (smallest == 960) {
      findStreamInfo(infos, choice, tz::STREAM_FORMAT_DEPTH, 960);
    } else if (!findStreamInfo(infos, choice, tz::STREAM_FORMAT_DEPTH_IR, smallest)) {
      findStreamInfo(infos, choice, tz::STREAM_FORMAT_DEPTH, 960);
    }
    // A choice still at fps 0 means no usable mode was found; a fallback entry whose own fps is 0
    // fails here too.
    if (choice.fps == 0) return false;
  }

  if (handle->startStream(tz::STREAM_TYPE_DEPTH, choice) != 0) {
    qDebug("1. fail<start depth stream>! ----  start stream!");
    return false;
  }
  qDebug("1. success<start depth stream>! ----  start stream!");

  const QString width = QString::number(choice.width), height = QString::number(choice.height);
  setInfo("depth_width", width);
  // Depth and infrared share one frame, so both get the same size.
  setInfo("infrared_width", width);
  setInfo("depth_height", height);
  setInfo("infrared_height", height);
  depthSampler_.setSizes(choice.width, choice.height, choice.width, choice.height);
  if (receiver_) receiver_->setImageSizes(choice.width, choice.height, choice.width, choice.height);

  const int forced = setting("timestampFlag", "-1").toInt();
  // The setting's default of -1 keeps the mode chosen in start; any value of 0 or more overrides
  // it.
  if (forced >= 0) timestampMode_ = forced;
  if (receiver_) receiver_->setFrameTimeStampFlag(timestampMode_.load());

  tz::ExtensionValue range{};
  // An empty or non-numeric zmin or zmax is written as 0.
  range.ints[0] = setting("zmin", "").toInt();
  range.ints[1] = setting("zmax", "").toInt();
  handle->setExtension(kDepthRangeKey, range);

  if (setting("hdr", "").toInt() == 1) {
    tz::ExtensionValue hdr{};
    // When the HDR state cannot be read or its first int is 0, fixed parameters are built: byte 0
    // = 2, bytes 1–4 the int 7000, byte 5 = 16, bytes 6–9 the int 7000, byte 10 = 1.
    if (handle->getExtension(kHdrKey, hdr) != 0 || hdr.ints[0] == 0) {
      // getHdrParams reads hdrParams_ from other threads under the same mutex.
      std::lock_guard<std::mutex> lock(infoMutex_);
      const int32_t time = 7000;
      hdrParams_.data[0] = 2;
      std::memcpy(hdrParams_.data + 1, &time, sizeof time);
      hdrParams_.data[5] = 16;
      std::memcpy(hdrParams_.data + 6, &time, sizeof time);
      hdrParams_.data[10] = 1;
    } else {
      tz::ExtensionValue params{};
      // If the parameters cannot be read, the previous hdrParams_ stay.
      if (handle->getExtension(kHdrParamsKey, params) == 0) {
        std::lock_guard<std::mutex> lock(infoMutex_);
        hdrParams_ = params;
      }
    }
  }
  return true;
}

bool KrDevice::startColorStream() {
  std::shared_ptr<tz::ICamera> handle = cameraHandle();
  if (!handle) return false;
  std::vector<tz::StreamInfo> infos;
  handle->getStreamInfos(tz::STREAM_TYPE_RGB, infos);

  // JPEG is always eligible, while RGB888 is eligible only in timestamp mode 0.
  const bool jpegOnly = timestampMode_.load() != 0;
  const tz::StreamInfo* chosen = nullptr;
  int smallest = 10000;
  for (const tz::StreamInfo& info : infos) {
    const bool eligible = info.format == tz::STREAM_FORMAT_JPEG || (!jpegOnly && info.format == tz::STREAM_FORMAT_RGB888);
    // The strict < keeps the first of equal widths, and chosen points into infos, which lives
    // until the function returns.
    if (eligible && info.width < smallest) {
      smallest = info.width;
      chosen = &info;
    }
  }
  if (!chosen) {
    // A request of width 10000 would mean nothing to the device.
    qDebug("1. fail<start color stream>! ----  no eligible stream!");
    return false;
  }
  const int result = handle->startStream(tz::STREAM_TYPE_RGB, *chosen);
  if (result != 0) {
    qDebug("1. fail<start color stream>! ----  start stream!");
    qDebug() << "ret = " << result;
    return false;
  }
  float exposure = 0;
  handle->getProperty(tz::STREAM_TYPE_RGB, 1, exposure);
  return true;
}

void KrDevice::startFrameThread() {
  std::lock_guard<std::mutex> lock(threadMutex_);
  // A thread still joinable must be joined before it is assigned to: assigning over a joinable
  // std::thread calls std::terminate.
  if (frameThread_.joinable()) frameThread_.join();
  frameThread_ = std::thread(&KrDevice::getFrames, this);
}

void KrDevice::joinFrameThread() {
  std::lock_guard<std::mutex> lock(threadMutex_);
  if (frameThread_.joinable()) frameThread_.join();
}

void KrDevice::stop() {
  if (state_.load() == kStopped) {
    // The frame thread stops itself when the camera is lost; it is joined here.
    joinFrameThread();
    return;
  }
  // The state is changed before the join so the frame loop sees it and ends; the disconnect
  // follows only after the thread is gone.
  state_ = kStopped;
  joinFrameThread();
  if (auto handle = cameraHandle()) {
    // Taken so a disconnect cannot run in the middle of another driver's start.
    std::lock_guard<std::mutex> lock(cameraMutex_);
    handle->disconnect();
  }
}

void KrDevice::stopStream() {
  if (state_.load() == kStopped) {
    joinFrameThread();
    return;
  }
  state_ = kStopped;
  // Joined, not detached: a pass ends within about 20 ms, and a detached thread could still
  // be running when the driver is deleted.
  joinFrameThread();
  // Unlike stop, the camera stays connected and only the streams are stopped.
  if (auto handle = cameraHandle()) {
    std::lock_guard<std::mutex> lock(cameraMutex_);
    handle->stopStream(tz::STREAM_TYPE_DEPTH);
    handle->stopStream(tz::STREAM_TYPE_RGB);
  }
}

void KrDevice::pause() {
  int expected = kStreaming;
  // The exchange succeeds only from streaming; pausing a stopped or already paused driver changes
  // nothing.
  state_.compare_exchange_strong(expected, kPaused);
}

void KrDevice::resume() {
  // Held across the join and the restart so startFrameThread and joinFrameThread cannot use the
  // thread object meanwhile.
  std::lock_guard<std::mutex> lock(threadMutex_);
  if (state_.load() != kPaused) return;
  // The paused thread is joined before the state says streaming again: a thread that had not
  // yet seen the pause would otherwise never leave its loop, and the join would wait for ever.
  if (frameThread_.joinable()) frameThread_.join();
  int expected = kPaused;
  // A stop that ran during the join leaves the state stopped; the exchange then fails and no
  // thread is started.
  if (!state_.compare_exchange_strong(expected, kStreaming)) return;
  frameThread_ = std::thread(&KrDevice::getFrames, this);
}
