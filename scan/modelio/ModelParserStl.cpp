/*
 * Writes a triangle mesh as an STL file, in binary or text form. Each facet's corners come from
 * Corners and its normal from FacetNormal, and both pass through Flipped, which negates y and z
 * when flip is set. ExportTriMesh2Stl adds the path to an ExportFiles set and writes only when the
 * file opened. It then hands the outcome to Finish, which commits the file or, with a caller's
 * set, leaves the commit to the caller.
 */
#include <cstdint>
#include <cstring>
#include <string>

#include "geometry/foundation/SaveFile.h"
#include "scan/modelio/ModelParser.h"
#include "scan/modelio/detail/ExportFiles.h"
#include "scan/modelio/detail/TextWriter.h"

namespace QN {

namespace {

// Negating y and z together is a half turn about the x axis, not a mirror, so a facet's winding
// still agrees with its flipped normal.
RIR::Vector3 Flipped(const RIR::Vector3& v, bool flip) {
  return flip ? RIR::Vector3(v[0], -v[1], -v[2]) : v;
}

// The stored facet normal, or one from the corners when the mesh has none: without it the
// file would hold no facets at all.
RIR::Vector3 FacetNormal(const RIR::TriMesh& mesh, int t, const RIR::Vector3 corner[3]) {
  if (mesh.HasTriangleNormal()) return mesh.GetTriangleNormal(t);
  // Cross product of two edges: corners (0,0,0), (1,0,0), (0,1,0) give (0,0,1), already of unit
  // length.
  RIR::Vector3 n = (corner[1] - corner[0]).CrossProduct(corner[2] - corner[0]);
  const double length = n.Length();
  // A degenerate triangle has a zero-length cross product and gets the zero vector rather than a
  // division by zero.
  return length > 0.0 ? n / length : RIR::Vector3(0, 0, 0);
}

void Corners(const RIR::TriMesh& mesh, int t, RIR::Vector3 corner[3]) {
  int v[3];
  mesh.GetTriangleVertexIds(t, v);
  for (int k = 0; k < 3; ++k) corner[k] = mesh.GetVertexCoord(v[k]);
}

// Each component is narrowed to float and copied raw as 4 bytes, so p moves 12 bytes per call.
void PutFloats(char*& p, const RIR::Vector3& v) {
  for (int c = 0; c < 3; ++c) {
    const float f = static_cast<float>(v[c]);
    std::memcpy(p, &f, 4);  // little-endian hosts only, as the rest of the file formats
    p += 4;
  }
}

// Binary layout: an 80-byte header, a 32-bit triangle count, then 50 bytes per facet (12 floats
// for the normal and three corners, plus a 2-byte attribute word). One triangle makes 80 + 4 + 50
// = 134 bytes.
void WriteBinary(std::ostream& out, const RIR::TriMesh& mesh, bool flip, const char* comment) {
  char header[80] = {};
  // A comment of 80 bytes or more is cut to 80 with no terminating zero; a shorter one leaves the
  // rest zero from the initialiser.
  if (comment) std::memcpy(header, comment, std::min<size_t>(std::strlen(comment), 80));
  out.write(header, 80);
  const uint32_t count = static_cast<uint32_t>(mesh.GetTriangleCount());
  out.write(reinterpret_cast<const char*>(&count), 4);
  std::string block;
  // Records are gathered and written every 4096 facets (204800 bytes), so the stream sees few
  // large writes.
  block.reserve(50 * 4096);
  char record[50];
  for (uint32_t t = 0; t < count; ++t) {
    RIR::Vector3 corner[3];
    Corners(mesh, int(t), corner);
    char* p = record;
    PutFloats(p, Flipped(FacetNormal(mesh, int(t), corner), flip));
    for (int k = 0; k < 3; ++k) PutFloats(p, Flipped(corner[k], flip));
    p[0] = p[1] = 0;  // attribute word
    block.append(record, 50);
    if (block.size() >= 50 * 4096) {
      out.write(block.data(), std::streamsize(block.size()));
      block.clear();
    }
  }
  // The last partial block; it is empty when the count is zero or a multiple of 4096.
  out.write(block.data(), std::streamsize(block.size()));
}

// Text form: "solid STL" with the comment, then for each facet a normal line, an outer loop of
// three vertex lines, and endloop/endfacet. Numbers go through TextWriter's six-digit "%g" form.
// Without a comment, a single blank follows.
void WriteAscii(std::ostream& stream, const RIR::TriMesh& mesh, bool flip, const char* comment) {
  detail::TextWriter out(stream);
  out << "solid STL " << (comment ? comment : " ") << "\n";
  const int count = mesh.GetTriangleCount();
  for (int t = 0; t < count; ++t) {
    RIR::Vector3 corner[3];
    Corners(mesh, t, corner);
    const RIR::Vector3 n = Flipped(FacetNormal(mesh, t, corner), flip);
    out << " facet normal " << n[0] << ' ' << n[1] << ' ' << n[2] << "\n";
    out << "  outer loop \n";
    for (int k = 0; k < 3; ++k) {
      const RIR::Vector3 c = Flipped(corner[k], flip);
      out << "   vertex " << c[0] << ' ' << c[1] << ' ' << c[2] << "\n";
    }
    out << "  endloop\n";
    out << " endfacet\n";
  }
  // No line end after "endsolid STL"; the TextWriter flushes its buffer when it is destroyed at
  // the end of this function.
  out << "endsolid STL";
}

}  // namespace

bool ModelParser::ExportTriMesh2Stl(const RIR::TriMesh* mesh, const char* path, bool flip,
                                    bool binary, const char* comment,
                                    RIR::SaveFileSet* set) {
  // A null mesh or path returns false before any file is added to the set.
  if (!mesh || !path) return false;
  detail::ExportFiles files(set);
  RIR::SaveFile& file = files.Add(path);
  // When the file did not open nothing is written, and Finish is told so.
  if (file.IsOpen()) {
    if (binary)
      WriteBinary(file.Stream(), *mesh, flip, comment);
    else
      WriteAscii(file.Stream(), *mesh, flip, comment);
  }
  return files.Finish(file.IsOpen(), path);
}

}  // namespace QN
