#pragma once

#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/TriMesh.h"
#include "geometry/foundation/Vector.h"

// The closed-mesh step of the surface reconstruction: a screened Poisson solve of an oriented
// cloud. The solver behind it is a library; these types are the layer it reads points through.
namespace SPR {

template <class Real>
struct Point3D {
  Real coords[3] = {0, 0, 0};
  Real& operator[](int i) { return coords[i]; }
  const Real& operator[](int i) const { return coords[i]; }
};

// A restartable source of oriented points: reset() rewinds, nextPoint() gives the next point
// and its normal, or false once every point has been given.
template <class Real>
class PointStream {
 public:
  virtual ~PointStream() {}
  virtual void reset() = 0;
  virtual bool nextPoint(Point3D<Real>& point, Point3D<Real>& normal) = 0;
};

// The points of a cloud in id order. The count is read at construction; coordinates and
// normals are converted to Real with rounding to nearest, the normal as stored (not
// normalised). The cloud is not owned and must have normals.
template <class Real>
class RIRPointStream : public PointStream<Real> {
 public:
  explicit RIRPointStream(const RIR::IPointCloud* pointCloud)
      : mpCloud(pointCloud), mNextIndex(0), mPointCount(pointCloud->GetPointCount()) {}
  void reset() override { mNextIndex = 0; }
  bool nextPoint(Point3D<Real>& point, Point3D<Real>& normal) override {
    if (mNextIndex >= mPointCount) return false;
    const RIR::Vector3 p = mpCloud->GetPointCoord(mNextIndex);
    const RIR::Vector3 n = mpCloud->GetPointNormal(mNextIndex);
    for (int k = 0; k < 3; ++k) {
      point[k] = static_cast<Real>(p[k]);
      normal[k] = static_cast<Real>(n[k]);
    }
    ++mNextIndex;
    return true;
  }

 private:
  const RIR::IPointCloud* mpCloud;
  int mNextIndex;
  int mPointCount;
};

class PoissonReconstructionWrapper {
 public:
  PoissonReconstructionWrapper() {}
  ~PoissonReconstructionWrapper() {}

  // The closed iso-surface of the screened Poisson solve of the cloud's oriented points at the
  // given octree depth (4 to 11; finer above), in the frame of the points: a new mesh owned by
  // the caller, with vertices and triangles only (no normals, colours or texture
  // coordinates). The cloud must have normals and at least one point. There is no failure
  // result: a solve that fails (out of memory included) is logged and gives a mesh without
  // vertices; null only when not even that can be allocated.
  static RIR::TriMesh* ReconstructCloseMesh(const RIR::IPointCloud* pointCloud, int depth);
};

}  // namespace SPR
