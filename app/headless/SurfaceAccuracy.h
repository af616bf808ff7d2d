#pragma once

#include <cstdint>
#include <vector>

#include "geometry/foundation/Matrix4x4.h"
#include "geometry/foundation/Vector.h"

namespace RIR {
class PointCloud;
}

// Distances of a set of mesh points to the truth, mm, and the shares of them beyond 1 and
// 10 mm. Over uniform samples of the mesh's area these are area-weighted figures.
struct DistanceFigures {
  int count = 0;
  double mean = 0, p95 = 0, p99 = 0;
  double over1mm = 0, over10mm = 0;
};

// How close a reconstructed mesh lies to a true surface (samples with normals, world
// coordinates, mm). The mesh is first placed by a given pose, then a rigid ICP of its vertices
// onto the surface absorbs what the placement got wrong; the correction is reported, since a
// large one means the placement (not the mesh) was off.
struct SurfaceAccuracy {
  int vertices = 0;
  int surfaceSamples = 0;
  // Point-to-plane distance of each vertex to its nearest true sample, mm.
  double mean = 0, rms = 0, p95 = 0;
  // Share of the true samples within 1 mm of the mesh's triangles.
  double coverage = 0;
  // The ICP correction: its rotation (degrees) and how far it moved the mesh's centroid (mm);
  // the overlap of its last iteration (0: it found nothing to pair).
  double correctionDeg = 0, correctionMm = 0, icpOverlap = 0;
  bool valid = false;

  // The same distances by vertex (mean and p95 as above), and by uniform samples of the
  // mesh's area: all of it, and the part the scan saw (within kSeenDistance of a point it
  // registered; all of it when no registered points were given).
  DistanceFigures byVertex, byArea, byAreaSeen;
  // Share of the mesh's area farther than kSeenDistance from every registered point: surface
  // the meshing closed where the scanner saw nothing. -1 without registered points.
  double closure = -1;
  // The object alone (without the ground it stands on), from uniform samples of its whole
  // true surface: the share of its area the scan path sees, and the share within 1 mm of the
  // mesh of the part seen and of the whole. -1 without object samples.
  double objectSeen = -1, objectCoverage = -1, objectCoverageWhole = -1;
  // The share of the object's upper half (above the middle of its height, world z up) that
  // the scan path sees.
  double objectUpperSeen = -1;
};

struct MeshData {
  std::vector<RIR::Vector3> vertices;
  std::vector<int> triangles;  // three vertex ids each
};

// How far from a registered point the mesh still counts as seen by the scan, mm.
constexpr double kSeenDistance = 3.0;

// What a score may use beyond the true surface.
struct ScoreExtras {
  // Uniform samples of the object's whole true surface with normals (world), and per sample
  // whether the scan path sees it (empty: all seen). Distances are then taken to these and
  // the true surface together, so that surface closed over unseen parts is measured against
  // the object itself.
  const RIR::PointCloud* object = nullptr;
  std::vector<char> objectSeen;
  // The points the scan registered (e.g. its fused cloud) in the mesh's own axes: they are
  // placed with the mesh.
  std::vector<RIR::Vector3> registered;
  int areaSamples = 200000;
};

// vertices are moved by `placement` before the ICP; `icp` false scores the placed mesh as is.
SurfaceAccuracy ScoreMesh(const MeshData& mesh, const RIR::Matrix4x4& placement,
                          const RIR::PointCloud& surface, bool icp,
                          const ScoreExtras& extras = ScoreExtras());

// Per point, whether a registered point lies within the distance.
std::vector<char> NearAny(const std::vector<RIR::Vector3>& points,
                          const std::vector<RIR::Vector3>& registered, double distance);

// `count` points spread uniformly by area over the triangles (a seeded draw), with their
// triangles' unit normals.
void SampleMeshArea(const MeshData& mesh, int count, uint64_t seed, std::vector<RIR::Vector3>& points,
                    std::vector<RIR::Vector3>& normals);
