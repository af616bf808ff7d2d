/*
 * Reads PLY files through tinyply into point clouds and triangle meshes, and tells from the header
 * text alone whether a file holds faces. Both readers follow the same path: OpenPly parses and
 * prints the header, VertexGroups::RequestAll asks only for the groups the header declares, and
 * ply.read then fills their buffers. Vertex positions are read only as float or double; vertices
 * with non-finite positions are dropped through an id map from file vertex to kept index. Every
 * later attribute and triangle goes through that map. Any exception is caught at the reader's top,
 * printed, and turned into a null result.
 */
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "geometry/foundation/Color.h"
#include "geometry/foundation/ConsoleOutput.h"
#include "platform/ply/PlyFile.h"
#include "scan/modelio/ModelParser.h"
#include "scan/modelio/detail/FiniteVertices.h"
#include "scan/utils/ConsoleLine.h"
#include "scan/utils/FileUtils.h"
#include "scan/utils/Utils.h"

namespace QN {

namespace {

using tinyply::PlyData;
using tinyply::Type;

// Debug lines (header dump, counts), written whole so readers on two threads do not mix them;
// an application sends them to its log.
void Out(const std::string& line) { RIR::PrintConsoleText(line + "\n"); }
void Err(const std::string& line) { std::cerr << (line + "\n") << std::flush; }

const char kDots[] = "........................................................................";

// Called by OpenPly right after parse_header, so the header is printed even when reading the body
// fails later.
void PrintHeader(const tinyply::PlyFile& ply) {
  Out(std::string("\t[ply_header] Type: ") + (ply.is_binary_file() ? "binary" : "ascii"));
  for (const std::string& c : ply.get_comments())
    Out("\t[ply_header] Comment: " + c);
  for (const std::string& i : ply.get_info()) Out("\t[ply_header] Info: " + i);
  for (const tinyply::PlyElement& e : ply.get_elements()) {
    Out("\t[ply_header] element: " + e.name + " (" + std::to_string(e.size) + ")");
    for (const tinyply::PlyProperty& p : e.properties) {
      std::string line = "\t[ply_header] \tproperty: " + p.name + " (type=" + tinyply::TypeName(p.propertyType) + ")";
      if (p.isList) line += std::string(" (list_type=") + tinyply::TypeName(p.listType) + ")";
      Out(line);
    }
  }
}

// Whether the header declares the element with every one of the properties.
bool Declares(const tinyply::PlyFile& ply, const std::string& element, const std::vector<std::string>& names) {
  // Only the first element with that name is checked. For example, a "vertex" element holding x,
  // y, z asked for {"nx", "ny", "nz"} stops at nx and gives false.
  for (const tinyply::PlyElement& e : ply.get_elements()) {
    if (e.name != element) continue;
    for (const std::string& name : names) {
      bool found = false;
      for (const tinyply::PlyProperty& p : e.properties) found = found || p.name == name;
      if (!found) return false;
    }
    return true;
  }
  return false;
}

// One request. A group the file does not declare is simply absent: asking for it would make
// the reader throw, and a good file printed one exception line per optional group it lacks.
std::shared_ptr<PlyData> Request(tinyply::PlyFile& ply, const std::string& element,
                                 const std::vector<std::string>& names, uint32_t hint = 0) {
  if (!Declares(ply, element, names)) return nullptr;
  try {
    // The hint is passed to tinyply as the list length: 3 ids per face, 6 values per texcoord row.
    return ply.request_properties_from_element(element, names, hint);
  } catch (const std::exception& e) {
    Err(std::string("tinyply exception: ") + e.what());
    return nullptr;
  }
}

// The vertex groups both readers request, in the readers' order.
struct VertexGroups {
  std::shared_ptr<PlyData> positions, normals, colours, uvs, triangles, cornerUVs, strips;

  // The order matters for colours: a later successful request replaces an earlier one.
  void RequestAll(tinyply::PlyFile& ply, bool mesh) {
    positions = Request(ply, "vertex", {"x", "y", "z"});
    normals = Request(ply, "vertex", {"nx", "ny", "nz"});
    colours = Request(ply, "vertex", {"red", "green", "blue", "alpha"});
    const bool rgba = colours != nullptr;  // its red, green and blue are taken already
    // When a file declares both red/green/blue/alpha and r/g/b/a, the short names win because they
    // are requested last.
    if (auto b = Request(ply, "vertex", {"r", "g", "b", "a"})) colours = b;
    if (!rgba)
      if (auto c = Request(ply, "vertex", {"red", "green", "blue"})) colours = c;
    uvs = Request(ply, "vertex", {"u", "v"});
    triangles = Request(ply, "face", {"vertex_indices"}, 3);
    // Per-corner texture coordinates are requested only for meshes; the cloud reader never uses
    // them.
    if (mesh) cornerUVs = Request(ply, "face", {"texcoord"}, 6);
    strips = Request(ply, "tristrips", {"vertex_indices"});
  }

