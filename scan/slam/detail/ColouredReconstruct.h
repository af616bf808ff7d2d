#pragma once

namespace RIR {
class PointCloud;
class TriMesh;
}  // namespace RIR

namespace QN::detail {

// Poisson reconstruction of cloud into mesh; with colours, the points' colours are carried onto
// the new vertices. Returns the reconstruction's code (0: done).
int ReconstructColoured(const RIR::PointCloud* cloud, RIR::TriMesh* mesh, double quality,
                        bool fillHoles, double maxHoleAreaRatio, bool colours);

}  // namespace QN::detail
