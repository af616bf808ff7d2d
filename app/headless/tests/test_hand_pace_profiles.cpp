#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "platform/tz_sim/DeviceModel.h"
#include "platform/tz_sim/Profile.h"

namespace {

const std::string kProfiles = ORVANE_TEST_DATA_DIR "/../app/headless/";

double AzimuthDeg(const SIM::Pose& p) {
  return std::atan2(p.translation().y(), p.translation().x()) * 180.0 / 3.141592653589793;
}

double Folded(double d) {
  d = std::fmod(d, 360.0);
  if (d > 180) d -= 360;
  if (d <= -180) d += 360;
  return d;
}

// The hand-paced profiles scan the object profile's scanner and object from the same orbit on a
// 30 fps stream (the application takes the 5 fps stream of the smallest size where there is
// one, so none is listed), on the scanner's clock, round a closed orbit: the truth found by path
// frame does not jump where the path starts again.
TEST(HandPaceProfiles, SameObjectOnTheStreamClockRoundAClosedOrbit) {
  tzsim::Configuration object;
  std::string error;
  ASSERT_TRUE(tzsim::LoadConfiguration(kProfiles + "object-scan.json", object, error)) << error;
  ASSERT_EQ(object.devices.size(), 1u);
  const tzsim::DeviceProfile& o = object.devices[0];
  const struct {
    const char* file;
    const char* kind;
    double degreesPerSecond;
  } rows[] = {{"object-scan-20dps.json", "orbit", 20}, {"object-scan-45dps.json", "orbit", 45},
              {"object-scan-swing.json", "swing", 20}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file);
    tzsim::Configuration c;
    ASSERT_TRUE(tzsim::LoadConfiguration(kProfiles + row.file, c, error)) << error;
    ASSERT_EQ(c.devices.size(), 1u);
    const tzsim::DeviceProfile& d = c.devices[0];
    EXPECT_EQ(d.name, o.name);
    EXPECT_EQ(d.serial, o.serial);
    EXPECT_EQ(d.scene, o.scene);
    EXPECT_EQ(d.seed, o.seed);
    EXPECT_EQ(d.noise, o.noise);
    EXPECT_EQ(d.markers, o.markers);
    // Seen from where the object profile sees it: looking at the object's middle, not its foot,
    // so the top is covered as well.
    EXPECT_EQ(d.path.distance, o.path.distance);
    EXPECT_EQ(d.path.elevationDeg, o.path.elevationDeg);
    EXPECT_EQ(d.path.targetHeight, o.path.targetHeight);
    ASSERT_FALSE(d.depthStreams.empty());
    for (const tz::StreamInfo& s : d.depthStreams) EXPECT_EQ(s.fps, 30.0f);
    EXPECT_EQ(d.path.kind, row.kind);
    EXPECT_EQ(d.path.pace, "time");
    EXPECT_EQ(d.path.degreesPerSecond, row.degreesPerSecond);
    EXPECT_TRUE(d.path.loop);
    const SIM::CameraPath path = tzsim::MakeDevicePath(d);
    ASSERT_GT(path.Size(), 1);
    const double step = row.degreesPerSecond / tzsim::kPathFramesPerSecond;
    EXPECT_NEAR(Folded(AzimuthDeg(path.At(0)) - AzimuthDeg(path.At(path.Size() - 1))), step, 1e-6);
    if (d.path.kind == "swing") {
      EXPECT_EQ(d.path.swingDeg, 60.0);
      EXPECT_LE(d.path.swingSeconds, 0.2);
      EXPECT_GT(d.path.swingHoldSeconds, 0.0);
      // The swing and its return lie within the lap.
      EXPECT_LT((d.path.swingAtSeconds + 2 * d.path.swingSeconds + d.path.swingHoldSeconds) *
                    tzsim::kPathFramesPerSecond,
                path.Size());
    }
  }
}

}  // namespace