  void PrintCounts() const {
    auto line = [](const std::shared_ptr<PlyData>& d, const char* what) {
      if (d) Out("\tRead " + std::to_string(d->count) + what);
    };
    line(positions, " total vertices ");
    line(normals, " total vertex normals ");
    line(colours, " total vertex colors ");
    line(uvs, " total vertex texcoords ");
    line(triangles, " total faces (triangles) ");
    line(cornerUVs, " total face uvs(triangles) ");
    // Strips are only counted here; neither reader builds triangles from them.
    if (strips) {
      // Count = bytes / item size. The zero-size guard keeps an unknown type from dividing by
      // zero.
      const size_t size = tinyply::TypeSize(strips->t);
      Out("\tRead " + std::to_string(size ? strips->buffer.size() / size : 0) + " total indicies (tristrip) ");
    }
  }
};

// A null group gives false, so callers can test a missing group and an integer-typed group at
// once.
bool IsReal(const std::shared_ptr<PlyData>& d) {
  return d && (d->t == Type::FLOAT32 || d->t == Type::FLOAT64);
}

// Item i of a float or double record, widened.
double Real(const PlyData& d, size_t i) {
  if (d.t == Type::FLOAT32) {
    float f;
    std::memcpy(&f, d.buffer.data() + 4 * i, 4);
    return f;
  }
  double v;
  std::memcpy(&v, d.buffer.data() + 8 * i, 8);
  return v;
}

// Assumes three properties per row, as for x, y, z or nx, ny, nz: row r holds items 3r to 3r+2.
RIR::Vector3 Real3(const PlyData& d, size_t row) {
  return RIR::Vector3(Real(d, 3 * row), Real(d, 3 * row + 1), Real(d, 3 * row + 2));
}

// Bytes per row, which equals the channel count for uint8 data. For example, 4 rows of rgba are 16
// bytes, giving 4; no rows gives 0.
size_t ColourChannels(const PlyData& d) { return d.count ? d.buffer.size() / d.count : 0; }

RIR::Vector3 Colour(const PlyData& d, size_t row, size_t channels) {
  const uint8_t* p = d.buffer.data() + row * channels;
  // A three-channel row gets alpha 255.
  return RIR::Color4::Color4ToVector3(RIR::Color4(p[0], p[1], p[2], channels > 3 ? p[3] : 255));
}

// An attribute is applied only when it has exactly one row per file vertex; a null group never
// matches.
bool Matches(const std::shared_ptr<PlyData>& d, size_t rows) { return d && d->count == rows; }

// Opens the file and parses its header; the exception's text names what went wrong.
std::unique_ptr<std::ifstream> OpenPly(const char* path, tinyply::PlyFile& ply) {
  // Binary mode keeps a binary body byte-exact. A failed open throws, and callers catch it as
  // std::exception.
  auto in = std::make_unique<std::ifstream>(path, std::ios::binary);
  if (!in->is_open()) throw tinyply::PlyError(std::string("file_stream failed to open ") + path);
  ply.parse_header(*in);
  PrintHeader(ply);
  return in;
}

// The last comment naming a texture, joined to the PLY file's folder.
void FindTexture(tinyply::PlyFile& ply, const char* path, std::string* texturePath) {
  // A null texturePath does nothing. Each matching comment overwrites the result, so the last one
  // wins.
  if (!texturePath) return;
  for (const std::string& comment : ply.get_comments()) {
    const size_t at = comment.find("TextureFile");
    if (comment.size() < 11 || at == std::string::npos) continue;
    // 11 is the length of "TextureFile". For example, "TextureFile  tex.png" becomes "tex.png",
    // then is joined to the PLY file's folder.
    std::string name = comment.substr(at + 11);
    Utils::Trim(name);
    *texturePath = FileUtils::ConcatPaths(FileUtils::GetFilePath(path), name);
  }
}

}  // namespace

// Reads header lines as text up to end_header. The first "element face" line decides, and a
// missing or non-numeric count gives false. A trailing '\r' disappears because >> treats it as
// whitespace.
bool ModelParser::IsMeshPly(const char* path) {
  if (!path) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) return false;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string word;
    if (!(words >> word)) continue;
    if (word == "end_header") return false;
    if (word != "element") continue;
    std::string name;
    words >> name;
    if (name != "face") continue;
    long long rows = 0;
    if (!(words >> rows)) rows = 0;
    return rows > 0;
  }
  return false;
}

