#include "app/headless/TextureAccuracy.h"

#include <QFileInfo>
#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <random>
#include <string>

#include "geometry/foundation/TriMesh.h"
#include "platform/scanner_sim/Scene.h"
#include "scan/modelio/ModelParser.h"

namespace {

// Object samples this close to a checker cell's border are left out: the texture's own
// resampling and JPEG blur a border over a fraction of a millimetre, mm.
constexpr double kCellBorder = 1.0;
// Solid objects' bounds grow by this much, so samples on their skin fall inside, mm.
constexpr double kBoundsSlack = 1.0;
// A ground texel shows an object's colour when its hue lies this near one of the object's
// checker hues: about a third of the way from them to the ground's greys, so that the noise of
// a dark grey texel does not count.
constexpr double kObjectHue = 0.08;
// A texel darker than this (sum of channels) carries no colour: no frame painted it.
constexpr int kUnpaintedSum = 30;

using Vec3 = Eigen::Vector3d;

// Hue as the colour's share of each channel: shading scales a colour, not its shares.
Vec3 Shares(double r, double g, double b) {
  const double sum = r + g + b;
  if (!(sum > 0)) return Vec3::Zero();
  return Vec3(r, g, b) / sum;
}
Vec3 Shares(const RIR::Color4& c) { return Shares(c.r, c.g, c.b); }

struct Bounds {
  Vec3 lo = Vec3::Constant(std::numeric_limits<double>::infinity());
  Vec3 hi = -Vec3::Constant(std::numeric_limits<double>::infinity());
  void add(const Vec3& p) {
    lo = lo.cwiseMin(p);
    hi = hi.cwiseMax(p);
  }
  bool contains(const Vec3& p) const {
    return (p.array() >= lo.array() - kBoundsSlack).all() && (p.array() <= hi.array() + kBoundsSlack).all();
  }
};

Bounds SolidBounds(const SIM::Scene& scene, const SIM::SceneObject& ob) {
  Bounds b;
  switch (ob.kind) {
    case SIM::SceneObject::Sphere: {
      const double r = ob.halfSize.x();
      b.add(ob.pose.translation() - Vec3::Constant(r));
      b.add(ob.pose.translation() + Vec3::Constant(r));
      break;
    }
    case SIM::SceneObject::Box:
      for (int c = 0; c < 8; ++c)
        b.add(ob.pose * Vec3((c & 1 ? 1 : -1) * ob.halfSize.x(), (c & 2 ? 1 : -1) * ob.halfSize.y(),
                             (c & 4 ? 1 : -1) * ob.halfSize.z()));
      break;
    case SIM::SceneObject::Mesh:
      if (ob.meshIndex >= 0)
        for (const Vec3& v : scene.Meshes()[ob.meshIndex].vertices) b.add(ob.pose * v);
      break;
    default:
      break;
  }
  return b;
}

bool OnGround(const SIM::SceneObject& ob, const Vec3& world) {
  const Vec3 p = ob.pose.inverse() * world;
  if (std::abs(p.z()) > kGroundBand) return false;
  if (ob.kind == SIM::SceneObject::Disc) return p.head<2>().norm() <= ob.halfSize.x();
  return (ob.halfSize.x() <= 0 || std::abs(p.x()) <= ob.halfSize.x()) &&
         (ob.halfSize.y() <= 0 || std::abs(p.y()) <= ob.halfSize.y());
}

// Distance of an object-frame point to the nearest border of its checker cell (the z lattice
// lies half a cell off, as the scene draws it).
double CellBorderDistance(const Vec3& p, double cell) {
  double nearest = cell;
  for (int k = 0; k < 3; ++k) {
    const double c = p[k] / cell + (k == 2 ? 0.5 : 0.0);
    const double f = c - std::floor(c);
    nearest = std::min(nearest, std::min(f, 1 - f) * cell);
  }
  return nearest;
}

}  // namespace

