#pragma once

// Internal to geometry/texture (and its benchmark, which times the solves on their own).

#include <vector>

#include <Eigen/Sparse>

#include "geometry/foundation/Color.h"
#include "geometry/foundation/TriMesh.h"
#include "geometry/foundation/Vector.h"
#include "geometry/texture/detail/LeastSquareCGSolver.h"

namespace RIR {
namespace detail {

using LevellingMatrix = SparseColumnMatrix;

// The seam-levelling least-squares system: one column per (vertex, source image) pair of a
// levelled face; face rows, seam rows and one anchor row per patch; a right-hand side per
// channel (hue in turns, saturation, value).
struct LevellingSystem {
  LevellingMatrix A;
  std::vector<double> rhs[3];
  std::vector<int> cornerVariable;  // per corner, -1 for corners of unlevelled faces
  std::vector<int> variablePatch;   // per variable
  int variableCount = 0;
  int patchCount = 0;
};

// Inputs already checked by TuneTextureImageColor. 0; the vertex-neighbour code or -3 (no
// system to build) after one geometry-log line.
int BuildLevellingSystem(const ITriMesh* triMesh, const std::vector<Color4>& faceVertexColors,
                         const std::vector<int>& faceVertexImageIds, const Vector3& sharpColorDiff,
                         LevellingSystem& out);

}  // namespace detail
}  // namespace RIR
