#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <Eigen/Geometry>

#include "geometry/foundation/Color.h"
#include "platform/scanner_sim/SimTypes.h"

namespace RIR {
class ITriMesh;
}

namespace SIM {

// A small indexed triangle mesh in its object frame.
struct SimMesh {
  std::vector<Eigen::Vector3d> vertices;
  std::vector<std::array<int, 3>> triangles;
  // Optional, one per triangle (used by SurfaceTexture::FaceColors).
  std::vector<RIR::Color4> faceColors;
  // A closed surface with outward, counter-clockwise triangles: the renderer skips the faces
  // it sees from behind.
  bool closed = false;
};

struct SurfaceTexture {
  enum Kind { Solid, Checker, FaceColors };
  Kind kind = Solid;
  RIR::Color4 colorA{180, 180, 180, 255};
  RIR::Color4 colorB{60, 60, 60, 255};
  // Edge of a checker cell, in the object frame.
  double cell = 10.0;
  // Box faces -x, +x, -y, +y, -z, +z; a mesh uses its own faceColors.
  std::vector<RIR::Color4> faceColors;

  static SurfaceTexture MakeSolid(const RIR::Color4& c);
  static SurfaceTexture MakeChecker(const RIR::Color4& a, const RIR::Color4& b, double cell);
  static SurfaceTexture MakeFaceColors(std::vector<RIR::Color4> colors = {});
};

// A round retro-reflective marker: a bright disc lying on a surface.
struct Marker {
  Eigen::Vector3d centre;
  Eigen::Vector3d normal;
  double radius = 3.0;
};

struct SceneObject {
  enum Kind { Plane, Disc, Sphere, Box, Mesh };
  Kind kind = Plane;
  Pose pose = Pose::Identity();  // object to world
  // Plane: half extents along x and y of its object frame (<= 0: unbounded), normal +z.
  // Disc: radius in halfSize.x, normal +z. Sphere: radius in halfSize.x. Box: half extents.
  Eigen::Vector3d halfSize = Eigen::Vector3d::Zero();
  int meshIndex = -1;
  SurfaceTexture texture;
};

// A ray hit: distance along the (not necessarily unit) direction, point, unit normal facing
// the ray's origin side as stored (not flipped), object and primitive (triangle or box face).
struct SurfaceHit {
  double t = 0;
  Eigen::Vector3d point;
  Eigen::Vector3d normal;
  int object = -1;
  int primitive = -1;
};

// The renderer draws the first 32767 objects.
class Scene {
 public:
  int AddPlane(const Pose& pose, double halfX, double halfY, const SurfaceTexture& tex);
  int AddDisc(const Pose& pose, double radius, const SurfaceTexture& tex);
  int AddSphere(const Eigen::Vector3d& centre, double radius, const SurfaceTexture& tex);
  int AddBox(const Pose& pose, const Eigen::Vector3d& halfSize, const SurfaceTexture& tex);
  int AddMesh(SimMesh mesh, const Pose& pose, const SurfaceTexture& tex);
  void AddMarker(const Eigen::Vector3d& centre, const Eigen::Vector3d& normal, double radius);

  const std::vector<SceneObject>& Objects() const { return mObjects; }
  const std::vector<SimMesh>& Meshes() const { return mMeshes; }
  const std::vector<Marker>& Markers() const { return mMarkers; }
  size_t TriangleCount() const;

  // Exact nearest hit of origin + t * dir with t > tMin (meshes by brute force: for tests and
  // checks, not for rendering).
  bool Intersect(const Eigen::Vector3d& origin, const Eigen::Vector3d& dir, double tMin,
                 SurfaceHit& hit) const;
  // Albedo of a surface point (world) on an object.
  RIR::Color4 Albedo(int object, int primitive, const Eigen::Vector3d& worldPoint) const;
  // The same for a point in the object's frame.
  RIR::Color4 AlbedoLocal(int object, int primitive, const Eigen::Vector3d& objectPoint) const;

 private:
  std::vector<SceneObject> mObjects;
  std::vector<SimMesh> mMeshes;
  std::vector<Marker> mMarkers;
};

namespace detail {
// Ray o + t d (object frame) against one object, nearest hit with tMin < t < tMax. The
// normal is in the object frame; t equals the world ray's t because poses are rigid.
bool IntersectObject(const SceneObject& ob, const std::vector<SimMesh>& meshes,
                     const Eigen::Vector3d& o, const Eigen::Vector3d& d, double tMin, double tMax,
                     double& tHit, Eigen::Vector3d& nObj, int& prim);
}  // namespace detail

// Mesh builders (object frame, z up).
// Height field z = f(x, y) over [-sizeX/2, sizeX/2] x [-sizeY/2, sizeY/2] on an nx x ny grid
// of cells (2 nx ny triangles).
SimMesh MakeHeightFieldMesh(double sizeX, double sizeY, int nx, int ny,
                            const std::function<double(double, double)>& height);
// Asymmetric bumpy height field: Gaussian bumps of different heights and widths, placed
// without symmetry, so that every view pins down the pose.
double AsymmetricBumpsHeight(double x, double y, double size);
SimMesh MakeBoxMesh(const Eigen::Vector3d& halfSize);
// Sphere with a seeded bumpy radius; 2 * rings * segments triangles (minus the poles').
SimMesh MakeBumpySphereMesh(double radius, double bumpHeight, int rings, int segments);

// A geometry-library mesh as a scene mesh; triangles with a vertex id out of range are left
// out.
SimMesh MeshFromTriMesh(const RIR::ITriMesh& mesh);
// Imports a mesh file with the geometry library's importer (STL, OBJ, OFF, PLY, ...); false
// (after the importer's log line) when it cannot be read or holds no triangle.
bool LoadMesh(const std::string& fileName, SimMesh& out);

// Scenes used by tests, tools and benchmarks (world z up, ground at z = 0, object at the
// origin).
struct SceneOptions {
  bool markers = true;
  double markerRadius = 3.0;
  int markerCount = 40;
  uint64_t markerSeed = 7;
  int meshResolution = 120;  // grid cells per side of the height-field objects
};
// "Bumps on a plane": a square plate of asymmetric bumps standing on a turntable disc.
Scene MakeBumpsOnTurntableScene(const SceneOptions& opt = SceneOptions());
// A mesh standing on the turntable disc: centred over the origin, lowest point on the disc.
Scene MakeMeshOnTurntableScene(SimMesh mesh, const SceneOptions& opt = SceneOptions());
// A sphere, a box and an asymmetric height field on a ground plane.
Scene MakeShapesScene(const SceneOptions& opt = SceneOptions());
// Scatters markers (seeded, at least 3 radii apart) on the annulus rMin..rMax of the ground
// plane z = height.
void ScatterGroundMarkers(Scene& scene, int count, double radius, double rMin, double rMax,
                          double height, uint64_t seed);

}  // namespace SIM
