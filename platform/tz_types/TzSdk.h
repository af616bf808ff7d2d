#pragma once
// The camera SDK interface of the scanner (namespace tz), as the application uses it. Results
// are int, 0 = success; objects are held by shared pointers. The declarations live here, beside
// the plain records; the library that defines them is chosen by ORVANE_CAMERA_SDK (this build:
// the simulated devices of platform/tz_sim).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/tz_types/TzPointcloud.h"  // float3, float2, Pointcloud

namespace tz {

// The device file-access prefix that starts every transfer request (setUserData / getUserData):
// our own constant, shared by the driver and the SDK (16 lowercase hexadecimal characters).
constexpr const char kFileAccessPrefix[] = "7a3c5e0f91b2d486";

// Device record: five NUL-terminated texts of 32 bytes each, passed by value.
struct CameraInfo {
  char name[32];
  char serial[32];
  char address[32];  // IPv4 text for network devices
  char firmwareVersion[32];
  char algorithmVersion[32];
};

enum STREAM_TYPE : int { STREAM_TYPE_DEPTH = 0, STREAM_TYPE_RGB = 1 };

enum STREAM_FORMAT : int {
  STREAM_FORMAT_JPEG = 0,      // colour: JPEG, then the int32 time stamp in the last 4 bytes
  STREAM_FORMAT_RGB888 = 1,    // colour: w h 3 bytes of RGB rows
  STREAM_FORMAT_DEPTH = 2,     // depth: 16-bit little-endian plane, 2 w h bytes
  STREAM_FORMAT_DEPTH_IR = 3,  // depth plane, then the left and the right 8-bit infrared plane
};

struct StreamInfo {
  int format;
  int width;
  int height;
  float fps;
};

// 60 bytes whose layout depends on the extension key.
union ExtensionValue {
  uint8_t data[60];
  int32_t ints[15];
  float floats[15];
};

// Per-frame record; each frame owns its copy, and the reader may clear bytes 8 to 15 after
// taking a key event.
struct FrameExtension {
  // This SDK's own: steady-clock microseconds at which the frame was handed over (for
  // latency measurements; the application does not read it).
  int64_t sim_delivered_us;
  uint8_t reserved0;
  int8_t key_flag;  // 1 = key event
  uint8_t reserved1[2];
  int32_t key_level;
  uint8_t reserved2[4];
  int32_t timestamp;  // device time stamp, milliseconds
};

class IFrame {
 public:
  virtual ~IFrame() = default;
  virtual const uint8_t* getData() const = 0;  // valid while the frame is held
  virtual int getSize() const = 0;
  virtual int getWidth() const = 0;
  virtual int getHeight() const = 0;
  virtual int getFormat() const = 0;
  virtual FrameExtension* getFrameExtension() = 0;
};

class ICamera {
 public:
  virtual ~ICamera() = default;
  virtual int connect(CameraInfo info) = 0;
  virtual int getInfo(CameraInfo& info) = 0;
  virtual int disconnect() = 0;
  virtual int getStreamInfos(int type, std::vector<StreamInfo>& infos) = 0;
  virtual int startStream(int type, StreamInfo info) = 0;
  virtual int stopStream(int type) = 0;
  // 0 with a frame, -2 when none came within timeoutMs, -1 when nothing can come.
  virtual int getFrame(int type, std::shared_ptr<IFrame>& frame, int timeoutMs) = 0;
  virtual int getPropertyRange(int type, int id, float& minValue, float& maxValue, float& step) = 0;
  virtual int getProperty(int type, int id, float& value) = 0;
  virtual int setProperty(int type, int id, float value) = 0;
  virtual int setExtension(int key, const ExtensionValue& value) = 0;
  virtual int getExtension(int key, ExtensionValue& value) = 0;
  virtual int restartCamera() = 0;
  virtual int setUserData(const char* buffer, int length) = 0;
  virtual int getUserData(const char* request, int* length) = 0;
};

using DeviceChangeCallback = void (*)(std::vector<CameraInfo>& added, std::vector<CameraInfo>& removed,
                                      void* user);

class ISystem {
 public:
  virtual ~ISystem() = default;
  virtual int queryCameras(std::vector<CameraInfo>& cameras) = 0;
  // Called on the SDK's own thread: first every present device as added, then each arrival and
  // removal. A null callback unregisters and returns once a running call has returned.
  virtual int setDeviceChangeCallback(DeviceChangeCallback callback, void* user) = 0;
};

std::shared_ptr<ICamera> getCameraPtr();  // a new camera object on every call
std::shared_ptr<ISystem> getSystemPtr();  // the process-wide system object

static_assert(sizeof(CameraInfo) == 160, "CameraInfo: five 32-byte texts");
static_assert(offsetof(CameraInfo, serial) == 32 && offsetof(CameraInfo, address) == 64 &&
                  offsetof(CameraInfo, firmwareVersion) == 96 && offsetof(CameraInfo, algorithmVersion) == 128,
              "CameraInfo text order");
static_assert(sizeof(StreamInfo) == 16 && offsetof(StreamInfo, width) == 4 && offsetof(StreamInfo, height) == 8 &&
                  offsetof(StreamInfo, fps) == 12,
              "StreamInfo layout");
static_assert(sizeof(ExtensionValue) == 60, "ExtensionValue: 60 bytes");
static_assert(sizeof(FrameExtension) == 24 && offsetof(FrameExtension, key_flag) == 9 &&
                  offsetof(FrameExtension, key_level) == 12 && offsetof(FrameExtension, timestamp) == 20,
              "FrameExtension layout");

}  // namespace tz
