#include "platform/tz_sim/detail/Device.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "geometry/foundation/SaveFile.h"
#include "platform/scanner_sim/Calibration.h"
#include "platform/scanner_sim/FrameFormat.h"
#include "platform/tz_sim/DeviceModel.h"
#include "platform/tz_sim/detail/Hub.h"

namespace tzsim::detail {

namespace {

namespace fs = std::filesystem;

constexpr size_t kQueueDepth = 2;  // frames a stream keeps for a slow reader; older ones drop
// A stream nobody asked for a frame this long has no reader (the application paused its frame
// thread): its frames are no longer made. The application asks every few tens of milliseconds
// while it streams; a second leaves room for a sanitized build on a loaded machine.
constexpr auto kReaderGone = std::chrono::seconds(1);
// Depth frames whose path frame a scorer may ask: 128 samples each, about 5 MB in all.
constexpr size_t kDepthShownKept = 20000;
// The k-th sampled pixel of a plane: spread over it, off its regular grid.
size_t DepthSampleAt(size_t k, size_t plane) { return (k * 7919 + 131) * 1009 % plane; }
const char kUpdateLog[] = "/tmp/webroot/kr_update.log";

std::chrono::microseconds Period(float fps) {
  return std::chrono::microseconds(static_cast<int64_t>(1e6 / std::max(fps, 0.1f)));
}

void CopyText(char (&dst)[32], const std::string& s) {
  std::memset(dst, 0, sizeof(dst));
  std::memcpy(dst, s.data(), std::min(s.size(), sizeof(dst) - 1));
}

// "v2.1.0.7" becomes "v2.1.0.8": the last number of the text goes up by one.
std::string BumpVersion(const std::string& v) {
  size_t end = v.size();
  while (end > 0 && !std::isdigit(static_cast<unsigned char>(v[end - 1]))) --end;
  size_t begin = end;
  while (begin > 0 && std::isdigit(static_cast<unsigned char>(v[begin - 1]))) --begin;
  if (begin == end) return v + ".1";
  return v.substr(0, begin) + std::to_string(std::stoll(v.substr(begin, end - begin)) + 1) + v.substr(end);
}

bool UnderRoot(const std::string& root, const std::string& path) {
  if (root.empty()) return true;
  std::error_code ec;
  fs::path r = fs::weakly_canonical(root, ec);
  fs::path p = fs::weakly_canonical(fs::absolute(path, ec), ec);
  auto rel = p.lexically_relative(r);
  return !rel.empty() && *rel.begin() != "..";
}

}  // namespace

int32_t HostMs(Clock::time_point t) {
  auto wall = std::chrono::system_clock::now() +
              std::chrono::duration_cast<std::chrono::system_clock::duration>(t - Clock::now());
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(wall.time_since_epoch()).count();
  return static_cast<int32_t>(static_cast<uint32_t>(ms));
}

Device::Device(DeviceProfile profile)
    : mProfile(std::move(profile)), mDepthList(mProfile.depthStreams), mColorList(mProfile.colorStreams) {
  mPlugged = mProfile.present;
  mFirmware = mProfile.firmware;
  mFailures = mProfile.failures;
  mProperties = {{{0, 0}, mProfile.depthGain},      {{0, 1}, mProfile.depthExposure},
                 {{0, 2}, mProfile.depthFrameTime}, {{1, 0}, mProfile.colorGain},
                 {{1, 1}, mProfile.colorExposure},  {{1, 5}, mProfile.colorAutoExposure}};
  // The HDR record a device reports before anything set it.
  mHdrRecord.data[0] = 2;
  int32_t exposure = 7000;
  std::memcpy(mHdrRecord.data + 1, &exposure, 4);
  mHdrRecord.data[5] = 16;
  std::memcpy(mHdrRecord.data + 6, &exposure, 4);
  mHdrRecord.data[10] = 1;
  mFileRig = MakeDeviceRig(640, 400, 640, 480);
  if (!mProfile.replayFolder.empty()) {
    mReplay = std::make_unique<SIM::ReplaySource>();
    mReplayOpen = mReplay->Open(mProfile.replayFolder) && mReplay->FrameCount() > 0;
    if (mReplayOpen) {
      mFileRig = mReplay->Rig();
      const SIM::Intrinsics& d = mReplay->Rig().depth;
      const SIM::Intrinsics& c = mReplay->Rig().color;
      float fps = static_cast<float>(mReplay->Fps());
      mDepthList = {{3, d.width, d.height, fps}, {2, d.width, d.height, fps}};
      mColorList = {{0, c.width, c.height, fps}, {1, c.width, c.height, fps}};
    }
  }
  if (!mProfile.HasColorCamera()) mColorList.clear();
  InstallDefaultFiles();
}

Device::~Device() { StopProducer(); }

void Device::InstallDefaultFiles() {
  for (const SIM::CalibrationFile& f : SIM::MakeCalibrationFiles(mFileRig)) {
    std::string path = "/data/camparam/" + f.name;
    if (f.name == "Q.bin") path = "/data/camparam/camparamLR/Q.bin";
    mFiles.Write(path, std::make_shared<const FileBytes>(f.bytes.begin(), f.bytes.end()));
  }
  mFiles.Write("/data/wpa_supplicant.config",
               "ctrl_interface=/var/run/wpa_supplicant\nupdate_config=1\nnetwork={\n\tssid=\"" + mProfile.wifiSsid +
                   "\"\n\tpsk=\"" + mProfile.wifiPsk + "\"\n}\n");
  mFiles.MakeFolder("/tmp/webroot");
  mFiles.MakeFolder("/data/firmware");
}

tz::CameraInfo Device::Info() const {
  tz::CameraInfo info;
  std::lock_guard<std::mutex> lock(mMutex);
  CopyText(info.name, mProfile.name);
  CopyText(info.serial, mProfile.serial);
  CopyText(info.address, mProfile.address);
  CopyText(info.firmwareVersion, mFirmware);
  CopyText(info.algorithmVersion, mProfile.algorithm);
  return info;
}

bool Device::PresentLocked() const { return mPlugged && !mRetired && Clock::now() >= mAbsentUntil; }
bool Device::Present() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return PresentLocked();
}
uint64_t Device::Generation() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mGeneration;
}
bool Device::ValidLocked(uint64_t generation) const { return PresentLocked() && generation == mGeneration; }
bool Device::RestartingLocked() const { return Clock::now() < mRestartUntil; }

