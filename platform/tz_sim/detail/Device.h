#pragma once
// Internal to platform/tz_sim: one simulated scanner. It owns its streams, properties, extension
// state, files and a producer thread that renders (or replays) frames ahead and hands each one
// over at its due time.
#include <array>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/scanner_sim/CameraPath.h"
#include "platform/scanner_sim/FrameSource.h"
#include "platform/scanner_sim/Renderer.h"
#include "platform/tz_sim/Controller.h"
#include "platform/tz_sim/Profile.h"
#include "platform/tz_types/TzSdk.h"
#include "platform/tz_sim/detail/FileStore.h"

namespace tzsim::detail {

using Clock = std::chrono::steady_clock;

using FrameBytes = std::shared_ptr<const std::vector<uint8_t>>;

// Host wall-clock milliseconds, low 32 bits, at a steady-clock instant.
int32_t HostMs(Clock::time_point t);

class SimFrame : public tz::IFrame {
 public:
  SimFrame(FrameBytes bytes, int width, int height, int format, const tz::FrameExtension& ext)
      : mBytes(std::move(bytes)), mWidth(width), mHeight(height), mFormat(format), mExt(ext) {}
  const uint8_t* getData() const override { return mBytes->data(); }
  int getSize() const override { return static_cast<int>(mBytes->size()); }
  int getWidth() const override { return mWidth; }
  int getHeight() const override { return mHeight; }
  int getFormat() const override { return mFormat; }
  tz::FrameExtension* getFrameExtension() override { return &mExt; }

 private:
  FrameBytes mBytes;
  int mWidth, mHeight, mFormat;
  tz::FrameExtension mExt;
};

// A frame made ready by the producer: bytes and the device's record.
struct ReadyFrame {
  std::shared_ptr<std::vector<uint8_t>> bytes;  // the producer's alone until it is handed over
  int width = 0, height = 0, format = 0;
  int index = 0;
  long long pathFrame = 0;  // the path frame it shows (unwrapped)
  // On the scanner's clock: the time the producer had lost when the frame was made, left out
  // of its stamp (a frame made before a loss and handed over after it keeps its partner's).
  std::chrono::steady_clock::duration clockLost{};
  tz::FrameExtension ext{};
};

class Device {
 public:
  explicit Device(DeviceProfile profile);
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  const DeviceProfile& Profile() const { return mProfile; }
  tz::CameraInfo Info() const;

  // Presence. A connection is valid while the device is present and has not left since.
  bool Present() const;
  uint64_t Generation() const;  // changes at every removal
  void SetPlugged(bool plugged);
  // Ends the device for good (configuration replaced).
  void Retire();

  // Camera operations on behalf of a connection made at generation g.
  int Connect(uint64_t& generation);
  int GetInfo(uint64_t generation, tz::CameraInfo& info);
  int Disconnect(uint64_t generation);
  int GetStreamInfos(uint64_t generation, int type, std::vector<tz::StreamInfo>& infos);
  int StartStream(uint64_t generation, int type, const tz::StreamInfo& info);
  int StopStream(uint64_t generation, int type);
  int GetFrame(uint64_t generation, int type, std::shared_ptr<tz::IFrame>& frame, int timeoutMs);
  int GetPropertyRange(uint64_t generation, int type, int id, float& minValue, float& maxValue, float& step);
  int GetProperty(uint64_t generation, int type, int id, float& value);
  int SetProperty(uint64_t generation, int type, int id, float value);
  int SetExtension(uint64_t generation, int key, const tz::ExtensionValue& value);
  int GetExtension(uint64_t generation, int key, tz::ExtensionValue& value);
  int RestartCamera(uint64_t generation);
  int SetUserData(uint64_t generation, const char* buffer, int length);
  int GetUserData(uint64_t generation, const char* request, int* length);

  bool PressKey(int level);
  bool FrameTaken();
  void SetFailures(const FailureSwitches& f);
  DeviceStatus Status();
  // See Controller::PathFrameOfDepth.
  long long PathFrameOfDepth(const uint16_t* samples, size_t count);
  FileStore& Files() { return mFiles; }
  // Brings the updater's log up to date before it is read.
  void RefreshUpdateLog();

 private:
  struct Stream {
    bool started = false;
    tz::StreamInfo info{};
    uint64_t epoch = 0;  // changes at every start and stop: frames of an older epoch are dropped
    int nextIndex = 0;
    Clock::time_point nextDue;
    std::shared_ptr<ReadyFrame> prepared;  // rendered ahead for nextIndex
    std::deque<std::shared_ptr<ReadyFrame>> queue;
    long long handedOver = 0;  // frames put in the queue since the device was made
    long long unread = 0;      // of those, dropped from a full queue without being read
    long long made = 0;        // frames whose bytes were rendered, replayed or copied
    Clock::time_point lastAsked;  // the last getFrame on this stream (or its start)
    // The producer found nobody reading: frames pass unread without being made until the
    // next getFrame.
    bool readerGone = false;
  };

