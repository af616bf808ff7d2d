#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "platform/scanner_sim/Calibration.h"
#include "platform/scanner_sim/CameraPath.h"
#include "platform/scanner_sim/Renderer.h"
#include "platform/scanner_sim/Scene.h"

using namespace SIM;

namespace {

float F32At(const std::vector<uint8_t>& b, size_t offset) {
  uint32_t u = b[offset] | (b[offset + 1] << 8) | (b[offset + 2] << 16) | (static_cast<uint32_t>(b[offset + 3]) << 24);
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}

Pose PlanePose(double distance, double tiltDeg) {
  Pose p = Pose::Identity();
  p.translate(Eigen::Vector3d(0, 0, distance));
  p.rotate(Eigen::AngleAxisd(tiltDeg * 3.141592653589793 / 180.0, Eigen::Vector3d::UnitX()));
  return p;
}

// Expected camera depth of the plane through `pose` at pixel (u, v) of the identity camera.
double PlaneDepth(const Pose& pose, const Intrinsics& k, int u, int v) {
  Eigen::Vector3d n = pose.linear().col(2), c = pose.translation();
  Eigen::Vector3d ray((u - k.cx) / k.fx, (v - k.cy) / k.fy, 1.0);
  double nd = n.dot(ray);
  return nd == 0 ? -1 : n.dot(c) / nd;
}

// Centroid of the bright marker blob in an infrared image, weighted by the excess over the
// surface level around it (interpolated along each row between the window's ends, since the
// shading varies across the window).
Eigen::Vector2d MarkerCentroid(const std::vector<uint8_t>& ir, int w, int h, double u0, double v0, int half) {
  int xa = std::max(0, static_cast<int>(u0) - half), xb = std::min(w - 1, static_cast<int>(u0) + half);
  int ya = std::max(0, static_cast<int>(v0) - half), yb = std::min(h - 1, static_cast<int>(v0) + half);
  double sw = 0, sx = 0, sy = 0;
  for (int y = ya; y <= yb; ++y)
    for (int x = xa; x <= xb; ++x) {
      double a = ir[y * w + xa], b = ir[y * w + xb];
      double surface = a + (b - a) * (x - xa) / (xb - xa);
      double wgt = std::max(0.0, ir[y * w + x] - surface - 2.0);
      sw += wgt;
      sx += wgt * x;
      sy += wgt * y;
    }
  return sw > 0 ? Eigen::Vector2d(sx / sw, sy / sw) : Eigen::Vector2d(-1, -1);
}

}  // namespace

TEST(Render, PlaneAtKnownDistanceGivesExpectedDepthEverywhere) {
  ScannerRig rig;
  struct Case {
    double distance, tiltDeg;
    bool asMesh;
  } cases[] = {{250, 0, false}, {250, 0, true}, {320, 35, false}, {320, 35, true},
               // Tilted so far that the mesh quad reaches behind the camera: near clipping.
               {300, 70, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.distance << " mm, " << c.tiltDeg << " deg, mesh " << c.asMesh);
    Scene scene;
    Pose pose = PlanePose(c.distance, c.tiltDeg);
    if (c.asMesh) {
      SimMesh quad;
      quad.vertices = {{-3000, -3000, 0}, {3000, -3000, 0}, {3000, 3000, 0}, {-3000, 3000, 0}};
      quad.triangles = {{0, 1, 2}, {0, 2, 3}};
      scene.AddMesh(quad, pose, SurfaceTexture());
    } else {
      scene.AddPlane(pose, 0, 0, SurfaceTexture());
    }
    ScannerRenderer r(scene, rig);
    FrameSet f;
    r.Render(Pose::Identity(), 0, f, RenderOptions{false, false});
    ASSERT_EQ(f.depth.size(), 640u * 400u);
    int mismatches = 0, offByOne = 0, valid = 0;
    for (int v = 0; v < 400; ++v)
      for (int u = 0; u < 640; ++u) {
        double z = PlaneDepth(pose, rig.depth, u, v);
        uint16_t expect = (z > 0) ? r.DepthValue(z) : 0;
        uint16_t got = f.depth[v * 640 + u];
        if (expect) ++valid;
        int diff = std::abs(static_cast<int>(got) - static_cast<int>(expect));
        // A depth lying almost on a half unit may round either way.
        if (diff == 1 && got && expect) ++offByOne;
        else if (diff) ++mismatches;
      }
    EXPECT_EQ(mismatches, 0);
    EXPECT_LT(offByOne, valid / 100);
    EXPECT_GT(valid, 1000);
    if (c.tiltDeg == 0) {
      for (uint16_t d : f.depth) ASSERT_EQ(d, static_cast<uint16_t>(c.distance * 10));
    }
  }
}

