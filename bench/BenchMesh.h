#pragma once

// Mesh inputs shared by the mesh benchmarks.

#include <memory>

#include "geometry/foundation/TriMesh.h"
#include "platform/scanner_sim/Scene.h"

namespace benchmesh {

// A scanner-simulator mesh as a geometry mesh (same ids and corner order).
inline std::unique_ptr<RIR::TriMesh> FromSim(const SIM::SimMesh& sim) {
  auto mesh = std::make_unique<RIR::TriMesh>();
  for (const auto& p : sim.vertices) mesh->InsertVertex(RIR::Vector3(p.x(), p.y(), p.z()));
  for (const auto& t : sim.triangles) mesh->InsertTriangle(t[0], t[1], t[2]);
  return mesh;
}

}  // namespace benchmesh
