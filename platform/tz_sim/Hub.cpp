#include "platform/tz_sim/detail/Hub.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <sstream>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>

namespace tzsim::detail {

namespace {
constexpr int kInitialReportMs = 100;  // registration to the report of the present devices
constexpr size_t kLogLimit = 1 << 20;  // entries kept; the oldest half goes when it is reached
}  // namespace

Hub& Hub::Get() {
  static Hub hub;
  return hub;
}

Hub::Hub() {
  // The devices' producer threads encode and decode images until the hub stops them in its
  // destructor. OpenCV builds its codec tables on first use; doing that here, before the hub is
  // complete, makes them outlive the hub at exit (statics die in reverse order of construction).
  // The same for its thread pool, which colour conversion runs on: a device still streaming at
  // exit rendered on a pool already torn down (a crash after every test had passed).
  // Not under ThreadSanitizer: the pool's threads synchronise out of its sight, and starting
  // them here was reported as races inside the pool and on this stack.
#if !defined(__SANITIZE_THREAD__)
  cv::parallel_for_(cv::Range(0, 4), [](const cv::Range&) {});
#endif
  std::vector<uint8_t> scratch;
  cv::imencode(".jpg", cv::Mat(8, 8, CV_8UC3, cv::Scalar(0, 0, 0)), scratch);
  cv::imdecode(scratch, cv::IMREAD_COLOR);
  Configuration config = DefaultConfiguration();
  if (const char* file = std::getenv("TZSIM_CONFIG"); file && *file) {
    std::string error;
    if (!LoadConfiguration(file, config, error)) {
      std::cerr << "tzsim: TZSIM_CONFIG " << file << ": " << error << "; using the default device\n";
      config = DefaultConfiguration();
    }
  }
  for (const DeviceProfile& p : config.devices) mDevices.push_back(std::make_shared<Device>(p));
  mTimeline = config.timeline;
}

Hub::~Hub() {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mStop = true;
    mCv.notify_all();
  }
  if (mThread.joinable()) mThread.join();
  for (auto& d : mDevices) d->Retire();
}

void Hub::Configure(const Configuration& config) {
  std::vector<std::shared_ptr<Device>> old;
  {
    std::unique_lock<std::mutex> lock(mMutex);
    mCallback = nullptr;
    mUser = nullptr;
    if (std::this_thread::get_id() != mThreadId) mIdleCv.wait(lock, [&] { return !mCallbackRunning; });
    mEvents.clear();
    old.swap(mDevices);
    for (const DeviceProfile& p : config.devices) mDevices.push_back(std::make_shared<Device>(p));
    mTimeline = config.timeline;
    ++mConfigEpoch;
  }
  for (auto& d : old) d->Retire();
  ClearLog();
}

std::shared_ptr<Device> Hub::FindBySerial(const std::string& serial) {
  std::lock_guard<std::mutex> lock(mMutex);
  for (auto& d : mDevices)
    if (d->Profile().serial == serial) return d;
  return nullptr;
}

std::shared_ptr<Device> Hub::FindByName(const std::string& name) {
  std::lock_guard<std::mutex> lock(mMutex);
  for (auto& d : mDevices)
    if (d->Profile().name == name) return d;
  return nullptr;
}

int Hub::QueryCameras(std::vector<tz::CameraInfo>& cameras) {
  std::vector<std::shared_ptr<Device>> devices;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    devices = mDevices;
  }
  cameras.clear();
  for (auto& d : devices)
    if (d->Present()) cameras.push_back(d->Info());
  return 0;
}

void Hub::PushLocked(Event e) {
  e.order = mOrder++;
  mEvents.push_back(std::move(e));
  if (!mThread.joinable()) {
    mThread = std::thread([this] { Run(); });
    mThreadId = mThread.get_id();
  }
  mCv.notify_all();
}

