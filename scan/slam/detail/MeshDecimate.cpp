#include "scan/slam/detail/MeshDecimate.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <numeric>
#include <unordered_set>
#include <vector>

#include <open3d/geometry/TriangleMesh.h>

#include "geometry/foundation/TriMesh.h"

namespace QN::detail {

namespace {

// Keeps, of the triangles running an edge one way, the largest, and drops the others. A collapse
// whose ends share a neighbour beyond the edge's two triangles joins two sheets of the surface
// at an edge, which four triangles then use, two running it each way. Open3D's
// RemoveNonManifoldEdges keeps the two largest whatever their direction: on a scan at
// 240 degrees a second, 1 of the 8 such edges kept two triangles running it the same way, one
// triangle turned against its neighbour (flipped in the export, refused by the unfolding). The
// largest each way drops as many triangles and leaves every edge in at most two, which run it
// opposite ways; an edge only two triangles run the same way (flaps of two sheets) keeps one.
void KeepLargestTrianglePerEdgeDirection(open3d::geometry::TriangleMesh& mesh) {
  const size_t count = mesh.triangles_.size();
  std::vector<double> area(count);
  for (size_t t = 0; t < count; ++t) area[t] = mesh.GetTriangleArea(t);
  std::vector<size_t> order(count);
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return area[a] > area[b]; });
  std::unordered_set<uint64_t> taken;  // edges run by a kept triangle: from << 32 | to
  taken.reserve(3 * count);
  std::vector<bool> drop(count, false);
  for (const size_t t : order) {
    const Eigen::Vector3i& c = mesh.triangles_[t];
    uint64_t runs[3];
    for (int k = 0; k < 3; ++k)
      runs[k] = static_cast<uint64_t>(static_cast<uint32_t>(c(k))) << 32 |
                static_cast<uint32_t>(c((k + 1) % 3));
    drop[t] = taken.count(runs[0]) || taken.count(runs[1]) || taken.count(runs[2]);
    if (!drop[t]) taken.insert(runs, runs + 3);
  }
  if (std::find(drop.begin(), drop.end(), true) != drop.end()) mesh.RemoveTrianglesByMask(drop);
}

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
  KeepLargestTrianglePerEdgeDirection(*out);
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
