#pragma once

// Frames of the bumpy test object for the batch reconstruction: each a cloud with normals in
// its camera's coordinates, a colour image of the camera's size, the pixel list projecting
// every point into it and an empty mask list, with the true camera-to-world pose.

#include <cmath>
#include <memory>
#include <vector>

#include "geometry/foundation/Color.h"
#include "geometry/foundation/Matrix4x4.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/testsupport/SyntheticScan.h"

namespace batchfix {

struct BatchFrames {
  RIR::testscan::HeightField field = RIR::testscan::BumpyObject();
  std::vector<std::shared_ptr<RIR::PointCloud>> clouds;
  std::vector<std::shared_ptr<RIR::ImageInfo>> images;
  std::vector<std::vector<int>> pixels;
  std::vector<std::vector<int>> masks;
  std::vector<RIR::Matrix4x4> poses;

  // count cameras on a ring above the object, stepDeg apart; width x height pixels.
  BatchFrames(int count, double stepDeg, int width = 160, int height = 100) {
    RIR::testscan::Camera cam;
    cam.width = width;
    cam.height = height;
    cam.fx = cam.fy = 0.9 * width;
    for (int f = 0; f < count; ++f) {
      const double a = (f * stepDeg - 20) * M_PI / 180;
      const RIR::Matrix4x4 pose =
          RIR::testscan::LookAt(RIR::Vector3(90 * std::sin(a), -90 * std::cos(a), 170),
                                RIR::Vector3(0, 0, 5));
      std::unique_ptr<RIR::PointCloud> cloud = RIR::testscan::Render(field, cam, pose);
      auto image = std::make_shared<RIR::ImageInfo>();
      image->width = width;
      image->height = height;
      image->pixels.resize(static_cast<size_t>(width) * height);
      for (int v = 0; v < height; ++v) {
        for (int u = 0; u < width; ++u) {
          const bool dark = ((u / 8) + (v / 8)) % 2 == 0;
          image->pixels[static_cast<size_t>(v) * width + u] =
              dark ? RIR::Color4(200, 60, 40, 255) : RIR::Color4(40, 90, 210, 255);
        }
      }
      std::vector<int> px;
      for (int i = 0; i < cloud->GetPointCount(); ++i) {
        const RIR::Vector3 p = cloud->GetPointCoord(i);
        const int u = static_cast<int>(cam.fx * p.x / p.z + cam.cx() + 0.5);
        const int v = static_cast<int>(cam.fy * p.y / p.z + cam.cy() + 0.5);
        px.push_back(std::min(std::max(u, 0), width - 1));
        px.push_back(std::min(std::max(v, 0), height - 1));
      }
      clouds.push_back(std::shared_ptr<RIR::PointCloud>(cloud.release()));
      images.push_back(image);
      pixels.push_back(px);
      masks.emplace_back();
      poses.push_back(pose);
    }
  }

  // A copy of frame f's cloud moved into world coordinates by its true pose.
  std::shared_ptr<RIR::PointCloud> WorldCloud(int f) const {
    auto c = std::make_shared<RIR::PointCloud>(*clouds[f]);
    for (int i = 0; i < c->GetPointCount(); ++i) {
      c->SetPointCoord(i, poses[f].TransformPoint(c->GetPointCoord(i)));
      c->SetPointNormal(i, poses[f].RotateVector(c->GetPointNormal(i)));
    }
    return c;
  }

  // RMS vertical distance of points to the object, over those inside its extent.
  double Rms(const std::vector<RIR::Vector3>& points) const {
    double sum = 0;
    int n = 0;
    for (const RIR::Vector3& p : points) {
      if (!field.Inside(p.x, p.y)) continue;
      const double d = p.z - field.Eval(p.x, p.y, nullptr, nullptr);
      sum += d * d;
      ++n;
    }
    return n > 0 ? std::sqrt(sum / n) : 1e9;
  }
};

}  // namespace batchfix
