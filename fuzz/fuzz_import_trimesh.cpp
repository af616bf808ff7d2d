// libFuzzer target for the mesh import. The first input byte picks the format (the file-name
// extension), the rest is the file. Every mesh handed out must be usable: ids in range and
// every switched-on attribute list complete.
//   FUZZ_WRITE_SEEDS=DIR fuzz_import_trimesh   writes the mesh fixtures of testdata/ as seeds.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "fuzz/fuzz_support.h"
#include "geometry/foundation/Parser.h"
#include "geometry/foundation/TriMesh.h"

namespace {

const char* const kExtensions[] = {"stl", "obj", "off", "ply", "gpt", "gmesh"};

std::string gFolder;

// Each fixture prefixed with the byte that selects its extension.
void WriteMeshSeeds(const std::string& dir) {
  namespace fs = std::filesystem;
  for (const fs::directory_entry& e : fs::directory_iterator(ORVANE_TEST_DATA_DIR "/geometry-files")) {
    const std::string ext = e.path().extension().string();
    for (int kind = 0; kind < 6; ++kind) {
      if (ext == std::string(".") + kExtensions[kind]) {
        FuzzWriteSeed(dir, e.path().filename().string(), kind, FuzzReadFile(e.path().string()));
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzStart([](const std::string& dir) { WriteMeshSeeds(dir); });
  gFolder = FuzzScratchPath("import");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const char* ext = kExtensions[data[0] % 6];
  std::string path = gFolder + "." + ext;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  if (size > 1) std::fwrite(data + 1, 1, size - 1, f);
  std::fclose(f);

  std::unique_ptr<RIR::TriMesh> mesh(RIR::Parser::ImportTriMesh(path));
  std::remove(path.c_str());
  if (!mesh) return 0;
  const int v = mesh->GetVertexCount();
  const int t = mesh->GetTriangleCount();
  for (int i = 0; i < t; ++i) {
    int ids[3];
    mesh->GetTriangleVertexIds(i, ids);
    for (int k = 0; k < 3; ++k) FuzzCheck(ids[k] >= 0 && ids[k] < v, "vertex id out of range");
  }
  try {
    for (int i = 0; i < v; ++i) {
      if (mesh->HasVertexNormal()) mesh->GetVertexNormal(i);
      if (mesh->HasVertexColor()) mesh->GetVertexColor(i);
    }
    for (int i = 0; i < t; ++i) {
      for (int k = 0; k < 3 && mesh->HasTriangleTexCoord(); ++k) mesh->GetTriangleTexcoord(i, k);
    }
  } catch (...) {
    FuzzCheck(false, "attribute list too short");
  }
  return 0;
}
