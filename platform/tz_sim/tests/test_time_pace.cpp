#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/scanner_sim/FrameFormat.h"
#include "platform/scanner_sim/Renderer.h"
#include "platform/tz_sim/DeviceModel.h"
#include "platform/tz_sim/tests/TzSimTestSupport.h"

namespace tzsim {
namespace {

using namespace tzsim::testing;

constexpr double kDegree = 3.141592653589793 / 180.0;

// Orbit angle of a pose round the z axis through the origin (the device paths' target).
double OrbitAngle(const SIM::Pose& p) { return std::atan2(p.translation().y(), p.translation().x()) / kDegree; }

// b - a folded into (-180, 180].
double Turn(double a, double b) {
  double d = std::fmod(b - a, 360.0);
  if (d > 180) d -= 360;
  if (d <= -180) d += 360;
  return d;
}

// The frame set a device renders at a path frame: depth alone, or colour alone (noise off).
SIM::FrameSet RenderedAt(SIM::ScannerRenderer& renderer, const SIM::CameraPath& path, long long pathFrame,
                         bool colour) {
  SIM::FrameSet f;
  SIM::RenderOptions options;
  options.infrared = false;
  options.color = colour;
  renderer.Render(PoseAt(path, pathFrame, true), 0, f, options);
  return f;
}

// A frame read as the application reads it, with the device's time of the frame (ms): the
// depth frame's extension stamp, the colour frame's trailer, each plus its stream's latency.
struct StampedRead {
  std::shared_ptr<tz::IFrame> frame;
  int32_t stamp;
};

// Reads both streams for ms milliseconds (a depth fetch, then a colour fetch, each waiting up
// to waitMs), appending what came.
void ReadBothStreams(tz::ICamera& camera, const DeviceProfile& d, int ms, int waitMs,
                     std::vector<StampedRead>& depths, std::vector<StampedRead>& colours) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    std::shared_ptr<tz::IFrame> frame;
    if (camera.getFrame(0, frame, waitMs) == 0 && frame)
      depths.push_back({frame, frame->getFrameExtension()->timestamp + d.depthLatencyMs});
    if (camera.getFrame(1, frame, waitMs) == 0 && frame && frame->getSize() > 4) {
      int32_t trailer = 0;
      std::memcpy(&trailer, frame->getData() + frame->getSize() - 4, 4);
      colours.push_back({frame, trailer + d.colorLatencyMs});
    }
  }
}

// Reads both streams for at least ms milliseconds and on, up to six seconds more, until
// minDepths depth frames are in all told: a starved producer makes few.
void ReadBothStreamsFor(tz::ICamera& camera, const DeviceProfile& d, int ms, int waitMs, size_t minDepths,
                        std::vector<StampedRead>& depths, std::vector<StampedRead>& colours) {
  ReadBothStreams(camera, d, ms, waitMs, depths, colours);
  for (int more = 0; more < 20 && depths.size() < minDepths; ++more)
    ReadBothStreams(camera, d, 300, waitMs, depths, colours);
}

// The path frame a 320 x 200 depth frame of the device shows.
long long PathFrameOf320x200(const DeviceProfile& d, const tz::IFrame& depth) {
  std::vector<uint16_t> plane(320 * 200);
  std::memcpy(plane.data(), depth.getData(), 2 * plane.size());
  return Controller::PathFrameOfDepth(d.name, plane.data(), plane.size());
}

PathProfile TimePaced(double degreesPerSecond, int frames) {
  PathProfile p;
  p.pace = "time";
  p.degreesPerSecond = degreesPerSecond;
  p.degreesPerFrame = 7;  // not used on the stream's clock
  p.frames = frames;
  p.loop = true;
  return p;
}

// On the stream's clock the orbit turns degreesPerSecond per second whatever degreesPerFrame
// says: path frame k shows the pose of k / kPathFramesPerSecond seconds.
TEST(TzSimTimePace, OrbitTurnsItsDegreesPerSecond) {
  for (double dps : {20.0, 45.0, -30.0}) {
    SCOPED_TRACE(dps);
    DeviceProfile d = QuickProfile();
    d.path = TimePaced(dps, 300);
    const SIM::CameraPath path = MakeDevicePath(d);
    ASSERT_EQ(path.Size(), 300);
    const double start = OrbitAngle(path.At(0));
    for (int k : {1, 15, 30, 90, 299}) {
      const double seconds = k / kPathFramesPerSecond;
      EXPECT_NEAR(Turn(start, OrbitAngle(path.At(k))), Turn(0, dps * seconds), 1e-9) << k;
    }
  }
}

