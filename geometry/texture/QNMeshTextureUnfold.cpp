/*
 * Gives an open, manifold triangle mesh texture coordinates by flattening it without cuts.
 * UnfoldTriMesh checks the mesh and finds its vertex-connected parts. It then either maps the
 * whole mesh at once or hands the parts to MapParts, which maps each part on a separate sub-mesh
 * and packs the results into one layout. The coordinates are then scaled into place and written to
 * the mesh's vertices and triangle corners and, when asked, to flat per-corner lists.
 */
#include <memory>
#include <vector>

#include "geometry/foundation/MeshTopology.h"
#include "geometry/reconstruct/ComputeMeshGeometry.h"
#include "geometry/texture/QNMeshTexture.h"
#include "geometry/texture/detail/MeshTextureDetail.h"
#include "geometry/unfold/UVLayout.h"
#include "geometry/unfold/UnfoldMesh.h"

namespace QN {

using detail::PrintError;
using detail::PrintInfo;

namespace {

// Iteration count used by every isometric map here, whatever iteratorCount the caller passes.
constexpr int kIsometricIterations = 10;

// Maps each part on its own sub-mesh and packs the parts; uv gets 2 values per mesh vertex.
bool MapParts(const RIR::TriMesh* mesh, const std::vector<std::vector<int>>& parts,
              std::vector<double>& uv) {
  const int vertexCount = mesh->GetVertexCount();
  // A vertex shared by triangles of two parts keeps the last part that names it. A vertex in no
  // part stays at -1 and ends at (0, 0).
  std::vector<int> partOf(vertexCount, -1);
  for (int p = 0; p < static_cast<int>(parts.size()); ++p) {
    for (int t : parts[p]) {
      int ids[3];
      mesh->GetTriangleVertexIds(t, ids);
      for (int id : ids) partOf[id] = p;
    }
  }
  std::vector<std::unique_ptr<RIR::TriMesh>> subMeshes;
  std::vector<std::vector<int>> partVertices(parts.size());
  std::vector<std::vector<double>> subUVs(parts.size());
  std::vector<int> subIndex(vertexCount, -1);
  for (int v = 0; v < vertexCount; ++v) {
    if (partOf[v] >= 0) partVertices[partOf[v]].push_back(v);
  }
  for (size_t p = 0; p < parts.size(); ++p) {
    auto sub = std::make_unique<RIR::TriMesh>();
    // Vertices go into each sub-mesh in ascending mesh order, so sub-vertex j is
    // partVertices[p][j]. The scatter at the end reads subUVs by that position.
    for (int v : partVertices[p]) subIndex[v] = sub->InsertVertex(mesh->GetVertexCoord(v));
    for (int t : parts[p]) {
      int ids[3];
      mesh->GetTriangleVertexIds(t, ids);
      sub->InsertTriangle(subIndex[ids[0]], subIndex[ids[1]], subIndex[ids[2]]);
    }
    if (RIR::UnfoldMesh::IsometricMap(sub.get(), &subUVs[p], kIsometricIterations) != 0 ||
        subUVs[p].size() != 2 * partVertices[p].size()) {
      PrintError(__LINE__, "UnfoldTriMesh SubMesh IsometricMap Failed");
      // A failed part is collapsed to (0, 0) for all its vertices. Packing still receives a list
      // of the right size, and the whole call does not fail.
      subUVs[p].assign(2 * partVertices[p].size(), 0.0);
    }
    subMeshes.push_back(std::move(sub));
  }
  std::vector<RIR::ITriMesh*> charts;
  for (auto& sub : subMeshes) charts.push_back(sub.get());
  int code = RIR::UnfoldMesh::PackUVAtlas(charts, true, subUVs);
  // The sub-meshes are needed only for packing, so they are released before the results are
  // scattered.
  subMeshes.clear();
  if (code != 0) {
    PrintError(__LINE__, "UnfoldTriMesh PackUVAtlas Failed");
    return false;
  }
  uv.assign(2 * static_cast<size_t>(vertexCount), 0.0);
  for (size_t p = 0; p < parts.size(); ++p) {
    for (size_t j = 0; j < partVertices[p].size(); ++j) {
      uv[2 * partVertices[p][j]] = subUVs[p][2 * j];
      uv[2 * partVertices[p][j] + 1] = subUVs[p][2 * j + 1];
    }
  }
  return true;
}

}  // namespace

bool MeshTextureUtils::UnfoldTriMesh(RIR::TriMesh* mesh, std::vector<double>* texCoordinates,
                                     std::vector<int>* faceTextureIds, int iteratorCount,
                                     bool allowDegenerate) {
  // Printed through the error channel, though it only reports the value.
  PrintError(__LINE__, "UnfoldTriMesh iteratorCount:%d", iteratorCount);
  if (mesh == nullptr) return false;
  detail::StepTimer timer;
  // This function writes nothing to the mesh until the coordinates are set below, so every earlier
  // return leaves them as they were.
  if (!RIR::ComputeMeshTopology::IsTriMeshManifold(mesh, nullptr)) {
    PrintError(__LINE__, "There is non - manifold structure");
    return false;
  }
  // A false answer from IsGeometryDegenerate is treated here as degenerate geometry.
  if (!RIR::ComputeMeshGeometry::IsGeometryDegenerate(mesh)) {
    PrintInfo(__LINE__, "Warning: Mesh has degenerate geometry");
    if (!allowDegenerate) return false;
  }
  timer.Mark(__LINE__, "|--|--UnfoldTriMesh::Check");

  std::vector<std::vector<int>> holes;
  if (RIR::ComputeMeshTopology::FindTriMeshHoles(mesh, nullptr, nullptr, &holes) != 0) {
    PrintError(__LINE__, "UnfoldTriMesh FindTriMeshHoles Failed");
    return false;
  }
  // A mesh without any boundary loop is closed and cannot be flattened without cuts.
  if (holes.empty()) {
    PrintError(__LINE__, "UnfoldTriMesh Mesh is close");
    return false;
  }
  timer.Mark(__LINE__, "|--|--UnfoldTriMesh::FindTriMeshHoles");

  std::vector<std::vector<int>> parts;
  if (RIR::ComputeMeshTopology::CalculateIsolation(mesh, nullptr, nullptr, &parts) != 0) {
    PrintError(__LINE__, "UnfoldTriMesh CalculateIsolation Failed");
    return false;
  }
  timer.Mark(__LINE__, "|--|--UnfoldTriMesh::CalculateIsolation");

  std::vector<double> uv;
  // With zero or one part the whole mesh is mapped directly, and its uv list must hold two values
  // per vertex.
  if (parts.size() <= 1) {
    if (RIR::UnfoldMesh::IsometricMap(mesh, &uv, kIsometricIterations) != 0 ||
        uv.size() != 2 * static_cast<size_t>(mesh->GetVertexCount())) {
      PrintError(__LINE__, "UnfoldTriMesh IsometricMap Failed");
      return false;
    }
  } else {
    PrintInfo(__LINE__, "UnfoldTriMesh Region size:%d", static_cast<int>(parts.size()));
    if (!MapParts(mesh, parts, uv)) return false;
  }
  timer.Mark(__LINE__, "|--|--UnfoldTriMesh::IsometricMap");
  // Rescales the layout in place so that its longer side is 0.9.
  RIR::UnifyTextureCoords(uv, 0.9);

  const int vertexCount = mesh->GetVertexCount();
  const int faceCount = mesh->GetTriangleCount();
  mesh->SetHasVertexTexCoord(true);
  for (int v = 0; v < vertexCount; ++v) {
    mesh->SetVertexTexcoord(v, RIR::Vector3(uv[2 * v], uv[2 * v + 1], 0.0));
  }
  mesh->SetHasTriangleTexCoord(true);
  for (int f = 0; f < faceCount; ++f) {
    int ids[3];
    mesh->GetTriangleVertexIds(f, ids);
    // Corner coordinates copy the vertex coordinates, so a vertex has the same (u, v) in each
    // triangle that uses it.
    for (int k = 0; k < 3; ++k) mesh->SetTriangleTexcoord(f, k, mesh->GetVertexTexcoord(ids[k]));
  }
  // Both lists must be given; if either is null, neither is written.
  if (texCoordinates != nullptr && faceTextureIds != nullptr) {
    texCoordinates->resize(6 * static_cast<size_t>(faceCount));
    faceTextureIds->resize(3 * static_cast<size_t>(faceCount));
    for (int f = 0; f < faceCount; ++f) {
      int ids[3];
      mesh->GetTriangleVertexIds(f, ids);
      // Each corner gets its own pair, and id 3f + k points at that pair, so the ids run 0 .. 3F -
      // 1 and shared vertices repeat their coordinates. Example: face 2, corner 1 writes entries
      // 14 and 15 of texCoordinates and id 7.
      for (int k = 0; k < 3; ++k) {
        (*texCoordinates)[6 * f + 2 * k] = uv[2 * ids[k]];
        (*texCoordinates)[6 * f + 2 * k + 1] = uv[2 * ids[k] + 1];
        (*faceTextureIds)[3 * f + k] = 3 * f + k;
      }
    }
  }
  return true;
}

}  // namespace QN