bool ReadExportedTexturedMesh(const QString& path, TexturedMeshData& out, QImage& texture) {
  std::string texturePath;
  std::unique_ptr<RIR::TriMesh> m(QN::ModelParser::ImportTriMeshPly(path.toStdString().c_str(), &texturePath));
  if (!m || m->GetTriangleCount() == 0 || !m->HasTriangleTexCoord()) return false;
  if (!texture.load(QFileInfo(QString::fromStdString(texturePath)).absoluteFilePath())) return false;
  texture = texture.convertToFormat(QImage::Format_RGB32);
  out.mesh.vertices.resize(m->GetVertexCount());
  for (int v = 0; v < m->GetVertexCount(); ++v) {
    const RIR::Vector3 p = m->GetVertexCoord(v);
    out.mesh.vertices[v] = RIR::Vector3(p.x, -p.y, -p.z);
  }
  const int triangles = m->GetTriangleCount();
  out.mesh.triangles.resize(3 * static_cast<size_t>(triangles));
  out.cornerUVs.resize(6 * static_cast<size_t>(triangles));
  for (int t = 0; t < triangles; ++t) {
    m->GetTriangleVertexIds(t, &out.mesh.triangles[3 * t]);
    for (int k = 0; k < 3; ++k) {
      const RIR::Vector3 uv = m->GetTriangleTexcoord(t, k);
      out.cornerUVs[6 * t + 2 * k] = uv.x;
      out.cornerUVs[6 * t + 2 * k + 1] = uv.y;
    }
  }
  return true;
}