// The swing: the scanner runs ahead of its orbit by swingDeg within swingSeconds, stays there
// for swingHoldSeconds and comes back as fast; outside the swing it is on the plain orbit.
TEST(TzSimTimePace, SwingJumpsWithinItsTimeAndComesBack) {
  const struct {
    double deg, seconds, hold;
  } swings[] = {{60, 0.2, 1.0}, {-60, 0.2, 0.5}, {60, 0, 1.0}};
  for (const auto& s : swings) {
    SCOPED_TRACE(::testing::Message() << s.deg << " deg in " << s.seconds << " s, held " << s.hold << " s");
    DeviceProfile d = QuickProfile();
    d.path = TimePaced(20, 300);
    const SIM::CameraPath orbit = MakeDevicePath(d);
    d.path.kind = "swing";
    d.path.swingAtSeconds = 2;
    d.path.swingDeg = s.deg;
    d.path.swingSeconds = s.seconds;
    d.path.swingHoldSeconds = s.hold;
    const SIM::CameraPath swing = MakeDevicePath(d);
    ASSERT_EQ(swing.Size(), orbit.Size());
    auto ahead = [&](double seconds) {
      const int k = static_cast<int>(std::lround(seconds * kPathFramesPerSecond));
      return Turn(OrbitAngle(orbit.At(k)), OrbitAngle(swing.At(k)));
    };
    for (double t : {0.0, 1.0, 1.95}) EXPECT_NEAR(ahead(t), 0, 1e-9) << t;
    // Out: monotonic, and all the way within its time.
    double before = 0;
    for (double t = 2.0; t <= 2.0 + s.seconds + 1e-9; t += 1 / kPathFramesPerSecond) {
      const double a = ahead(t);
      EXPECT_GE(std::fabs(a), std::fabs(before) - 1e-9) << t;
      before = a;
    }
    EXPECT_NEAR(ahead(2.0 + s.seconds), s.deg, 1e-9);
    EXPECT_NEAR(ahead(2.0 + s.seconds + s.hold / 2), s.deg, 1e-9);
    EXPECT_NEAR(ahead(2.0 + s.seconds + s.hold - 1 / kPathFramesPerSecond), s.deg, 1e-9);
    // Back as fast, then on the orbit for good.
    EXPECT_NEAR(ahead(2.0 + 2 * s.seconds + s.hold), 0, 1e-9);
    for (double t : {3.5, 5.0, 9.9}) EXPECT_NEAR(ahead(t), 0, 1e-9) << t;
  }
}

