#pragma once

// Small hand-made frames for the projection tests: a plane cloud facing a camera at the
// origin whose pixels are affine in position, and plane meshes to project onto it.

#include <memory>
#include <vector>

#include "geometry/foundation/Color.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/TriMesh.h"

namespace TextureTest {

// Points (x, y, about 100) for x, y in -half .. half (step `spacing`), normals toward the origin,
// pixel (2x + 20, 2y + 40) of image 0 (whole numbers for whole x, y).
struct PlaneFrame {
  PlaneFrame(int half, double spacing, bool singleRow = false, double holeRadius = 0) {
    std::vector<RIR::Vector3> coords, normals;
    for (int j = -half; j <= half; ++j) {
      if (singleRow && j != 0) continue;
      for (int i = -half; i <= half; ++i) {
        double x = i * spacing, y = j * spacing;
        if (x * x + y * y < holeRadius * holeRadius) continue;
        // A ripple of +-0.1 off the plane: coplanar points would make every fit singular.
        coords.emplace_back(x, y, 100.0 + 0.05 * ((7 * i + 3 * j + 1000) % 5 - 2));
        normals.emplace_back(0, 0, -1);
        ids.emplace_back(0, static_cast<int>(2 * x + 20), static_cast<int>(2 * y + 40));
      }
    }
    cloud = std::make_unique<RIR::PointCloud>(coords, &normals, nullptr, nullptr, nullptr, 0, 0);
  }
  std::unique_ptr<RIR::PointCloud> cloud;
  std::vector<RIR::ImageColorId> ids;
};

// n x n vertices at ((i - (n - 1) / 2) step + offset, likewise y, z), vertex i + n j, normals
// (0, 0, -1), two triangles per cell.
inline std::unique_ptr<RIR::TriMesh> MakePlaneMesh(int n, double step, double offset, double z) {
  auto meshPtr = std::make_unique<RIR::TriMesh>();
  RIR::TriMesh& mesh = *meshPtr;
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i)
      mesh.InsertVertex(RIR::Vector3((i - (n - 1) / 2.0) * step + offset,
                                     (j - (n - 1) / 2.0) * step + offset, z));
  for (int j = 0; j + 1 < n; ++j)
    for (int i = 0; i + 1 < n; ++i) {
      int a = i + n * j;
      mesh.InsertTriangle(a, a + 1, a + n + 1);
      mesh.InsertTriangle(a, a + n + 1, a + n);
    }
  mesh.UpdateNormal();
  for (int v = 0; v < mesh.GetVertexCount(); ++v) mesh.SetVertexNormal(v, RIR::Vector3(0, 0, -1));
  return meshPtr;
}

}  // namespace TextureTest
