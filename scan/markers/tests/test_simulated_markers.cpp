#include <gtest/gtest.h>

#include <cmath>

#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>

#include "platform/scanner_sim/CameraPath.h"
#include "platform/scanner_sim/Renderer.h"
#include "platform/scanner_sim/Scene.h"
#include "scan/markers/MarkPointUtils.h"

// The infrared pair must suit the scanner's marker detection: bright round blobs found by a
// blob detector with the application's settings, at the projections of the markers, on the
// same row in both images.
TEST(Markers, BlobDetectorWithTheApplicationSettingsFindsEveryVisibleMarker) {
  cv::Ptr<cv::SimpleBlobDetector> detector =
      cv::SimpleBlobDetector::create(QN::MarkPointUtils::LiveDetectorParams());

  SIM::Scene scene = SIM::MakeBumpsOnTurntableScene();
  SIM::ScannerRig rig;
  SIM::OrbitParams op;
  op.frames = 2;
  op.degreesPerFrame = 100;
  op.distance = 280;
  op.elevationDeg = 45;
  SIM::CameraPath path = SIM::MakeOrbit(op);
  SIM::ScannerRenderer r(scene, rig);
  SIM::FrameSet f;
  for (int k = 0; k < path.Size(); ++k) {
    SCOPED_TRACE(k);
    r.Render(path.At(k), k, f, SIM::RenderOptions{true, false});
    std::vector<cv::KeyPoint> left, right;
    detector->detect(cv::Mat(400, 640, CV_8UC1, f.irLeft.data()), left);
    detector->detect(cv::Mat(400, 640, CV_8UC1, f.irRight.data()), right);
    const SIM::Pose worldToLeft = path.At(k).inverse();
    const Eigen::Vector3d o = path.At(k).translation();
    int visible = 0, foundLeft = 0, foundRight = 0;
    std::vector<cv::Point2d> projL, projR;
    for (const SIM::Marker& m : scene.Markers()) {
      Eigen::Vector3d c = worldToLeft * m.centre;
      double u = 480 * c.x() / c.z() + 320, v = 480 * c.y() / c.z() + 200;
      double ur = u - 480 * rig.baseline / c.z();
      projL.emplace_back(u, v);
      projR.emplace_back(ur, v);
      if (u < 10 || u > 630 || ur < 10 || v < 10 || v > 390) continue;
      SIM::SurfaceHit hit;
      if (!scene.Intersect(o, m.centre - o, 1e-9, hit) || hit.t < 0.999) continue;  // occluded
      // Far markers seen edge-on are a few pixels thin: no detector sees them, real or not.
      double cosView = std::fabs(m.normal.dot((o - m.centre).normalized()));
      if (2 * m.radius * 480 / c.z() * cosView < 4.5) continue;
      ++visible;
      for (const auto& kp : left) foundLeft += std::hypot(kp.pt.x - u, kp.pt.y - v) < 0.3;
      for (const auto& kp : right) foundRight += std::hypot(kp.pt.x - ur, kp.pt.y - v) < 0.3;
    }
    EXPECT_GE(visible, 6);
    EXPECT_EQ(foundLeft, visible);
    EXPECT_EQ(foundRight, visible);
    // Nothing but markers passes for a marker (no checker cell, no bump).
    auto nearSome = [](const cv::KeyPoint& kp, const std::vector<cv::Point2d>& proj) {
      if (kp.pt.x < 8 || kp.pt.x > 632 || kp.pt.y < 8 || kp.pt.y > 392) return true;  // cut by the border
      for (const auto& q : proj)
        if (std::hypot(kp.pt.x - q.x, kp.pt.y - q.y) < 1.0) return true;
      return false;
    };
    for (const auto& kp : left) EXPECT_TRUE(nearSome(kp, projL)) << kp.pt.x << "," << kp.pt.y;
    for (const auto& kp : right) EXPECT_TRUE(nearSome(kp, projR)) << kp.pt.x << "," << kp.pt.y;
  }
}