  bool ValidLocked(uint64_t generation) const;
  void StopStreamLocked(Stream& s);
  // The device went (unplugged, rebooting): connections made before fail from now on.
  void LeaveLocked();
  bool PresentLocked() const;
  bool RestartingLocked() const;
  int ShellCommand(const std::string& text, std::unique_lock<std::mutex>& lock);
  // Pace "time": the path frame of stream s's next frame on the scanner's clock, the depth
  // stream's frame slots. A colour frame shows what the depth slot nearest its due time shows
  // (one rig, whatever either stream missed).
  long long TimePathFrameLocked(int s) const;
  // Paces "frames" and "taken": the path frame of stream s's next frame. A colour frame shows
  // what the depth frame nearest its due time shows: both cameras sit on one rig, whatever
  // their frame rates (a faster colour stream otherwise ran ahead along the path).
  long long DepthClockPathFrameLocked(int s);
  bool NoReaderLocked(const Stream& s) const;
  // A frame of a stream nobody reads: its time passes as for a frame handed over and dropped
  // unread, without its bytes being made.
  void PassUnreadLocked(int s);
  void StartProducerLocked();
  void ContentChangedLocked();
  void StopProducer();
  void ProduceLoop();
  // Renders or replays frame index for the streams in want (depth, colour); fills out[0..1].
  void MakeFrames(int index, long long pathFrame, uint64_t content, const bool want[2], const tz::StreamInfo infos[2],
                  int depthW, int depthH, Clock::time_point colorDue, std::shared_ptr<ReadyFrame> out[2]);
  void MakeNewFrames(int index, long long pathFrame, const bool want[2], const tz::StreamInfo infos[2], int depthW,
                     int depthH, Clock::time_point colorDue, std::shared_ptr<ReadyFrame> out[2]);
  // The stamp of a frame of pathFrame handed over (or planned) at `at`, before the stream's
  // latency: the host's time; paced by the frames taken, the time of the path frame on the
  // clock of the hand, which moves kTakenStepMs a step and stands still while it waits. Every
  // frame of a view then carries the view's stamp, its depth and colour alike, whenever it is
  // handed over: stamps of hand-over times paired a view's depth with the next view's colour
  // when the producer ran late on a loaded machine.
  int32_t StampMs(long long pathFrame, Clock::time_point at) const;
  static constexpr int32_t kTakenStepMs = 1000;  // beyond any pairing window
  std::vector<uint8_t> PackDepth(const SIM::FrameSet& f, int format);
  std::vector<uint8_t> PackColor(SIM::FrameSet& f, int format, int32_t stamp);
  SIM::ScannerRenderer& RendererFor(int depthW, int depthH, int colorW, int colorH);
  void InstallDefaultFiles();
  void ScheduleArrival(int delayMs);

  const DeviceProfile mProfile;
  std::vector<tz::StreamInfo> mDepthList, mColorList;
  SIM::ScannerRig mFileRig;  // the rig the calibration files describe
  mutable std::mutex mMutex;
  std::condition_variable mFrameCv;     // a frame was queued or a stream changed
  std::condition_variable mProducerCv;  // work for the producer
  bool mPlugged = true;
  bool mRetired = false;
  uint64_t mGeneration = 1;
  Clock::time_point mAbsentUntil;  // rebooting: absent until then
  Clock::time_point mRestartUntil;  // restarting: no frames until then
  std::string mFirmware;
  Stream mStreams[2];
  std::map<std::pair<int, int>, float> mProperties;
  FailureSwitches mFailures;
  bool mLastDepthInjected = false;
  int mSizeW = 0, mSizeH = 0;  // 0x702 switch
  bool mDepthPaused = false;
  int mZmin = 0, mZmax = 0;
  int mExposureMode = -1;
  bool mHdr = false;
  tz::ExtensionValue mHdrRecord{};
  std::vector<std::vector<int>> mAlgoCommands;
  int mPendingKeyLevel = 0;
  long long mFramesTaken = 0;        // pace "taken": the path frame to show
  // Pace "taken": the stamp of path frame 0 (host milliseconds when the device was made).
  const int32_t mTakenClockStart = HostMs(Clock::now());
  long long mPathPosition = -1;      // of the newest depth frame handed over
  // The last depth frames handed over: the path frame shown, the plane's size and a sparse
  // sample of its depth (noisy depth tells frames of one view apart).
  static constexpr size_t kDepthShownSamples = 128;  // depth samples each is known by
  struct DepthShown {
    long long pathFrame = 0;
    size_t count = 0;
    std::array<uint16_t, kDepthShownSamples> samples{};
  };
  std::deque<DepthShown> mDepthShown;
  // Pace "taken": the path frame fixed for the depth frame of this index.
  long long mPinnedDepthIndex = -1, mPinnedPathFrame = 0;
  bool mUpdating = false;
  Clock::time_point mUpdateStart;
  bool mUpdateFinishedSeen = false;

  FileStore mFiles;

  // Producer state: touched by the producer thread only (scene built on its first frame).
  std::thread mProducer;
  bool mStopProducer = false;
  uint64_t mStreamChanges = 0;
  // Pace "time": counts the times the depth stream's clock lost time (its producer fell behind):
  // colour frames made for the old slots are made again.
  uint64_t mClockLosses = 0;
  // Wall time the depth producer lost while behind, all losses together: no scanner time, so
  // the frames' stamps leave it out and keep to the scanner's clock.
  Clock::duration mClockLost{};
  uint64_t mContentVersion = 0;  // depth size or range changed: frames made before are dropped  // wakes the producer to choose its next frame again
  std::unique_ptr<SIM::Scene> mScene;
  SIM::CameraPath mPath;
  std::map<std::array<int, 4>, std::unique_ptr<SIM::ScannerRenderer>> mRenderers;
  // Pace "taken": the last frame made per stream, sent again while the path stands still.
  std::shared_ptr<ReadyFrame> mLastMade[2];
  uint64_t mLastContent[2] = {0, 0};
  std::unique_ptr<SIM::ReplaySource> mReplay;
  bool mReplayOpen = false;
};

}  // namespace tzsim::detail
