/*
 * Writes PLY point clouds and meshes, reads STL meshes through the foundation's parser, and writes
 * and reads a 4x4 matrix as 16 text numbers. The PLY writers copy vertex data into float and byte
 * columns (VertexColumns) and declare those columns to a tinyply PlyFile. They then hand the file
 * to SavePly, which streams it into a SaveFile taken from detail::ExportFiles. ExportFiles::Finish
 * settles the result: with a caller's SaveFileSet it only reports whether writing succeeded, and
 * otherwise it commits the single file or logs why it could not.
 */
#include "scan/modelio/ModelParser.h"

#include <cstdint>
#include <fstream>
#include <locale>
#include <map>

#include "geometry/foundation/Color.h"
#include "geometry/foundation/Parser.h"
#include "geometry/foundation/SaveFile.h"
#include "platform/ply/PlyFile.h"
#include "scan/modelio/detail/ExportFiles.h"
#include "scan/modelio/detail/TextWriter.h"
#include "scan/utils/ConsoleLine.h"

namespace QN {

namespace {

using tinyply::Type;

// tinyply's add_properties_to_element takes the column data as a byte pointer; this turns a
// column's storage into one.
const uint8_t* Bytes(const void* p) { return static_cast<const uint8_t*>(p); }

// With flip, y and z are negated, so (1, 2, 3) is written as (1, -2, -3).
void PutVector(float* out, const RIR::Vector3& v, bool flip) {
  out[0] = static_cast<float>(v[0]);
  out[1] = static_cast<float>(flip ? -v[1] : v[1]);
  out[2] = static_cast<float>(flip ? -v[2] : v[2]);
}

// The 0..1 vector goes through Color4's conversion; alpha is always 255 because the source colours
// carry none.
void PutColour(uint8_t* out, const RIR::Vector3& rgb) {
  const RIR::Color4 c = RIR::Color4::Vector3ToColor4(rgb);
  out[0] = c.r;
  out[1] = c.g;
  out[2] = c.b;
  out[3] = 255;
}

// The vertex columns shared by the cloud and the mesh writer: positions always, normals and
// colours only when there are points. The arrays must outlive the write.
struct VertexColumns {
  // Packed per vertex: three floats each in coords and normals, four bytes each in colours. An
  // empty normals or colours vector means Declare leaves that property out.
  std::vector<float> coords, normals;
  std::vector<uint8_t> colours;

  // Sizes are multiplied in size_t so that 3 x count cannot overflow int. With count 0, normals
  // and colours stay empty, so only the x y z property is declared.
  template <typename GetCoord, typename GetNormal, typename GetColour>
  void Gather(int count, bool hasNormal, bool hasColour, bool flip, GetCoord coord,
              GetNormal normal, GetColour colour) {
    coords.resize(3 * size_t(count));
    for (int i = 0; i < count; ++i) PutVector(&coords[3 * size_t(i)], coord(i), flip);
    if (hasNormal && count > 0) {
      normals.resize(3 * size_t(count));
      for (int i = 0; i < count; ++i) PutVector(&normals[3 * size_t(i)], normal(i), flip);
    }
    if (hasColour && count > 0) {
      colours.resize(4 * size_t(count));
      for (int i = 0; i < count; ++i) PutColour(&colours[4 * size_t(i)], colour(i));
    }
  }

