/*
 * Implements the camera and system SDK interfaces over the process-wide hub of simulated devices.
 * Each SimCamera looks a device up by the serial in its record, connects, and keeps the device
 * together with the generation it connected at. Every later call takes a copy of that pair under
 * the mutex and hands the generation to the device, which then judges whether the connection still
 * holds. Every call, whatever its result, is written to the hub's log with the device serial, a
 * text form of its arguments and the result. Each getCameraPtr call gives a new camera, while
 * getSystemPtr always returns one shared system object.
 */
#include "platform/tz_types/TzSdk.h"

#include <cstring>
#include <sstream>

#include "platform/tz_sim/detail/Hub.h"

namespace tz {

namespace {

using tzsim::detail::Device;
using tzsim::detail::Hub;

// Reads the fixed 32-byte field up to its first NUL, or all 32 bytes when there is none, so an
// unterminated serial never reads past the array.
std::string Text32(const char (&t)[32]) { return std::string(t, strnlen(t, sizeof(t))); }

std::string StreamText(int type, const StreamInfo& s) {
  std::ostringstream o;
  o << type << " (" << s.format << ", " << s.width << ", " << s.height << ", " << s.fps << ")";
  return o.str();
}

// One camera object: a connection to at most one simulated device. Calls before connect, or
// after the device went, answer -1.
class SimCamera : public ICamera {
 public:
  int connect(CameraInfo info) override {
    std::shared_ptr<Device> d = Hub::Get().FindBySerial(Text32(info.serial));
    uint64_t generation = 0;
    // An unknown serial gives kErrFailed. The stored device and generation change only on success,
    // so a failed connect leaves any earlier connection in place.
    int r = d ? d->Connect(generation) : tzsim::kErrFailed;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      if (r == 0) {
        mDevice = d;
        mGeneration = generation;
      }
    }
    return Log("connect", Text32(info.serial), r);
  }
  int getInfo(CameraInfo& info) override {
    auto [d, g] = Target();
    return Log("getInfo", "", d ? d->GetInfo(g, info) : tzsim::kErrFailed);
  }
  int disconnect() override {
    auto [d, g] = Target();
    // Disconnecting with no device answers 0. The stored device is cleared even when the device's
    // own Disconnect fails.
    int r = d ? d->Disconnect(g) : 0;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mDevice.reset();
    }
    // The device is passed in explicitly because mDevice has just been reset; otherwise Log would
    // look it up, find nothing and log an empty serial.
    return Log("disconnect", "", r, d);
  }
  int getStreamInfos(int type, std::vector<StreamInfo>& infos) override {
    auto [d, g] = Target();
    return Log("getStreamInfos", std::to_string(type), d ? d->GetStreamInfos(g, type, infos) : tzsim::kErrFailed);
  }
  int startStream(int type, StreamInfo info) override {
    auto [d, g] = Target();
    return Log("startStream", StreamText(type, info), d ? d->StartStream(g, type, info) : tzsim::kErrFailed);
  }
  int stopStream(int type) override {
    auto [d, g] = Target();
    return Log("stopStream", std::to_string(type), d ? d->StopStream(g, type) : tzsim::kErrFailed);
  }
  int getFrame(int type, std::shared_ptr<IFrame>& frame, int timeoutMs) override {
    auto [d, g] = Target();
    int r = tzsim::kErrFailed;
    if (d) r = d->GetFrame(g, type, frame, timeoutMs);
    else frame.reset();
    return Log("getFrame", std::to_string(type) + " " + std::to_string(timeoutMs), r);
  }
  int getPropertyRange(int type, int id, float& minValue, float& maxValue, float& step) override {
    auto [d, g] = Target();
    return Log("getPropertyRange", std::to_string(type) + " " + std::to_string(id),
               d ? d->GetPropertyRange(g, type, id, minValue, maxValue, step) : tzsim::kErrFailed);
  }
  int getProperty(int type, int id, float& value) override {
    auto [d, g] = Target();
    return Log("getProperty", std::to_string(type) + " " + std::to_string(id),
               d ? d->GetProperty(g, type, id, value) : tzsim::kErrFailed);
  }
  int setProperty(int type, int id, float value) override {
    auto [d, g] = Target();
    std::ostringstream o;
    o << type << " " << id << " " << value;
    return Log("setProperty", o.str(), d ? d->SetProperty(g, type, id, value) : tzsim::kErrFailed);
  }
  int setExtension(int key, const ExtensionValue& value) override {
    auto [d, g] = Target();
    std::ostringstream o;
    o << "0x" << std::hex << key << std::dec;
    // Key 0xffff logs its data as a string of at most 60 bytes. Key 0xaaaa logs ints[0] in hex and
    // ints[1] in decimal. Any other key logs both ints in decimal.
    if (key == 0xffff) o << " \"" << std::string(reinterpret_cast<const char*>(value.data), strnlen(reinterpret_cast<const char*>(value.data), 60)) << "\"";
    else if (key == 0xaaaa) o << " 0x" << std::hex << value.ints[0] << std::dec << " " << value.ints[1];
    else o << " " << value.ints[0] << " " << value.ints[1];
    return Log("setExtension", o.str(), d ? d->SetExtension(g, key, value) : tzsim::kErrFailed);
  }
  int getExtension(int key, ExtensionValue& value) override {
    auto [d, g] = Target();
    std::ostringstream o;
    o << "0x" << std::hex << key;
    return Log("getExtension", o.str(), d ? d->GetExtension(g, key, value) : tzsim::kErrFailed);
  }
  int restartCamera() override {
    auto [d, g] = Target();
    return Log("restartCamera", "", d ? d->RestartCamera(g) : tzsim::kErrFailed);
  }
  int setUserData(const char* buffer, int length) override {
    auto [d, g] = Target();
    // Logs the text up to its first NUL within length. A null buffer or a length of zero or less
    // logs an empty string.
    std::string path = buffer && length > 0 ? std::string(buffer, strnlen(buffer, length)) : std::string();
    return Log("setUserData", path + " " + std::to_string(length),
               d ? d->SetUserData(g, buffer, length) : tzsim::kErrFailed);
  }
  int getUserData(const char* request, int* length) override {
    auto [d, g] = Target();
    std::string text = request && length && *length > 0 ? std::string(request, strnlen(request, *length)) : "";
    return Log("getUserData", text, d ? d->GetUserData(g, request, length) : tzsim::kErrFailed);
  }

