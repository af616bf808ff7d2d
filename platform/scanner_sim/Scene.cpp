/*
 * Builds and queries the simulated scene of analytic shapes (plane, disc, sphere, box), meshes and
 * markers, each shape with a pose and a surface texture. Scene::Intersect maps a world ray into
 * each object's frame and hands it to detail::IntersectObject, passing the nearest hit so far as
 * the far bound, so a later object counts only when it is closer. Albedo maps a world point into
 * the object frame and evaluates the texture there. The free functions generate or import meshes
 * and assemble ready-made scenes on a turntable disc or a ground plane, with markers scattered
 * from a seed.
 */
#include "platform/scanner_sim/Scene.h"

#include <cmath>
#include <limits>
#include <memory>

#include "geometry/foundation/Parser.h"
#include "geometry/foundation/TriMesh.h"

#include "platform/scanner_sim/SimRandom.h"

namespace SIM {

namespace {
constexpr double kPi = 3.141592653589793;
}  // namespace

namespace detail {

// Barycentric ray/triangle test: u and v weigh b and c, and t is the distance along d in units of
// |d|. A near-zero det means the ray runs parallel to the triangle's plane. The sign of det is not
// checked, so both faces hit, and edges are inclusive (u = 0 or u + v = 1 still hits).
static bool IntersectTriangle(const Eigen::Vector3d& o, const Eigen::Vector3d& d, const Eigen::Vector3d& a,
                       const Eigen::Vector3d& b, const Eigen::Vector3d& c, double& t) {
  Eigen::Vector3d e1 = b - a, e2 = c - a;
  Eigen::Vector3d p = d.cross(e2);
  double det = e1.dot(p);
  if (std::fabs(det) < 1e-18) return false;
  double inv = 1.0 / det;
  Eigen::Vector3d s = o - a;
  double u = s.dot(p) * inv;
  if (u < 0 || u > 1) return false;
  Eigen::Vector3d q = s.cross(e1);
  double v = d.dot(q) * inv;
  if (v < 0 || u + v > 1) return false;
  t = e2.dot(q) * inv;
  return true;
}

// Ray o + t d in the object frame; reports the nearest hit strictly between tMin and tMax, with
// its normal in the object frame and a primitive index (the triangle for meshes, the face for
// boxes, 0 otherwise).
bool IntersectObject(const SceneObject& ob, const std::vector<SimMesh>& meshes,
                     const Eigen::Vector3d& o, const Eigen::Vector3d& d, double tMin, double tMax,
                     double& tHit, Eigen::Vector3d& nObj, int& prim) {
  switch (ob.kind) {
    case SceneObject::Plane:
    case SceneObject::Disc: {
      // A ray parallel to the z = 0 plane never meets a plane or a disc.
      if (std::fabs(d.z()) < 1e-300) return false;
      double t = -o.z() / d.z();
      if (t <= tMin || t >= tMax) return false;
      Eigen::Vector3d p = o + t * d;
      if (ob.kind == SceneObject::Plane) {
        // A half size that is not positive leaves that axis unbounded; with halfX = 400 a hit
        // needs |x| <= 400.
        if (ob.halfSize.x() > 0 && std::fabs(p.x()) > ob.halfSize.x()) return false;
        if (ob.halfSize.y() > 0 && std::fabs(p.y()) > ob.halfSize.y()) return false;
      } else if (p.x() * p.x() + p.y() * p.y() > ob.halfSize.x() * ob.halfSize.x()) {
        return false;
      }
      tHit = t;
      // The normal is +z whichever side the ray comes from.
      nObj = Eigen::Vector3d::UnitZ();
      prim = 0;
      return true;
    }
    case SceneObject::Sphere: {
      double r = ob.halfSize.x();
      // Solves a t^2 + 2 b t + c = 0 with b halved, taking the near root first. For o =
      // (0,0,-100), d = (0,0,1), r = 30: a = 1, b = -100, c = 9100, disc = 900, t = 70, the entry
      // point at z = -30.
      double a = d.squaredNorm(), b = o.dot(d), c = o.squaredNorm() - r * r;
      double disc = b * b - a * c;
      if (disc < 0) return false;
      double sq = std::sqrt(disc);
      double t = (-b - sq) / a;
      // Near root at or behind tMin (origin inside the sphere): use the far root, the exit point.
      if (t <= tMin) t = (-b + sq) / a;
      if (t <= tMin || t >= tMax) return false;
      tHit = t;
      nObj = (o + t * d) / r;
      prim = 0;
      return true;
    }
    case SceneObject::Box: {
      // Slab method: t0 is the latest entry and t1 the earliest exit over the three axes, and
      // ax0/ax1 record which slab set each. A ray parallel to a slab misses unless its origin lies
      // inside that slab.
      double t0 = -std::numeric_limits<double>::infinity();
      double t1 = std::numeric_limits<double>::infinity();
      int ax0 = 0, ax1 = 0;
      for (int i = 0; i < 3; ++i) {
        double h = ob.halfSize[i];
        if (std::fabs(d[i]) < 1e-300) {
          if (std::fabs(o[i]) > h) return false;
          continue;
        }
        double ta = (-h - o[i]) / d[i], tb = (h - o[i]) / d[i];
        if (ta > tb) std::swap(ta, tb);
        if (ta > t0) { t0 = ta; ax0 = i; }
        if (tb < t1) { t1 = tb; ax1 = i; }
      }
      if (t0 > t1) return false;
      double t = t0;
      int ax = ax0;
      // Entry at or behind tMin (origin inside the box): the exit face is reported instead.
      if (t <= tMin) { t = t1; ax = ax1; }
      if (t <= tMin || t >= tMax) return false;
      Eigen::Vector3d p = o + t * d;
      nObj = Eigen::Vector3d::Zero();
      nObj[ax] = p[ax] > 0 ? 1.0 : -1.0;
      // Faces are numbered 2 * axis + (positive side): a hit on +x gives 1, on -z gives 4.
      // FaceColors textures index their colours with this number.
      prim = 2 * ax + (p[ax] > 0 ? 1 : 0);
      tHit = t;
      return true;
    }
    case SceneObject::Mesh: {
      const SimMesh& m = meshes[ob.meshIndex];
      bool found = false;
      // Linear scan over all triangles; tMax shrinks to each accepted hit, so prim ends as the
      // nearest triangle.
      for (size_t i = 0; i < m.triangles.size(); ++i) {
        const auto& tri = m.triangles[i];
        double t;
        if (!IntersectTriangle(o, d, m.vertices[tri[0]], m.vertices[tri[1]], m.vertices[tri[2]], t))
          continue;
        if (t <= tMin || t >= tMax) continue;
        tMax = t;
        tHit = t;
        prim = static_cast<int>(i);
        found = true;
      }
      if (found) {
        const auto& tri = m.triangles[prim];
        // Normal taken once from the winding, (b - a) x (c - a), so it points outward on a
        // counter-clockwise outward mesh whichever side the ray comes from.
        nObj = (m.vertices[tri[1]] - m.vertices[tri[0]])
                   .cross(m.vertices[tri[2]] - m.vertices[tri[0]])
                   .normalized();
      }
      return found;
    }
  }
  return false;
}

}  // namespace detail

SurfaceTexture SurfaceTexture::MakeSolid(const RIR::Color4& c) {
  SurfaceTexture t;
  t.kind = Solid;
  t.colorA = c;
  return t;
}

// A cell that is not positive makes AlbedoLocal return colorA everywhere.
SurfaceTexture SurfaceTexture::MakeChecker(const RIR::Color4& a, const RIR::Color4& b, double cell) {
  SurfaceTexture t;
  t.kind = Checker;
  t.colorA = a;
  t.colorB = b;
  t.cell = cell;
  return t;
}

SurfaceTexture SurfaceTexture::MakeFaceColors(std::vector<RIR::Color4> colors) {
  SurfaceTexture t;
  t.kind = FaceColors;
  t.faceColors = std::move(colors);
  return t;
}

// Each Add* returns the new object's index in mObjects, which Intersect reports as hit.object and
// Albedo takes back.
int Scene::AddPlane(const Pose& pose, double halfX, double halfY, const SurfaceTexture& tex) {
  SceneObject o;
  o.kind = SceneObject::Plane;
  o.pose = pose;
  o.halfSize = Eigen::Vector3d(halfX, halfY, 0);
  o.texture = tex;
  mObjects.push_back(o);
  return static_cast<int>(mObjects.size()) - 1;
}

int Scene::AddDisc(const Pose& pose, double radius, const SurfaceTexture& tex) {
  SceneObject o;
  o.kind = SceneObject::Disc;
  o.pose = pose;
  // The disc radius lives in halfSize.x, which IntersectObject reads as the radius.
  o.halfSize = Eigen::Vector3d(radius, radius, 0);
  o.texture = tex;
  mObjects.push_back(o);
  return static_cast<int>(mObjects.size()) - 1;
}

int Scene::AddSphere(const Eigen::Vector3d& centre, double radius, const SurfaceTexture& tex) {
  SceneObject o;
  o.kind = SceneObject::Sphere;
  o.pose = Pose(Eigen::Translation3d(centre));
  // A sphere's pose is only a translation; its radius is halfSize.x.
  o.halfSize = Eigen::Vector3d(radius, radius, radius);
  o.texture = tex;
  mObjects.push_back(o);
  return static_cast<int>(mObjects.size()) - 1;
}

int Scene::AddBox(const Pose& pose, const Eigen::Vector3d& halfSize, const SurfaceTexture& tex) {
  SceneObject o;
  o.kind = SceneObject::Box;
  o.pose = pose;
  o.halfSize = halfSize;
  o.texture = tex;
  mObjects.push_back(o);
  return static_cast<int>(mObjects.size()) - 1;
}

int Scene::AddMesh(SimMesh mesh, const Pose& pose, const SurfaceTexture& tex) {
  // The mesh is moved into mMeshes and the object refers to it by index.
  mMeshes.push_back(std::move(mesh));
  SceneObject o;
  o.kind = SceneObject::Mesh;
  o.pose = pose;
  o.meshIndex = static_cast<int>(mMeshes.size()) - 1;
  o.texture = tex;
  mObjects.push_back(o);
  return static_cast<int>(mObjects.size()) - 1;
}

void Scene::AddMarker(const Eigen::Vector3d& centre, const Eigen::Vector3d& normal, double radius) {
  mMarkers.push_back(Marker{centre, normal.normalized(), radius});
}

size_t Scene::TriangleCount() const {
  size_t n = 0;
  for (const auto& m : mMeshes) n += m.triangles.size();
  return n;
}

// Leaves hit untouched when nothing is found. The parameter t is the same in both frames, because
// origin + t dir maps to o + t d under the pose's inverse, so hit.t and hit.point stay consistent
// across objects.
bool Scene::Intersect(const Eigen::Vector3d& origin, const Eigen::Vector3d& dir, double tMin,
                      SurfaceHit& hit) const {
  double best = std::numeric_limits<double>::infinity();
  bool found = false;
  for (size_t i = 0; i < mObjects.size(); ++i) {
    const SceneObject& ob = mObjects[i];
    Pose inv = ob.pose.inverse();
    Eigen::Vector3d o = inv * origin;
    Eigen::Vector3d d = inv.linear() * dir;
    double t;
    Eigen::Vector3d n;
    int prim;
    // best as tMax: an object is accepted only when nearer than every earlier hit, so the fields
    // written last belong to the nearest surface.
    if (!detail::IntersectObject(ob, mMeshes, o, d, tMin, best, t, n, prim)) continue;
    best = t;
    found = true;
    hit.t = t;
    hit.point = origin + t * dir;
    // The normal is turned into the world frame by the pose's linear part.
    hit.normal = ob.pose.linear() * n;
    hit.object = static_cast<int>(i);
    hit.primitive = prim;
  }
  return found;
}

RIR::Color4 Scene::Albedo(int object, int primitive, const Eigen::Vector3d& worldPoint) const {
  return AlbedoLocal(object, primitive, mObjects[object].pose.inverse() * worldPoint);
}

RIR::Color4 Scene::AlbedoLocal(int object, int primitive, const Eigen::Vector3d& p) const {
  const SceneObject& ob = mObjects[object];
  const SurfaceTexture& tex = ob.texture;
  switch (tex.kind) {
    case SurfaceTexture::Solid:
      return tex.colorA;
    case SurfaceTexture::Checker: {
      // The z lattice is shifted by half a cell so that surfaces lying in a lattice plane
      // (the ground at z = 0) do not flicker between cells.
      if (!(tex.cell > 0)) return tex.colorA;
      const double inv = 1.0 / tex.cell;
      // floor keeps negative coordinates consistent. With cell 20 and p = (25, -5, 0): 1 + (-1) +
      // 0 = 0, giving colorA; at p.z = 10 the z term becomes floor(1.0) = 1, so k = 1 and colorB.
      long k = static_cast<long>(std::floor(p.x() * inv)) + static_cast<long>(std::floor(p.y() * inv)) +
               static_cast<long>(std::floor(p.z() * inv + 0.5));
      return (k & 1) ? tex.colorB : tex.colorA;
    }
    case SurfaceTexture::FaceColors: {
      const std::vector<RIR::Color4>* colors = &tex.faceColors;
      // An empty colour list on a mesh falls back to the mesh's own face colours; a primitive
      // outside the list gives colorA.
      if (ob.kind == SceneObject::Mesh && colors->empty()) colors = &mMeshes[ob.meshIndex].faceColors;
      if (primitive >= 0 && primitive < static_cast<int>(colors->size())) return (*colors)[primitive];
      return tex.colorA;
    }
  }
  return tex.colorA;
}

SimMesh MakeHeightFieldMesh(double sizeX, double sizeY, int nx, int ny,
                            const std::function<double(double, double)>& height) {
  SimMesh m;
  // Non-positive grid counts give an empty mesh.
  if (nx < 1 || ny < 1) return m;
  m.vertices.reserve(static_cast<size_t>(nx + 1) * (ny + 1));
  for (int j = 0; j <= ny; ++j) {
    // The grid is centred on the origin, spanning -size/2..size/2; vertex (i, j) sits at index j *
    // (nx + 1) + i.
    double y = -0.5 * sizeY + sizeY * j / ny;
    for (int i = 0; i <= nx; ++i) {
      double x = -0.5 * sizeX + sizeX * i / nx;
      m.vertices.emplace_back(x, y, height(x, y));
    }
  }
  m.triangles.reserve(static_cast<size_t>(2) * nx * ny);
  for (int j = 0; j < ny; ++j) {
    for (int i = 0; i < nx; ++i) {
      // Corners of one grid cell: a and b on row j, c and d above them. With nx = 2 and i = j = 0
      // they are 0, 1, 3, 4.
      int a = j * (nx + 1) + i, b = a + 1, c = a + nx + 1, d = c + 1;
      m.triangles.push_back({a, b, d});  // counter-clockwise seen from +z
      m.triangles.push_back({a, d, c});
    }
  }
  return m;
}

double AsymmetricBumpsHeight(double x, double y, double size) {
  // (centre x, centre y, height, width) as fractions of the size; no two alike, no symmetry.
  static const double kBumps[][4] = {
      {-0.22, -0.18, 0.16, 0.10}, {0.20, -0.25, 0.08, 0.07}, {0.05, 0.22, 0.22, 0.12},
      {-0.28, 0.25, 0.06, 0.05},  {0.30, 0.12, 0.12, 0.06},  {-0.02, -0.02, 0.04, 0.16},
      {0.12, -0.05, 0.10, 0.04}};
  double z = 0;
  for (const auto& b : kBumps) {
    double dx = x / size - b[0], dy = y / size - b[1];
    // Each Gaussian adds b[2] * size at its centre, with width b[3] * size.
    z += b[2] * size * std::exp(-(dx * dx + dy * dy) / (2 * b[3] * b[3]));
  }
  // A gentle ridge breaks the last mirror symmetry.
  z += 0.02 * size * std::sin(7.0 * x / size + 3.0 * y / size + 0.4);
  return z;
}

SimMesh MakeBoxMesh(const Eigen::Vector3d& h) {
  SimMesh m;
  // The bits of i choose the signs: bit 0 for x, bit 1 for y, bit 2 for z, so vertex 7 is (+h.x,
  // +h.y, +h.z).
  for (int i = 0; i < 8; ++i)
    m.vertices.emplace_back((i & 1) ? h.x() : -h.x(), (i & 2) ? h.y() : -h.y(), (i & 4) ? h.z() : -h.z());
  // Outward, counter-clockwise.
  m.triangles = {{0, 4, 6}, {0, 6, 2}, {1, 3, 7}, {1, 7, 5}, {0, 1, 5}, {0, 5, 4},
                 {2, 6, 7}, {2, 7, 3}, {0, 2, 3}, {0, 3, 1}, {4, 5, 7}, {4, 7, 6}};
  // Marked closed, the mesh gets normal-cone clusters in the renderer; open meshes get none.
  m.closed = true;
  return m;
}

SimMesh MakeBumpySphereMesh(double radius, double bumpHeight, int rings, int segments) {
  SimMesh m;
  if (rings < 2 || segments < 3) return m;
  auto r = [&](double th, double ph) {
    return radius + bumpHeight * (std::sin(5 * th + 0.3) * std::cos(3 * ph) +
                                  0.5 * std::sin(9 * ph + 2 * th));
  };
  // The north pole, then rings - 1 latitude rings of segments vertices each, then the south pole:
  // 2 + (rings - 1) * segments vertices, for example 5 when rings = 2 and segments = 3.
  m.vertices.emplace_back(0, 0, r(0, 0));
  for (int i = 1; i < rings; ++i) {
    double th = kPi * i / rings;
    for (int j = 0; j < segments; ++j) {
      double ph = 2 * kPi * j / segments;
      double rr = r(th, ph);
      m.vertices.emplace_back(rr * std::sin(th) * std::cos(ph), rr * std::sin(th) * std::sin(ph),
                              rr * std::cos(th));
    }
  }
  m.vertices.emplace_back(0, 0, -r(kPi, 0));
  int south = static_cast<int>(m.vertices.size()) - 1;
  // seg % segments wraps the column after the last back to the first, closing each ring.
  auto idx = [&](int ring, int seg) { return 1 + (ring - 1) * segments + (seg % segments); };
  // Fans at the poles and two triangles per cell in between give 2 * (rings - 1) * segments
  // triangles.
  for (int j = 0; j < segments; ++j) m.triangles.push_back({0, idx(1, j), idx(1, j + 1)});
  for (int i = 1; i < rings - 1; ++i)
    for (int j = 0; j < segments; ++j) {
      m.triangles.push_back({idx(i, j), idx(i + 1, j), idx(i + 1, j + 1)});
      m.triangles.push_back({idx(i, j), idx(i + 1, j + 1), idx(i, j + 1)});
    }
  for (int j = 0; j < segments; ++j) m.triangles.push_back({south, idx(rings - 1, j + 1), idx(rings - 1, j)});
  m.closed = true;
  return m;
}

void ScatterGroundMarkers(Scene& scene, int count, double radius, double rMin, double rMax,
                          double height, uint64_t seed) {
  // Rejection sampling. The square root of a value uniform in r^2 spreads markers evenly by area
  // over the annulus rMin..rMax. Centres stay at least 6 radii apart. Tries stop at 200 * count,
  // so a crowded annulus ends with fewer than count markers.
  SeqRandom rnd(seed);
  std::vector<Eigen::Vector2d> placed;
  int tries = 0;
  while (static_cast<int>(placed.size()) < count && tries < count * 200) {
    ++tries;
    double a = rnd.Uniform(0, 2 * kPi);
    double rr = std::sqrt(rnd.Uniform(rMin * rMin, rMax * rMax));
    Eigen::Vector2d p(rr * std::cos(a), rr * std::sin(a));
    bool ok = true;
    for (const auto& q : placed)
      if ((p - q).norm() < 6 * radius) { ok = false; break; }
    if (!ok) continue;
    placed.push_back(p);
    scene.AddMarker(Eigen::Vector3d(p.x(), p.y(), height), Eigen::Vector3d::UnitZ(), radius);
  }
}

// Triangles with a vertex index out of range are dropped; all vertices are kept, and closed keeps
// its default.
SimMesh MeshFromTriMesh(const RIR::ITriMesh& mesh) {
  SimMesh m;
  const int nv = mesh.GetVertexCount();
  m.vertices.reserve(nv);
  for (int i = 0; i < nv; ++i) {
    RIR::Vector3 p = mesh.GetVertexCoord(i);
    m.vertices.emplace_back(p.x, p.y, p.z);
  }
  for (int t = 0; t < mesh.GetTriangleCount(); ++t) {
    int ids[3];
    mesh.GetTriangleVertexIds(t, ids);
    if (ids[0] < 0 || ids[1] < 0 || ids[2] < 0 || ids[0] >= nv || ids[1] >= nv || ids[2] >= nv) continue;
    m.triangles.push_back({ids[0], ids[1], ids[2]});
  }
  return m;
}

bool LoadMesh(const std::string& fileName, SimMesh& out) {
  // unique_ptr deletes the imported mesh on return; out is untouched when the import fails or
  // leaves no valid triangle.
  std::unique_ptr<RIR::TriMesh> mesh(RIR::Parser::ImportTriMesh(fileName));
  if (!mesh) return false;
  SimMesh m = MeshFromTriMesh(*mesh);
  if (m.triangles.empty()) return false;
  out = std::move(m);
  return true;
}

namespace {
void AddTurntable(Scene& s) {
  // Turntable: a disc of radius 220 in the z = 0 plane with 20-unit checker cells.
  s.AddDisc(Pose::Identity(), 220.0,
            SurfaceTexture::MakeChecker(RIR::Color4(200, 200, 190, 255), RIR::Color4(90, 90, 100, 255), 20.0));
}
}  // namespace

Scene MakeMeshOnTurntableScene(SimMesh mesh, const SceneOptions& opt) {
  Scene s;
  AddTurntable(s);
  Eigen::Vector3d lo = Eigen::Vector3d::Constant(std::numeric_limits<double>::infinity());
  Eigen::Vector3d hi = -lo;
  for (const auto& v : mesh.vertices) {
    lo = lo.cwiseMin(v);
    hi = hi.cwiseMax(v);
  }
  Pose pose = Pose::Identity();
  // Centres the mesh's bounding box over the origin in x and y and lifts its lowest point 0.5
  // above the disc: lo.z = -10 gives a z shift of 10.5. An empty mesh keeps the identity, since
  // its bounds stay infinite.
  if (!mesh.vertices.empty()) pose.translation() = Eigen::Vector3d(-0.5 * (lo.x() + hi.x()), -0.5 * (lo.y() + hi.y()), -lo.z() + 0.5);
  s.AddMesh(std::move(mesh), pose,
            SurfaceTexture::MakeChecker(RIR::Color4(210, 120, 60, 255), RIR::Color4(60, 140, 200, 255), 15.0));
  // Markers lie on the disc surface, in the ring from 150 to 210 inside its radius of 220.
  if (opt.markers) ScatterGroundMarkers(s, opt.markerCount, opt.markerRadius, 150.0, 210.0, 0.0, opt.markerSeed);
  return s;
}

Scene MakeBumpsOnTurntableScene(const SceneOptions& opt) {
  Scene s;
  AddTurntable(s);
  const double size = 120.0;
  SimMesh plate = MakeHeightFieldMesh(size, size, opt.meshResolution, opt.meshResolution,
                                      [size](double x, double y) { return AsymmetricBumpsHeight(x, y, size); });
  // The plate's corners reach 60 * sqrt(2), about 84.9, from the centre, so markers starting at 95
  // stay clear of it.
  Pose platePose(Eigen::Translation3d(0, 0, 3.0));
  s.AddMesh(std::move(plate), platePose,
            SurfaceTexture::MakeChecker(RIR::Color4(210, 120, 60, 255), RIR::Color4(60, 140, 200, 255), 15.0));
  if (opt.markers) ScatterGroundMarkers(s, opt.markerCount, opt.markerRadius, 95.0, 210.0, 0.0, opt.markerSeed);
  return s;
}

Scene MakeShapesScene(const SceneOptions& opt) {
  Scene s;
  s.AddPlane(Pose::Identity(), 400.0, 400.0,
             SurfaceTexture::MakeChecker(RIR::Color4(200, 200, 190, 255), RIR::Color4(90, 90, 100, 255), 25.0));
  s.AddSphere(Eigen::Vector3d(-45, 30, 30), 30.0,
              SurfaceTexture::MakeChecker(RIR::Color4(220, 60, 60, 255), RIR::Color4(240, 220, 80, 255), 12.0));
  Pose boxPose = Pose::Identity();
  boxPose.translate(Eigen::Vector3d(50, 35, 20));
  boxPose.rotate(Eigen::AngleAxisd(0.5, Eigen::Vector3d::UnitZ()));
  // The six colours follow the box's face numbers, in order: -x, +x, -y, +y, -z, +z.
  s.AddBox(boxPose, Eigen::Vector3d(25, 15, 20),
           SurfaceTexture::MakeFaceColors({RIR::Color4(230, 80, 80, 255), RIR::Color4(80, 230, 80, 255),
                                           RIR::Color4(80, 80, 230, 255), RIR::Color4(230, 230, 80, 255),
                                           RIR::Color4(80, 230, 230, 255), RIR::Color4(230, 80, 230, 255)}));
  const double size = 90.0;
  SimMesh field = MakeHeightFieldMesh(size, size, opt.meshResolution, opt.meshResolution,
                                      [size](double x, double y) { return AsymmetricBumpsHeight(x, y, size); });
  // After the shift the field covers x from -45 to 45 and y from -105 to -15.
  s.AddMesh(std::move(field), Pose(Eigen::Translation3d(0, -60, 2.5)),
            SurfaceTexture::MakeChecker(RIR::Color4(120, 200, 90, 255), RIR::Color4(40, 90, 160, 255), 10.0));
  // The field's farthest corner, (45, -105), lies sqrt(13050), about 114, from the origin, inside
  // the marker ring's inner radius of 120.
  if (opt.markers) ScatterGroundMarkers(s, opt.markerCount, opt.markerRadius, 120.0, 260.0, 0.0, opt.markerSeed);
  return s;
}

}  // namespace SIM
