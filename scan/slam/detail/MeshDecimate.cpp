#include "scan/slam/detail/MeshDecimate.h"

#include <limits>
#include <memory>
#include <vector>

#include <open3d/geometry/TriangleMesh.h>

#include "geometry/foundation/TriMesh.h"

namespace QN::detail {

namespace {

// Gives each fan of triangles around a vertex a vertex of its own: a vertex whose triangles
// form two or more fans (joined through the vertex alone) is not manifold, and the texture
// atlas and the hole finder refuse such a mesh.
void SplitNonManifoldVertices(open3d::geometry::TriangleMesh& mesh) {
  const size_t vertexCount = mesh.vertices_.size();
  std::vector<std::vector<int>> around(vertexCount);
  for (size_t t = 0; t < mesh.triangles_.size(); ++t)
    for (int k = 0; k < 3; ++k) around[mesh.triangles_[t](k)].push_back(static_cast<int>(t));
  const bool colours = mesh.vertex_colors_.size() == vertexCount;
  std::vector<int> fan;
  for (size_t v = 0; v < vertexCount; ++v) {
    const std::vector<int>& ts = around[v];
    if (ts.size() < 2) continue;
    // Fans: triangles joined through an edge at v (another shared vertex).
    fan.assign(ts.size(), -1);
    int fans = 0;
    for (size_t seed = 0; seed < ts.size(); ++seed) {
      if (fan[seed] >= 0) continue;
      fan[seed] = fans;
      std::vector<size_t> stack{seed};
      while (!stack.empty()) {
        const Eigen::Vector3i& a = mesh.triangles_[ts[stack.back()]];
        stack.pop_back();
        for (size_t j = 0; j < ts.size(); ++j) {
          if (fan[j] >= 0) continue;
          const Eigen::Vector3i& b = mesh.triangles_[ts[j]];
          bool shared = false;
          for (int p = 0; p < 3 && !shared; ++p)
            for (int q = 0; q < 3 && !shared; ++q)
              shared = a(p) != static_cast<int>(v) && a(p) == b(q);
          if (shared) {
            fan[j] = fans;
            stack.push_back(j);
          }
        }
      }
      ++fans;
    }
    for (int f = 1; f < fans; ++f) {
      const int copy = static_cast<int>(mesh.vertices_.size());
      mesh.vertices_.push_back(mesh.vertices_[v]);
      if (colours) mesh.vertex_colors_.push_back(mesh.vertex_colors_[v]);
      for (size_t j = 0; j < ts.size(); ++j)
        if (fan[j] == f)
          for (int k = 0; k < 3; ++k)
            if (mesh.triangles_[ts[j]](k) == static_cast<int>(v)) mesh.triangles_[ts[j]](k) = copy;
    }
  }
}

}  // namespace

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
  // The copy is not needed any more: freed before the repairs, which copy lists of their own.
  std::vector<Eigen::Vector3d>().swap(in.vertices_);
  std::vector<Eigen::Vector3d>().swap(in.vertex_colors_);
  std::vector<Eigen::Vector3i>().swap(in.triangles_);
  if (!out) return false;
  // Quadric decimation does not keep the surface manifold: collapses leave degenerate and
  // doubled triangles, edges shared by more than two triangles and vertices joining separate
  // fans, which texturing refuses. Those are taken apart again.
  out->RemoveDegenerateTriangles();
  out->RemoveDuplicatedTriangles();
  out->RemoveNonManifoldEdges();
  SplitNonManifoldVertices(*out);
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

}  // namespace QN::detail
