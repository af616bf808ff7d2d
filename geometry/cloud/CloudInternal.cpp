/*
 * Reads coordinates and normals of a point cloud or point list into double vectors. When the
 * cloud's dynamic type is exactly PointCloud, its float lists are read directly; otherwise the
 * per-point virtual accessors are used. CoordSource lets the normal code index either float or
 * double storage; CoordsOf points it at the cloud's own list or at a caller's storage vector,
 * which must outlive it. PlaneFitNormal averages a prefix of a neighbourhood and hands that centre
 * to ScatterNormal, which builds the 3x3 scatter matrix and takes the eigenvector of its smallest
 * eigenvalue. The timing helpers only measure while gLogStat is set.
 */
#include "geometry/cloud/CloudInternal.h"

#include <Eigen/Dense>

#include <algorithm>
#include <typeinfo>

#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/PointList.h"
#include "geometry/foundation/Services.h"

namespace RIR {
namespace cloud_internal {

const PointCloud* PlainPointCloud(const IPointCloud* cloud) {
  // An exact typeid match rejects derived classes, whose overridden readers would be bypassed by
  // reading the lists directly.
  if (cloud == nullptr || typeid(*cloud) != typeid(PointCloud)) return nullptr;
  return static_cast<const PointCloud*>(cloud);
}

// While gLogStat is off: StatStart returns 0, StatElapsed returns -1, and StatDue returns false,
// so no timing line is written.
double StatStart() { return gLogStat ? Profiler::GetTime() : 0.0; }

double StatElapsed(double start) { return gLogStat ? Profiler::GetTime() - start : -1.0; }

bool StatDue(double elapsed) { return gLogStat && elapsed >= gMinStatTime; }

void LoadCoords(const IPointCloud& cloud, std::vector<Vector3>& out) {
  const PointCloud* pc = PlainPointCloud(&cloud);
  if (pc != nullptr) {
    const std::vector<Vector3f>& list = pc->GetCoordList();
    out.resize(list.size());
    for (size_t i = 0; i < list.size(); ++i) out[i] = list[i].ToVector3();
    return;
  }
  // A negative count yields an empty vector and no accessor calls.
  int n = cloud.GetPointCount();
  out.resize(n > 0 ? n : 0);
  for (int i = 0; i < n; ++i) out[i] = cloud.GetPointCoord(i);
}

void LoadCoords(const IPointList& list, std::vector<Vector3>& out) {
  int n = list.GetPointCount();
  out.resize(n > 0 ? n : 0);
  const Vector3f* plain = PlainCoordList(&list);
  if (plain != nullptr) {
    for (int i = 0; i < n; ++i) out[i] = plain[i].ToVector3();
    return;
  }
  for (int i = 0; i < n; ++i) out[i] = list.GetPointCoord(i);
}

void LoadNormals(const IPointCloud& cloud, std::vector<Vector3>& out) {
  int n = cloud.GetPointCount();
  const PointCloud* pc = PlainPointCloud(&cloud);
  // The float normal list is used only when the cloud reports normals and the list holds at least
  // n entries; otherwise each normal comes from GetPointNormal.
  if (pc != nullptr && cloud.HasNormal() &&
      pc->GetNormalList().size() >= static_cast<size_t>(n > 0 ? n : 0)) {
    const std::vector<Vector3f>& list = pc->GetNormalList();
    out.resize(n > 0 ? n : 0);
    for (int i = 0; i < n; ++i) out[i] = list[i].ToVector3();
    return;
  }
  out.resize(n > 0 ? n : 0);
  for (int i = 0; i < n; ++i) out[i] = cloud.GetPointNormal(i);
}

void LoadNormals(const IPointList& list, std::vector<Vector3>& out) {
  int n = list.GetPointCount();
  out.resize(n > 0 ? n : 0);
  for (int i = 0; i < n; ++i) out[i] = list.GetPointNormal(i);
}

CoordSource CoordsOf(const IPointCloud& cloud, std::vector<Vector3>& storage) {
  CoordSource s;
  const PointCloud* pc = PlainPointCloud(&cloud);
  if (pc != nullptr) {
    // Points into the cloud's own list, so s is valid only while that list is not resized; storage
    // stays untouched.
    s.floats = pc->GetCoordList().data();
    return s;
  }
  LoadCoords(cloud, storage);
  // Points into storage, which must not be resized or destroyed while s is used.
  s.doubles = storage.data();
  return s;
}

int PlaneFitNormal(const CoordSource& coords, const int* ids, int k, int centreCount,
                   Vector3& normal) {
  Vector3 centre;
  for (int j = 0; j < centreCount; ++j) centre += coords[ids[j]];
  // Example: with centreCount 1 and k 8, the centre is the first point itself, while the scatter
  // below still runs over all 8 neighbours.
  centre = centre / static_cast<double>(centreCount);
  return ScatterNormal(coords, ids, k, centre, normal);
}

int ScatterNormal(const CoordSource& coords, const int* ids, int k, const Vector3& centre,
                  Vector3& normal) {
  double xx = 0, xy = 0, xz = 0, yy = 0, yz = 0, zz = 0;
  for (int j = 0; j < k; ++j) {
    Vector3 d = coords[ids[j]] - centre;
    xx += d.x * d.x;
    xy += d.x * d.y;
    xz += d.x * d.z;
    yy += d.y * d.y;
    yz += d.y * d.z;
    zz += d.z * d.z;
  }
  // What SelfAdjointEigenSolver does (the closed-form solver), without its copies.
  Eigen::Matrix3d m;
  // The scatter matrix is symmetric, so filling it row by row repeats xy, xz and yz.
  m << xx, xy, xz, xy, yy, yz, xz, yz, zz;
  Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> solver;
  // computeDirect returns eigenvalues in increasing order, so column 0 is the eigenvector of the
  // smallest one, with its sign left as computed.
  solver.computeDirect(m);
  const Eigen::Matrix3d& vectors = solver.eigenvectors();
  normal.SetValue(vectors(0, 0), vectors(1, 0), vectors(2, 0));
  // The result is always 0; no solver status is passed on.
  return 0;
}

}  // namespace cloud_internal
}  // namespace RIR
