#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device/PreviewSamplers.h"
#include "platform/tz_types/TzSdk.h"

class CameraView;
class ChunkNode;
class Configure;
class FrameReceiver;
class MemoryPool;
class UserHome;

// The model codes of a scanner, read from its serial text (positions counted from 0).
namespace DeviceCodes {
// Characters 14 and 15 ("A3", "A4", "A5", "H1"); shorter serials give shorter codes.
QString modelCode(const QString& serial);
// Character 14 ("A", "H", "P").
QString modelLetter(const QString& serial);
// Characters 13 to 15 ("0A5", "1H1", ...).
QString variantCode(const QString& serial);
// The last character as a digit, 0 when it is not one; not 0: the device has a colour camera.
int colourDigit(const QString& serial);
}  // namespace DeviceCodes

// Among the entries of `format` and `width`: the first at exactly 5 fps, else the fastest (the
// first of equal rates); with none above 0 fps, the first entry of that format at any size.
// False when the list has no entry of that format. `choice` carries the rate to beat.
bool findStreamInfo(std::vector<tz::StreamInfo>& infos, tz::StreamInfo& choice, tz::STREAM_FORMAT format,
                    int width);
// True when the serial has at most 16 characters or its character 11 is a code from 58 to 127.
bool isPlatform2(std::string serial);
// 640 x 400 for isPlatform2 serials, else 320 x 200.
void getResolution(int& width, int& height, std::string serial);

// Drives one scanner through the camera SDK: connection, device information, the model's
// set-up, the parameter files, the depth and colour streams and the frame thread (start,
// stop, pause, resume), and every command and file transfer to the device.
//
// Threads: `start` runs on the hot-plug thread or the user-interface thread, commands on the
// user-interface or upgrade thread. `cameraMutex_` (process-wide) covers a start's whole work and
// the SDK calls of stop; `state_` is atomic; the device-information map has its own lock and
// hands out copies. Failing starts disconnect and release the camera they connected.
//
// Collaborators arrive at construction and outlive the driver: the receiver of frames and
// stream facts (null: frames are dropped), the frame pool (null: each frame a node of its own,
// deleted by whoever takes it), the settings (null: every setting its default) and the user's
// home that downloaded files are handed to (null: the process's own).
class KrDevice : public QObject {
  Q_OBJECT

 public:
  // How the driver waits (2 s before connecting, 1.12 s and 10 ms in the set-up, 50 ms before a
  // restart); tests pass a shorter one.
  using SleepFunction = std::function<void(std::chrono::milliseconds)>;

  enum State { kStopped = 0, kStreaming = 2, kPaused = 3 };

  KrDevice(FrameReceiver* receiver, MemoryPool* pool, const Configure* settings,
           SleepFunction sleep = nullptr, const UserHome* home = nullptr);
  // Stops, then releases the camera.
  ~KrDevice() override;

  // Connects to the device record and starts streaming (the views go to the preview
  // samplers). False on any failure, with the state unchanged; false at once while streaming.
  bool start(tz::CameraInfo info, CameraView* colorView, CameraView* depthView);
  bool startDepthStream();
  bool startColorStream();
  // Streaming ends: the frame thread is joined and the camera disconnected (the handle stays).
  void stop();
  // Streaming ends without disconnecting (before a firmware upgrade): thread joined, both
  // streams stopped.
  void stopStream();
  void pause();
  void resume();
  bool isPaused() const { return state_.load() == kPaused; }
  int currentState() const { return state_.load(); }
  bool hasCamera() const { return cameraHandle() != nullptr; }
  std::shared_ptr<tz::ICamera> cameraHandle() const { return std::atomic_load(&camera_); }

  // Device information ("algorithm", "firmware", "equip_id", "ip", "depth320_infrared640",
  // "depth_width", "depth_height", "infrared_width", "infrared_height"): copies.
  QString getDeviceInfo(const QString& key) const;
  std::map<QString, QString> deviceInfoMap() const;
  int getTimestampMode() const { return timestampMode_.load(); }
  bool isCameraRestarted() const { return cameraRestarted_.load(); }
  tz::ExtensionValue getHdrParams() const;
  CameraView* boundColorView() const { return colorSampler_.cameraView(); }
  CameraView* boundDepthView() const { return depthSampler_.cameraView(); }
  // Binds the preview samplers to the views (null unbinds); a start binds only the views it
  // is given, so views bound before or after a start stay.
  void bindViews(CameraView* colorView, CameraView* depthView);
  // The depth preview's image sizes, after the depth stream changed size on the device.
  void setDepthPreviewSizes(int depthW, int depthH, int irW, int irH) {
    depthSampler_.setSizes(depthW, depthH, irW, irH);
  }
  // Whether the preview samplers were stopped (they never are).
  bool isPreviewing() const { return !colorSampler_.stopped; }
  // Frames stamped, posted and skipped by the frame thread (tests, benchmarks).
  struct FrameCounts {
    long long depthPosted = 0, colorPosted = 0, skipped = 0;
  };
  FrameCounts frameCounts() const;
  // Where the frame thread hands its nodes (taking ownership); empty: the receiver's post.
  // Tests and tools watch the frames here. Set only while the thread is not running.
  void setFrameSink(std::function<void(ChunkNode*)> sink) { frameSink_ = std::move(sink); }

