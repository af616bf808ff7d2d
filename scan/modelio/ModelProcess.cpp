/*
 * Changes a point cloud in place: axis flips, a matrix transform, and removal of points lying near
 * a reference cloud. The flips and the transform both go through MapPoints, which reads each
 * stored float coordinate (and normal), maps it and writes it back, with ForEachPoint splitting
 * the range into blocks. RemoveOverlap builds a nearest-neighbour index over the reference and
 * measures each point's squared distance to it. It then deletes the close points and regathers the
 * caller's pair list in the survivors' new order.
 */
#include "scan/modelio/ModelProcess.h"

#include "geometry/foundation/NNQuery.h"
#include "geometry/foundation/PointCloudUtil.h"
#include "geometry/foundation/PointList.h"
#include "geometry/foundation/ThreadPool.h"
#include "scan/utils/ConsoleLine.h"

namespace QN {

namespace {

// Blocks large enough that a worker's start costs little against its share.
constexpr int kBlock = 16384;

// Runs body over [0, n) in blocks, on the geometry thread count when asked.
template <typename Body>
void ForEachPoint(int n, bool parallel, const Body& body) {
  // Serial when parallel is off or one block covers the whole range: 16384 points or fewer always
  // run in a single call.
  if (!parallel || n <= kBlock) {
    body(0, n);
    return;
  }
  // Blocks of kBlock indices are handed out; each call of body touches only indices in [begin,
  // end).
  RIR::ParallelFor(n, kBlock, [&](int begin, int end) {
    body(begin, end);
    return 0;
  });
}

// Rewrites every point (and normal) of the cloud from its stored float value.
template <typename CoordMap, typename NormalMap>
void MapPoints(RIR::PointCloud* cloud, bool parallel, const CoordMap& coord,
               const NormalMap& normal) {
  const int n = cloud->GetPointCount();
  // The list is read by reference while points are rewritten; each loop step reads coords[i]
  // before setting point i, so a point's own old value is always the input.
  const std::vector<RIR::Vector3f>& coords = cloud->GetCoordList();
  ForEachPoint(n, parallel, [&](int begin, int end) {
    for (int i = begin; i < end; ++i) cloud->SetPointCoord(i, coord(coords[i].ToVector3()));
  });
  // Normals are mapped only when the cloud has them, with the same block split as the points.
  if (!cloud->HasNormal()) return;
  const std::vector<RIR::Vector3f>& normals = cloud->GetNormalList();
  ForEachPoint(n, parallel, [&](int begin, int end) {
    for (int i = begin; i < end; ++i) cloud->SetPointNormal(i, normal(normals[i].ToVector3()));
  });
}

int Flip(RIR::PointCloud* cloud, bool parallel, int axis) {
  // One lambda serves points and normals alike: both get the chosen axis negated.
  const auto negate = [axis](const RIR::Vector3& v) {
    RIR::Vector3 r = v;
    r[axis] = -r[axis];
    return r;
  };
  MapPoints(cloud, parallel, negate, negate);
  return 0;
}

}  // namespace

int ModelProcess::FlipX(RIR::PointCloud* cloud, bool parallel) { return Flip(cloud, parallel, 0); }
int ModelProcess::FlipY(RIR::PointCloud* cloud, bool parallel) { return Flip(cloud, parallel, 1); }
int ModelProcess::FlipZ(RIR::PointCloud* cloud, bool parallel) { return Flip(cloud, parallel, 2); }

void ModelProcess::Transform(RIR::PointCloud* cloud, const RIR::Matrix4x4* matrix, bool parallel) {
  // A null cloud or matrix, or an empty matrix, leaves the cloud untouched.
  if (!cloud || !matrix || matrix->IsEmpty()) return;
  double m[16];
  // The 16 values are copied once, so the per-point lambdas read a local array instead of calling
  // GetValue for every point.
  for (int i = 0; i < 16; ++i) m[i] = matrix->GetValue(i);
  MapPoints(
      cloud, parallel, [&m](const RIR::Vector3& p) { return RIR::TransformPointByRows(m, p); },
      [&m](const RIR::Vector3& v) { return RIR::RotateVectorByRows(m, v); });
}

bool ModelProcess::RemoveOverlap(RIR::PointCloud* cloud, const RIR::Matrix4x4* matrix,
                                 const RIR::PointCloud* reference, double distance,
                                 std::vector<int>* pairs) {
  if (!reference || reference->GetPointCount() == 0 || !cloud || cloud->GetPointCount() == 0)
    return false;
  const int n = cloud->GetPointCount();
  // A short list would be read past its end when the survivors' entries are gathered.
  if (pairs && pairs->size() < 2 * size_t(n)) return false;

  const std::vector<RIR::Vector3f>& refCoords = reference->GetCoordList();
  std::vector<double> flat;
  flat.reserve(3 * refCoords.size());
  // Reference coordinates are flattened to x, y, z doubles, the layout Init is given with
  // dimension 3.
  for (const RIR::Vector3f& p : refCoords) flat.insert(flat.end(), {double(p[0]), double(p[1]), double(p[2])});
  RIR::NNQuery query;
  if (query.Init(flat.data(), int(refCoords.size()), 3) != 0) return false;

  std::vector<double> sqDists(n);
  RIR::PointCloudPointList list(cloud);
  // One neighbour per point, with matrix passed on to move the cloud's points. Only squared
  // distances are requested; the index output is null.
  if (query.FindKNN(&list, matrix, 1, nullptr, sqDists.data()) != 0) {
    QN_LOG_ERROR("FindKNN Failed");
    return false;
  }
  // Squared distances are compared, so no square root is taken and the sign of distance does not
  // matter. The test is strict: a point exactly at distance stays.
  const double d2 = distance * distance;
  std::vector<int> doomed;
  for (int i = 0; i < n; ++i)
    if (sqDists[i] < d2) doomed.push_back(i);
  // No close points: true, with the cloud and pairs unchanged.
  if (doomed.empty()) return true;

  std::vector<int> oldIds;
  if (RIR::DeletePointCloudElements(cloud, doomed, &oldIds) != 0) {
    QN_LOG_ERROR("DeletePointCloudElements Failed");
    return false;
  }
  if (pairs) {
    std::vector<int> kept;
    kept.reserve(2 * oldIds.size());
    // oldIds lists the original index of each survivor in its new order; that point's two entries
    // are gathered in the same order. With oldIds {0, 4}, entries 0, 1, 8 and 9 remain.
    for (int o : oldIds) kept.insert(kept.end(), {(*pairs)[2 * size_t(o)], (*pairs)[2 * size_t(o) + 1]});
    pairs->swap(kept);
  }
  return true;
}

}  // namespace QN