void Device::StopStreamLocked(Stream& s) {
  s.started = false;
  ++s.epoch;
  s.queue.clear();
  s.prepared.reset();
  ++mStreamChanges;
  mFrameCv.notify_all();
  mProducerCv.notify_all();
}

void Device::LeaveLocked() {
  ++mGeneration;
  for (Stream& s : mStreams) StopStreamLocked(s);
}

void Device::SetPlugged(bool plugged) {
  std::lock_guard<std::mutex> lock(mMutex);
  if (mPlugged == plugged) return;
  mPlugged = plugged;
  if (!plugged) LeaveLocked();
}

void Device::Retire() {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mRetired = true;
    ++mGeneration;
    mFrameCv.notify_all();
  }
  StopProducer();
}

int Device::Connect(uint64_t& generation) {
  std::lock_guard<std::mutex> lock(mMutex);
  if (!PresentLocked()) return kErrFailed;
  if (mFailures.connectFails) return kErrDevice;
  generation = mGeneration;
  return 0;
}

int Device::GetInfo(uint64_t generation, tz::CameraInfo& info) {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (!ValidLocked(generation)) return kErrFailed;
    if (mFailures.getInfoFails) return kErrDevice;
    if (mFailures.probeFailsAfterDepthFailures && mLastDepthInjected) return kErrDevice;
  }
  info = Info();
  return 0;
}

int Device::Disconnect(uint64_t generation) {
  std::lock_guard<std::mutex> lock(mMutex);
  if (generation != mGeneration) return 0;
  for (Stream& s : mStreams) StopStreamLocked(s);
  return 0;
}

int Device::GetStreamInfos(uint64_t generation, int type, std::vector<tz::StreamInfo>& infos) {
  std::lock_guard<std::mutex> lock(mMutex);
  if (!ValidLocked(generation)) return kErrFailed;
  if (type != tz::STREAM_TYPE_DEPTH && type != tz::STREAM_TYPE_RGB) return kErrArgument;
  infos.clear();
  for (const tz::StreamInfo& s : type == tz::STREAM_TYPE_DEPTH ? mDepthList : mColorList)
    if (type != tz::STREAM_TYPE_DEPTH || mSizeW == 0 || (s.width == mSizeW && s.height == mSizeH))
      infos.push_back(s);
  return 0;
}

int Device::StartStream(uint64_t generation, int type, const tz::StreamInfo& info) {
  std::lock_guard<std::mutex> lock(mMutex);
  if (!ValidLocked(generation)) return kErrFailed;
  if (type != tz::STREAM_TYPE_DEPTH && type != tz::STREAM_TYPE_RGB) return kErrArgument;
  if (mFailures.startStreamFails) return kErrDevice;
  if (type == tz::STREAM_TYPE_RGB && mColorList.empty()) return kErrFailed;
  bool formatOk = type == tz::STREAM_TYPE_DEPTH ? (info.format == 2 || info.format == 3)
                                                : (info.format == 0 || info.format == 1);
  if (!formatOk || info.width <= 0 || info.height <= 0 || info.width > 4096 || info.height > 4096 ||
      !(info.fps > 0 && info.fps <= 120))
    return kErrArgument;
  Stream& s = mStreams[type];
  s.started = true;
  s.info = info;
  ++s.epoch;
  s.nextIndex = 0;
  if (type == tz::STREAM_TYPE_DEPTH) mPinnedDepthIndex = -1;
  s.nextDue = Clock::now() + Period(info.fps);
  s.lastAsked = Clock::now();
  s.readerGone = false;
  s.prepared.reset();
  s.queue.clear();
  ++mStreamChanges;
  StartProducerLocked();
  mProducerCv.notify_all();
  return 0;
}

int Device::StopStream(uint64_t generation, int type) {
  std::lock_guard<std::mutex> lock(mMutex);
  if (!ValidLocked(generation)) return kErrFailed;
  if (type != tz::STREAM_TYPE_DEPTH && type != tz::STREAM_TYPE_RGB) return kErrArgument;
  StopStreamLocked(mStreams[type]);
  return 0;
}

