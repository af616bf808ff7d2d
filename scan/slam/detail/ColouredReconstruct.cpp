/*
 * Runs the kit's mesh reconstruction of a point cloud and, when colours are asked for, copies the
 * points' colours through it onto the new mesh's vertices.
 */
#include "scan/slam/detail/ColouredReconstruct.h"

#include <cstddef>
#include <vector>

#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/TriMesh.h"
#include "geometry/reconstruct/ReconstructMesh.h"

namespace QN::detail {

int ReconstructColoured(const RIR::PointCloud* cloud, RIR::TriMesh* mesh, double quality,
                        bool fillHoles, double maxHoleAreaRatio, bool colours) {
  // Colours go to and from the reconstruction as flat r, g, b triples: point i's colour sits at 3i
  // to 3i+2.
  std::vector<double> pointColours, vertexColours;
  if (colours) {
    const int n = cloud->GetPointCount();
    pointColours.reserve(static_cast<size_t>(n) * 3);
    for (int i = 0; i < n; ++i) {
      const RIR::Vector3 c = cloud->GetPointColor(i);
      pointColours.insert(pointColours.end(), {c[0], c[1], c[2]});
    }
  }
  const int code = RIR::ReconstructMesh::Reconstruct(
      cloud, mesh, quality, fillHoles, colours ? &pointColours : nullptr,
      colours ? &vertexColours : nullptr, maxHoleAreaRatio);
  // On a failure code, or without colours, the mesh is left as the reconstruction made it and its
  // vertex-colour flag is not set.
  if (code != 0 || !colours) return code;
  mesh->SetHasVertexColor(true);
  const int n = mesh->GetVertexCount();
  // Stops at whichever runs out first: 10 vertices but 27 colour values colour vertices 0 to 8
  // only.
  for (int j = 0; j < n && 3 * static_cast<size_t>(j) + 2 < vertexColours.size(); ++j)
    mesh->SetVertexColor(j, RIR::Vector3(vertexColours[3 * j], vertexColours[3 * j + 1],
                                         vertexColours[3 * j + 2]));
  return code;
}

}  // namespace QN::detail
