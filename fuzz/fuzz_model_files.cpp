// libFuzzer target for the model-file readers of the scan layer. The first input byte picks
// the reader (PLY cloud, PLY mesh, OBJ mesh with an MTL file beside it, MTL alone); the rest
// is the file. For the OBJ reader the input is split at the first "\n====\n" into the OBJ and
// its material file. Every mesh handed out must be usable: ids in range, lists complete.
//   FUZZ_WRITE_SEEDS=DIR fuzz_model_files   writes the fixtures of testdata/model-files as seeds.

#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <string>

#include "fuzz/fuzz_support.h"
#include "scan/modelio/ModelParser.h"

namespace {

std::string gFolder;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "unusable result: %s\n", what);
    std::abort();
  }
}

void WriteFile(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

void CheckMesh(const RIR::TriMesh& mesh) {
  const int v = mesh.GetVertexCount();
  for (int t = 0; t < mesh.GetTriangleCount(); ++t) {
    int ids[3];
    mesh.GetTriangleVertexIds(t, ids);
    for (int k = 0; k < 3; ++k) Check(ids[k] >= 0 && ids[k] < v, "vertex id out of range");
    if (mesh.HasTriangleTexCoord()) mesh.GetTriangleTexcoord(t, 2);
  }
  for (int i = 0; i < v; ++i) {
    if (mesh.HasVertexNormal()) mesh.GetVertexNormal(i);
    if (mesh.HasVertexColor()) mesh.GetVertexColor(i);
  }
}

// Every PLY fixture for both PLY readers, the OBJ with its MTL, the MTL alone.
void WriteModelSeeds(const std::string& dir) {
  namespace fs = std::filesystem;
  const std::string m = ORVANE_TEST_DATA_DIR "/model-files/";
  for (const fs::directory_entry& e : fs::directory_iterator(m)) {
    if (e.path().extension() != ".ply") continue;
    const std::string bytes = FuzzReadFile(e.path().string());
    FuzzWriteSeed(dir, "cloud_" + e.path().filename().string(), 0, bytes);
    FuzzWriteSeed(dir, "mesh_" + e.path().filename().string(), 1, bytes);
  }
  FuzzWriteSeed(dir, "obj", 2, FuzzReadFile(m + "plain_mtllib.obj") + "\n====\n" + FuzzReadFile(m + "plain.mtl"));
  FuzzWriteSeed(dir, "mtl", 3, FuzzReadFile(m + "plain.mtl"));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzStart([](const std::string& dir) { WriteModelSeeds(dir); });
  gFolder = FuzzScratchPath("model");
  mkdir(gFolder.c_str(), 0700);
  // The readers' console summaries and per-group lines would drown the fuzzer's own output.
  if (!freopen("/dev/null", "w", stdout)) return 0;
  std::cerr.rdbuf(nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int mode = data[0] % 4;
  std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (mode == 0 || mode == 1) {
    const std::string path = gFolder + "/f.ply";
    WriteFile(path, bytes);
    if (mode == 0) {
      std::unique_ptr<RIR::PointCloud> cloud(QN::ModelParser::ImportPointCloudPly(path.c_str()));
      if (cloud) Check(!cloud->HasNormal() || cloud->GetNormalList().size() == size_t(cloud->GetPointCount()), "normals");
    } else {
      std::string texture;
      QN::ModelParser::IsMeshPly(path.c_str());
      std::unique_ptr<RIR::TriMesh> mesh(QN::ModelParser::ImportTriMeshPly(path.c_str(), &texture));
      if (mesh) CheckMesh(*mesh);
    }
  } else if (mode == 2) {
    const size_t split = bytes.find("\n====\n");
    WriteFile(gFolder + "/f.obj", bytes.substr(0, split));
    WriteFile(gFolder + "/m.mtl", split == std::string::npos ? std::string() : bytes.substr(split + 6));
    const std::string path = gFolder + "/f.obj";
    std::string texture;
    QN::ModelParser::IsMeshObj(path.c_str());
    std::unique_ptr<RIR::TriMesh> mesh(QN::ModelParser::ImportTriMeshObj(path.c_str(), &texture));
    if (mesh) CheckMesh(*mesh);
    std::unique_ptr<RIR::PointCloud> cloud(QN::ModelParser::ImportPointCloudObj(path.c_str()));
  } else {
    const std::string path = gFolder + "/m.mtl";
    WriteFile(path, bytes);
    std::map<std::string, QN::OBJ::Material> materials;
    QN::ModelParser::LoadOBJMaterial(path, materials);
  }
  return 0;
}