TEST(Render, DepthRangeAndReservedValue) {
  ScannerRig rig;
  ScannerRenderer r(Scene(), rig);
  EXPECT_EQ(r.DepthValue(250.0), 2500);
  EXPECT_EQ(r.DepthValue(rig.nearZ), static_cast<uint16_t>(std::lround(rig.nearZ * 10)));
  EXPECT_EQ(r.DepthValue(rig.nearZ - 0.1), 0);
  EXPECT_EQ(r.DepthValue(rig.farZ + 0.1), 0);
  EXPECT_EQ(r.DepthValue(std::nan("")), 0);
  rig.farZ = 1e9;
  ScannerRenderer wide(Scene(), rig);
  EXPECT_EQ(wide.DepthValue(6553.4), 65534);
  // 0xFFFF in the last pixel marks an invalid frame downstream: never produced.
  EXPECT_EQ(wide.DepthValue(6553.5), 0);
}

TEST(Render, BackProjectionWithWrittenRecordsLandsOnTheSurface) {
  SceneOptions so;
  so.meshResolution = 30;
  Scene scene = MakeShapesScene(so);
  ScannerRig rig;
  std::vector<CalibrationFile> files = MakeCalibrationFiles(rig);
  const std::vector<uint8_t>& pl = files[0].bytes;
  // Read the record the way the depth-to-cloud conversion does: width and height, then
  // fx, cx, fy, cy at K[0], K[2], K[4], K[5], truncated to whole numbers.
  int w = pl[0] | (pl[1] << 8), h = pl[2] | (pl[3] << 8);
  float fx = std::trunc(F32At(pl, 4)), cx = std::trunc(F32At(pl, 4 + 8));
  float fy = std::trunc(F32At(pl, 4 + 16)), cy = std::trunc(F32At(pl, 4 + 20));
  ASSERT_EQ(w, 640);
  ASSERT_EQ(h, 400);
  OrbitParams op;
  op.frames = 3;
  op.degreesPerFrame = 50;
  CameraPath path = MakeOrbit(op);
  ScannerRenderer r(scene, rig);
  FrameSet f;
  for (int k = 0; k < path.Size(); ++k) {
    r.Render(path.At(k), k, f, RenderOptions{false, false});
    int checked = 0;
    double worst = 0;
    for (int v = 3; v < h; v += 13)
      for (int u = 5; u < w; u += 13) {
        uint16_t d = f.depth[v * w + u];
        if (!d) continue;
        float z = d * 0.1f;
        Eigen::Vector3d pc((u - cx) * z / fx, (v - cy) * z / fy, z);
        Eigen::Vector3d pw = path.At(k) * pc;
        SurfaceHit hit;
        Eigen::Vector3d o = path.At(k).translation();
        ASSERT_TRUE(scene.Intersect(o, pw - o, 1e-6, hit));
        worst = std::max(worst, (hit.point - pw).norm());
        ++checked;
      }
    EXPECT_GT(checked, 800);
    // Depth quantisation (half of 0.1 mm) plus float arithmetic.
    EXPECT_LT(worst, 0.05 * 1.25 + 0.005);  // along rays up to 1.25 z long
  }
}