TextureAccuracy ScoreTexture(const TexturedMeshData& data, const QImage& texture,
                             const RIR::Matrix4x4& placement, const SIM::Scene& scene,
                             const std::vector<RIR::Vector3>& registered, int sampleCount) {
  TextureAccuracy out;
  const MeshData& mesh = data.mesh;
  const size_t triangles = mesh.triangles.size() / 3;
  if (triangles == 0 || data.cornerUVs.size() < 6 * triangles || texture.isNull() || sampleCount <= 0)
    return out;

  // The ground, the solid objects with their bounds, and the hues of the objects' checkers.
  std::vector<int> ground, solids;
  std::vector<Bounds> bounds;
  std::vector<Vec3> groundHues, objectHues;
  for (size_t i = 0; i < scene.Objects().size(); ++i) {
    const SIM::SceneObject& ob = scene.Objects()[i];
    const bool flat = ob.kind == SIM::SceneObject::Plane || ob.kind == SIM::SceneObject::Disc;
    const SIM::SurfaceTexture& tex = ob.texture;
    if (flat) {
      ground.push_back(static_cast<int>(i));
      groundHues.push_back(Shares(tex.colorA));
      groundHues.push_back(Shares(tex.colorB));
      continue;
    }
    solids.push_back(static_cast<int>(i));
    bounds.push_back(SolidBounds(scene, ob));
    if (tex.kind == SIM::SurfaceTexture::Checker) {
      objectHues.push_back(Shares(tex.colorA));
      objectHues.push_back(Shares(tex.colorB));
    }
  }
  auto nearest = [](const std::vector<Vec3>& hues, const Vec3& h) {
    double best = std::numeric_limits<double>::infinity();
    for (const Vec3& c : hues) best = std::min(best, (c - h).norm());
    return best;
  };

  std::vector<double> cumulative(triangles);
  double area = 0;
  for (size_t t = 0; t < triangles; ++t) {
    const RIR::Vector3& a = mesh.vertices[mesh.triangles[3 * t]];
    area += 0.5 * (mesh.vertices[mesh.triangles[3 * t + 1]] - a)
                      .CrossProduct(mesh.vertices[mesh.triangles[3 * t + 2]] - a)
                      .Length();
    cumulative[t] = area;
  }
  if (!(area > 0)) return out;
  const double sampleArea = area / sampleCount;

  // The samples first, so that what the scan saw is found for all of them at once.
  std::mt19937_64 random(11);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<RIR::Vector3> points(sampleCount);
  std::vector<std::array<double, 2>> uvs(sampleCount);
  for (int i = 0; i < sampleCount; ++i) {
    const size_t t = std::min<size_t>(
        triangles - 1,
        std::upper_bound(cumulative.begin(), cumulative.end(), unit(random) * area) - cumulative.begin());
    const double r1 = std::sqrt(unit(random)), r2 = unit(random);
    const double wa = 1 - r1, wb = r1 * (1 - r2), wc = r1 * r2;
    points[i] = mesh.vertices[mesh.triangles[3 * t]] * wa + mesh.vertices[mesh.triangles[3 * t + 1]] * wb +
                mesh.vertices[mesh.triangles[3 * t + 2]] * wc;
    const double* uv = &data.cornerUVs[6 * t];
    uvs[i] = {wa * uv[0] + wb * uv[2] + wc * uv[4], wa * uv[1] + wb * uv[3] + wc * uv[5]};
  }
  const std::vector<char> seen =
      registered.empty() ? std::vector<char>(points.size(), 1) : NearAny(points, registered, kSeenDistance);

  const int w = texture.width(), h = texture.height();
  int agree = 0, unpainted = 0, objectPainted = 0;
  for (int i = 0; i < sampleCount; ++i) {
    if (!seen[i]) continue;
    const RIR::Vector3 q = placement.TransformPoint(points[i]);
    const Vec3 world(q.x, q.y, q.z);
    const int x = std::clamp(static_cast<int>(std::lround(uvs[i][0] * (w - 1))), 0, w - 1);
    const int y = std::clamp(static_cast<int>(std::lround((1 - uvs[i][1]) * (h - 1))), 0, h - 1);
    const QRgb texel = texture.pixel(x, y);
    const int sum = qRed(texel) + qGreen(texel) + qBlue(texel);
    const Vec3 hue = Shares(qRed(texel), qGreen(texel), qBlue(texel));

    bool onGround = false;
    for (int g : ground) onGround = onGround || OnGround(scene.Objects()[g], world);
    int solid = -1, inside = 0;
    for (size_t s = 0; s < solids.size(); ++s)
      if (bounds[s].contains(world)) {
        solid = solids[s];
        ++inside;
      }
    if (onGround && inside == 0) {
      ++out.groundSamples;
      if (sum >= kUnpaintedSum && !objectHues.empty() && nearest(objectHues, hue) < kObjectHue &&
          nearest(objectHues, hue) < nearest(groundHues, hue))
        ++objectPainted;
      continue;
    }
    if (onGround || inside != 1) continue;
    const SIM::SceneObject& ob = scene.Objects()[solid];
    const SIM::SurfaceTexture& tex = ob.texture;
    if (tex.kind != SIM::SurfaceTexture::Checker || !(tex.cell > 0)) continue;
    const Vec3 hueA = Shares(tex.colorA), hueB = Shares(tex.colorB);
    if ((hueA - hueB).norm() < 0.1) continue;  // cells told apart by brightness alone
    const Vec3 local = ob.pose.inverse() * world;
    if (CellBorderDistance(local, tex.cell) < kCellBorder) continue;
    ++out.objectSamples;
    if (sum < kUnpaintedSum) {
      ++unpainted;
      continue;
    }
    const RIR::Color4 truth = scene.AlbedoLocal(solid, 0, local);
    const bool nearerA = (hue - hueA).norm() < (hue - hueB).norm();
    agree += nearerA == (truth == tex.colorA);
  }
  out.samples = sampleCount;
  if (out.objectSamples > 0) {
    out.objectAgreement = static_cast<double>(agree) / out.objectSamples;
    out.objectUnpainted = static_cast<double>(unpainted) / out.objectSamples;
  }
  out.groundObjectColourMm2 = objectPainted * sampleArea;
  out.valid = out.objectSamples > 0;
  return out;
}
