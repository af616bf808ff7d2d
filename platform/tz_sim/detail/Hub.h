#pragma once
// Internal to platform/tz_sim: the process-wide registry of simulated devices, the hot-plug
// callback thread and the call log.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/tz_sim/Controller.h"
#include "platform/tz_types/TzSdk.h"
#include "platform/tz_sim/detail/Device.h"

namespace tzsim::detail {

class Hub {
 public:
  // The hub, configured from TZSIM_CONFIG (or the default device) on first use.
  static Hub& Get();
  ~Hub();

  void Configure(const Configuration& config);
  std::shared_ptr<Device> FindBySerial(const std::string& serial);
  std::shared_ptr<Device> FindByName(const std::string& name);

  int QueryCameras(std::vector<tz::CameraInfo>& cameras);
  int SetCallback(tz::DeviceChangeCallback callback, void* user);
  // Reports an arrival (added) or a removal of a device after delayMs; an arrival is reported
  // only when the device is present by then.
  void QueueReport(const Device* device, bool added, int delayMs);
  bool Plug(const std::string& name, bool plugged);

  void Log(const std::string& device, const std::string& call, const std::string& args, int result);
  std::vector<LogEntry> CommandLog();
  void ClearLog();
  void SetAllowedRoot(const std::string& folder);
  std::string AllowedRoot();

 private:
  enum class EventKind { Initial, Added, Removed, Plug, Unplug };
  struct Event {
    Clock::time_point due;
    uint64_t order;  // keeps events of the same instant in queue order
    EventKind kind;
    std::weak_ptr<Device> device;
  };
  Hub();
  void Run();
  void PushLocked(Event e);

  std::mutex mMutex;
  std::condition_variable mCv;      // new event, callback change or stop
  std::condition_variable mIdleCv;  // a callback returned
  std::vector<std::shared_ptr<Device>> mDevices;
  std::vector<TimelineEvent> mTimeline;
  std::vector<Event> mEvents;
  uint64_t mOrder = 0;
  uint64_t mConfigEpoch = 0;
  tz::DeviceChangeCallback mCallback = nullptr;
  void* mUser = nullptr;
  bool mCallbackRunning = false;
  bool mStop = false;
  std::thread mThread;
  std::thread::id mThreadId;

  std::mutex mLogMutex;
  std::vector<LogEntry> mLog;
  std::string mAllowedRoot;
};

}  // namespace tzsim::detail