TEST(Render, ColourRecordsMapSurfacePointsToTheirColourPixels) {
  // A checker of red and blue cells: every depth pixel, projected into the colour image with
  // the written LC_RT and Prgb records, must find the colour of its own cell.
  Scene scene;
  Pose plane = PlanePose(300, 25);
  scene.AddPlane(plane, 0, 0,
                 SurfaceTexture::MakeChecker(RIR::Color4(220, 30, 30, 255), RIR::Color4(30, 30, 220, 255), 40.0));
  ScannerRig rig;
  std::vector<CalibrationFile> files = MakeCalibrationFiles(rig);
  const std::vector<uint8_t>& prgb = files[1].bytes;
  const std::vector<uint8_t>& rt = files[2].bytes;
  ASSERT_EQ(files[1].name, "Prgb.bin");
  ASSERT_EQ(files[2].name, "LC_RT.bin");
  Eigen::Matrix3d R;
  Eigen::Vector3d t;
  for (int i = 0; i < 9; ++i) R(i / 3, i % 3) = F32At(rt, 4 * i);
  for (int i = 0; i < 3; ++i) t[i] = F32At(rt, 36 + 4 * i);
  int cw = prgb[0] | (prgb[1] << 8), ch = prgb[2] | (prgb[3] << 8);
  double cfx = F32At(prgb, 4), ccx = F32At(prgb, 12), cfy = F32At(prgb, 20), ccy = F32At(prgb, 24);
  ScannerRenderer r(scene, rig);
  FrameSet f;
  r.Render(Pose::Identity(), 0, f);
  ASSERT_EQ(f.colorWidth, cw);
  ASSERT_EQ(f.colorHeight, ch);
  int checked = 0, wrong = 0;
  for (int v = 0; v < 400; v += 7)
    for (int u = 0; u < 640; u += 7) {
      uint16_t d = f.depth[v * 640 + u];
      if (!d) continue;
      double z = d * 0.1;
      Eigen::Vector3d p((u - 320) * z / 480, (v - 200) * z / 480, z);
      Eigen::Vector3d local = plane.inverse() * p;
      double gx = local.x() / 40 - std::floor(local.x() / 40), gy = local.y() / 40 - std::floor(local.y() / 40);
      if (std::min({gx, 1 - gx, gy, 1 - gy}) < 0.06) continue;  // too near a cell border
      bool red = ((static_cast<long>(std::floor(local.x() / 40)) + static_cast<long>(std::floor(local.y() / 40))) & 1) == 0;
      Eigen::Vector3d q = R * (p + t);
      double uu = (q.x() * cfx / q.z() + ccx) / cw, vv = (q.y() * cfy / q.z() + ccy) / ch;
      if (uu < 1e-5 || uu > 1 || vv < 1e-5 || vv > 1) continue;
      int px = std::min(cw - 1, static_cast<int>(uu * cw)), py = std::min(ch - 1, static_cast<int>(vv * ch));
      const uint8_t* c = &f.color[(static_cast<size_t>(py) * cw + px) * 3];
      if ((c[0] > c[2]) != red) ++wrong;
      ++checked;
    }
  EXPECT_GT(checked, 1500);
  EXPECT_EQ(wrong, 0);
}

