#include "scan/slam/detail/MeshDecimate.h"

#include <limits>
#include <memory>

#include <open3d/geometry/TriangleMesh.h>

#include "geometry/foundation/TriMesh.h"

namespace QN::slam_detail {

bool DecimateMesh(RIR::TriMesh* mesh, int targetTriangles) {
  open3d::geometry::TriangleMesh in;
  const int vertices = mesh->GetVertexCount();
  const int triangles = mesh->GetTriangleCount();
  const bool colours = mesh->HasVertexColor();
  in.vertices_.reserve(vertices);
  for (int v = 0; v < vertices; ++v) {
    const RIR::Vector3 p = mesh->GetVertexCoord(v);
    in.vertices_.emplace_back(p[0], p[1], p[2]);
    if (colours) {
      const RIR::Vector3 c = mesh->GetVertexColor(v);
      in.vertex_colors_.emplace_back(c[0], c[1], c[2]);
    }
  }
  in.triangles_.reserve(triangles);
  int ids[3];
  for (int t = 0; t < triangles; ++t) {
    mesh->GetTriangleVertexIds(t, ids);
    in.triangles_.emplace_back(ids[0], ids[1], ids[2]);
  }
  std::shared_ptr<open3d::geometry::TriangleMesh> out =
      in.SimplifyQuadricDecimation(targetTriangles, std::numeric_limits<double>::infinity(), 1.0);
  if (!out) return false;
  // Decimation leaves the collapsed vertices in place; only what triangles use is kept.
  out->RemoveUnreferencedVertices();
  if (out->triangles_.empty()) return false;

  mesh->Clear();
  mesh->SetHasVertexColor(colours);
  const bool outColours = colours && out->vertex_colors_.size() == out->vertices_.size();
  for (size_t v = 0; v < out->vertices_.size(); ++v) {
    const Eigen::Vector3d& p = out->vertices_[v];
    const int id = mesh->InsertVertex(RIR::Vector3(p.x(), p.y(), p.z()));
    if (outColours) {
      const Eigen::Vector3d& c = out->vertex_colors_[v];
      mesh->SetVertexColor(id, RIR::Vector3(c.x(), c.y(), c.z()));
    }
  }
  for (const Eigen::Vector3i& t : out->triangles_) mesh->InsertTriangle(t.x(), t.y(), t.z());
  mesh->UpdateNormal();
  return true;
}

}  // namespace QN::slam_detail
