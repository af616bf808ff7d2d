/*
 * Tests for simulator configurations: the shipped profiles, malformed JSON, numbers too large or
 * small for their fields, the ranges of the time pace, the swing and the tracking-lost limit,
 * unique names and serials, file checks on load, defaults, relative paths and the orbit built from
 * a profile. ParseConfiguration takes JSON text, a base folder for relative paths, the output
 * Configuration and an error string. LoadConfiguration reads a file, then parses it. Errors are
 * checked as "field: message", with the field written as devices[i].key or timeline[i].key.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/tz_sim/DeviceModel.h"
#include "platform/tz_sim/Profile.h"

namespace tzsim {
namespace {

// The macro must be a string literal, since it is joined to the next literal by concatenation.
const std::string kData = ORVANE_TEST_DATA_DIR "/tz_sim/";

// Compares format, width, height and fps element by element; order counts, so the same streams
// listed in another order differ.
bool Same(const std::vector<tz::StreamInfo>& a, const std::vector<tz::StreamInfo>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].format != b[i].format || a[i].width != b[i].width || a[i].height != b[i].height || a[i].fps != b[i].fps)
      return false;
  return true;
}

// profiles.json holds exactly these five devices in this order.
TEST(TzSimProfile, ShippedProfilesPresentTheirDevices) {
  Configuration c;
  std::string error;
  ASSERT_TRUE(LoadConfiguration(kData + "profiles.json", c, error)) << error;
  const std::vector<tz::StreamInfo> depth{{3, 640, 400, 5}, {3, 640, 400, 30}, {3, 320, 200, 5}};
  const std::vector<tz::StreamInfo> color{{0, 640, 480, 30}, {1, 640, 480, 30}, {0, 1920, 1080, 30}};
  struct Row {
    const char* name;
    const char* serial;
    const char* address;
    bool color;
    bool keys;
    std::vector<tz::StreamInfo> depth;
  };
  const Row rows[] = {
      {"usb-A5", "SIMSCANNER0010A51", "usb:1", true, true, depth},
      {"net-A3", "SIMSCANNER0020A31", "192.0.2.10", true, false, depth},
      {"usb-A3", "SIMSCANNER0030A31", "usb:3", true, false, depth},
      {"usb-H1", "SIMSCANNER0041H10", "usb:4", false, true, depth},
      {"usb-960", "SIMSCANNER0050D11", "usb:5", true, false, {{2, 960, 600, 10}}},
  };
  // The size check guards the devices[i] indexing below.
  ASSERT_EQ(c.devices.size(), std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) {
    const DeviceProfile& d = c.devices[i];
    SCOPED_TRACE(rows[i].name);
    EXPECT_EQ(d.name, rows[i].name);
    EXPECT_EQ(d.serial, rows[i].serial);
    EXPECT_EQ(d.address, rows[i].address);
    EXPECT_EQ(d.HasColorCamera(), rows[i].color);
    EXPECT_EQ(d.keys, rows[i].keys);
    EXPECT_TRUE(Same(d.depthStreams, rows[i].depth));
    // Colour streams are compared only for devices with a colour camera, which usb-H1 lacks.
    if (rows[i].color) {
      EXPECT_TRUE(Same(d.colorStreams, color));
    }
  }
  EXPECT_EQ(c.devices[2].firmware, "v2.1.0.7");
  // The driver reads the model from positions 13 to 15 of the serial.
  EXPECT_EQ(c.devices[0].serial.substr(13, 3), "0A5");
  // Position 14 of SIMSCANNER0041H10 is the "H".
  EXPECT_EQ(c.devices[3].serial.substr(14, 1), "H");

  // The other shipped files are only required to load.
  for (const char* file : {"replay.json", "failures.json", "hotplug.json"}) {
    Configuration other;
    EXPECT_TRUE(LoadConfiguration(kData + file, other, error)) << file << ": " << error;
  }
}

TEST(TzSimProfile, RejectsMalformedConfigurations) {
  // Empty text, a top-level array, devices not an array, a numeric serial, a stream of three
  // numbers, a scene, path kind or pace it does not take, a text rate, a 34-character serial, a
  // repeated name, a plug of an unknown device and an event with no action.
  const char* bad[] = {
      "",
      "[]",
      R"({"devices": 3})",
      R"({"devices": [{"serial": 5}]})",
      R"({"devices": [{"depthStreams": [[3, 640, 400]]}]})",
      R"({"devices": [{"scene": "teapot"}]})",
      R"({"devices": [{"path": {"kind": "spiral"}}]})",
      R"({"devices": [{"path": {"pace": "wall"}}]})",
      R"({"devices": [{"path": {"pace": "time", "degreesPerSecond": "fast"}}]})",
      R"({"devices": [{"serial": "0123456789012345678901234567890123"}]})",
      R"({"devices": [{"name": "a"}, {"name": "a", "serial": "X"}]})",
      R"({"devices": [{}], "timeline": [{"atMs": 5, "plug": "nobody"}]})",
      R"({"devices": [{}], "timeline": [{"atMs": 5}]})",
  };
  for (const char* json : bad) {
    Configuration c;
    std::string error;
    // Each refusal must also leave a message.
    EXPECT_FALSE(ParseConfiguration(json, "", c, error)) << json;
    EXPECT_FALSE(error.empty()) << json;
  }
}

// A number cast to a field that cannot hold it was undefined; it is refused with its field.
TEST(TzSimProfile, NumbersOutsideTheirFieldAreRefused) {
  const struct {
    const char* json;
    const char* field;
  } bad[] = {
      {R"({"devices": [{"seed": -1}]})", "devices[0].seed"},
      {R"({"devices": [{"seed": 1.9e19}]})", "devices[0].seed"},
      {R"({"devices": [{"path": {"frames": 1e999}}]})", "devices[0].frames"},
      {R"({"devices": [{"path": {"frames": -1e999}}]})", "devices[0].frames"},
      {R"({"devices": [{"path": {"distance": 1e999}}]})", "devices[0].distance"},
      {R"({"devices": [{"depthStreams": [[3, 1e12, 400, 5]]}]})", "devices[0].depthStreams"},
      {R"({"devices": [{"colorStreams": [[0, 640, 480, 1e39]]}]})", "devices[0].colorStreams"},
      {R"({"devices": [{"depthLatencyMs": 2147483648}]})", "devices[0].depthLatencyMs"},
      {R"({"devices": [{"exposureMax": 3.5e38}]})", "devices[0].exposureMax"},
      {R"({"devices": [{"failures": {"transferStallMs": -3e9}}]})",
       "devices[0].transferStallMs"},
      {R"({"devices": [{}], "timeline": [{"atMs": 1e10, "plug": "usb-A5"}]})", "timeline[0].atMs"},
  };
  // Path fields such as frames and distance, and failure fields such as transferStallMs, are named
  // directly under the device, with no path or failures level.
  for (const auto& row : bad) {
    Configuration c;
    std::string error;
    EXPECT_FALSE(ParseConfiguration(row.json, "", c, error)) << row.json;
    EXPECT_EQ(error, std::string(row.field) + ": number out of range") << row.json;
  }
  // The ends of each range are taken.
  Configuration c;
  std::string error;
  // The edges taken: 18446744073709549568 is 2^64 - 2048, the largest double below 2^64; -2^31 and
  // 2^31 - 1; 2147483647.9, kept as 2147483647; and an fps of 0.5.
  ASSERT_TRUE(ParseConfiguration(
      R"({"devices": [{"seed": 18446744073709549568, "depthLatencyMs": -2147483648,
          "colorLatencyMs": 2147483647, "exposureMax": 3.4e38, "path": {"frames": 2147483647.9},
          "depthStreams": [[3, 2147483647, 1, 0.5]]}]})",
      "", c, error))
      << error;
  EXPECT_EQ(c.devices[0].seed, 18446744073709549568u);
  // Written as -2147483647 - 1 so the literal stays an int.
  EXPECT_EQ(c.devices[0].depthLatencyMs, -2147483647 - 1);
  EXPECT_EQ(c.devices[0].colorLatencyMs, 2147483647);
  EXPECT_EQ(c.devices[0].path.frames, 2147483647);
  EXPECT_EQ(c.devices[0].depthStreams[0].width, 2147483647);
}

// The time pace and the swing: each field is read, and a value outside its range is refused with
// the field's name; the ends of each range are taken.
TEST(TzSimProfile, TimePaceAndSwingFieldsInTheirRanges) {
  Configuration c;
  std::string error;
  ASSERT_TRUE(ParseConfiguration(
      R"({"devices": [{"path": {"kind": "swing", "pace": "time", "degreesPerSecond": 45,
          "swingAtSeconds": 1.5, "swingDeg": -60, "swingSeconds": 0.25, "swingHoldSeconds": 0.75}}]})",
      "", c, error))
      << error;
  const PathProfile& p = c.devices[0].path;
  EXPECT_EQ(p.kind, "swing");
  EXPECT_EQ(p.pace, "time");
  EXPECT_EQ(p.degreesPerSecond, 45.0);
  EXPECT_EQ(p.swingAtSeconds, 1.5);
  EXPECT_EQ(p.swingDeg, -60.0);
  EXPECT_EQ(p.swingSeconds, 0.25);
  EXPECT_EQ(p.swingHoldSeconds, 0.75);

  const struct {
    const char* field;
    double lo, hi;
  } ranges[] = {{"degreesPerSecond", -360, 360},
                {"swingAtSeconds", 0, 3600},
                {"swingDeg", -180, 180},
                {"swingSeconds", 0, 60},
                {"swingHoldSeconds", 0, 3600}};
  // Seventeen significant digits print a double exactly, so a value a millionth of the span past
  // an end is not printed as the end itself.
  auto parse = [&](const char* field, double v) {
    std::ostringstream json;
    json.precision(17);
    json << R"({"devices": [{"path": {"pace": "time", ")" << field << R"(": )" << v << "}}]}";
    return ParseConfiguration(json.str(), "", c, error);
  };
  for (const auto& r : ranges) {
    SCOPED_TRACE(r.field);
    const double span = r.hi - r.lo;
    // For swingDeg, whose span is 360, this tries -180.00036, 180.00036, and values a billion past
    // each end.
    for (double v : {r.lo - span / 1e6, r.hi + span / 1e6, r.lo - 1e9, r.hi + 1e9}) {
      EXPECT_FALSE(parse(r.field, v)) << v;
      // rfind at position 0 tests that the message begins with the field and "must lie in".
      EXPECT_EQ(error.rfind(std::string("devices[0].") + r.field + ": must lie in", 0), 0u) << error;
    }
    for (double v : {r.lo, r.hi, (r.lo + r.hi) / 2}) EXPECT_TRUE(parse(r.field, v)) << v << ": " << error;
  }
  // NaN has no form as a JSON number, so this text is refused as JSON.
  EXPECT_FALSE(parse("swingSeconds", std::nan("")));  // not JSON
}

// How long an unattended scan of the device may stay lost: 20 s unless the profile says, read
// within its range and refused outside it with the key's name.
TEST(TzSimProfile, TrackingLostLimitInItsRange) {
  Configuration c;
  std::string error;
  ASSERT_TRUE(ParseConfiguration(R"({"devices": [{}]})", "", c, error)) << error;
  EXPECT_EQ(c.devices[0].trackingLostLimitSeconds, 20.0);
  EXPECT_EQ(DefaultConfiguration().devices[0].trackingLostLimitSeconds, 20.0);
  auto parse = [&](const std::string& value) {
    return ParseConfiguration(R"({"devices": [{"trackingLostLimitSeconds": )" + value + "}]}", "", c,
                              error);
  };
  for (const char* v : {"1", "2.5", "3600"}) {
    ASSERT_TRUE(parse(v)) << v << ": " << error;
    EXPECT_EQ(c.devices[0].trackingLostLimitSeconds, std::stod(v));
  }
  // 0.999 and 3600.5 sit just past [1, 3600]; 1e300 is a finite number that must get the range
  // message.
  for (const char* v : {"0.999", "0", "-5", "3600.5", "1e300"}) {
    EXPECT_FALSE(parse(v)) << v;
    EXPECT_EQ(error, "devices[0].trackingLostLimitSeconds: must lie in [1, 3600]") << v;
  }
  // A quoted number gets a type message, not the range message.
  EXPECT_FALSE(parse(R"("20")"));
  EXPECT_EQ(error, "devices[0].trackingLostLimitSeconds: expected a number");
}

// Names and serials are checked against sets (100,000 devices took minutes when each was
// compared with every earlier one); a repeat far from its first use is still found.
TEST(TzSimProfile, LateRepeatsAmongManyDevices) {
  // Devices d0 to d9999 with serials S0 to S9999, then the caller's last device after the trailing
  // comma.
  const int n = 10000;
  auto devices = [&](const std::string& last) {
    std::string json = R"({"devices": [)";
    for (int i = 0; i < n; ++i) {
      const std::string id = std::to_string(i);
      json += R"({"name": "d)" + id + R"(", "serial": "S)" + id + R"("},)";
    }
    return json + last + "]}";
  };
  Configuration c;
  std::string error;
  ASSERT_TRUE(ParseConfiguration(devices(R"({"name": "last", "serial": "Slast"})"), "", c, error))
      << error;
  EXPECT_EQ(c.devices.size(), static_cast<size_t>(n) + 1);
  // The last device repeats either the first name or an early serial, each enough to refuse the
  // whole configuration.
  for (const char* last : {R"({"name": "d0", "serial": "Snew"})", R"({"name": "new", "serial": "S3"})"}) {
    EXPECT_FALSE(ParseConfiguration(devices(last), "", c, error)) << last;
    EXPECT_NE(error.find("name and serial must be unique"), std::string::npos) << error;
  }
  // n + 1 is the count from the earlier good parse.
  EXPECT_EQ(c.devices.size(), static_cast<size_t>(n) + 1);  // a failed parse leaves it
}

// A profile named by a developer's slip is refused at once: /dev/zero was read for gigabytes
// and a FIFO without a writer blocked the loader. A regular file loads up to the size limit.
TEST(TzSimProfile, LoadsOnlyRegularFilesWithinTheSizeLimit) {
  // mkdtemp writes over the XXXXXX in place, so the template must be a writable array.
  char folder[] = "/tmp/tzsim_profile_XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string dir = folder;
  const std::string profile = R"({"devices": [{"name": "padded"}]})";
  auto write = [&](const std::string& name, size_t bytes) {
    // The profile padded with spaces to exactly bytes bytes stays valid JSON at any size.
    std::ofstream(dir + "/" + name, std::ios::binary) << profile << std::string(bytes - profile.size(), ' ');
    return dir + "/" + name;
  };
  // 1 << 20 is the 1048576 of the message; one byte more is refused.
  const std::string atLimit = write("at-limit.json", size_t(1) << 20);
  const std::string overLimit = write("over-limit.json", (size_t(1) << 20) + 1);
  const std::string fifo = dir + "/fifo.json";
  // Opening this FIFO for reading would wait for a writer, so the case passes only when the loader
  // refuses it by its type.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    std::string file;
    const char* error;  // in the message; null: loads
  } cases[] = {
      {atLimit, nullptr},
      {overLimit, "is larger than 1048576 bytes"},
      {fifo, "is not a regular file"},
      {"/dev/zero", "is not a regular file"},
      {dir, "is not a regular file"},
      {dir + "/absent.json", "cannot open"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    Configuration config;
    std::string error;
    EXPECT_EQ(LoadConfiguration(c.file, config, error), c.error == nullptr) << error;
    if (c.error) {
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
      // A refused load leaves no devices.
      EXPECT_TRUE(config.devices.empty());
    } else {
      ASSERT_EQ(config.devices.size(), 1u);
      EXPECT_EQ(config.devices[0].name, "padded");
    }
  }
  std::filesystem::remove_all(dir);
}

TEST(TzSimProfile, DefaultsAndRelativePaths) {
  Configuration c = DefaultConfiguration();
  ASSERT_EQ(c.devices.size(), 1u);
  EXPECT_EQ(c.devices[0].serial, "SIMSCANNER0010A51");
  EXPECT_EQ(c.devices[0].scene, "bumps");
  EXPECT_EQ(c.devices[0].path.distance, 250.0);
  EXPECT_EQ(c.devices[0].path.degreesPerFrame, 3.0);
  // Past the end of its orbit the default scanner goes round again instead of standing still.
  const SIM::CameraPath path = MakeDevicePath(c.devices[0]);
  const long long n = path.Size();
  ASSERT_GT(n, 10);
  const bool loop = c.devices[0].path.loop;
  // Pose n + 5 equals pose 5 when the index wraps past n; the second check rules out holding at
  // the last pose.
  EXPECT_TRUE(PoseAt(path, n + 5, loop).isApprox(PoseAt(path, 5, loop)));
  EXPECT_FALSE(PoseAt(path, n + 5, loop).isApprox(PoseAt(path, n - 1, loop), 1e-3));

  std::string error;
  // Relative replay and mesh paths are joined to the base folder, and the mesh: prefix stays in
  // front of the joined path.
  ASSERT_TRUE(ParseConfiguration(R"({"devices": [{"replay": "rec", "scene": "mesh:m.ply", "seed": 9}]})", "/base", c,
                                 error))
      << error;
  EXPECT_EQ(c.devices[0].replayFolder, "/base/rec");
  EXPECT_EQ(c.devices[0].scene, "mesh:/base/m.ply");
  EXPECT_EQ(c.devices[0].seed, 9u);
}

// An orbit round a raised target: every pose looks at it from the orbit's distance.
TEST(TzSimProfile, OrbitTurnsRoundItsTargetHeight) {
  Configuration c;
  std::string error;
  ASSERT_TRUE(ParseConfiguration(R"({"devices": [{"path": {"targetHeight": 60, "distance": 250}}]})", "", c,
                                 error))
      << error;
  const SIM::CameraPath path = MakeDevicePath(c.devices[0]);
  ASSERT_GT(path.Size(), 30);
  // The orbit's target is on the z axis at targetHeight.
  const Eigen::Vector3d target(0, 0, 60);
  for (int i : {0, 30}) {
    const SIM::Pose& pose = path.At(i);
    const Eigen::Vector3d toTarget = target - pose.translation();
    EXPECT_NEAR(toTarget.norm(), 250.0, 1e-6) << i;
    // Column 2 of the rotation is the pose's z axis; a dot product above 0.9999 with the unit
    // direction to the target keeps it within about 0.8 degrees of the target.
    EXPECT_GT(pose.linear().col(2).dot(toTarget.normalized()), 0.9999) << i;
  }
  // A text targetHeight is refused.
  EXPECT_FALSE(ParseConfiguration(R"({"devices": [{"path": {"targetHeight": "top"}}]})", "", c, error));
}

}  // namespace
}  // namespace tzsim