RIR::PointCloud* ModelParser::ImportPointCloudPly(const char* path) {
  if (!path) return nullptr;
  Out(kDots);
  Out(std::string("Now Reading: ") + path);
  std::unique_ptr<RIR::PointCloud> cloud;
  try {
    tinyply::PlyFile ply;
    auto in = OpenPly(path, ply);
    VertexGroups g;
    g.RequestAll(ply, false);
    // read fills only the groups requested before it, so RequestAll must come first.
    ply.read(*in);
    g.PrintCounts();

    cloud = std::make_unique<RIR::PointCloud>();
    // Integer positions are not read: the cloud stays empty and nothing else is applied.
    if (!IsReal(g.positions)) return cloud.release();
    const size_t n = g.positions->count;
    std::vector<int> id;
    // id[i] becomes the kept index of vertex i or -1 when it is dropped. For example, with 4
    // vertices and vertex 1 holding a NaN, id is {0, -1, 1, 2} and dropped is 1.
    const size_t dropped = detail::FiniteVertexIds(n, [&](size_t i) { return Real3(*g.positions, i); }, id);
    cloud->ReservePoint(static_cast<int>(n - dropped));
    for (size_t i = 0; i < n; ++i)
      if (id[i] >= 0) cloud->InsertPoint(Real3(*g.positions, i));
    if (Matches(g.normals, n)) {
      // The normal flag is set whenever the row count matches; values are copied only from float
      // or double data.
      cloud->SetHasNormal(true);
      if (IsReal(g.normals))
        for (size_t i = 0; i < n; ++i)
          if (id[i] >= 0) cloud->SetPointNormal(id[i], Real3(*g.normals, i));
    }
    if (Matches(g.colours, n)) {
      cloud->SetHasColor(true);
      const size_t channels = ColourChannels(*g.colours);
      // Colours are copied only from uint8 data with 3 or 4 channels; in other cases the flag is
      // set with no values copied.
      if (g.colours->t == Type::UINT8 && n > 0 && (channels == 3 || channels == 4))
        for (size_t i = 0; i < n; ++i)
          if (id[i] >= 0) cloud->SetPointColor(id[i], Colour(*g.colours, i, channels));
    }
    if (dropped > 0)
      QN_LOG_WARN("ImportPointCloudPly: dropped points with non-finite coordinates: %zu", dropped);
    return cloud.release();
  } catch (const std::exception& e) {
    Err(std::string("Caught tinyply exception: ") + e.what());
    return nullptr;
  }
}

