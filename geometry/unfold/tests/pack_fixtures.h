#pragma once

// Chart sets for the packing tests and benchmark.

#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "geometry/foundation/TriMesh.h"
#include "geometry/unfold/detail/PackAtlas.h"

namespace unfold_test {

// Charts with their own layouts, as the unfolding hands them to the packer.
struct ChartSet {
  std::vector<std::unique_ptr<RIR::TriMesh>> meshes;
  std::vector<std::vector<double>> uv;

  std::vector<RIR::ITriMesh*> List() const {
    std::vector<RIR::ITriMesh*> list;
    for (const auto& m : meshes) list.push_back(m.get());
    return list;
  }
  // A chart whose layout is its (x, y), turned by `angle` and scaled by `scale`.
  void AddFlat(std::unique_ptr<RIR::TriMesh> mesh, double angle = 0.0, double scale = 1.0) {
    std::vector<double> layout;
    const double c = std::cos(angle), s = std::sin(angle);
    for (int v = 0; v < mesh->GetVertexCount(); ++v) {
      const RIR::Vector3 p = mesh->GetVertexCoord(v);
      layout.push_back(scale * (c * p.x - s * p.y));
      layout.push_back(scale * (s * p.x + c * p.y));
    }
    Add(std::move(mesh), std::move(layout));
  }
  void Add(std::unique_ptr<RIR::TriMesh> mesh, std::vector<double> layout) {
    meshes.push_back(std::move(mesh));
    uv.push_back(std::move(layout));
  }
  // Packs in place; side (optional) receives the final raster side.
  int Pack(bool boundaryFirst, int* side = nullptr) {
    auto list = List();
    return RIR::detail::PackUVAtlasRaster(list, boundaryFirst, uv, side);
  }
};

// Unsigned layout area of a chart.
inline double UvArea(const RIR::ITriMesh& mesh, const std::vector<double>& uv) {
  double area = 0;
  for (int t = 0; t < mesh.GetTriangleCount(); ++t) {
    int ids[3];
    mesh.GetTriangleVertexIds(t, ids);
    const double du1 = uv[2 * ids[1]] - uv[2 * ids[0]],
                 dv1 = uv[2 * ids[1] + 1] - uv[2 * ids[0] + 1];
    const double du2 = uv[2 * ids[2]] - uv[2 * ids[0]],
                 dv2 = uv[2 * ids[2] + 1] - uv[2 * ids[0] + 1];
    area += 0.5 * std::fabs(du1 * dv2 - dv1 * du2);
  }
  return area;
}

}  // namespace unfold_test