  bool isUpdateFirmware() const { return upgrading_.load(); }
  // Ends the upgrading mark without a reboot: an upgrade whose end never came is given up, and
  // the hot-plug watcher starts added devices again.
  void clearUpdateFirmware() { upgrading_ = false; }
  bool isRefreshDevice() const { return refreshDevice_.load(); }
  void setRefreshDevice(bool refresh) { refreshDevice_ = refresh; }
  void setRefreshDeviceInfo(tz::CameraInfo info);
  tz::CameraInfo getRefreshDeviceInfo() const;
  void setRgbCalibrationLine(bool on) { calibrationLine_ = on; }
  static int getDepthFrameTime(unsigned char* buffer);

  // Commands. A shell text must be one of the device's known maintenance commands (at most 59
  // characters); anything else is refused with a log line. True when the device accepted it.
  bool executeSysCmd(const std::string& text);
  // An algorithm command with at most 13 arguments (more: refused, nothing sent).
  void executeAlgoCmd(int command, const std::vector<int>& args = {});

  // Downloads the seven parameter files into the parameter folder (stale copies removed first,
  // each missing file logged) and hands the folder to the receiver.
  void getParamFiles();
  // The device file at `devicePath` to `localPath`; nothing without a handle or when the
  // request would be too long.
  void readFile(std::shared_ptr<tz::ICamera> handle, const QString& devicePath, const QString& localPath);
  void readDate(std::shared_ptr<tz::ICamera> handle, char* buffer, int length);
  // True when the device took the bytes and the following "sync" was accepted.
  bool uploadData(const std::string& devicePath, const char* bytes, int count);
  // False for a missing or empty local file (nothing sent), else uploadData.
  bool uploadFile(const std::string& devicePath, const QString& localPath);
  // Copies the parameter files into a project folder, replacing older copies.
  void saveParameters(const QString& folder);
  bool writeAlgoFirmware(const QString& localPath);
  // "A3" and "A5" only: upload updater and image, make the updater runnable and run it.
  // `upgrading_` is set while it runs and cleared again on failure.
  bool writeSysFirmware(const QString& modelCode, const QString& updaterPath, const QString& imagePath);
  bool writeReboot();

  // The parameter folder: "<home>/tessarydata/data".
  static QString parameterFolder();

 signals:
  void krKeyInfo();
  void updateAlgorithmui(int type, int value, QString text);
  void updateui(int type, int value, QString text);

 private:
  void getFrames();
  // One pass's hand-overs: false when the frame was skipped.
  bool postDepthFrame(tz::IFrame& frame, int timeGapOffset);
  bool postColorFrame(tz::IFrame& frame);
  void handleKey(tz::IFrame& frame);
  ChunkNode* takeNode(int size);
  // False when nobody takes frames (no receiver and no sink).
  bool canPost() const;
  void postNode(ChunkNode* node);
  void startFrameThread();
  void joinFrameThread();
  void setInfo(const QString& key, const QString& value);
  // Disconnects and releases a camera that `start` connected but cannot use.
  void dropCamera();
  void sleepFor(std::chrono::milliseconds time) const;
  std::string accessPrefix() const;
  QString setting(const QString& name, const QString& defaultValue) const;

  // Serialises connecting, starting and stopping streams across the process.
  static std::mutex cameraMutex_;

  std::atomic<int> state_{kStopped};
  std::atomic<bool> cameraRestarted_{false};
  std::thread frameThread_;
  std::mutex threadMutex_;  // starting and joining frameThread_ (stop and resume may race)
  ColorSampler colorSampler_;
  DepthSampler depthSampler_;
  std::atomic<long long> depthPosted_{0}, colorPosted_{0}, skipped_{0};
  mutable std::mutex infoMutex_;
  std::map<QString, QString> deviceInfo_;
  std::atomic<int> timestampMode_{0};
  std::atomic<bool> upgrading_{false};
  std::atomic<bool> refreshDevice_{false};
  std::atomic<bool> calibrationLine_{false};
  std::shared_ptr<tz::ICamera> camera_;  // atomic access (std::atomic_load / store)
  tz::ExtensionValue hdrParams_{};  // under infoMutex_
  int lastKeyLevel_ = 0;
  int frameErrorCount_ = 0;
  int lastSkippedDepthSize_ = -1;  // frame thread: the size last logged as unusable
  std::function<void(ChunkNode*)> frameSink_;
  mutable std::mutex refreshMutex_;
  tz::CameraInfo refreshInfo_{};
  SleepFunction sleep_;
  FrameReceiver* const receiver_;   // not owned; null: frames are dropped
  MemoryPool* const pool_;          // not owned; null: nodes of their own
  const Configure* const settings_;  // not owned; null: defaults
  const UserHome& home_;             // not owned
};