  // Each non-empty column becomes properties of the "vertex" element with count rows.
  // Type::INVALID with length 0 declares scalar properties rather than lists.
  void Declare(tinyply::PlyFile& ply, size_t count) const {
    ply.add_properties_to_element("vertex", {"x", "y", "z"}, Type::FLOAT32, count,
                                  Bytes(coords.data()), Type::INVALID, 0);
    if (!normals.empty())
      ply.add_properties_to_element("vertex", {"nx", "ny", "nz"}, Type::FLOAT32, count,
                                    Bytes(normals.data()), Type::INVALID, 0);
    if (!colours.empty())
      ply.add_properties_to_element("vertex", {"red", "green", "blue", "alpha"}, Type::UINT8,
                                    count, colours.data(), Type::INVALID, 0);
  }
};

// Writes the kit's file through a save that replaces the target only when all went well.
bool SavePly(const tinyply::PlyFile& ply, const char* path, bool binary, RIR::SaveFileSet* set) {
  detail::ExportFiles files(set);
  RIR::SaveFile& file = files.Add(path);
  // A target that could not be opened counts as unwritten, and Finish then returns false.
  bool written = file.IsOpen();
  try {
    // tinyply reports write errors by throwing; the catch below turns them into a false result.
    if (written) ply.write(file.Stream(), binary);
  } catch (const std::exception& e) {
    QN_LOG_ERROR("write %s stopped: %s", path, e.what());
    written = false;  // the unfinished save is discarded
  }
  return files.Finish(written, path);
}

}  // namespace

namespace detail {

// With a shared set, committing is left to the set's owner, so only the write's success is
// returned. Otherwise a failed write or a failed commit is logged with the save's error text, or
// with "not written" when that text is empty.
bool ExportFiles::Finish(bool written, const std::string& path) {
  if (mShared) return written;
  if (written && mOwn.Commit()) return true;
  const std::string why = mOwn.ErrorText();
  QN_LOG_ERROR("export %s failed: %s", path.c_str(), why.empty() ? "not written" : why.c_str());
  return false;
}

}  // namespace detail

std::string ModelParser::FormatString(Format format) {
  // Keyed by int, so any value of the int-based enum can be looked up; FormatString(Format(7))
  // finds nothing and gives "ply".
  static const std::map<int, std::string> sFormat = {{PLY, "ply"}, {OBJ, "obj"}, {STL, "stl"}};
  auto it = sFormat.find(format);
  return it == sFormat.end() ? "ply" : it->second;
}

std::string ModelParser::CloudExtension(const std::string& extension) {
  return extension == "stl" ? "ply" : extension;
}

bool ModelParser::ExportPointCloud2Ply(const RIR::IPointCloud* cloud, const char* path,
                                       bool flip, bool binary, const char* comment) {
  if (!cloud || !path) return false;
  const int n = cloud->GetPointCount();
  VertexColumns vertex;
  vertex.Gather(
      n, cloud->HasNormal(), cloud->HasColor(), flip,
      [&](int i) { return cloud->GetPointCoord(i); },
      [&](int i) { return cloud->GetPointNormal(i); },
      [&](int i) { return cloud->GetPointColor(i); });
  tinyply::PlyFile ply;
  // Comments must be pushed before the write, because tinyply puts them in the header.
  if (comment) ply.get_comments().push_back(comment);
  vertex.Declare(ply, size_t(n));
  return SavePly(ply, path, binary, nullptr);
}

bool ModelParser::ExportTriMesh2Ply(const RIR::TriMesh* mesh, const char* path,
                                    const char* textureName, std::vector<double>* faceUVs,
                                    bool flip, bool binary, const char* comment,
                                    RIR::SaveFileSet* set) {
  if (!mesh || !path) return false;
  const int nv = mesh->GetVertexCount();
  const int nt = mesh->GetTriangleCount();
  // The mesh's own corner coordinates take precedence; faceUVs is used only without them.
  const bool ownUVs = mesh->HasTriangleTexCoord();
  // A short list would be read past its end; refuse it before anything is written.
  if (nt > 0 && !ownUVs && faceUVs && faceUVs->size() < 6 * size_t(nt)) return false;

  VertexColumns vertex;
  vertex.Gather(
      nv, mesh->HasVertexNormal(), mesh->HasVertexColor(), flip,
      [&](int i) { return mesh->GetVertexCoord(i); },
      [&](int i) { return mesh->GetVertexNormal(i); },
      [&](int i) { return mesh->GetVertexColor(i); });
  // Flat index list, three uint32 per triangle in triangle order.
  std::vector<uint32_t> ids;
  ids.reserve(3 * size_t(nt));
  for (int t = 0; t < nt; ++t) {
    int v[3];
    mesh->GetTriangleVertexIds(t, v);
    ids.insert(ids.end(), {uint32_t(v[0]), uint32_t(v[1]), uint32_t(v[2])});
  }

  tinyply::PlyFile ply;
  if (comment) ply.get_comments().push_back(comment);
  vertex.Declare(ply, size_t(nv));
  std::vector<float> uvs;
  if (nt > 0) {
    // The UINT8 list type with length 3 declares each face row as a list of three indices with a
    // uchar count.
    ply.add_properties_to_element("face", {"vertex_indices"}, Type::UINT32, size_t(nt),
                                  Bytes(ids.data()), Type::UINT8, 3);
    // Both sources give six floats per triangle, u v for each corner in order. Only the first 6 x
    // nt values of faceUVs are read; any extra values are ignored.
    if (ownUVs || faceUVs) uvs.reserve(6 * size_t(nt));
    if (ownUVs) {
      for (int t = 0; t < nt; ++t)
        for (int k = 0; k < 3; ++k) {
          const RIR::Vector3 uv = mesh->GetTriangleTexcoord(t, k);
          uvs.push_back(static_cast<float>(uv[0]));
          uvs.push_back(static_cast<float>(uv[1]));
        }
    } else if (faceUVs) {
      for (size_t i = 0; i < 6 * size_t(nt); ++i) uvs.push_back(static_cast<float>((*faceUVs)[i]));
    }
    if (!uvs.empty()) {
      ply.add_properties_to_element("face", {"texcoord"}, Type::FLOAT32, uvs.size() / 2,
                                    Bytes(uvs.data()), Type::UINT8, 6);
      // The texture comment is added only when texcoord data was declared.
      if (textureName) ply.get_comments().push_back(std::string("TextureFile ") + textureName);
    }
  }
  return SavePly(ply, path, binary, set);
}

RIR::TriMesh* ModelParser::ImportTriMeshStl(const char* path) {
  // A null path returns null without calling the parser.
  if (!path) return nullptr;
  return RIR::Parser::ImportTriMesh(path);
}

bool ModelParser::ExportMatrix(const RIR::Matrix4x4& matrix, const char* path) {
  if (!path || matrix.IsEmpty()) return false;
  detail::ExportFiles files(nullptr);
  RIR::SaveFile& file = files.Add(path);
  if (file.IsOpen()) {
    detail::TextWriter out(file.Stream());
    // Values go out in GetValue(i) order, each followed by a blank.
    for (int i = 0; i < 16; ++i) out << matrix.GetValue(i) << ' ';
  }
  return files.Finish(file.IsOpen(), path);
}

bool ModelParser::ImportMatrix(RIR::Matrix4x4& matrix, const char* path) {
  if (!path) return false;
  std::ifstream in(path);
  if (!in.is_open()) return false;
  // The classic locale makes '.' the decimal point, whatever the process's global locale is.
  in.imbue(std::locale::classic());
  double values[16] = {};
  int read = 0;
  while (read < 16 && in >> values[read]) ++read;
  // A short file keeps 0 for the values it lacks and says so.
  if (read < 16)
    for (int i = read; i < 16; ++i) values[i] = 0.0;
  // Once the file is open, the matrix is always reinitialised, even from a short file; only the
  // return value tells that values were missing.
  matrix.InitArray(values);
  return read == 16;
}

}  // namespace QN