TEST(Render, InfraredDisparityOfAMarkerIsFocalTimesBaselineOverDepth) {
  ScannerRig rig;
  const std::vector<uint8_t> qb = EncodeQRecord(rig);
  Eigen::Matrix4d Q;
  for (int i = 0; i < 16; ++i) Q(i / 4, i % 4) = F32At(qb, 4 * i);
  struct Case {
    Eigen::Vector3d centre;
    double tiltDeg;
  } cases[] = {{{10, 5, 250}, 0}, {{-40, 22, 160}, 0}, {{55, -30, 390}, 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.centre.transpose());
    Scene scene;
    Pose pp = PlanePose(0, c.tiltDeg);
    pp.translation() = c.centre;
    scene.AddPlane(pp, 0, 0, SurfaceTexture());
    scene.AddMarker(c.centre, -pp.linear().col(2), 3.0);
    ScannerRenderer r(scene, rig);
    FrameSet f;
    r.Render(Pose::Identity(), 0, f, RenderOptions{true, false});
    double z = c.centre.z();
    double ul = rig.depth.fx * c.centre.x() / z + rig.depth.cx, vl = rig.depth.fy * c.centre.y() / z + rig.depth.cy;
    double disparity = rig.depth.fx * rig.baseline / z;
    Eigen::Vector2d left = MarkerCentroid(f.irLeft, 640, 400, ul, vl, 20);
    Eigen::Vector2d right = MarkerCentroid(f.irRight, 640, 400, ul - disparity, vl, 20);
    // Marker bright, surface well below the detector's top threshold.
    EXPECT_EQ(f.irLeft[static_cast<int>(std::lround(vl)) * 640 + static_cast<int>(std::lround(ul))], 255);
    EXPECT_LT(f.irLeft[static_cast<int>(vl) * 640 + static_cast<int>(ul) + 30], 210);
    EXPECT_NEAR(left.x(), ul, 0.1);
    EXPECT_NEAR(left.y(), vl, 0.1);
    EXPECT_NEAR(right.y(), left.y(), 0.05);
    EXPECT_NEAR(left.x() - right.x(), disparity, 0.1);
    // Triangulating with the written Q gives the marker back.
    Eigen::Vector4d X = Q * Eigen::Vector4d(left.x(), left.y(), left.x() - right.x(), 1.0);
    EXPECT_LT((X.head<3>() / X.w() - c.centre).norm(), 0.01 * z);
  }
}

TEST(Render, MarkersHiddenBehindAnOccluderOrFromBehind) {
  ScannerRig rig;
  Scene scene;
  scene.AddPlane(PlanePose(300, 0), 0, 0, SurfaceTexture());
  scene.AddMarker(Eigen::Vector3d(0, 0, 300), Eigen::Vector3d(0, 0, -1), 4.0);    // hidden by the box
  scene.AddMarker(Eigen::Vector3d(60, 0, 300), Eigen::Vector3d(0, 0, 1), 4.0);    // faces away
  scene.AddMarker(Eigen::Vector3d(-60, 0, 300), Eigen::Vector3d(0, 0, -1), 4.0);  // visible
  scene.AddBox(Pose(Eigen::Translation3d(0, 0, 200)), Eigen::Vector3d(10, 10, 10), SurfaceTexture());
  ScannerRenderer r(scene, rig);
  FrameSet f;
  r.Render(Pose::Identity(), 0, f);
  auto countBright = [&](const std::vector<uint8_t>& img) {
    int n = 0;
    for (uint8_t v : img) n += v > 230;
    return n;
  };
  int u = static_cast<int>(320 - 60 * 480 / 300.0);
  EXPECT_EQ(f.irLeft[200 * 640 + u], 255);
  int disc = static_cast<int>(3.14159 * std::pow(4.0 * 480 / 300, 2));
  EXPECT_NEAR(countBright(f.irLeft), disc, disc * 0.15);
  // The colour image shows the marker as a light disc too.
  int bright = 0;
  for (size_t i = 0; i < f.color.size(); i += 3) bright += f.color[i] > 230 && f.color[i + 2] > 230;
  EXPECT_GT(bright, 0.5 * 3.14159 * std::pow(4.0 * 520 / 300, 2));
}

