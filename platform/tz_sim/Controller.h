#pragma once
// Test and tool control of the simulated camera SDK: which devices exist, hot plug, key presses,
// failure switches, the devices' files and the log of every SDK call.
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform/tz_sim/Profile.h"
#include "platform/tz_types/TzSdk.h"

namespace tzsim {

// Results of the simulated SDK besides 0 = success.
constexpr int kErrFailed = -1;      // not connected, not streaming, device absent or refused
constexpr int kErrTimeout = -2;     // no frame within the time-out
constexpr int kErrArgument = -3;    // malformed value, request or text
constexpr int kErrUnknown = -4;     // unknown extension key or shell command
constexpr int kErrPrefix = -5;      // transfer request without the file-access prefix
constexpr int kErrNoFile = -6;      // requested device file missing
constexpr int kErrDevice = -7;      // failure injected by a switch

// The device file-access prefix is part of the SDK contract.
using tz::kFileAccessPrefix;

struct LogEntry {
  std::string device;  // serial; empty for system calls
  std::thread::id thread;
  std::string call;    // "getFrame", "setExtension", ...
  std::string args;    // the arguments as text
  int result = 0;
};

struct DeviceStatus {
  bool present = false;
  std::string firmware;
  int sizeSwitchWidth = 0, sizeSwitchHeight = 0;  // 0 until a 0x702 switch
  bool depthPaused = false;                       // between 0x483 and 0x481
  int zmin = 0, zmax = 0;                         // last 0x707, mm
  int exposureMode = -1;                          // last 0x912
  bool hdr = false;
  bool depthStreaming = false, colorStreaming = false;
  // Per stream (0 depth, 1 colour), since the device was made: frames handed over to the
  // reader's queue, and those dropped from a full queue unread (the reader fell behind).
  long long framesHandedOver[2] = {0, 0};
  long long framesUnread[2] = {0, 0};
  // Frames whose bytes the device made (rendered, replayed or sent again), and whether it has
  // stopped making them because nobody asked for one of that stream for a while (the
  // application paused): the stream's clock runs on, its frames pass unread.
  long long framesRendered[2] = {0, 0};
  bool readerGone[2] = {false, false};
  // The path frame of the newest depth frame handed over, counted on past the path's end when
  // it loops (-1 before the first); how far the scanner has moved.
  long long pathPosition = -1;
  bool updating = false, updateFinished = false;
  std::vector<std::vector<int>> algorithmCommands;  // 0xaaaa: command then arguments
};

class Controller {
 public:
  // Replaces every device (connections to the old ones fail from now on), unregisters the
  // hot-plug callback and drops queued events and the call log.
  static void Configure(const Configuration& config);
  static bool ConfigureFromFile(const std::string& file, std::string& error);
  // The configuration of TZSIM_CONFIG, or the default usb-A5 device without it.
  static bool Reset(std::string& error);

  // Hot plug by profile name: the device appears or goes, and the callback hears of it.
  static bool Plug(const std::string& name);
  static bool Unplug(const std::string& name);
  // A scan-key event in the next depth frame of a device with keys: level with flag 1; release
  // is level 1.
  static bool PressKey(const std::string& name, int level);
  static bool ReleaseKey(const std::string& name);
  // The application took a frame for its scan: a device whose path is paced by the frames taken
  // moves one step on. False for an unknown device or another pace.
  static bool FrameTaken(const std::string& name);
  static bool SetFailures(const std::string& name, const FailureSwitches& failures);
  static bool Status(const std::string& name, DeviceStatus& out);
  // The path frame (unwrapped) shown by the newest depth frame handed over, among the device's
  // last twenty thousand, whose depth plane these samples are (pixels an application cleared
  // since aside); -1 when none is. A scorer places a scan by the frames it cached without
  // guessing from their images.
  static long long PathFrameOfDepth(const std::string& name, const uint16_t* samples, size_t count);

  static bool ReadDeviceFile(const std::string& name, const std::string& path, std::vector<uint8_t>& bytes);
  static bool WriteDeviceFile(const std::string& name, const std::string& path, const std::vector<uint8_t>& bytes);
  // getUserData writes only below this folder when set (test builds); empty allows any path.
  static void SetAllowedLocalRoot(const std::string& folder);

  static std::vector<LogEntry> CommandLog();
  static void ClearCommandLog();
};

}  // namespace tzsim