int Device::GetFrame(uint64_t generation, int type, std::shared_ptr<tz::IFrame>& frame, int timeoutMs) {
  frame.reset();
  std::unique_lock<std::mutex> lock(mMutex);
  if (!ValidLocked(generation)) return kErrFailed;
  if (type != tz::STREAM_TYPE_DEPTH && type != tz::STREAM_TYPE_RGB) return kErrArgument;
  Stream& s = mStreams[type];
  if (!s.started) return kErrFailed;
  s.lastAsked = Clock::now();
  if (s.readerGone) {
    // A reader is back: the producer makes this stream's frames again from its next one.
    s.readerGone = false;
    ++mStreamChanges;
    mProducerCv.notify_all();
  }
  if (type == tz::STREAM_TYPE_DEPTH) {
    if (mFailures.depthFetchFailures > 0) {
      // An injected failure stands for a device error on a running stream: it waits for the
      // stream to hold a frame (leaving it queued), so the fetch after the run finds one at once
      // however slowly the producer started.
      const uint64_t epoch = s.epoch;
      mFrameCv.wait_until(lock, Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0)),
                          [&] { return !s.queue.empty() || s.epoch != epoch || !ValidLocked(generation); });
      if (!ValidLocked(generation) || s.epoch != epoch) return kErrFailed;
      --mFailures.depthFetchFailures;
      mLastDepthInjected = true;
      return kErrDevice;
    }
  }
  const uint64_t epoch = s.epoch;
  auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
  bool got = mFrameCv.wait_until(lock, deadline, [&] {
    return !s.queue.empty() || s.epoch != epoch || !ValidLocked(generation);
  });
  if (!ValidLocked(generation) || s.epoch != epoch) return kErrFailed;
  if (!got) return kErrTimeout;
  std::shared_ptr<ReadyFrame> f = std::move(s.queue.front());
  s.queue.pop_front();
  if (type == tz::STREAM_TYPE_DEPTH) mLastDepthInjected = false;
  frame = std::make_shared<SimFrame>(f->bytes, f->width, f->height, f->format, f->ext);
  return 0;
}

int Device::GetPropertyRange(uint64_t generation, int type, int id, float& minValue, float& maxValue, float& step) {
  std::lock_guard<std::mutex> lock(mMutex);
  if (!ValidLocked(generation)) return kErrFailed;
  if (type == tz::STREAM_TYPE_RGB && id == 1) {
    if (mColorList.empty()) return kErrFailed;
    minValue = mProfile.exposureMin;
    maxValue = mProfile.exposureMax;
  } else if (type == tz::STREAM_TYPE_DEPTH && id == 0) {
    minValue = 1;
    maxValue = 10;
  } else if (type == tz::STREAM_TYPE_DEPTH && id == 1) {
    minValue = 1;
    maxValue = 10000;
  } else {
    return kErrArgument;
  }
  step = 1;
  return 0;
}

int Device::GetProperty(uint64_t generation, int type, int id, float& value) {
  std::lock_guard<std::mutex> lock(mMutex);
  if (!ValidLocked(generation)) return kErrFailed;
  if (mFailures.propertyReadFailures > 0) {
    --mFailures.propertyReadFailures;
    return kErrDevice;
  }
  if (type == tz::STREAM_TYPE_RGB && mColorList.empty()) return kErrFailed;
  auto it = mProperties.find({type, id});
  if (it == mProperties.end()) return kErrArgument;
  value = it->second;
  return 0;
}

int Device::SetProperty(uint64_t generation, int type, int id, float value) {
  std::lock_guard<std::mutex> lock(mMutex);
  if (!ValidLocked(generation)) return kErrFailed;
  if (type == tz::STREAM_TYPE_RGB && mColorList.empty()) return kErrFailed;
  auto it = mProperties.find({type, id});
  if (it == mProperties.end() || !std::isfinite(value)) return kErrArgument;
  it->second = value;
  return 0;
}

int Device::SetExtension(uint64_t generation, int key, const tz::ExtensionValue& value) {
  std::unique_lock<std::mutex> lock(mMutex);
  if (!ValidLocked(generation)) return kErrFailed;
  switch (key) {
    case 0x707:
      if (mZmin != value.ints[0] || mZmax != value.ints[1]) {
        mZmin = value.ints[0];
        mZmax = value.ints[1];
        ContentChangedLocked();
      }
      return 0;
    case 0x912:
      mExposureMode = value.ints[0];
      return 0;
    case 0x914:
      mHdr = value.ints[0] != 0;
      return 0;
    case 0xaaaa: {
      const int command = value.ints[0], count = value.ints[1];
      if (count < 0 || count > 13) return kErrArgument;
      mAlgoCommands.emplace_back(value.ints, value.ints + 2 + count);
      mAlgoCommands.back().erase(mAlgoCommands.back().begin() + 1);  // keep command and arguments
      if (command == 0x483) mDepthPaused = true;
      if (command == 0x481) mDepthPaused = false;
      if (command == 0x910 && count >= 1) mProperties[{0, 2}] = static_cast<float>(value.ints[2]);
      mProducerCv.notify_all();
      return 0;
    }
    case 0xffff: {
      const void* nul = std::memchr(value.data, 0, sizeof(value.data));
      if (!nul) return kErrArgument;
      return ShellCommand(reinterpret_cast<const char*>(value.data), lock);
    }
    default:
      return kErrUnknown;
  }
}

int Device::GetExtension(uint64_t generation, int key, tz::ExtensionValue& value) {
  std::lock_guard<std::mutex> lock(mMutex);
  if (!ValidLocked(generation)) return kErrFailed;
  switch (key) {
    case 0:
      std::memset(&value, 0, sizeof(value));
      value.floats[0] = static_cast<float>(mFileRig.depthUnit);
      return 0;
    case 0x914:
      std::memset(&value, 0, sizeof(value));
      value.ints[0] = mHdr ? 1 : 0;
      return 0;
    case 0x916:
      value = mHdrRecord;
      return 0;
    default:
      return kErrUnknown;
  }
}

