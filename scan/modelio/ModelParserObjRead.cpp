#include <locale.h>
#include <stdlib.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "scan/modelio/ModelParser.h"
#include "scan/modelio/detail/FiniteVertices.h"
#include "scan/utils/ConsoleLine.h"
#include "scan/utils/FileUtils.h"
#include "scan/utils/RegularFile.h"
#include "scan/utils/Utils.h"

namespace QN {

namespace {

// A face corner without a texture number, in a face whose other corners have one.
constexpr int kNoTexture = INT_MIN;

// A line read from a text file without its line end ("\n" or "\r\n").
bool ReadLine(std::istream& in, std::string& line) {
  if (!std::getline(in, line)) return false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

// The tokens of one OBJ line, its keyword lower-cased; empty for lines that carry nothing.
bool PrepareLine(std::string& line, std::vector<std::string>& tokens) {
  Utils::SearchAndReplace(line, "\t", " ");
  const size_t first = line.find_first_not_of(' ');
  if (first == std::string::npos) return false;
  const char c = line[first];
  if (c == '/' || c == '-' || c == '[' || c == ']') return false;
  Utils::Split(line.substr(first), " ", tokens, true);
  if (tokens.size() < 2) return false;
  Utils::ToLower(tokens[0]);
  return true;
}

// A vertex coordinate. "nan", "inf" and numbers beyond a double's range come back as NaN or
// infinite, so the vertex can be dropped rather than moved to 0; other text that is no number
// reads as 0, as every other number of the file. The C locale: a process locale with a
// decimal comma must not change what a file means.
double ObjCoordinate(const std::string& token) {
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
  if (!cLocale) return Utils::String2Double(token);
  char* end = nullptr;
  const double value = strtod_l(token.c_str(), &end, cLocale);
  return end == token.c_str() ? 0.0 : value;
}

// What the "v" and "vn" lines of a file give, shared by the cloud and the mesh reader.
class VertexLines {
 public:
  // The error's text for a "v" or "vn" line that does not fit; empty when it fits.
  std::string Take(const std::vector<std::string>& t, const char* reader, const char* path) {
    if (t[0] == "v") {
      if (!mFormFixed) {
        mColourForm = t.size() > 6;
        mFormFixed = true;
      }
      if (mColourForm ? t.size() <= 6 : t.size() != 4)
        return FormatText("%s %s vertex format error", reader, path);
      coords.emplace_back(ObjCoordinate(t[1]), ObjCoordinate(t[2]), ObjCoordinate(t[3]));
      if (mColourForm) {
        RIR::Vector3 c(Utils::String2Double(t[4]), Utils::String2Double(t[5]), Utils::String2Double(t[6]));
        if (c[0] > 1 || c[1] > 1 || c[2] > 1) mAbove1 = true;
        colours.push_back(c);
      }
    } else if (t[0] == "vn") {
      if (t.size() != 4) return FormatText("%s %s normal format error", reader, path);
      normals.emplace_back(Utils::String2Double(t[1]), Utils::String2Double(t[2]), Utils::String2Double(t[3]));
    }
    return std::string();
  }

  // The size checks after reading, then the 0..255 scaling and the dropping of vertices
  // without a finite position (newId maps a file's vertex to its kept index, -1 when
  // dropped); false after the error line.
  bool Finish(const char* reader, const char* path) {
    if (!normals.empty() && normals.size() != coords.size()) {
      QN_LOG_ERROR("%s %s normal size invalid", reader, path);
      return false;
    }
    if (!colours.empty() && colours.size() != coords.size()) {
      QN_LOG_ERROR("%s %s color size invalid", reader, path);
      return false;
    }
    if (mAbove1)
      for (RIR::Vector3& c : colours) c = c / 255.0;
    nonFinite = detail::FiniteVertexIds(coords.size(), [this](size_t i) { return coords[i]; }, newId);
    if (nonFinite > 0) {
      Compact(coords);
      Compact(normals);
      Compact(colours);
    }
    return true;
  }

  std::vector<RIR::Vector3> coords, normals, colours;
  std::vector<int> newId;
  size_t nonFinite = 0;

 private:
  void Compact(std::vector<RIR::Vector3>& list) const {
    if (list.empty()) return;
    for (size_t i = 0; i < newId.size(); ++i)
      if (newId[i] >= 0) list[size_t(newId[i])] = list[i];
    list.resize(newId.size() - nonFinite);
  }

  bool mFormFixed = false, mColourForm = false, mAbove1 = false;
};

// Materials of a model are a few hundred bytes each; a larger file is no material file.
constexpr size_t kMaxMaterialFileBytes = size_t(16) << 20;

// The MTL path an "mtllib" name stands for, or empty when the name leads out of the model's
// folder (a "..", or an absolute path elsewhere): opening a model someone sent must not read
// other files of the machine. Relative names (with or without "./") are taken from the OBJ
// file's folder; an absolute name inside that folder as it is.
std::string MaterialPath(const std::string& objPath, std::string name) {
  namespace fs = std::filesystem;
  if (name.rfind("./", 0) == 0) name = name.substr(2);
  const std::string folder = FileUtils::GetFilePath(objPath);
  if (FileUtils::IsAbsolutePath(name)) {
    std::error_code ec;
    const fs::path base = fs::absolute(folder.empty() ? fs::path(".") : fs::path(folder), ec).lexically_normal();
    const fs::path inside = fs::path(name).lexically_normal().lexically_relative(base);
    if (ec || inside.empty() || *inside.begin() == "..") {
      QN_LOG_WARN("ImportTriMeshObj: mtllib %s lies outside the model's folder, not read", name.c_str());
      return std::string();
    }
    return name;
  }
  // Both separators, as the path helpers take paths apart.
  for (size_t start = 0;;) {
    const size_t end = name.find_first_of("/\\", start);
    if (name.compare(start, end == std::string::npos ? std::string::npos : end - start, "..") == 0) {
      QN_LOG_WARN("ImportTriMeshObj: mtllib %s leads out of the model's folder, not read", name.c_str());
      return std::string();
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return FileUtils::ConcatPaths(folder, name);
}

}  // namespace

bool ModelParser::IsMeshObj(const char* path) {
  if (!path) return false;
  std::ifstream in(path);
  if (!in.is_open()) return false;
  std::string line;
  while (ReadLine(in, line)) {
    const size_t a = line.find_first_not_of(" \t");
    if (a == std::string::npos) continue;
    const size_t b = line.find_first_of(" \t", a);
    if (line.compare(a, b == std::string::npos ? std::string::npos : b - a, "f") == 0) return true;
  }
  return false;
}

RIR::PointCloud* ModelParser::ImportPointCloudObj(const char* path) {
  if (!path) return nullptr;
  std::ifstream in(path);
  if (!in.is_open()) return nullptr;
  VertexLines v;
  std::string line;
  std::vector<std::string> tokens;
  while (ReadLine(in, line)) {
    if (!PrepareLine(line, tokens)) continue;
    const std::string error = v.Take(tokens, "ImportPointCloudObj", path);
    if (!error.empty()) {
      QN_LOG_ERROR("%s", error.c_str());
      return nullptr;
    }
  }
  if (!v.Finish("ImportPointCloudObj", path)) return nullptr;
  if (v.nonFinite > 0)
    QN_LOG_WARN("ImportPointCloudObj: dropped points with non-finite coordinates: %zu", v.nonFinite);
  auto cloud = std::make_unique<RIR::PointCloud>(!v.normals.empty(), !v.colours.empty(), false);
  cloud->ReservePoint(static_cast<int>(v.coords.size()));
  for (size_t i = 0; i < v.coords.size(); ++i) {
    if (v.normals.empty())
      cloud->InsertPoint(v.coords[i]);
    else
      cloud->InsertPoint(v.coords[i], v.normals[i]);
  }
  for (size_t i = 0; i < v.colours.size(); ++i) cloud->SetPointColor(int(i), v.colours[i]);
  return cloud.release();
}

RIR::TriMesh* ModelParser::ImportTriMeshObj(const char* path,
                                            std::map<std::string, OBJ::Material>& materials,
                                            std::map<std::string, int>& usedMaterials) {
  if (!path) return nullptr;
  std::ifstream in(path);
  if (!in.is_open()) return nullptr;
  VertexLines v;
  std::vector<RIR::Vector3> texcoords;
  std::vector<int> faces;          // three vertex numbers per face, 0-based
  std::vector<int> faceTexcoords;  // three texture numbers per face with any
  std::string line;
  std::vector<std::string> tokens, pieces;
  while (ReadLine(in, line)) {
    if (!PrepareLine(line, tokens)) continue;
    const std::string& kind = tokens[0];
    std::string error;
    if (kind == "v" || kind == "vn") {
      error = v.Take(tokens, "ImportPointCloudObj", path);
    } else if (kind == "vt") {
      if (tokens.size() < 3) {
        error = FormatText("ImportPointCloudObj %s vt format error", path);
      } else {
        texcoords.emplace_back(Utils::String2Double(tokens[1]), Utils::String2Double(tokens[2]),
                               tokens.size() > 3 ? Utils::String2Double(tokens[3]) : 0.0);
      }
    } else if (kind == "f") {
      if (tokens.size() != 4) {
        error = FormatText("ImportPointCloudObj %s face format invalid, just support triangle", path);
      } else {
        int tex[3];
        bool anyTex = false;
        for (int j = 0; j < 3; ++j) {
          Utils::Split(tokens[1 + j], "/", pieces, false);
          faces.push_back(pieces.empty() ? -1 : Utils::String2Int(pieces[0]) - 1);
          const bool hasTex = pieces.size() > 1 && !pieces[1].empty();
          tex[j] = hasTex ? Utils::String2Int(pieces[1]) - 1 : kNoTexture;
          anyTex = anyTex || hasTex;
        }
        if (anyTex) faceTexcoords.insert(faceTexcoords.end(), tex, tex + 3);
      }
    } else if (kind == "mtllib") {
      const std::string mtl = MaterialPath(path, tokens[1]);
      if (!mtl.empty()) LoadOBJMaterial(mtl, materials);
    } else if (kind == "usemtl") {
      usedMaterials[tokens[1]] = static_cast<int>(faces.size() / 3);
    }
    if (!error.empty()) {
      QN_LOG_ERROR("%s", error.c_str());
      return nullptr;
    }
  }
  if (!v.Finish("ImportTriMeshObj", path)) return nullptr;

  auto mesh = std::make_unique<RIR::TriMesh>();
  const int nv = static_cast<int>(v.coords.size());
  for (int i = 0; i < nv; ++i) {
    mesh->InsertVertex(v.coords[i]);
    if (!v.normals.empty()) mesh->SetVertexNormal(i, v.normals[i]);
  }
  if (!v.colours.empty()) {
    mesh->SetHasVertexColor(true);
    for (int i = 0; i < nv; ++i) mesh->SetVertexColor(i, v.colours[i]);
  }
  // Face numbers count the file's vertices, dropped ones included.
  const int fileVertices = static_cast<int>(v.newId.size());
  const int nf = static_cast<int>(faces.size() / 3);
  std::vector<int> inserted;  // the file's face number of each mesh triangle
  size_t droppedWithVertex = 0;
  for (int i = 0; i < nf; ++i) {
    const int* f = &faces[3 * size_t(i)];
    if (f[0] < 0 || f[1] < 0 || f[2] < 0 || f[0] >= fileVertices || f[1] >= fileVertices || f[2] >= fileVertices) {
      QN_LOG_ERROR("ImportTriMeshObj uvws size invalid, fi:%d", i);
      break;
    }
    const int a = v.newId[size_t(f[0])], b = v.newId[size_t(f[1])], c = v.newId[size_t(f[2])];
    if (a < 0 || b < 0 || c < 0) {
      ++droppedWithVertex;
      continue;
    }
    mesh->InsertTriangle(a, b, c);
    inserted.push_back(i);
  }
  if (v.nonFinite > 0)
    QN_LOG_WARN("ImportTriMeshObj: dropped vertices with non-finite coordinates: %zu, and triangles using them: %zu",
                v.nonFinite, droppedWithVertex);
  // Only the faces that were inserted get texture coordinates.
  if (faceTexcoords.size() == faces.size() && nf > 0 && !materials.empty()) {
    mesh->SetHasTriangleTexCoord(true);
    const int count = static_cast<int>(texcoords.size());
    for (int f = 0; f < static_cast<int>(inserted.size()); ++f) {
      bool ok = true;
      for (int k = 0; k < 3 && ok; ++k) {
        const int t = faceTexcoords[3 * size_t(inserted[size_t(f)]) + k];
        if (t == kNoTexture) {
          mesh->SetTriangleTexcoord(f, k, RIR::Vector3(0, 0, 0));
        } else if (t < 0 || t >= count) {
          ok = false;
        } else {
          mesh->SetTriangleTexcoord(f, k, texcoords[size_t(t)]);
        }
      }
      if (!ok) {
        QN_LOG_ERROR("ImportTriMeshObj uvws size invalid, fi:%d", f);
        break;
      }
    }
  }
  return mesh.release();
}

RIR::TriMesh* ModelParser::ImportTriMeshObj(const char* path, std::string* textureFile) {
  std::map<std::string, OBJ::Material> materials;
  std::map<std::string, int> used;
  RIR::TriMesh* mesh = ImportTriMeshObj(path, materials, used);
  if (textureFile && mesh && !used.empty()) {
    auto it = materials.find(used.begin()->first);
    if (it != materials.end()) *textureFile = it->second.diffuseTexname;
  }
  return mesh;
}

bool ModelParser::LoadOBJMaterial(const std::string& path,
                                  std::map<std::string, OBJ::Material>& materials) {
  std::string text;
  const RegularFileRead read = ReadRegularFile(path.c_str(), kMaxMaterialFileBytes, text);
  if (read != RegularFileRead::kOk) {
    QN_LOG_WARN("LoadOBJMaterial: %s %s, no materials from it", path.c_str(), RegularFileReadText(read));
    return false;
  }
  std::istringstream in(text);
  const std::string folder = FileUtils::GetFilePath(path);
  OBJ::Material* current = nullptr;
  std::string line;
  std::vector<std::string> t;
  while (ReadLine(in, line)) {
    Utils::Split(line, " ", t, true);
    if (t.size() < 2) continue;
    const std::string& key = t[0];
    if (key == "newmtl") {
      OBJ::Material m;
      m.name = t[1];
      materials[t[1]] = std::move(m);
      current = &materials[t[1]];
      continue;
    }
    if (!current) continue;
    float* colour = key == "Ka" ? current->ambient : key == "Kd" ? current->diffuse : key == "Ks" ? current->specular : nullptr;
    if (colour) {
      if (t.size() >= 4)
        for (int c = 0; c < 3; ++c) colour[c] = Utils::String2Float(t[1 + c]);
    } else if (key == "Tr" || key == "d") {
      current->dissolve = Utils::String2Float(t[1]);
    } else if (key == "illum") {
      current->illum = Utils::String2Int(t[1]);
    } else if (key == "Ns") {
      current->shininess = Utils::String2Float(t[1]);
    } else {
      std::string* name = key == "m_mapKa"    ? &current->ambientTexname
                          : key == "map_Kd"   ? &current->diffuseTexname
                          : key == "map_Ks"   ? &current->specularTexname
                          : key == "map_Ns"   ? &current->specularHighlightTexname
                          : key == "map_D"    ? &current->alphaTexname
                          : key == "map_Bump" ? &current->bumpTexname
                                              : nullptr;
      if (name) *name = FileUtils::ConcatPaths(folder, t[1]);
    }
  }
  return true;
}

}  // namespace QN
