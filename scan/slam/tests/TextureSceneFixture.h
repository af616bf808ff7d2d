#pragma once

// A simulated scan for the texture tests and benchmarks: a bumpy height-field plate with a
// known checker colour, seen by a few frames of the simulated scanner at known poses. Every
// mesh corner takes its true pixel: its vertex projected through the colour camera of the
// frame that sees it most frontally.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include <Eigen/Geometry>

#include "geometry/foundation/Color.h"
#include "geometry/foundation/TriMesh.h"
#include "platform/scanner_sim/CameraPath.h"
#include "platform/scanner_sim/Renderer.h"
#include "platform/scanner_sim/Scene.h"

namespace texture_fixture {

struct TextureSceneOptions {
  int cells = 40;        // grid cells per side of the plate: 2 * cells^2 faces
  double size = 120.0;   // plate edge, mm
  int frames = 6;        // orbit frames, evenly spread over a full turn
  double elevationDeg = 60.0;
  int gainFrame = -1;    // frame whose colour bytes are multiplied by gain (-1: none)
  double gain = 1.0;
  // Vertices with x above this (object frame, mm) count as seen by no camera.
  double unseenFromX = 1e30;
};

struct TextureScene {
  SIM::Scene scene;
  RIR::TriMesh mesh;
  std::vector<SIM::Pose> poses;  // depth camera to world, per frame
  std::vector<std::vector<RIR::Color4>> refImageList;
  std::vector<int> refImageInfos;
  // Per corner (3 per face): the source frame and pixel; image -1 where no frame sees it.
  std::vector<RIR::ImageColorId> colorIds;
  // Per corner: (u, v) = the plate's plane coordinates in 0..1 (a synthetic layout).
  std::vector<double> texCoordinates;
  std::vector<int> faceTextureIds;  // 0 .. 3F - 1

  // The true colour of the plate at object point (x, y).
  RIR::Color4 Albedo(double x, double y) const {
    return scene.AlbedoLocal(0, 0, Eigen::Vector3d(x, y, SIM::AsymmetricBumpsHeight(x, y, size)));
  }
  double size = 0;
};

inline void MakeTextureScene(const TextureSceneOptions& opt, TextureScene& out) {
  const double size = opt.size;
  out.size = size;
  SIM::SimMesh plate = SIM::MakeHeightFieldMesh(
      size, size, opt.cells, opt.cells, [size](double x, double y) { return SIM::AsymmetricBumpsHeight(x, y, size); });
  for (const auto& v : plate.vertices) out.mesh.InsertVertex(RIR::Vector3(v.x(), v.y(), v.z()));
  for (const auto& t : plate.triangles) out.mesh.InsertTriangle(t[0], t[1], t[2]);
  out.mesh.UpdateNormal();
  out.scene.AddMesh(plate, SIM::Pose::Identity(),
                    SIM::SurfaceTexture::MakeChecker(RIR::Color4(210, 120, 60, 255), RIR::Color4(60, 140, 200, 255),
                                                     size / 8));

  SIM::OrbitParams orbit;
  orbit.distance = 250.0;
  orbit.elevationDeg = opt.elevationDeg;
  orbit.degreesPerFrame = 360.0 / opt.frames;
  orbit.frames = opt.frames;
  const SIM::CameraPath path = SIM::MakeOrbit(orbit);
  SIM::ScannerRig rig;
  SIM::ScannerRenderer renderer(out.scene, rig);
  SIM::RenderOptions ro;
  ro.infrared = false;

  const int vertexCount = out.mesh.GetVertexCount();
  std::vector<int> bestFrame(vertexCount, -1);
  std::vector<double> bestCos(vertexCount, 0.0);
  std::vector<Eigen::Vector2i> bestPixel(vertexCount);
  for (int f = 0; f < path.Size(); ++f) {
    SIM::FrameSet frame;
    renderer.Render(path.At(f), f, frame, ro);
    out.poses.push_back(path.At(f));
    std::vector<RIR::Color4> pixels(static_cast<size_t>(frame.colorWidth) * frame.colorHeight);
    const double gain = f == opt.gainFrame ? opt.gain : 1.0;
    for (size_t i = 0; i < pixels.size(); ++i) {
      unsigned char c[3];
      for (int k = 0; k < 3; ++k) c[k] = static_cast<unsigned char>(std::min(255.0, frame.color[3 * i + k] * gain));
      pixels[i] = RIR::Color4(c[0], c[1], c[2], 255);
    }
    out.refImageList.push_back(std::move(pixels));
    out.refImageInfos.push_back(frame.colorWidth);
    out.refImageInfos.push_back(frame.colorHeight);

    const SIM::Pose worldToDepth = path.At(f).inverse();
    const SIM::Pose worldToColor = (path.At(f) * rig.colorInDepth).inverse();
    const Eigen::Vector3d eye = path.At(f).translation();
    for (int v = 0; v < vertexCount; ++v) {
      const RIR::Vector3 p3 = out.mesh.GetVertexCoord(v);
      const Eigen::Vector3d p(p3.x, p3.y, p3.z);
      if (p.x() > opt.unseenFromX) continue;
      // Visible: in front of the depth camera and not behind what it rendered there.
      const Eigen::Vector3d d = worldToDepth * p;
      if (d.z() <= 0) continue;
      const int du = static_cast<int>(std::lround(rig.depth.fx * d.x() / d.z() + rig.depth.cx));
      const int dv = static_cast<int>(std::lround(rig.depth.fy * d.y() / d.z() + rig.depth.cy));
      if (du < 0 || dv < 0 || du >= frame.depthWidth || dv >= frame.depthHeight) continue;
      const uint16_t raw = frame.depth[static_cast<size_t>(dv) * frame.depthWidth + du];
      if (raw == 0 || d.z() > raw * rig.depthUnit + 2.0) continue;
      const Eigen::Vector3d c = worldToColor * p;
      if (c.z() <= 0) continue;
      const double cu = rig.color.fx * c.x() / c.z() + rig.color.cx;
      const double cv = rig.color.fy * c.y() / c.z() + rig.color.cy;
      if (cu < 0 || cv < 0 || cu >= frame.colorWidth || cv >= frame.colorHeight) continue;
      const RIR::Vector3 n = out.mesh.GetVertexNormal(v);
      const Eigen::Vector3d toEye = (eye - p).normalized();
      const double cosine = std::fabs(n.x * toEye.x() + n.y * toEye.y() + n.z * toEye.z());
      if (cosine > bestCos[v]) {
        bestCos[v] = cosine;
        bestFrame[v] = f;
        bestPixel[v] = Eigen::Vector2i(static_cast<int>(cu), static_cast<int>(cv));
      }
    }
  }

  const int faceCount = out.mesh.GetTriangleCount();
  for (int f = 0; f < faceCount; ++f) {
    int ids[3];
    out.mesh.GetTriangleVertexIds(f, ids);
    for (int k = 0; k < 3; ++k) {
      const int v = ids[k];
      out.colorIds.emplace_back(bestFrame[v], bestFrame[v] < 0 ? 0 : bestPixel[v].x(),
                                bestFrame[v] < 0 ? 0 : bestPixel[v].y());
      const RIR::Vector3 p = out.mesh.GetVertexCoord(v);
      out.texCoordinates.push_back(p.x / size + 0.5);
      out.texCoordinates.push_back(p.y / size + 0.5);
      out.faceTextureIds.push_back(3 * f + k);
    }
  }
}

}  // namespace texture_fixture