// The device's shell: a fixed table of texts; nothing is ever run on the host.
int Device::ShellCommand(const std::string& text, std::unique_lock<std::mutex>& lock) {
  if (text == "sync") return 0;
  for (auto [w, h] : {std::pair{320, 200}, std::pair{640, 400}}) {
    if (text == "echo s 0x702 " + std::to_string(w) + " " + std::to_string(h) + " > /dev/rk_preisp") {
      if (mReplay || mFailures.refuseSizeSwitch) return kErrFailed;
      mSizeW = w;
      mSizeH = h;
      ContentChangedLocked();
      return 0;
    }
  }
  if (text == "mv /tmp/preisp.rkl /data/firmware/preisp.rkl.look")
    return mFiles.Move("/tmp/preisp.rkl", "/data/firmware/preisp.rkl.look") ? 0 : kErrFailed;
  for (const char* up : {"up", "up2"}) {
    const std::string updater = std::string("/tmp/webroot/") + up;
    if (text == "chmod 777 " + updater) return mFiles.Exists(updater) ? 0 : kErrFailed;
    if (text == updater + " -t 1 -r 0 -p /tmp/webroot/Firmware.img") {
      if (!mFiles.Exists(updater) || !mFiles.Exists("/tmp/webroot/Firmware.img")) return kErrFailed;
      mUpdating = true;
      mUpdateStart = Clock::now();
      lock.unlock();
      RefreshUpdateLog();
      return 0;
    }
  }
  if (text == "reboot") {
    bool finished = mUpdating && Clock::now() - mUpdateStart >= std::chrono::milliseconds(mProfile.updateMs);
    if (finished) mFirmware = BumpVersion(mFirmware);
    mUpdating = false;
    mAbsentUntil = Clock::now() + std::chrono::milliseconds(mProfile.rebootMs);
    mSizeW = mSizeH = 0;
    mDepthPaused = false;
    LeaveLocked();
    const int delay = mProfile.rebootMs;
    lock.unlock();
    Hub::Get().QueueReport(this, false, 0);
    Hub::Get().QueueReport(this, true, delay);
    return 0;
  }
  return kErrUnknown;
}

void Device::RefreshUpdateLog() {
  std::string log;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (!mUpdating) return;
    const double total = std::max(mProfile.updateMs, 1);
    const double elapsed =
        std::chrono::duration<double, std::milli>(Clock::now() - mUpdateStart).count();
    log = "start update /tmp/webroot/Firmware.img\n";
    for (int p = 10; p < 100; p += 10)
      if (elapsed >= total * p / 100) log += "update progress " + std::to_string(p) + "%\n";
    if (elapsed >= total) log += "finish update!\n";
  }
  mFiles.Write(kUpdateLog, log);
}

int Device::RestartCamera(uint64_t generation) {
  std::unique_lock<std::mutex> lock(mMutex);
  if (!ValidLocked(generation)) return kErrFailed;
  const int delay = mProfile.restartMs;
  if (mProfile.restartReportsRemoval) {
    mAbsentUntil = Clock::now() + std::chrono::milliseconds(delay);
    LeaveLocked();
    lock.unlock();
    Hub::Get().QueueReport(this, false, 0);
    Hub::Get().QueueReport(this, true, delay);
    return 0;
  }
  mRestartUntil = Clock::now() + std::chrono::milliseconds(delay);
  for (int t = 0; t < 2; ++t) {
    Stream& s = mStreams[t];
    s.queue.clear();
    s.prepared.reset();
    // The first frame after the restart comes one period after the device is back; on the
    // scanner's clock the slots between pass meanwhile.
    if (!s.started) continue;
    const auto before = s.nextDue;
    s.nextDue = mRestartUntil + Period(s.info.fps);
    if (mProfile.path.pace == "time" && s.nextDue > before)
      s.nextIndex += static_cast<int>((s.nextDue - before) / Period(s.info.fps));
  }
  ++mStreamChanges;
  mProducerCv.notify_all();
  return 0;
}

int Device::SetUserData(uint64_t generation, const char* buffer, int length) {
  int stallMs;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (!ValidLocked(generation)) return kErrFailed;
    if (mFailures.setUserDataFails) return kErrDevice;
    stallMs = mFailures.transferStallMs;
  }
  if (stallMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(stallMs));
  std::string path;
  const uint8_t* data = nullptr;
  size_t size = 0;
  int r = ParseUploadRequest(buffer, length, path, data, size);
  if (r != 0) return r;
  mFiles.Write(path, std::make_shared<const FileBytes>(data, data + size));
  return 0;
}

int Device::GetUserData(uint64_t generation, const char* request, int* length) {
  int stallMs;
  bool fetchFails;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (!ValidLocked(generation)) return kErrFailed;
    stallMs = mFailures.transferStallMs;
    fetchFails = mFailures.getUserDataFails;
  }
  DownloadRequest req;
  int r = ParseDownloadRequest(request, length, req);
  if (r != 0) return r;
  if (stallMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(stallMs));
  if (!req.hasLocalPath) return 0;
  if (fetchFails) return kErrDevice;
  if (req.devicePath == kUpdateLog) RefreshUpdateLog();
  Bytes bytes = mFiles.Read(req.devicePath);
  if (!bytes) return kErrNoFile;
  if (!UnderRoot(Hub::Get().AllowedRoot(), req.localPath)) return kErrArgument;
  // A new file renamed over the old one: a link at the name is replaced, never written through.
  return RIR::SaveFileContent(req.localPath, bytes->data(), bytes->size()) ? 0 : kErrFailed;
}

