#include <gtest/gtest.h>

#include "platform/tz_sim/Profile.h"

namespace tzsim {
namespace {

const std::string kData = ORVANE_TEST_DATA_DIR "/tz_sim/";

bool Same(const std::vector<tz::StreamInfo>& a, const std::vector<tz::StreamInfo>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].format != b[i].format || a[i].width != b[i].width || a[i].height != b[i].height || a[i].fps != b[i].fps)
      return false;
  return true;
}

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
    if (rows[i].color) {
      EXPECT_TRUE(Same(d.colorStreams, color));
    }
  }
  EXPECT_EQ(c.devices[2].firmware, "v2.1.0.7");
  // The driver reads the model from positions 13 to 15 of the serial.
  EXPECT_EQ(c.devices[0].serial.substr(13, 3), "0A5");
  EXPECT_EQ(c.devices[3].serial.substr(14, 1), "H");

  for (const char* file : {"replay.json", "failures.json", "hotplug.json"}) {
    Configuration other;
    EXPECT_TRUE(LoadConfiguration(kData + file, other, error)) << file << ": " << error;
  }
}

TEST(TzSimProfile, RejectsMalformedConfigurations) {
  const char* bad[] = {
      "",
      "[]",
      R"({"devices": 3})",
      R"({"devices": [{"serial": 5}]})",
      R"({"devices": [{"depthStreams": [[3, 640, 400]]}]})",
      R"({"devices": [{"scene": "teapot"}]})",
      R"({"devices": [{"path": {"kind": "spiral"}}]})",
      R"({"devices": [{"path": {"pace": "wall"}}]})",
      R"({"devices": [{"serial": "0123456789012345678901234567890123"}]})",
      R"({"devices": [{"name": "a"}, {"name": "a", "serial": "X"}]})",
      R"({"devices": [{}], "timeline": [{"atMs": 5, "plug": "nobody"}]})",
      R"({"devices": [{}], "timeline": [{"atMs": 5}]})",
  };
  for (const char* json : bad) {
    Configuration c;
    std::string error;
    EXPECT_FALSE(ParseConfiguration(json, "", c, error)) << json;
    EXPECT_FALSE(error.empty()) << json;
  }
}

TEST(TzSimProfile, DefaultsAndRelativePaths) {
  Configuration c = DefaultConfiguration();
  ASSERT_EQ(c.devices.size(), 1u);
  EXPECT_EQ(c.devices[0].serial, "SIMSCANNER0010A51");
  EXPECT_EQ(c.devices[0].scene, "bumps");
  EXPECT_EQ(c.devices[0].path.distance, 250.0);
  EXPECT_EQ(c.devices[0].path.degreesPerFrame, 3.0);

  std::string error;
  ASSERT_TRUE(ParseConfiguration(R"({"devices": [{"replay": "rec", "scene": "mesh:m.ply", "seed": 9}]})", "/base", c,
                                 error))
      << error;
  EXPECT_EQ(c.devices[0].replayFolder, "/base/rec");
  EXPECT_EQ(c.devices[0].scene, "mesh:/base/m.ply");
  EXPECT_EQ(c.devices[0].seed, 9u);
}

}  // namespace
}  // namespace tzsim
