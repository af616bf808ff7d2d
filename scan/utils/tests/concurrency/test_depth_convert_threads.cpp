/*
 * Tests QuenbyUtils::ParsePointCloud while its shared settings change underneath it. A writer
 * thread keeps toggling the z scale, the clip distance and the clip-plane threshold. Meanwhile two
 * threads convert the same 160 x 100 frame 30 times each. In each cloud, the ratio of a point's z
 * to its raw depth must be the same at every point, or the frame counts as bad. The four settings
 * are saved first and written back once all threads have joined.
 */
#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "geometry/foundation/PointCloud.h"
#include "scan/utils/QuenbyUtils.h"

namespace {

using QN::QuenbyUtils;

// Two threads convert frames while a third changes the settings: every frame must use one
// z scale throughout (each setting is read once per conversion).
TEST(DepthConvertThreads, SettingsChangeWhileFramesConvert) {
  // Saved so that they can be restored after every thread has stopped writing them.
  const float scaleBefore = QuenbyUtils::sPointZScale.load();
  const float clipBefore = QuenbyUtils::sClipDistance.load();
  const float planeDistanceBefore = QuenbyUtils::sClipPlaneDistance.load();
  const float planeAngleBefore = QuenbyUtils::sClipPlaneAngle.load();

  const int w = 160, h = 100;
  std::vector<uint16_t> depth(w * h);
  for (int v = 0; v < h; ++v)
    for (int u = 0; u < w; ++u) depth[v * w + u] = static_cast<uint16_t>(2000 + 7 * u + 3 * v);
  QN::st_pl_matrix pl{};
  pl.width = w;
  pl.height = h;
  pl.K[0] = pl.K[4] = 120;
  pl.K[2] = 80;
  pl.K[5] = 50;
  pl.K[8] = 1;

  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; !stop.load(); ++i) {
      // The scale alternates between 0.1 and 0.2, and the clip distance and plane threshold change
      // as well. A conversion that read a setting twice could mix two values within one frame.
      QuenbyUtils::sPointZScale = (i % 2) ? 0.2f : 0.1f;
      QuenbyUtils::sClipDistance = (i % 3) ? 1000.0f : 2000.0f;
      QuenbyUtils::SetClipPlaneThreshold((i % 2) ? 3.0f : 4.0f, (i % 2) ? 10.0f : 12.0f);
      std::this_thread::yield();
    }
  });
  auto convert = [&](int frames, std::atomic<int>& bad) {
    std::vector<uint16_t> out(depth.size());
    for (int f = 0; f < frames; ++f) {
      std::unique_ptr<RIR::PointCloud> cloud(QuenbyUtils::ParsePointCloud(
          depth.data(), &pl, true, true, 1, 1, out.data(), 1, nullptr, 0, 0, 0, 3, 2560, nullptr, nullptr,
          nullptr, nullptr, nullptr));
      // A missing or empty cloud also counts as bad.
      if (!cloud || cloud->GetPointCount() == 0) {
        ++bad;
        continue;
      }
      int u0, v0;
      cloud->GetPointGridId(0, u0, v0);
      // The first point's ratio of z to raw depth is the scale that frame used. A mixed frame
      // would show a second ratio, 0.1 away.
      const double scale = cloud->GetPointCoord(0).z / depth[v0 * w + u0];
      for (int id = 0; id < cloud->GetPointCount(); ++id) {
        int u, v;
        cloud->GetPointGridId(id, u, v);
        if (std::fabs(cloud->GetPointCoord(id).z / depth[v * w + u] - scale) > 1e-6) {
          ++bad;
          break;
        }
      }
    }
  };
  std::atomic<int> bad{0};
  std::thread a([&] { convert(30, bad); });
  std::thread b([&] { convert(30, bad); });
  a.join();
  b.join();
  // Stopped only after both converters finish, so the settings keep changing through every
  // conversion.
  stop = true;
  writer.join();
  EXPECT_EQ(bad.load(), 0);

  QuenbyUtils::sPointZScale = scaleBefore;
  QuenbyUtils::sClipDistance = clipBefore;
  QuenbyUtils::sClipPlaneDistance = planeDistanceBefore;
  QuenbyUtils::sClipPlaneAngle = planeAngleBefore;
}

}  // namespace