TEST(Render, SameSeedSameFramesAndNoiseFollowsTheModel) {
  Scene scene = MakeBumpsOnTurntableScene();
  ScannerRig rig;
  OrbitParams op;
  op.frames = 2;
  CameraPath path = MakeOrbit(op);
  NoiseModel noise;
  noise.enabled = true;
  noise.seed = 42;
  ScannerRenderer a(scene, rig), b(scene, rig), clean(scene, rig);
  a.SetNoise(noise);
  b.SetNoise(noise);
  FrameSet fa, fb, fc, fa1;
  // Rendering other frames in between changes nothing: a frame depends on seed and index only.
  a.Render(path.At(1), 1, fa1);
  a.Render(path.At(0), 0, fa);
  b.Render(path.At(0), 0, fb);
  EXPECT_EQ(fa.depth, fb.depth);
  EXPECT_EQ(fa.irLeft, fb.irLeft);
  EXPECT_EQ(fa.irRight, fb.irRight);
  EXPECT_EQ(fa.color, fb.color);
  noise.seed = 43;
  b.SetNoise(noise);
  b.Render(path.At(0), 0, fb);
  EXPECT_NE(fa.depth, fb.depth);
  clean.Render(path.At(0), 0, fc);
  int dropped = 0, both = 0;
  double sum2 = 0;
  for (size_t i = 0; i < fc.depth.size(); ++i) {
    if (fc.depth[i] && !fa.depth[i]) ++dropped;
    EXPECT_FALSE(!fc.depth[i] && fa.depth[i]) << "noise added a return at " << i;
    if (fc.depth[i] && fa.depth[i]) {
      double d = (fa.depth[i] - fc.depth[i]) * 0.1;
      sum2 += d * d;
      ++both;
    }
  }
  EXPECT_GT(dropped, 100);
  // sigma at about 250 mm: 0.02 + 1.5e-6 * 250^2 = 0.11 mm.
  double rms = std::sqrt(sum2 / both);
  EXPECT_GT(rms, 0.07);
  EXPECT_LT(rms, 0.2);
}

TEST(Render, NoiseGrowsWithDistanceAndDropsGrazingAndEdgePixels) {
  ScannerRig rig;
  NoiseModel noise;
  noise.enabled = true;
  auto rmsAt = [&](double distance, double tiltDeg, int* drops) {
    Scene scene;
    scene.AddPlane(PlanePose(distance, tiltDeg), 0, 0, SurfaceTexture());
    ScannerRenderer r(scene, rig), c(scene, rig);
    r.SetNoise(noise);
    FrameSet fn, fc;
    r.Render(Pose::Identity(), 0, fn, RenderOptions{false, false});
    c.Render(Pose::Identity(), 0, fc, RenderOptions{false, false});
    double s = 0;
    int n = 0;
    *drops = 0;
    for (size_t i = 0; i < fc.depth.size(); ++i) {
      if (!fc.depth[i]) continue;
      if (!fn.depth[i]) {
        ++*drops;
        continue;
      }
      double d = (fn.depth[i] - fc.depth[i]) * 0.1;
      s += d * d;
      ++n;
    }
    return n ? std::sqrt(s / n) : 0.0;
  };
  int drops;
  double near = rmsAt(150, 0, &drops);
  EXPECT_EQ(drops, 0);
  double far = rmsAt(400, 0, &drops);
  EXPECT_EQ(drops, 0);
  EXPECT_NEAR(near, 0.02 + 1.5e-6 * 150 * 150, 0.02);
  EXPECT_NEAR(far, 0.02 + 1.5e-6 * 400 * 400, 0.03);
  // A steep plane: every pixel that views it more obliquely than the model's end angle is
  // lost, every pixel below the start angle kept (away from the near/far cut-off edges).
  {
    Scene scene;
    Pose steep = PlanePose(250, 75);
    scene.AddPlane(steep, 0, 0, SurfaceTexture());
    ScannerRenderer r(scene, rig), c(scene, rig);
    r.SetNoise(noise);
    FrameSet fn, fc;
    r.Render(Pose::Identity(), 0, fn, RenderOptions{false, false});
    c.Render(Pose::Identity(), 0, fc, RenderOptions{false, false});
    int grazing = 0, grazingKept = 0, frontal = 0, frontalLost = 0;
    for (int v = 1; v < 399; ++v)
      for (int u = 1; u < 639; ++u) {
        int i = v * 640 + u;
        if (!fc.depth[i] || !fc.depth[i - 1] || !fc.depth[i + 1] || !fc.depth[i - 640] || !fc.depth[i + 640]) continue;
        Eigen::Vector3d ray((u - 320) / 480.0, (v - 200) / 480.0, 1.0);
        double cosv = std::fabs(steep.linear().col(2).dot(ray)) / ray.norm();
        if (cosv < noise.grazeCosEnd) {
          ++grazing;
          grazingKept += fn.depth[i] != 0;
        } else if (cosv > noise.grazeCosStart) {
          ++frontal;
          frontalLost += fn.depth[i] == 0;
        }
      }
    EXPECT_GT(grazing, 1000);
    EXPECT_GT(frontal, 1000);
    EXPECT_EQ(grazingKept, 0);
    EXPECT_EQ(frontalLost, 0);
  }
  // Depth edges: the outline of a box in front of a plane loses most of its pixels.
  Scene scene;
  scene.AddPlane(PlanePose(300, 0), 0, 0, SurfaceTexture());
  scene.AddBox(Pose(Eigen::Translation3d(0, 0, 230)), Eigen::Vector3d(30, 30, 5), SurfaceTexture());
  ScannerRenderer r(scene, rig);
  r.SetNoise(noise);
  FrameSet f;
  r.Render(Pose::Identity(), 0, f, RenderOptions{false, false});
  // Left silhouette edge of the box front face (x = -30 at z = 225) and the plane beside it.
  int edgeU = static_cast<int>(std::ceil(320 - 30 * 480 / 225.0));
  int lost = 0;
  for (int v = 160; v < 240; ++v) lost += f.depth[v * 640 + edgeU] == 0;
  EXPECT_GT(lost, 40);
  int interiorLost = 0;
  for (int v = 160; v < 240; ++v) interiorLost += f.depth[v * 640 + 320] == 0;
  EXPECT_EQ(interiorLost, 0);
}

