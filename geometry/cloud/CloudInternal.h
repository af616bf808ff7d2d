#pragma once

// Helpers shared by the cloud operations of this folder; not part of its interface.

#include <vector>

#include "geometry/foundation/Vector.h"

namespace RIR {

class IPointList;
class IPointCloud;
class PointCloud;

namespace cloud_internal {

// The cloud itself when it is exactly a RIR::PointCloud (whose lists can be read directly);
// null for any other type, including classes derived from it, which may override the readers.
const PointCloud* PlainPointCloud(const IPointCloud* cloud);

// Starts a timing measurement only while timing lines are enabled.
double StatStart();
// Seconds since `start`, or -1 when timing lines are disabled.
double StatElapsed(double start);
// True when a threshold timing line should be written for the elapsed seconds.
bool StatDue(double elapsed);

// Coordinates and normals read once into doubles (exactly what the per-point accessors
// return), so that the hot loops avoid two virtual calls per neighbour.
void LoadCoords(const IPointCloud& cloud, std::vector<Vector3>& out);
void LoadCoords(const IPointList& list, std::vector<Vector3>& out);
void LoadNormals(const IPointCloud& cloud, std::vector<Vector3>& out);
void LoadNormals(const IPointList& list, std::vector<Vector3>& out);

// Reads coordinates by index from a cloud's own float list (no copy) or from a double array.
struct CoordSource {
  const Vector3f* floats = nullptr;
  const Vector3* doubles = nullptr;
  Vector3 operator[](int i) const { return floats != nullptr ? floats[i].ToVector3() : doubles[i]; }
};
// The float list of a RIR::PointCloud when there is one; otherwise the coordinates are read
// into `storage`.
CoordSource CoordsOf(const IPointCloud& cloud, std::vector<Vector3>& storage);
inline CoordSource CoordsOf(const std::vector<Vector3>& coords) {
  CoordSource s;
  s.doubles = coords.data();
  return s;
}

// SamplePointCloud::GridSample over the first n coordinates of a source (interval checked by
// the caller).
int GridSampleCoords(const CoordSource& coords, int n, double interval,
                     std::vector<int>& sampleIndex);

// The plane-fit normal of a neighbourhood: centre = mean of the first centreCount points,
// scatter about it over all k; the unit eigenvector of the smallest eigenvalue, sign as the
// solver gives it. Returns the solver's code.
int PlaneFitNormal(const CoordSource& coords, const int* ids, int k, int centreCount,
                   Vector3& normal);
// The same with the scatter taken about a given centre.
int ScatterNormal(const CoordSource& coords, const int* ids, int k, const Vector3& centre,
                  Vector3& normal);

}  // namespace cloud_internal
}  // namespace RIR