bool Device::PressKey(int level) {
  if (!mProfile.keys) return false;
  std::lock_guard<std::mutex> lock(mMutex);
  mPendingKeyLevel = level;
  return true;
}

bool Device::FrameTaken() {
  if (mProfile.path.pace != "taken") return false;
  std::lock_guard<std::mutex> lock(mMutex);
  ++mFramesTaken;
  return true;
}

void Device::SetFailures(const FailureSwitches& f) {
  std::lock_guard<std::mutex> lock(mMutex);
  mFailures = f;
  mLastDepthInjected = false;
}

long long Device::PathFrameOfDepth(const uint16_t* samples, size_t count) {
  std::lock_guard<std::mutex> lock(mMutex);
  for (auto it = mDepthShown.rbegin(); it != mDepthShown.rend(); ++it) {
    if (it->count != count) continue;
    // Every sample the application kept must be the one handed over.
    size_t kept = 0, same = 0;
    for (size_t k = 0; k < kDepthShownSamples; ++k) {
      const uint16_t v = samples[DepthSampleAt(k, count)];
      if (v == 0) continue;
      ++kept;
      if (v == it->samples[k]) ++same;
    }
    if (kept >= kDepthShownSamples / 8 && same == kept) return it->pathFrame;
  }
  return -1;
}

DeviceStatus Device::Status() {
  std::lock_guard<std::mutex> lock(mMutex);
  DeviceStatus s;
  s.present = PresentLocked();
  s.firmware = mFirmware;
  s.sizeSwitchWidth = mSizeW;
  s.sizeSwitchHeight = mSizeH;
  s.depthPaused = mDepthPaused;
  s.zmin = mZmin;
  s.zmax = mZmax;
  s.exposureMode = mExposureMode;
  s.hdr = mHdr;
  s.depthStreaming = mStreams[0].started;
  s.colorStreaming = mStreams[1].started;
  for (int t = 0; t < 2; ++t) {
    s.framesHandedOver[t] = mStreams[t].handedOver;
    s.framesUnread[t] = mStreams[t].unread;
    s.framesRendered[t] = mStreams[t].made;
    s.readerGone[t] = mStreams[t].started && mStreams[t].readerGone;
  }
  s.pathPosition = mPathPosition;
  s.updating = mUpdating;
  s.updateFinished = mUpdating && Clock::now() - mUpdateStart >= std::chrono::milliseconds(mProfile.updateMs);
  s.algorithmCommands = mAlgoCommands;
  return s;
}

// ---- frame production ----

void Device::ContentChangedLocked() {
  ++mContentVersion;
  for (Stream& s : mStreams) s.prepared.reset();
  ++mStreamChanges;
  mProducerCv.notify_all();
}

long long Device::TimePathFrameLocked(int s) const {
  // The scanner's clock is the depth stream's frame slots (the stream's own while no depth
  // stream runs); the path has its frames at the path's rate: a recording's own, else the
  // synthetic path's.
  const double rate = mReplayOpen ? mReplay->Fps() : kPathFramesPerSecond;
  const Stream& depth = mStreams[tz::STREAM_TYPE_DEPTH];
  const Stream& clock = depth.started ? depth : mStreams[s];
  long long slot = clock.nextIndex;
  if (s != tz::STREAM_TYPE_DEPTH && depth.started) {
    // A colour frame shows what the depth slot nearest its due time shows: one rig.
    const double periods = std::chrono::duration<double>(mStreams[s].nextDue - depth.nextDue).count() /
                           std::chrono::duration<double>(Period(depth.info.fps)).count();
    slot = std::max(0LL, slot + std::llround(periods));
  }
  return std::llround(slot * rate / std::max(clock.info.fps, 0.1f));
}

long long Device::DepthClockPathFrameLocked(int s) {
  const Stream& depth = mStreams[tz::STREAM_TYPE_DEPTH];
  const bool taken = mProfile.path.pace == "taken";
  if (!depth.started) return taken ? mFramesTaken : mStreams[s].nextIndex;
  // Paced by the frames taken, the path frame of the depth frame due next is fixed by whichever
  // of the two streams makes a frame near it first: a take between the two makings would show
  // the rig at two places at once.
  auto nextDepth = [&] {
    if (!taken) return static_cast<long long>(depth.nextIndex);
    if (mPinnedDepthIndex != depth.nextIndex) {
      mPinnedDepthIndex = depth.nextIndex;
      mPinnedPathFrame = mFramesTaken;
    }
    return mPinnedPathFrame;
  };
  if (s == tz::STREAM_TYPE_DEPTH) return nextDepth();
  // The depth frame due next is due at depth.nextDue; one a period earlier was handed over. A
  // stream behind its schedule hands its frame over as soon as it is made, not at its due time:
  // a colour frame due long ago sits beside the depth frames handed over now.
  const Clock::time_point now = Clock::now();
  const double periods = std::chrono::duration<double>(std::max(mStreams[s].nextDue, now) -
                                                       std::max(depth.nextDue, now)).count() /
                         std::chrono::duration<double>(Period(depth.info.fps)).count();
  if (periods >= -0.5) return nextDepth();
  if (taken) return mPathPosition >= 0 ? mPathPosition : nextDepth();
  return std::max(0LL, std::llround(depth.nextIndex + periods));
}

bool Device::NoReaderLocked(const Stream& s) const { return Clock::now() - s.lastAsked > kReaderGone; }