// Frames on the stream's clock show the pose of their stream time (frame n of a 15 fps stream:
// n / 15 s, path frame 2 n), however fast they are read: a reader that takes every frame and one
// that falls behind (the stream drops what it misses) both find the frame they read at the path
// frame of its place in the stream, and the scanner moved on while the slow one did not read.
TEST(TzSimTimePace, FramesShowThePoseOfTheirStreamTime) {
  DeviceProfile d = QuickProfile();
  d.noise = false;
  d.path = TimePaced(45, 240);  // a whole turn in 8 s
  ConfigureOne(d);
  auto camera = Connected();
  ASSERT_TRUE(camera);
  ASSERT_EQ(camera->startStream(0, {2, 320, 200, 15}), 0);

  const std::unique_ptr<SIM::Scene> scene = MakeDeviceScene(d);
  ASSERT_TRUE(scene);
  const SIM::CameraPath path = MakeDevicePath(d);
  SIM::ScannerRenderer renderer(*scene, MakeDeviceRig(320, 200, 640, 480));
  renderer.SetNoise(MakeDeviceNoise(d));
  auto shows = [&](const std::shared_ptr<tz::IFrame>& frame, long long pathFrame) {
    const std::vector<uint8_t> bytes = SIM::PackDepthFrame(RenderedAt(renderer, path, pathFrame, false), 2);
    return static_cast<size_t>(frame->getSize()) == bytes.size() &&
           std::memcmp(frame->getData(), bytes.data(), bytes.size()) == 0;
  };
  auto handedOver = [&] {
    DeviceStatus s;
    EXPECT_TRUE(Controller::Status(d.name, s));
    return s.framesHandedOver[0];
  };

  struct Reader {
    const char* name;
    int lag;  // frames the stream hands over between two reads
  } readers[] = {{"every frame", 0}, {"falling behind", 5}};
  for (const Reader& reader : readers) {
    SCOPED_TRACE(reader.name);
    long long lastIndex = -1;
    int steps = 0;
    for (int i = 0; i < 6; ++i) {
      if (reader.lag > 0) {
        const long long target = handedOver() + reader.lag;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (handedOver() < target && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        ASSERT_GE(handedOver(), target);
      }
      // The frame read is one of the newest two handed over (the stream keeps two).
      const long long before = handedOver();
      std::shared_ptr<tz::IFrame> frame;
      ASSERT_EQ(FetchWithin(*camera, 0, frame), 0);
      const long long after = handedOver();
      long long index = -1;
      for (long long n = std::max(0LL, before - 2); n < after && index < 0; ++n)
        if (shows(frame, 2 * n)) index = n;
      ASSERT_GE(index, 0) << "no frame from " << before - 2 << " to " << after - 1 << " shows its path frame";
      if (lastIndex >= 0) {
        EXPECT_GT(index, lastIndex);
        steps = std::max<int>(steps, static_cast<int>(index - lastIndex));
      }
      lastIndex = index;
    }
    if (reader.lag > 0) {
      EXPECT_GE(steps, reader.lag - 1);
    }
  }
}

// The device remembers which path frame each depth frame it handed over showed: a scorer
// finds it from the depth plane alone, also after the application cleared part of it, and a
// plane the device never made is not placed.
TEST(TzSimTimePace, DepthFramesTellThePathFrameTheyShowed) {
  DeviceProfile d = QuickProfile();
  d.path = TimePaced(20, 540);
  ConfigureOne(d);
  auto camera = Connected();
  ASSERT_TRUE(camera);
  ASSERT_EQ(camera->startStream(0, {2, 320, 200, 15}), 0);
  for (int i = 0; i < 4; ++i) {
    std::shared_ptr<tz::IFrame> frame;
    ASSERT_EQ(FetchWithin(*camera, 0, frame), 0);
    const size_t plane = 320 * 200;
    std::vector<uint16_t> depth(plane);
    std::memcpy(depth.data(), frame->getData(), 2 * plane);
    DeviceStatus s;
    ASSERT_TRUE(Controller::Status(d.name, s));
    const long long shown = Controller::PathFrameOfDepth(d.name, depth.data(), plane);
    // A frame on a 15 fps stream shows two path frames a frame; it is one of the newest two.
    EXPECT_GE(shown, s.pathPosition - 2) << i;
    EXPECT_LE(shown, s.pathPosition) << i;
    EXPECT_EQ(shown % 2, 0) << i;
    std::vector<uint16_t> cleared = depth;
    std::fill(cleared.begin(), cleared.begin() + plane / 3, 0);
    EXPECT_EQ(Controller::PathFrameOfDepth(d.name, cleared.data(), plane), shown) << i;
    std::vector<uint16_t> other = depth;
    for (size_t k = 0; k < plane; k += 3) other[k] = static_cast<uint16_t>(other[k] + 1);
    EXPECT_EQ(Controller::PathFrameOfDepth(d.name, other.data(), plane), -1) << i;
    EXPECT_EQ(Controller::PathFrameOfDepth(d.name, depth.data(), plane / 2), -1) << i;
  }
  EXPECT_EQ(Controller::PathFrameOfDepth("no such device", nullptr, 0), -1);
}

// The scanner's clock runs on through a pause of the depth stream (the application pauses it
// for over a second to switch its size), and the colour frame stamped with a depth frame shows
// the same place, whatever either stream missed (the colour stream ran on alone through the
// pause and showed places 1.2 s ahead of the depth frames it was paired with ever after).
TEST(TzSimTimePace, DepthAndColourKeepTheClockThroughADepthPause) {
  DeviceProfile d = QuickProfile();
  d.noise = false;  // a colour frame is told by its pose alone
  d.path = TimePaced(45, 540);
  ConfigureOne(d);
  auto camera = Connected();
  ASSERT_TRUE(camera);
  const int width = 640, height = 480;
  ASSERT_EQ(camera->startStream(0, {2, 320, 200, 30}), 0);
  ASSERT_EQ(camera->startStream(1, {0, width, height, 30}), 0);

  using Read = StampedRead;
  std::vector<Read> depths, colours;
  auto readFor = [&](int ms) { ReadBothStreams(*camera, d, ms, 1, depths, colours); };
  readFor(600);
  ASSERT_EQ(Algo(*camera, 0x483), 0);
  readFor(1200);
  ASSERT_EQ(Algo(*camera, 0x481), 0);
  // Frames read from here on were made after the pause.
  const size_t resumedAt = depths.size();
  ReadBothStreamsFor(*camera, d, 900, 1, resumedAt + 6, depths, colours);
  ASSERT_GE(depths.size(), 6u);

  const std::unique_ptr<SIM::Scene> scene = MakeDeviceScene(d);
  ASSERT_TRUE(scene);
  const SIM::CameraPath path = MakeDevicePath(d);
  auto pathFrameOf = [&](const Read& r) { return PathFrameOf320x200(d, *r.frame); };
  // Depth: the place moved on by the pause's time as the stamps tell it, also when a starved
  // producer lost time around the pause (that time is neither in the stamps nor in the place).
  int pauses = 0;
  for (size_t i = 1; i < depths.size(); ++i) {
    const double seconds = (depths[i].stamp - depths[i - 1].stamp) / 1000.0;
    if (seconds < 1.0) continue;
    ++pauses;
    const long long before = pathFrameOf(depths[i - 1]), after = pathFrameOf(depths[i]);
    ASSERT_GE(before, 0);
    ASSERT_GE(after, 0);
    EXPECT_LE(after - before, seconds * kPathFramesPerSecond + 1);
    EXPECT_GE(after - before, seconds * kPathFramesPerSecond - 1);
  }
  EXPECT_EQ(pauses, 1);

  // Colour: the frame stamped with a depth frame shows what that depth frame shows.
  SIM::ScannerRenderer renderer(*scene, MakeDeviceRig(320, 200, width, height));
  renderer.SetNoise(MakeDeviceNoise(d));
  auto shows = [&](const Read& colour, long long pathFrame) {
    const std::vector<uint8_t> bytes = SIM::PackColorFrame(RenderedAt(renderer, path, pathFrame, true), 0);
    // The trailer holds the stamp, the rest the image.
    return static_cast<size_t>(colour.frame->getSize()) == bytes.size() &&
           std::memcmp(colour.frame->getData(), bytes.data(), bytes.size() - 4) == 0;
  };
  // On a machine too loaded to make the frames in time a colour frame made ahead may show the
  // slot before or after: one pair in ten may differ.
  int compared = 0, afterThePause = 0, differ = 0;
  for (size_t i = 0; i < depths.size(); ++i) {
    const Read& depth = depths[i];
    const Read* beside = nullptr;
    for (const Read& c : colours)
      if (std::abs(c.stamp - depth.stamp) < 17) beside = &c;
    if (!beside) continue;
    const long long shown = pathFrameOf(depth);
    if (!shows(*beside, shown)) {
      ++differ;
      std::printf("the colour frame stamped %d does not show path frame %lld\n", beside->stamp, shown);
    }
    ++compared;
    if (i >= resumedAt) ++afterThePause;
  }
  EXPECT_GE(compared, 6);
  EXPECT_GE(afterThePause, 3);
  EXPECT_LE(differ, 1 + compared / 10);
}

// A producer too slow for the streams' rate (every frame set takes 50 ms to make, the period is
// 33 ms) loses slots of both streams, never of one, whether the colour stream starts in the
// depth stream's slot or up to most of a slot later: read as the application reads (a depth fetch, then a
// colour fetch), each depth frame comes with the colour frame of its stamp, which shows its
// place (the two streams fell into alternate slots, and a hand-paced scan paired every depth
// frame with a colour frame a slot away).
TEST(TzSimTimePace, AStarvedProducerLosesTheSameSlotsOfBothStreams) {
  for (int startGapMs : {0, 10, 17, 25}) {
    SCOPED_TRACE(::testing::Message() << "colour started " << startGapMs << " ms after depth");
    DeviceProfile d = QuickProfile();
    d.noise = false;  // a colour frame is told by its pose alone
    d.path = TimePaced(45, 540);
    d.failures.makeStallMs = 50;
    ConfigureOne(d);
    auto camera = Connected();
    ASSERT_TRUE(camera);
    const int width = 640, height = 480;
    ASSERT_EQ(camera->startStream(0, {2, 320, 200, 30}), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(startGapMs));
    ASSERT_EQ(camera->startStream(1, {0, width, height, 30}), 0);

    using Read = StampedRead;
    std::vector<Read> depths, colours;
    ReadBothStreamsFor(*camera, d, 1500, 10, 10, depths, colours);
    ASSERT_GE(depths.size(), 10u);

    const std::unique_ptr<SIM::Scene> scene = MakeDeviceScene(d);
    ASSERT_TRUE(scene);
    const SIM::CameraPath path = MakeDevicePath(d);
    SIM::ScannerRenderer renderer(*scene, MakeDeviceRig(320, 200, width, height));
    renderer.SetNoise(MakeDeviceNoise(d));
    // The first frames of the two streams, started one after the other, need not share a slot.
    int alone = 0, differ = 0, compared = 0;
    for (size_t i = 2; i < depths.size(); ++i) {
      const Read* partner = nullptr;
      for (const Read& c : colours)
        if (std::abs(c.stamp - depths[i].stamp) <= 2) partner = &c;
      if (!partner) {
        ++alone;
        continue;
      }
      const long long shown = PathFrameOf320x200(d, *depths[i].frame);
      const std::vector<uint8_t> bytes = SIM::PackColorFrame(RenderedAt(renderer, path, shown, true), 0);
      const bool same = static_cast<size_t>(partner->frame->getSize()) == bytes.size() &&
                        std::memcmp(partner->frame->getData(), bytes.data(), bytes.size() - 4) == 0;
      if (!same) ++differ;
      ++compared;
    }
    EXPECT_EQ(alone, 0) << "of " << depths.size() - 2 << " depth frames";
    EXPECT_EQ(differ, 0) << "of " << compared << " pairs";
  }
}

// A producer too slow for its streams falls behind and starts its schedule again: the time it
// lost is not the scanner's, and the stamps leave it out, so that the time between two depth
// frames' stamps is the time the scanner moved between them (it was the wall time between
// their slots, lost time and all: the engine read the hand's speed off it, slowed by how much
// the machine was loaded).
TEST(TzSimTimePace, StampsKeepTheScannersClockWhenTheProducerFallsBehind) {
  DeviceProfile d = QuickProfile();
  d.path = TimePaced(45, 540);
  ConfigureOne(d);
  auto camera = Connected();
  ASSERT_TRUE(camera);
  // Depth, infrared and colour at 120 frames a second: more than one render a frame period.
  ASSERT_EQ(camera->startStream(0, {3, 640, 400, 120}), 0);
  ASSERT_EQ(camera->startStream(1, {0, 640, 480, 120}), 0);
  struct Read {
    int32_t stamp;
    int64_t deliveredUs;
    long long pathFrame;
  };
  std::vector<Read> depths;
  // Two seconds, and on up to six more until a few frames are in.
  const auto start = std::chrono::steady_clock::now();
  auto reading = [&] {
    const auto spent = std::chrono::steady_clock::now() - start;
    return spent < std::chrono::seconds(2) || (depths.size() < 6 && spent < std::chrono::seconds(8));
  };
  while (reading()) {
    std::shared_ptr<tz::IFrame> frame;
    if (camera->getFrame(1, frame, 0) == 0) frame.reset();  // colour read, so it is made
    if (camera->getFrame(0, frame, 1) != 0 || !frame) continue;
    const size_t plane = 640 * 400;
    std::vector<uint16_t> depth(plane);
    std::memcpy(depth.data(), frame->getData(), 2 * plane);
    depths.push_back({frame->getFrameExtension()->timestamp, frame->getFrameExtension()->sim_delivered_us,
                      Controller::PathFrameOfDepth(d.name, depth.data(), plane)});
  }
  ASSERT_GE(depths.size(), 6u);
  // The producer did fall behind: the scanner moved on less than the wall time passed.
  const Read& first = depths.front();
  const Read& last = depths.back();
  ASSERT_LT(last.pathFrame - first.pathFrame,
            0.8 * (last.deliveredUs - first.deliveredUs) / 1e6 * kPathFramesPerSecond);
  for (size_t i = 1; i < depths.size(); ++i) {
    ASSERT_GE(depths[i].pathFrame, 0) << i;
    const double seconds = (depths[i].stamp - depths[i - 1].stamp) / 1000.0;
    EXPECT_NEAR(depths[i].pathFrame - depths[i - 1].pathFrame, seconds * kPathFramesPerSecond, 1.1) << i;
  }
}

// Paced by the depth frames, the path steps once per depth frame on one rig: a colour frame
// of a faster stream shows the path frame the depth stream stands at when it is due, not one
// path frame per colour frame of its own (the texture of a moving scan paired each depth frame
// with a colour frame several path frames ahead).
TEST(TzSimFramePace, ColourFramesShowThePathFrameOfTheDepthClock) {
  DeviceProfile d = QuickProfile();
  d.noise = false;
  d.path.pace = "frames";
  d.path.loop = true;
  ConfigureOne(d);
  auto camera = Connected();
  ASSERT_TRUE(camera);
  const int width = 640, height = 480;
  ASSERT_EQ(camera->startStream(0, {2, 320, 200, 5}), 0);
  ASSERT_EQ(camera->startStream(1, {1, width, height, 30}), 0);  // raw: compared byte for byte

  const std::unique_ptr<SIM::Scene> scene = MakeDeviceScene(d);
  ASSERT_TRUE(scene);
  const SIM::CameraPath path = MakeDevicePath(d);
  SIM::ScannerRenderer renderer(*scene, MakeDeviceRig(320, 200, width, height));
  renderer.SetNoise(MakeDeviceNoise(d));
  auto shows = [&](const std::shared_ptr<tz::IFrame>& frame, long long pathFrame) {
    const SIM::FrameSet f = RenderedAt(renderer, path, pathFrame, true);
    return static_cast<size_t>(frame->getSize()) == f.color.size() &&
           std::memcmp(frame->getData(), f.color.data(), f.color.size()) == 0;
  };
  auto depthHandedOver = [&] {
    DeviceStatus s;
    EXPECT_TRUE(Controller::Status(d.name, s));
    return s.framesHandedOver[0];
  };

  // A frame handed over late on a loaded machine may miss: one of the four.
  int misses = 0;
  for (int i = 0; i < 4; ++i) {
    // The colour frame read next is handed over after this, and was made at most a depth
    // period earlier: depth frame before - 2 or a later one is the nearest it, up to frame
    // after (showing path frame after), which may be the next due.
    std::shared_ptr<tz::IFrame> frame;
    while (camera->getFrame(1, frame, 0) == 0) {
    }
    const long long before = depthHandedOver();
    ASSERT_EQ(FetchWithin(*camera, 1, frame), 0);
    const long long after = depthHandedOver();
    long long shown = -1;
    for (long long n = std::max(0LL, before - 2); n <= after && shown < 0; ++n)
      if (shows(frame, n)) shown = n;
    if (shown < 0) {
      ++misses;
      std::printf("colour frame %d shows none of path frames %lld to %lld\n", i, before - 2, after);
    }
    // Some colour frames of a later depth period.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (depthHandedOver() < after + 1 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_LE(misses, 1);
}

// Paced by the frames taken, a take may fall between the making of a depth frame and of the
// colour frames beside it: each colour frame still shows the path frame of the depth frame
// nearest it in time (the colour of a paced scan was one path frame off now and then).
TEST(TzSimFramePace, ColourFramesShowThePathFrameOfTheNearestDepthFrameWhenPacedByTakes) {
  DeviceProfile d = QuickProfile();
  d.noise = false;
  d.path.pace = "taken";
  d.path.loop = true;
  ConfigureOne(d);
  auto camera = Connected();
  ASSERT_TRUE(camera);
  const int width = 640, height = 480;
  ASSERT_EQ(camera->startStream(0, {2, 320, 200, 5}), 0);
  ASSERT_EQ(camera->startStream(1, {1, width, height, 30}), 0);  // raw: compared byte for byte

  // Frames as they come for about 2.5 s, with a take every 90 ms (off the depth period).
  struct Read {
    std::shared_ptr<tz::IFrame> frame;
    int64_t deliveredUs;
    long long takes;  // taken before the read
  };
  std::vector<Read> depths, colours;
  long long takes = 0;
  const auto start = std::chrono::steady_clock::now();
  auto nextTake = start;
  while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(2500)) {
    if (std::chrono::steady_clock::now() >= nextTake) {
      ASSERT_TRUE(Controller::FrameTaken(d.name));
      ++takes;
      nextTake += std::chrono::milliseconds(90);
    }
    for (int type : {0, 1}) {
      std::shared_ptr<tz::IFrame> frame;
      if (camera->getFrame(type, frame, 1) != 0 || !frame) continue;
      (type == 0 ? depths : colours).push_back({frame, frame->getFrameExtension()->sim_delivered_us, takes});
    }
  }
  ASSERT_GE(depths.size(), 8u);

  const std::unique_ptr<SIM::Scene> scene = MakeDeviceScene(d);
  ASSERT_TRUE(scene);
  const SIM::CameraPath path = MakeDevicePath(d);
  SIM::ScannerRenderer renderer(*scene, MakeDeviceRig(320, 200, width, height));
  renderer.SetNoise(MakeDeviceNoise(d));
  // The path frame a frame shows, among those its read may show; -1 when none.
  auto shown = [&](const Read& r, bool colour) {
    for (long long n = std::max(0LL, r.takes - 4); n <= r.takes; ++n) {
      const SIM::FrameSet f = RenderedAt(renderer, path, n, colour);
      const std::vector<uint8_t> bytes = colour ? f.color : SIM::PackDepthFrame(f, 2);
      if (static_cast<size_t>(r.frame->getSize()) == bytes.size() &&
          std::memcmp(r.frame->getData(), bytes.data(), bytes.size()) == 0)
        return n;
    }
    return -1LL;
  };
  // Stamps are hand-over times: a frame handed over late on a loaded machine may pair with
  // the wrong neighbour, so one pair may differ. A depth frame that came over half a period
  // late (its stream stalled: a starved producer renders slower than the takes come) and the
  // colour frame beside it tell nothing of the pairing.
  int compared = 0, differ = 0, late = 0;
  for (size_t i = 0; i < depths.size(); ++i) {
    const Read& depth = depths[i];
    const Read* beside = nullptr;
    for (const Read& c : colours)
      if (!beside || std::llabs(c.deliveredUs - depth.deliveredUs) < std::llabs(beside->deliveredUs - depth.deliveredUs))
        beside = &c;
    // Within a colour period of the depth frame: the colour frame the application pairs it with.
    if (!beside || std::llabs(beside->deliveredUs - depth.deliveredUs) > 34000) continue;
    if (i > 0 && depth.deliveredUs - depths[i - 1].deliveredUs > 300000) {
      ++late;
      continue;
    }
    const long long depthShows = shown(depth, false);
    ASSERT_GE(depthShows, 0);
    const long long colourShows = shown(*beside, true);
    if (colourShows != depthShows) {
      ++differ;
      std::printf("depth frame delivered at %lld us shows path frame %lld, the colour frame beside it %lld\n",
                  static_cast<long long>(depth.deliveredUs), depthShows, colourShows);
    }
    ++compared;
  }
  if (compared < 5 && late > 0)
    GTEST_SKIP() << "the producer was starved: " << late << " of " << compared + late
                 << " depth frames came over late";
  EXPECT_GE(compared, 5);
  EXPECT_LE(differ, 1);
}

}  // namespace
}  // namespace tzsim
