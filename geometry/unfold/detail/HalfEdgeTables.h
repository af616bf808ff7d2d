#pragma once

// Half-edge walks and the per-half-edge tables shared by the disc maps.

#include <vector>

#include "geometry/foundation/HalfMesh.h"

namespace RIR {
namespace detail {

inline const Vertex3D* EdgeOrigin(const Edge3D* h) {
  return h->GetPair() != nullptr ? h->GetPair()->GetVertex() : h->GetPre()->GetVertex();
}

// Visits v's outgoing half-edges from its stored one by e <- next(pair(e)); stops back at the
// start or after the first half-edge whose pair has no face (a boundary vertex's last).
template <class Visit>
void ForEachOutgoing(const Vertex3D* v, Visit visit) {
  const Edge3D* start = v->GetEdge();
  if (start == nullptr) return;
  RotationGuard guard(start);
  const Edge3D* e = start;
  while (e != nullptr) {
    visit(e);
    e = NextOutgoingEdge(e);
    if (e == start || (e != nullptr && guard.Repeats(e))) break;
  }
}

// snap(x): the 1e-10 grid that keeps cosines and tangents repeatable.
double Snap(double x);

// Half-angle tangent of the corner opposite each face half-edge and the length of each
// half-edge (at least 1e-10); boundary half-edges keep tanHalf 0 and length 1e-15, unless
// pairLength also stores every measured length on the half-edge's pair first (the virtual
// rings need the boundary half-edges' lengths). Returns the sum of the raised face lengths.
double FillMeanValueTables(const HalfMesh& mesh, bool pairLength, std::vector<double>& tanHalf,
                           std::vector<double>& length);

}  // namespace detail
}  // namespace RIR