void Device::PassUnreadLocked(int s) {
  Stream& st = mStreams[s];
  if (s == tz::STREAM_TYPE_DEPTH)
    mPathPosition = mProfile.path.pace == "time" ? TimePathFrameLocked(s) : DepthClockPathFrameLocked(s);
  // The frames still queued would have been pushed out by this one: a returning reader gets
  // frames of the present, not of the moment it left.
  st.unread += static_cast<long long>(st.queue.size()) + 1;
  st.queue.clear();
  ++st.handedOver;
  ++st.nextIndex;
}

void Device::StartProducerLocked() {
  if (mProducer.joinable()) return;
  mStopProducer = false;
  mProducer = std::thread([this] { ProduceLoop(); });
}

void Device::StopProducer() {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mStopProducer = true;
    mProducerCv.notify_all();
  }
  if (mProducer.joinable()) mProducer.join();
}

void Device::ProduceLoop() {
  std::unique_lock<std::mutex> lock(mMutex);
  const bool onClock = mProfile.path.pace == "time";
  while (!mStopProducer) {
    int s = -1;
    for (int t = 0; t < 2; ++t)
      if (mStreams[t].started && (s < 0 || mStreams[t].nextDue < mStreams[s].nextDue)) s = t;
    const uint64_t changes = mStreamChanges;
    if (s < 0) {
      mProducerCv.wait(lock, [&] { return mStopProducer || mStreamChanges != changes; });
      continue;
    }
    Stream& st = mStreams[s];
    auto blocked = [&](int t) { return (t == 0 && mDepthPaused) || RestartingLocked() || !PresentLocked(); };
    // Frames nobody will read are not made: a paused application would otherwise pay for the
    // rendering of every frame its scanner streams meanwhile.
    if (!st.prepared && !blocked(s)) st.readerGone = NoReaderLocked(st);
    if (!st.prepared && !blocked(s) && !st.readerGone) {
      // Render this frame, and the other stream's frame of the same index with it when that one
      // is due about the same time: one render serves both.
      bool want[2] = {false, false};
      want[s] = true;
      const int o = 1 - s;
      const Stream& other = mStreams[o];
      const long long pathFrame = onClock ? TimePathFrameLocked(s) : DepthClockPathFrameLocked(s);
      // On the clock the two streams show one place when due together, whatever frames either
      // missed; otherwise frames of one index are made together.
      const bool together = onClock ? TimePathFrameLocked(o) == pathFrame : other.nextIndex == st.nextIndex;
      if (other.started && !other.prepared && together && !blocked(o) && !NoReaderLocked(other) &&
          std::chrono::abs(other.nextDue - st.nextDue) < Period(other.info.fps) / 2) {
        want[o] = true;
        mStreams[o].readerGone = false;
      }
      tz::StreamInfo infos[2] = {mStreams[0].info, mStreams[1].info};
      const uint64_t epochs[2] = {mStreams[0].epoch, mStreams[1].epoch};
      const int index = st.nextIndex;
      // Each stream's own next frame: a frame made for the other stream is its next one
      // whatever either stream's count of frames (the depth stream counts its paused slots).
      const int nextIndices[2] = {mStreams[0].nextIndex, mStreams[1].nextIndex};
      const int depthW = mSizeW ? mSizeW : (mStreams[0].started ? infos[0].width : 640);
      const int depthH = mSizeW ? mSizeH : (mStreams[0].started ? infos[0].height : 400);
      const Clock::time_point colorDue = mStreams[1].nextDue - (onClock ? mClockLost : Clock::duration{});
      const uint64_t content = mContentVersion;
      const uint64_t clock = mClockLosses;
      const Clock::duration lost = mClockLost;
      std::shared_ptr<ReadyFrame> made[2];
      lock.unlock();
      MakeFrames(index, pathFrame, content, want, infos, depthW, depthH, colorDue, made);
      lock.lock();
      for (int t = 0; t < 2; ++t) {
        if (want[t] && made[t]) ++mStreams[t].made;
        if (want[t] && made[t] && mStreams[t].epoch == epochs[t] && mStreams[t].nextIndex == nextIndices[t] &&
            mContentVersion == content && mClockLosses == clock) {
          made[t]->clockLost = lost;
          mStreams[t].prepared = std::move(made[t]);
        }
      }
      // A frame that could not be made leaves its slot empty: the schedule moves on below.
    } else if (!st.prepared && RestartingLocked() && PresentLocked()) {
      // Restarting: make the first frame as soon as the device is back, so that it is ready
      // at its due time.
      const Clock::time_point back = mRestartUntil;
      mProducerCv.wait_until(lock, back, [&] { return mStopProducer || mStreamChanges != changes; });
      continue;
    }
    const uint64_t epoch = st.epoch;
    const Clock::time_point due = st.nextDue;
    if (mProducerCv.wait_until(lock, due, [&] { return mStopProducer || mStreamChanges != changes; })) continue;
    if (st.epoch != epoch) continue;
    const Clock::time_point now = Clock::now();
    if (!blocked(s) && st.prepared) {
      std::shared_ptr<ReadyFrame> f = std::move(st.prepared);
      f->ext.sim_delivered_us =
          std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
      // On the clock a late frame keeps the stamp of its due time, less the time the producer
      // lost before it: the stamps run on the scanner's clock, so that stamp and place agree,
      // and so do the time between two frames and the way the scanner moved meanwhile.
      const Clock::time_point stampedAt = onClock ? due - f->clockLost : now;
      if (s == tz::STREAM_TYPE_RGB && f->format == tz::STREAM_FORMAT_JPEG && f->bytes->size() >= 4) {
        // The trailer was written for the planned hand-over; a late frame off the clock gets
        // the actual time (paced by the frames taken, its view's whenever it is handed over).
        const int32_t stamp = StampMs(f->pathFrame, stampedAt) - mProfile.colorLatencyMs;
        std::memcpy(f->bytes->data() + f->bytes->size() - 4, &stamp, 4);
      }
      if (s == tz::STREAM_TYPE_DEPTH) {
        mPathPosition = f->pathFrame;
        const size_t plane = static_cast<size_t>(f->width) * f->height;
        if (f->bytes && f->bytes->size() >= 2 * plane && plane >= kDepthShownSamples) {
          DepthShown shown;
          shown.pathFrame = f->pathFrame;
          shown.count = plane;
          const auto* depth = reinterpret_cast<const uint16_t*>(f->bytes->data());
          for (size_t k = 0; k < kDepthShownSamples; ++k)
            shown.samples[k] = depth[DepthSampleAt(k, plane)];
          mDepthShown.push_back(std::move(shown));
          if (mDepthShown.size() > kDepthShownKept) mDepthShown.pop_front();
        }
        f->ext.timestamp = StampMs(f->pathFrame, stampedAt) - mProfile.depthLatencyMs;
        if (mPendingKeyLevel != 0) {
          f->ext.key_level = mPendingKeyLevel;
          f->ext.key_flag = 1;
          mPendingKeyLevel = 0;
        }
      }
      st.queue.push_back(std::move(f));
      ++st.handedOver;
      if (st.queue.size() > kQueueDepth) {
        st.queue.pop_front();
        ++st.unread;
      }
      ++st.nextIndex;
      mFrameCv.notify_all();
    } else if (!blocked(s) && st.readerGone) {
      PassUnreadLocked(s);
    }
    st.prepared.reset();
    const auto period = Period(st.info.fps);
    st.nextDue += period;
    if (onClock && blocked(s)) {
      // The scanner's clock runs on while the stream is paused: its slots pass, all of them,
      // however late the producer comes to them.
      const auto missed = st.nextDue < now ? (now - st.nextDue) / period + 1 : 0;
      st.nextDue += missed * period;
      st.nextIndex += static_cast<int>(1 + missed);
    } else if (st.nextDue < now) {
      // A producer that fell more than a period behind starts its schedule again from now: on
      // the clock the time it lost is not the scanner's (a starved renderer does not turn the
      // scanner further per frame).
      const Clock::time_point scheduled = st.nextDue;
      st.nextDue = now + period;
      if (onClock && s == tz::STREAM_TYPE_DEPTH) {
        // A colour frame made ahead for a later slot shows a place the clock has not reached
        // now; one made with this depth frame, for its slot, is handed over as it is.
        ++mClockLosses;
        Stream& colour = mStreams[tz::STREAM_TYPE_RGB];
        if (colour.nextDue - due >= Period(colour.info.fps) / 2) colour.prepared.reset();
      }
      Stream& other = mStreams[1 - s];
      if (onClock && other.started && other.info.fps == st.info.fps) {
        // It comes back in step with the other stream, so that one render serves both again
        // and their stamps pair.
        const auto ahead = (other.nextDue - now) % period;
        st.nextDue = now + (ahead > Clock::duration::zero() ? ahead : ahead + period);
        // The other stream, behind as well with nothing made for its slot, would make that
        // slot's frame alone, late again, and come back a slot after this one: the two kept
        // to alternate slots. Its slot is lost with this one's, and it goes on in this one's.
        if (other.nextDue < now && !other.prepared && !blocked(1 - s) && !other.readerGone) {
          // The depth stream's slot keeps its place on the scanner's clock: the time it is
          // moved on by is lost, as when the depth stream itself falls behind.
          if (s == tz::STREAM_TYPE_RGB) {
            ++mClockLosses;
            mClockLost += st.nextDue - other.nextDue;
          }
          other.nextDue = st.nextDue;
        }
      }
      // The time lost is left out of the stamps of the frames made from now on.
      if (onClock && s == tz::STREAM_TYPE_DEPTH) mClockLost += st.nextDue - scheduled;
    }
  }
}