int Hub::SetCallback(tz::DeviceChangeCallback callback, void* user) {
  std::unique_lock<std::mutex> lock(mMutex);
  mCallback = callback;
  mUser = user;
  if (!callback) {
    // Unregistering returns only after a running callback has returned (unless it is the
    // callback itself that unregisters).
    if (std::this_thread::get_id() != mThreadId) mIdleCv.wait(lock, [&] { return !mCallbackRunning; });
    return 0;
  }
  const Clock::time_point now = Clock::now();
  PushLocked({now + std::chrono::milliseconds(kInitialReportMs), 0, EventKind::Initial, {}});
  for (const TimelineEvent& t : mTimeline) {
    std::shared_ptr<Device> device;
    for (auto& d : mDevices)
      if (d->Profile().name == t.device) device = d;
    PushLocked({now + std::chrono::milliseconds(t.atMs), 0, t.plug ? EventKind::Plug : EventKind::Unplug, device});
  }
  mTimeline.clear();  // the script runs once per configuration
  return 0;
}

void Hub::QueueReport(const Device* device, bool added, int delayMs) {
  std::lock_guard<std::mutex> lock(mMutex);
  for (auto& d : mDevices)
    if (d.get() == device)
      PushLocked({Clock::now() + std::chrono::milliseconds(std::max(delayMs, 0)), 0,
                  added ? EventKind::Added : EventKind::Removed, d});
}

bool Hub::Plug(const std::string& name, bool plugged) {
  std::shared_ptr<Device> d = FindByName(name);
  if (!d) return false;
  d->SetPlugged(plugged);
  std::lock_guard<std::mutex> lock(mMutex);
  PushLocked({Clock::now(), 0, plugged ? EventKind::Added : EventKind::Removed, d});
  return true;
}

// The SDK's callback thread: delivers events in time order, one callback at a time. A callback
// may block for seconds; later events wait in the queue, none is dropped or timed out.
void Hub::Run() {
  std::unique_lock<std::mutex> lock(mMutex);
  while (!mStop) {
    if (mEvents.empty()) {
      mCv.wait(lock);
      continue;
    }
    auto first = std::min_element(mEvents.begin(), mEvents.end(), [](const Event& a, const Event& b) {
      return a.due != b.due ? a.due < b.due : a.order < b.order;
    });
    if (Clock::now() < first->due) {
      // A copy: the wait unlocks, and a push meanwhile may move the queue's elements.
      const Clock::time_point due = first->due;
      mCv.wait_until(lock, due);
      continue;
    }
    Event e = *first;
    mEvents.erase(first);
    std::vector<tz::CameraInfo> added, removed;
    std::shared_ptr<Device> device = e.device.lock();
    lock.unlock();
    switch (e.kind) {
      case EventKind::Initial: {
        std::vector<tz::CameraInfo> all;
        QueryCameras(all);
        added = all;
        break;
      }
      case EventKind::Plug:
      case EventKind::Added:
        if (device) {
          if (e.kind == EventKind::Plug) device->SetPlugged(true);
          if (device->Present()) added.push_back(device->Info());
        }
        break;
      case EventKind::Unplug:
      case EventKind::Removed:
        if (device) {
          if (e.kind == EventKind::Unplug) device->SetPlugged(false);
          removed.push_back(device->Info());
        }
        break;
    }
    lock.lock();
    if (!mCallback || (added.empty() && removed.empty())) continue;
    tz::DeviceChangeCallback callback = mCallback;
    void* user = mUser;
    mCallbackRunning = true;
    lock.unlock();
    callback(added, removed, user);
    lock.lock();
    mCallbackRunning = false;
    mIdleCv.notify_all();
  }
}

void Hub::Log(const std::string& device, const std::string& call, const std::string& args, int result) {
  std::lock_guard<std::mutex> lock(mLogMutex);
  if (mLog.size() >= kLogLimit) mLog.erase(mLog.begin(), mLog.begin() + kLogLimit / 2);
  mLog.push_back({device, std::this_thread::get_id(), call, args, result});
}

std::vector<LogEntry> Hub::CommandLog() {
  std::lock_guard<std::mutex> lock(mLogMutex);
  return mLog;
}

void Hub::ClearLog() {
  std::lock_guard<std::mutex> lock(mLogMutex);
  mLog.clear();
}

void Hub::SetAllowedRoot(const std::string& folder) {
  std::lock_guard<std::mutex> lock(mMutex);
  mAllowedRoot = folder;
}

std::string Hub::AllowedRoot() {
  std::lock_guard<std::mutex> lock(mMutex);
  return mAllowedRoot;
}

}  // namespace tzsim::detail