RIR::TriMesh* ModelParser::ImportTriMeshPly(const char* path, std::string* texturePath) {
  if (!path) return nullptr;
  QN_LOG_INFO("%s", kDots);
  QN_LOG_INFO("Now Reading: %s", path);
  try {
    tinyply::PlyFile ply;
    std::unique_ptr<std::ifstream> in;
    try {
      in = OpenPly(path, ply);
    } catch (const tinyply::PlyError& e) {
      // Logs the open failure only when a plain open also fails, then rethrows. The outer catch
      // prints the exception and returns null.
      if (!std::ifstream(path).is_open()) QN_LOG_ERROR("file_stream failed to open %s", path);
      throw;
    }
    VertexGroups g;
    g.RequestAll(ply, true);
    ply.read(*in);
    // Texture comments come from the header, so this only needs the parsed file.
    FindTexture(ply, path, texturePath);
    g.PrintCounts();

    auto mesh = std::make_unique<RIR::TriMesh>();
    // Integer positions give an empty mesh rather than null.
    if (!IsReal(g.positions)) return mesh.release();
    const size_t n = g.positions->count;
    std::vector<int> id;
    const size_t nonFinite = detail::FiniteVertexIds(n, [&](size_t i) { return Real3(*g.positions, i); }, id);
    for (size_t i = 0; i < n; ++i)
      if (id[i] >= 0) mesh->InsertVertex(Real3(*g.positions, i));
    if (Matches(g.normals, n) && IsReal(g.normals))
      for (size_t i = 0; i < n; ++i)
        if (id[i] >= 0) mesh->SetVertexNormal(id[i], Real3(*g.normals, i));
    if (Matches(g.colours, n)) {
      mesh->SetHasVertexColor(true);
      const size_t channels = ColourChannels(*g.colours);
      if (g.colours->t == Type::UINT8 && n > 0 && (channels == 3 || channels == 4))
        for (size_t i = 0; i < n; ++i)
          if (id[i] >= 0) mesh->SetVertexColor(id[i], Colour(*g.colours, i, channels));
    }
    if (Matches(g.uvs, n)) {
      mesh->SetHasVertexTexCoord(true);
      if (IsReal(g.uvs))
        for (size_t i = 0; i < n; ++i)
          if (id[i] >= 0)
            mesh->SetVertexTexcoord(id[i], RIR::Vector3(Real(*g.uvs, 2 * i), Real(*g.uvs, 2 * i + 1), 0));
    }
    // Ids of any type other than int32 or uint32, or a file without faces, give a mesh with
    // vertices only.
    const bool intIds = g.triangles && (g.triangles->t == Type::INT32 || g.triangles->t == Type::UINT32);
    if (!intIds) {
      if (nonFinite > 0)
        QN_LOG_WARN("ImportTriMeshPly: dropped vertices with non-finite coordinates: %zu, and triangles using them: 0",
                    nonFinite);
      return mesh.release();
    }
    // Untrusted ids: a triangle with an id outside the mesh is dropped, as the foundation's
    // importer does, and its corner coordinates with it.
    const size_t rows = g.triangles->count;
    // Corner coordinates are used only when they have exactly one float or double row per face.
    const bool cornerUVs = Matches(g.cornerUVs, rows) && IsReal(g.cornerUVs);
    std::vector<size_t> kept;
    kept.reserve(rows);
    size_t dropped = 0, droppedWithVertex = 0;
    for (size_t t = 0; t < rows; ++t) {
      // Held as int64 so a uint32 id such as 4000000000 stays positive and fails the bound check,
      // and a negative int32 is caught by the < 0 test.
      int64_t ids[3];
      for (int k = 0; k < 3; ++k) {
        if (g.triangles->t == Type::INT32) {
          int32_t v;
          // The offset assumes three ids per row: id k of face t sits at byte 4·(3t+k).
          std::memcpy(&v, g.triangles->buffer.data() + 4 * (3 * t + k), 4);
          ids[k] = v;
        } else {
          uint32_t v;
          std::memcpy(&v, g.triangles->buffer.data() + 4 * (3 * t + k), 4);
          ids[k] = v;
        }
      }
      if (ids[0] < 0 || ids[1] < 0 || ids[2] < 0 || ids[0] >= int64_t(n) || ids[1] >= int64_t(n) || ids[2] >= int64_t(n)) {
        ++dropped;
        continue;
      }
      // File ids go through the id map. A triangle touching a dropped vertex is skipped and only
      // counted.
      const int a = id[size_t(ids[0])], b = id[size_t(ids[1])], c = id[size_t(ids[2])];
      if (a < 0 || b < 0 || c < 0) {
        ++droppedWithVertex;
        continue;
      }
      mesh->InsertTriangle(a, b, c);
      // kept[j] is the file face behind mesh triangle j, so corner coordinates follow the
      // triangles that remain.
      kept.push_back(t);
    }
    if (dropped > 0)
      QN_LOG_WARN("ImportTriMeshPly: dropped triangles with invalid vertex ids: %zu", dropped);
    if (nonFinite > 0)
      QN_LOG_WARN("ImportTriMeshPly: dropped vertices with non-finite coordinates: %zu, and triangles using them: %zu",
                  nonFinite, droppedWithVertex);
    if (cornerUVs) {
      mesh->SetHasTriangleTexCoord(true);
      // Six values per row: u, v of corner 0, then of corners 1 and 2.
      for (size_t j = 0; j < kept.size(); ++j)
        for (int k = 0; k < 3; ++k)
          mesh->SetTriangleTexcoord(int(j), k,
                                    RIR::Vector3(float(Real(*g.cornerUVs, 6 * kept[j] + 2 * k)),
                                                 float(Real(*g.cornerUVs, 6 * kept[j] + 2 * k + 1)), 0));
    }
    return mesh.release();
  } catch (const std::exception& e) {
    Err(std::string("Caught tinyply exception: ") + e.what());
    return nullptr;
  }
}

}  // namespace QN