int32_t Device::StampMs(long long pathFrame, Clock::time_point at) const {
  if (mProfile.path.pace != "taken") return HostMs(at);
  // Low 32 bits, as the host's: the sum wraps as they do.
  return static_cast<int32_t>(static_cast<uint32_t>(mTakenClockStart) +
                              static_cast<uint32_t>(pathFrame * kTakenStepMs));
}

SIM::ScannerRenderer& Device::RendererFor(int depthW, int depthH, int colorW, int colorH) {
  auto& r = mRenderers[{depthW, depthH, colorW, colorH}];
  if (!r) {
    r = std::make_unique<SIM::ScannerRenderer>(*mScene, MakeDeviceRig(depthW, depthH, colorW, colorH));
    r->SetNoise(MakeDeviceNoise(mProfile));
  }
  return *r;
}

void Device::MakeFrames(int index, long long pathFrame, uint64_t content, const bool wanted[2],
                        const tz::StreamInfo infos[2], int depthW, int depthH, Clock::time_point colorDue,
                        std::shared_ptr<ReadyFrame> out[2]) {
  // A scanner standing still on a path paced by the frames taken sends its last frame again (with
  // its own stamps): rendering the same view anew for every frame would only load the machine.
  const bool paced = mProfile.path.pace == "taken";
  bool want[2] = {wanted[0], wanted[1]};
  for (int t = 0; t < 2; ++t) {
    const std::shared_ptr<ReadyFrame>& last = mLastMade[t];
    const bool stampedAtHandOver = t == 0 || infos[t].format == tz::STREAM_FORMAT_JPEG;
    if (!paced || !want[t] || !last || !stampedAtHandOver || mLastContent[t] != content ||
        last->pathFrame != pathFrame || last->format != infos[t].format ||
        last->width != (t == 0 ? depthW : infos[t].width) || last->height != (t == 0 ? depthH : infos[t].height))
      continue;
    auto again = std::make_shared<ReadyFrame>(*last);
    again->bytes = std::make_shared<std::vector<uint8_t>>(*last->bytes);
    again->index = index;
    again->ext = tz::FrameExtension{};  // stamps and key events come at the hand-over
    out[t] = std::move(again);
    want[t] = false;
  }
  if (!want[0] && !want[1]) return;
  MakeNewFrames(index, pathFrame, want, infos, depthW, depthH, colorDue, out);
  for (int t = 0; t < 2; ++t)
    if (paced && want[t] && out[t]) {
      mLastMade[t] = out[t];
      mLastContent[t] = content;
    }
}

