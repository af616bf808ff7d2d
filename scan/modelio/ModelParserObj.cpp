/*
 * Writes OBJ text for meshes and point clouds, plus an MTL file naming one texture. Both writers
 * emit vertices through WriteVertices, which accepts any source with Coord, Normal and Colour
 * accessors; MeshSource and CloudSource adapt the mesh and cloud interfaces to it. Files are added
 * to detail::ExportFiles, whose Finish commits them together or leaves the committing to a
 * caller's set. The mesh writer adds the MTL first and then the OBJ. It writes the OBJ's vertices,
 * then per-corner texture coordinates, then faces with 1-based indices.
 */
#include <string>

#include "geometry/foundation/SaveFile.h"
#include "scan/modelio/ModelParser.h"
#include "scan/modelio/detail/ExportFiles.h"
#include "scan/modelio/detail/TextWriter.h"
#include "scan/utils/FileUtils.h"

namespace QN {

namespace {

// The same name goes into the MTL's newmtl and the OBJ's usemtl, so the two files always agree.
constexpr const char* kMaterial = "material_0";

// No line end is written, so a colour can follow on the same "v" line.
void WriteVector(detail::TextWriter& out, const char* key, const RIR::Vector3& v, bool flip) {
  out << key << ' ' << v[0] << ' ' << (flip ? -v[1] : v[1]) << ' ' << (flip ? -v[2] : v[2]);
}

void WriteColour(detail::TextWriter& out, const RIR::Vector3& rgb, bool colour255) {
  for (int c = 0; c < 3; ++c) {
    out << ' ';
    if (colour255)
      out << static_cast<int>(rgb[c] * 255.0);
    else
      out << rgb[c];
  }
}

// The "vn" and "v" lines of one vertex or point.
template <typename Source>
void WriteVertices(detail::TextWriter& out, const Source& source, int count, bool hasNormal,
                   bool hasColour, bool flip, bool colour255) {
  // One "vn" line precedes each "v" line, so vertex i + 1 and normal i + 1 share an index in the
  // faces.
  for (int i = 0; i < count; ++i) {
    if (hasNormal) {
      WriteVector(out, "vn", source.Normal(i), flip);
      out << '\n';
    }
    WriteVector(out, "v", source.Coord(i), flip);
    if (hasColour) WriteColour(out, source.Colour(i), colour255);
    out << '\n';
  }
}

struct MeshSource {
  const RIR::TriMesh* mesh;
  RIR::Vector3 Coord(int i) const { return mesh->GetVertexCoord(i); }
  RIR::Vector3 Normal(int i) const { return mesh->GetVertexNormal(i); }
  RIR::Vector3 Colour(int i) const { return mesh->GetVertexColor(i); }
};

struct CloudSource {
  const RIR::IPointCloud* cloud;
  RIR::Vector3 Coord(int i) const { return cloud->GetPointCoord(i); }
  RIR::Vector3 Normal(int i) const { return cloud->GetPointNormal(i); }
  RIR::Vector3 Colour(int i) const { return cloud->GetPointColor(i); }
};

bool WriteMtl(RIR::SaveFile& file, const char* comment, const char* textureName) {
  // An unopened MTL makes ok false in the mesh writer, so the OBJ body is not written.
  if (!file.IsOpen()) return false;
  detail::TextWriter out(file.Stream());
  out << "\n";
  if (comment) out << "# " << comment << "\n\n";
  out << "newmtl " << kMaterial << "\n";
  // Callers reach this only when textureName is non-null, so the name is written as given.
  out << "map_Kd " << textureName << "\n";
  return true;
}

}  // namespace

bool ModelParser::ExportTriMesh2Obj(const RIR::TriMesh* mesh, const char* folder,
                                    const char* name, const char* textureName,
                                    std::vector<double>* faceUVs, bool flip, bool colour255,
                                    const char* comment, RIR::SaveFileSet* set) {
  if (!mesh || !folder || !name) return false;
  const int nv = mesh->GetVertexCount();
  const int nt = mesh->GetTriangleCount();
  const bool ownUVs = mesh->HasTriangleTexCoord();
  // The list is read only without the mesh's own coordinates; a short one would be read past
  // its end, so it is refused before anything is written.
  if (nt > 0 && !ownUVs && faceUVs && faceUVs->size() < 6 * size_t(nt)) return false;

  // The MTL is written only when both a texture name and faceUVs are given, even for a mesh with
  // its own coordinates.
  const bool material = textureName && faceUVs;
  const std::string path = FileUtils::ConcatPaths(folder, std::string(name) + ".obj");
  detail::ExportFiles files(set);
  // The material file goes first, so that the OBJ naming it is the last to appear.
  bool ok = !material ||
            WriteMtl(files.Add(FileUtils::ConcatPaths(folder, std::string(name) + ".mtl")),
                     comment, textureName);
  // The OBJ is added even after an MTL failure; Finish with ok false then lets neither file
  // replace its target.
  RIR::SaveFile& file = files.Add(path);
  if (ok && file.IsOpen()) {
    detail::TextWriter out(file.Stream());
    if (comment) out << "# " << comment << "\n\n";
    // The relative reference works because the MTL is saved in the same folder as the OBJ.
    if (material) out << "mtllib ./" << name << ".mtl\n\n";
    const bool normals = mesh->HasVertexNormal();
    WriteVertices(out, MeshSource{mesh}, nv, normals, mesh->HasVertexColor(), flip, colour255);
    out << "# " << nv << " vertices, " << (normals ? nv : 0) << " vertices normals\n\n";
    if (material) out << "usemtl " << kMaterial << "\n";
    // Texture coordinates are written whenever either source exists, with or without a material.
    const bool texture = ownUVs || faceUVs;
    // One "vt" line per corner in triangle order, so corner j of triangle t has vt index 3t + j +
    // 1.
    for (int t = 0; texture && t < nt; ++t)
      for (int k = 0; k < 3; ++k) {
        if (ownUVs) {
          const RIR::Vector3 uv = mesh->GetTriangleTexcoord(t, k);
          out << "vt " << uv[0] << ' ' << uv[1] << '\n';
        } else {
          out << "vt " << static_cast<float>((*faceUVs)[6 * size_t(t) + 2 * k]) << ' '
              << static_cast<float>((*faceUVs)[6 * size_t(t) + 2 * k + 1]) << '\n';
        }
      }
    for (int t = 0; t < nt; ++t) {
      int v[3];
      mesh->GetTriangleVertexIds(t, v);
      out << "f ";
      for (int j = 0; j < 3; ++j) {
        if (j > 0) out << ' ';
        out << v[j] + 1;
        // For triangle 2, corner 1 on vertex 4 with normals, this gives "5/8/5"; the normal index
        // is the vertex index, since normals were written one per vertex.
        if (texture) out << '/' << 3 * t + j + 1;
        // Without texture the "a//n" form is used; without normals only "a" or "a/t".
        if (normals) out << (texture ? "/" : "//") << v[j] + 1;
      }
      out << '\n';
    }
    out << "# " << nt << " faces, " << (texture ? 3 * nt : 0) << " coords texture\n";
    out << "\n# End of File\n";
  } else {
    ok = false;
  }
  return files.Finish(ok, path);
}

// Vertex lines only: a point cloud gets no material, texture or faces.
bool ModelParser::ExportPointCloud2Obj(const RIR::IPointCloud* cloud, const char* path,
                                       bool flip, bool colour255, const char* comment) {
  if (!cloud || !path) return false;
  detail::ExportFiles files(nullptr);
  RIR::SaveFile& file = files.Add(path);
  if (file.IsOpen()) {
    detail::TextWriter out(file.Stream());
    if (comment) out << "# " << comment << "\n\n";
    WriteVertices(out, CloudSource{cloud}, cloud->GetPointCount(), cloud->HasNormal(),
                  cloud->HasColor(), flip, colour255);
  }
  return files.Finish(file.IsOpen(), path);
}

}  // namespace QN
