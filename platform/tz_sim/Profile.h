#pragma once
// Device profiles of the simulated camera SDK: what each simulated scanner is, shows and does.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/tz_types/TzSdk.h"

namespace tzsim {

// Switches that make a device fail in one chosen way; all off by default.
struct FailureSwitches {
  bool connectFails = false;
  bool getInfoFails = false;
  bool startStreamFails = false;
  int depthFetchFailures = 0;     // the next N depth fetches fail with kErrDevice
  bool probeFailsAfterDepthFailures = false;  // getInfo fails while the last depth fetch failed that way
  bool corruptJpeg = false;       // JPEG bytes that do not decode (the trailer stays)
  bool shortFrames = false;       // raw colour and depth frames cut in half, JPEG frames of 3 bytes
  bool oneInfraredPlane = false;  // format-3 frames of 3 w h bytes
  bool refuseSizeSwitch = false;  // the 0x702 shell command returns -1
  bool setUserDataFails = false;  // setUserData returns kErrDevice and stores nothing
  bool getUserDataFails = false;  // file fetches return kErrDevice and write nothing
  int propertyReadFailures = 0;   // the next N getProperty calls return kErrDevice
  int transferStallMs = 0;        // each transfer waits this long before it starts
  int makeStallMs = 0;            // each frame set takes at least this long to make (a renderer
                                  // starved on a loaded machine)
};

struct PathProfile {
  std::string kind = "orbit";  // "orbit", "orbit-jump", "swing", "hand-held", "ground"
  double distance = 250.0;     // mm, camera to target
  double elevationDeg = 35.0;
  double targetHeight = 0.0;  // mm: orbits turn round and look at (0, 0, targetHeight)
  double degreesPerFrame = 3.0;
  int frames = 120;
  bool loop = false;        // after the last pose start again, else stay on it
  int jumpFrame = 60;       // orbit-jump
  double jumpDeg = 40.0;
  double amplitudeMm = 5.0;  // hand-held
  double amplitudeDeg = 2.0;
  // swing: swingAtSeconds into the path the scanner swings swingDeg along the orbit within
  // swingSeconds, stays there swingHoldSeconds and swings back as fast (a hand's sudden jerk).
  // Seconds of path count kPathFramesPerSecond path frames each (DeviceModel.h).
  double swingAtSeconds = 2.0;
  double swingDeg = 60.0;
  double swingSeconds = 0.2;
  double swingHoldSeconds = 1.0;
  // What moves the scanner along the path: "frames", a step per depth frame handed over (the
  // scanner moves at the frame rate whether or not the application keeps up), "taken", a
  // step per frame the application reports taken for its scan (Controller::FrameTaken), as a
  // hand that moves no faster than the scan tracks (each view is then one frame, sent again
  // while the hand waits: the same bytes, and one stamp for its depth and colour, on a clock
  // that moves a second per step), or "time": the scanner's clock, the depth
  // stream's frame slots (on through pauses and restarts; slots a producer that fell behind on
  // a loaded machine lost do not count, so a starved renderer does not turn the scanner further
  // per frame), moves the path kPathFramesPerSecond path frames a second, and the orbit turns
  // degreesPerSecond a second (degreesPerFrame is not used), whatever the scan takes. Colour
  // frames show the place of the depth slot nearest them, and each frame is stamped with its
  // due time.
  std::string pace = "frames";
  double degreesPerSecond = 20.0;
};

struct DeviceProfile {
  std::string name = "usb-A5";  // profile name (plug and unplug use it)
  std::string serial = "SIMSCANNER0010A51";
  std::string address = "usb:1";
  std::string firmware = "v3.0.0.1";
  std::string algorithm = "alg-1.0.0";
  bool present = true;  // present from the start, else only after a plug
  std::vector<tz::StreamInfo> depthStreams{{3, 640, 400, 5}, {3, 640, 400, 30}, {3, 320, 200, 5}};
  std::vector<tz::StreamInfo> colorStreams{{0, 640, 480, 30}, {1, 640, 480, 30}, {0, 1920, 1080, 30}};
  // "bumps", "shapes", "sphere" or "mesh:<file>"; empty with a replay folder.
  std::string scene = "bumps";
  bool markers = true;
  PathProfile path;
  uint64_t seed = 1;
  bool noise = true;
  std::string replayFolder;  // frames from a recorded sequence instead of the renderer
  int depthLatencyMs = 70;   // device stamp = host ms at delivery - this
  int colorLatencyMs = 0;    // JPEG trailer = host ms at delivery - this
  bool keys = false;         // the device has a scan key (Controller::PressKey)
  float exposureMin = 1.0f;  // colour exposure range
  float exposureMax = 10000.0f;
  float depthGain = 1.0f, depthExposure = 3000.0f, depthFrameTime = 33.0f;
  float colorGain = 1.0f, colorExposure = 300.0f, colorAutoExposure = 1.0f;
  std::string wifiSsid = "SimScanner";
  std::string wifiPsk = "simscanner-wifi";
  int updateMs = 5000;    // firmware updater run time
  int rebootMs = 3000;    // reboot: removal to arrival
  int restartMs = 3000;   // restartCamera: frames pause this long
  bool restartReportsRemoval = false;
  // An unattended scan of this scanner (the headless scan) ends once tracking stays lost this
  // long on the scanner's clock (its frame stamps), and goes on to its post-scan with the frames
  // registered until then; seconds, 1 to 3600.
  double trackingLostLimitSeconds = 20.0;
  FailureSwitches failures;

  // The colour digit of the serial (its last character; 0 when not a digit).
  bool HasColorCamera() const;
};

// A scripted hot-plug event, in milliseconds after the callback was registered.
struct TimelineEvent {
  int atMs = 0;
  bool plug = true;
  std::string device;  // profile name
};

struct Configuration {
  std::vector<DeviceProfile> devices;
  std::vector<TimelineEvent> timeline;
};

// One "usb-A5" device with the defaults above.
Configuration DefaultConfiguration();
// Reads a configuration from JSON text; relative mesh and replay paths are taken from baseDir.
// False with a message in error on a syntax error or a wrong type.
bool ParseConfiguration(const std::string& json, const std::string& baseDir, Configuration& out,
                        std::string& error);
// ParseConfiguration of a file, relative paths taken from its folder. Only a regular file of at
// most 1 MiB is read: a FIFO, a device or a folder is refused without waiting on it or reading
// it, as is a larger file, with the reason in error.
bool LoadConfiguration(const std::string& file, Configuration& out, std::string& error);

}  // namespace tzsim