void Device::MakeNewFrames(int index, long long pathFrame, const bool want[2], const tz::StreamInfo infos[2],
                           int depthW, int depthH, Clock::time_point colorDue, std::shared_ptr<ReadyFrame> out[2]) {
  int stallMs;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    stallMs = mFailures.makeStallMs;
  }
  if (stallMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(stallMs));
  SIM::FrameSet f;
  if (mReplay) {
    if (!mReplayOpen) return;
    const int n = mReplay->FrameCount();
    const long long i = mProfile.path.loop ? pathFrame % n : std::min<long long>(pathFrame, n - 1);
    if (!mReplay->GetFrame(static_cast<int>(i), f)) return;
  } else {
    if (!mScene) {
      mScene = MakeDeviceScene(mProfile);
      mPath = MakeDevicePath(mProfile);
    }
    if (!mScene || mPath.Empty()) return;
    const int colorW = want[1] ? infos[1].width : 640, colorH = want[1] ? infos[1].height : 480;
    SIM::RenderOptions options;
    options.infrared = want[0] && infos[0].format == tz::STREAM_FORMAT_DEPTH_IR;
    options.color = want[1];
    // Paced by the frames taken, a view's noise is its path frame's: which frame of the stream
    // first shows a view depends on when the scan took the one before, and the scan must see
    // the same view whenever it comes.
    const bool paced = mProfile.path.pace == "taken";
    RendererFor(depthW, depthH, colorW, colorH)
        .Render(PoseAt(mPath, pathFrame, mProfile.path.loop), paced ? static_cast<int>(pathFrame) : index,
                f, options);
  }
  if (want[0]) {
    auto r = std::make_shared<ReadyFrame>();
    r->bytes = std::make_shared<std::vector<uint8_t>>(PackDepth(f, infos[0].format));
    r->width = f.depthWidth;
    r->height = f.depthHeight;
    r->format = infos[0].format;
    r->index = index;
    r->pathFrame = pathFrame;
    out[0] = std::move(r);
  }
  if (want[1] && !f.color.empty()) {
    auto r = std::make_shared<ReadyFrame>();
    r->bytes = std::make_shared<std::vector<uint8_t>>(
        PackColor(f, infos[1].format, StampMs(pathFrame, colorDue) - mProfile.colorLatencyMs));
    r->width = f.colorWidth;
    r->height = f.colorHeight;
    r->format = infos[1].format;
    r->index = index;
    r->pathFrame = pathFrame;
    out[1] = std::move(r);
  }
}

std::vector<uint8_t> Device::PackDepth(const SIM::FrameSet& frame, int format) {
  int zmin, zmax;
  FailureSwitches failures;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    zmin = mZmin;
    zmax = mZmax;
    failures = mFailures;
  }
  const SIM::FrameSet* f = &frame;
  SIM::FrameSet clipped;
  // The depth range in depth units; a limit of 0 or less leaves that side open (the driver sends
  // 0 and 0 when no range is set).
  const double unit = mFileRig.depthUnit;
  const long lo = zmin > 0 ? std::lround(zmin / unit) : 0;
  const long hi = zmax > 0 ? std::lround(zmax / unit) : 0xFFFF;
  if (lo > 0 || hi < 0xFFFF) {
    clipped = frame;
    for (uint16_t& v : clipped.depth)
      if (v != 0 && (v < lo || v > hi)) v = 0;
    f = &clipped;
  }
  std::vector<uint8_t> bytes = SIM::PackDepthFrame(*f, format);
  const size_t wh = static_cast<size_t>(frame.depthWidth) * frame.depthHeight;
  if (failures.oneInfraredPlane && format == tz::STREAM_FORMAT_DEPTH_IR) bytes.resize(3 * wh);
  if (failures.shortFrames) bytes.resize(bytes.size() / 2);
  return bytes;
}

std::vector<uint8_t> Device::PackColor(SIM::FrameSet& f, int format, int32_t stamp) {
  FailureSwitches failures;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    failures = mFailures;
  }
  f.timestamp = stamp;
  std::vector<uint8_t> bytes = SIM::PackColorFrame(f, format);
  if (format == tz::STREAM_FORMAT_JPEG && failures.corruptJpeg && bytes.size() > 4)
    std::fill(bytes.begin(), bytes.begin() + std::min<size_t>(bytes.size() - 4, 64), 0);
  if (failures.shortFrames) bytes.resize(format == tz::STREAM_FORMAT_JPEG ? 3 : bytes.size() / 2);
  return bytes;
}

}  // namespace tzsim::detail
