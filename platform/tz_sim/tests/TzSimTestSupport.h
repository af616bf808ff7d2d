#pragma once
// Shared helpers of the simulated SDK's tests: quick device profiles, connections and commands.
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/tz_sim/Controller.h"
#include "platform/tz_types/TzSdk.h"

namespace tzsim::testing {

// The device's status once done(status) holds, polled for up to a minute; the last status
// read when it never does (done decides what the caller checks).
template <typename Done>
DeviceStatus WaitForStatus(const std::string& name, Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  DeviceStatus s;
  while (Controller::Status(name, s) && !done(s) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return s;
}

// A device whose fixed waits are short and whose frames are cheap.
inline DeviceProfile QuickProfile(const std::string& name = "usb-A5", const std::string& serial = "SIMSCANNER0010A51") {
  DeviceProfile p;
  p.name = name;
  p.serial = serial;
  p.keys = true;
  p.markers = false;
  p.updateMs = 150;
  p.rebootMs = 150;
  p.restartMs = 150;
  return p;
}

inline void ConfigureOne(const DeviceProfile& p) {
  Configuration c;
  c.devices.push_back(p);
  Controller::Configure(c);
}

inline tz::CameraInfo RecordFor(const std::string& serial) {
  tz::CameraInfo info{};
  std::strncpy(info.serial, serial.c_str(), sizeof(info.serial) - 1);
  return info;
}

inline std::shared_ptr<tz::ICamera> Connected(const std::string& serial = "SIMSCANNER0010A51") {
  auto camera = tz::getCameraPtr();
  if (camera->connect(RecordFor(serial)) != 0) return nullptr;
  return camera;
}

inline int Shell(tz::ICamera& camera, const std::string& text) {
  tz::ExtensionValue v{};
  std::memcpy(v.data, text.c_str(), std::min<size_t>(text.size() + 1, sizeof(v.data)));
  return camera.setExtension(0xffff, v);
}

inline int Algo(tz::ICamera& camera, int command, std::vector<int> args = {}) {
  tz::ExtensionValue v{};
  v.ints[0] = command;
  v.ints[1] = static_cast<int>(args.size());
  for (size_t i = 0; i < args.size() && i < 13; ++i) v.ints[2 + i] = args[i];
  return camera.setExtension(0xaaaa, v);
}

inline int SetRange(tz::ICamera& camera, int zmin, int zmax) {
  tz::ExtensionValue v{};
  v.ints[0] = zmin;
  v.ints[1] = zmax;
  return camera.setExtension(0x707, v);
}

// Fetches with the application's 10 ms time-out until a frame comes or totalMs pass; returns
// the last result.
inline int FetchWithin(tz::ICamera& camera, int type, std::shared_ptr<tz::IFrame>& frame, int totalMs = 10000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(totalMs);
  int r = -2;
  while (std::chrono::steady_clock::now() < end) {
    r = camera.getFrame(type, frame, 10);
    if (r != -2) return r;
  }
  return r;
}

inline std::string Download(const std::string& devicePath, const std::string& localPath) {
  return std::string(kFileAccessPrefix) + devicePath + "|" + localPath;
}

inline int Upload(tz::ICamera& camera, const std::string& devicePath, const std::vector<uint8_t>& bytes) {
  std::string head = std::string(kFileAccessPrefix) + devicePath;
  std::vector<char> buffer(head.begin(), head.end());
  buffer.push_back('\0');
  buffer.insert(buffer.end(), bytes.begin(), bytes.end());
  return camera.setUserData(buffer.data(), static_cast<int>(buffer.size()));
}

inline int Get(tz::ICamera& camera, const std::string& request) {
  int length = static_cast<int>(request.size());
  return camera.getUserData(request.c_str(), &length);
}

}  // namespace tzsim::testing