 private:
  // Copies the shared pointer under the lock, so the device stays alive for the whole call even if
  // another thread disconnects meanwhile.
  std::pair<std::shared_ptr<Device>, uint64_t> Target() {
    std::lock_guard<std::mutex> lock(mMutex);
    return {mDevice, mGeneration};
  }
  int Log(const char* call, const std::string& args, int result, std::shared_ptr<Device> device = nullptr) {
    // With no device given, uses the current connection; when there is none, the entry gets an
    // empty serial.
    if (!device) device = Target().first;
    Hub::Get().Log(device ? device->Profile().serial : std::string(), call, args, result);
    return result;
  }

  std::mutex mMutex;
  std::shared_ptr<Device> mDevice;
  uint64_t mGeneration = 0;
};

class SimSystem : public ISystem {
 public:
  int queryCameras(std::vector<CameraInfo>& cameras) override {
    int r = Hub::Get().QueryCameras(cameras);
    Hub::Get().Log("", "queryCameras", std::to_string(cameras.size()), r);
    return r;
  }
  int setDeviceChangeCallback(DeviceChangeCallback callback, void* user) override {
    int r = Hub::Get().SetCallback(callback, user);
    Hub::Get().Log("", "setDeviceChangeCallback", callback ? "set" : "null", r);
    return r;
  }
};

}  // namespace

std::shared_ptr<ICamera> getCameraPtr() { return std::make_shared<SimCamera>(); }

std::shared_ptr<ISystem> getSystemPtr() {
  // A function-local static, built once on first use; C++ makes its initialisation thread-safe.
  static std::shared_ptr<ISystem> system = std::make_shared<SimSystem>();
  return system;
}

}  // namespace tz