TEST(Render, MeshesMatchTheAnalyticShapes) {
  // A box as an analytic shape, as a closed mesh built in code, and as an OBJ file read with
  // the geometry library's importer must give the same depth image.
  auto obj = std::filesystem::temp_directory_path() / ("scanner_sim_box_" + std::to_string(::getpid()) + ".obj");
  {
    SimMesh box = MakeBoxMesh(Eigen::Vector3d(30, 20, 15));
    std::ofstream out(obj);
    for (const auto& v : box.vertices) out << "v " << v.x() << " " << v.y() << " " << v.z() << "\n";
    for (const auto& t : box.triangles) out << "f " << t[0] + 1 << " " << t[1] + 1 << " " << t[2] + 1 << "\n";
  }
  SimMesh loaded;
  ASSERT_TRUE(LoadMesh(obj.string(), loaded));
  std::filesystem::remove(obj);
  EXPECT_EQ(loaded.vertices.size(), 8u);
  EXPECT_EQ(loaded.triangles.size(), 12u);
  EXPECT_FALSE(LoadMesh(obj.string(), loaded));  // gone now

  Pose pose = Pose::Identity();
  pose.translate(Eigen::Vector3d(10, -5, 260));
  pose.rotate(Eigen::AngleAxisd(0.6, Eigen::Vector3d(1, 2, 0.5).normalized()));
  ScannerRig rig;
  auto render = [&](const Scene& s) {
    ScannerRenderer r(s, rig);
    FrameSet f;
    r.Render(Pose::Identity(), 0, f, RenderOptions{false, false});
    return f.depth;
  };
  Scene analytic, built, imported;
  analytic.AddBox(pose, Eigen::Vector3d(30, 20, 15), SurfaceTexture());
  built.AddMesh(MakeBoxMesh(Eigen::Vector3d(30, 20, 15)), pose, SurfaceTexture());
  imported.AddMesh(loaded, pose, SurfaceTexture());
  std::vector<uint16_t> a = render(analytic);
  for (const auto& other : {render(built), render(imported)}) {
    int differ = 0, valid = 0;
    for (size_t i = 0; i < a.size(); ++i) {
      valid += a[i] != 0;
      // Silhouette pixels may fall either way; depth values agree to a unit.
      if ((a[i] == 0) != (other[i] == 0)) ++differ;
      else if (std::abs(a[i] - other[i]) > 1) ADD_FAILURE() << "pixel " << i << ": " << a[i] << " vs " << other[i];
    }
    EXPECT_GT(valid, 5000);
    EXPECT_LT(differ, 20);
  }
}
