// libFuzzer target for the project file: the input is <folder>/p.tzprj, loaded, read through
// every accessor, saved and loaded again. File names a project hands out must be plain names,
// and a project that loaded must load again after its own save.
//   FUZZ_WRITE_SEEDS=DIR fuzz_project_file   writes a few project files as seeds.

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "scan/slam/SLAMProjFile.h"

namespace {

// Scratch folder made once per process; every input overwrites p.tzprj in it, and loadProject is
// given this folder and the name "p", so no state other than that file carries between runs.
std::string gFolder;

// Seeds carry kind -1, so no selector byte is prepended. "new" is a minimal project, "scanned"
// sets the typed fields plus the extra keys ratio, flag and list, and "hostile" has names with
// ".." or a slash, an oversized zmax, a key that differs from "color_type" only in case, a
// negative width and an escaped non-ASCII name.
void WriteProjectSeeds(const std::string& dir) {
  FuzzWriteSeed(dir, "new", -1,
                "{\n\t\"version\":\t\"4.0\",\n\t\"path\":\t\"/home/u/p\",\n\t\"name\":\t\"p\",\n"
                "\t\"date_new\":\t\"2026-01-02 03:04:05\"\n}\n");
  FuzzWriteSeed(dir, "scanned", -1,
                "{\"version\": \"4.0\", \"path\": \"/x\", \"name\": \"scan 1\", \"date_new\": \"d\",\n"
                " \"date_edit\": \"e\", \"depth_width\": 640, \"depth_height\": 400, \"ir_width\": 640,\n"
                " \"ir_height\": 400, \"zmax\": 350, \"non_ridig\": 1, \"color_type\": 1,\n"
                " \"align_type\": 2, \"target_type\": 1, \"accuracy_type\": 0, \"scene_type\": 3,\n"
                " \"ptc\": \"scan 1.ply\", \"mesh\": \"scan 1.obj\", \"mark\": \"marks.txt\",\n"
                " \"preview\": \"p.jpg\", \"ratio\": 0.25, \"flag\": true, \"list\": [1, 2.5e3, null]}\n");
  FuzzWriteSeed(dir, "hostile", -1,
                "{\"ptc\": \"../up.ply\", \"mesh\": \"a/b.obj\", \"zmax\": 1e300, \"Color_Type\": \"1\",\n"
                " \"depth_width\": -5, \"name\": \"\\u00e9\\u6383\", \"nested\": {\"a\": [[[]]]}}\n");
}

}  // namespace

// FuzzStart writes the seeds and exits when FUZZ_WRITE_SEEDS is set. The mkdir result is not
// checked; if the folder is missing, FuzzWriteFile fails and every input is skipped.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzStart([](const std::string& dir) { WriteProjectSeeds(dir); });
  gFolder = FuzzScratchPath("project");
  mkdir(gFolder.c_str(), 0700);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An input that cannot be written is dropped instead of reported.
  if (!FuzzWriteFile(gFolder + "/p.tzprj", data, size)) return 0;
  QN::SLAMProjFile project;
  const bool loaded = project.loadProject(gFolder, "p");
  // The accessor results are discarded; each call only gives the sanitizers a chance to see a bad
  // read of a half-loaded project.
  project.propName();
  project.propDateNew();
  project.propDateEdit();
  project.propPreviewImage();
  // Only the point-cloud and mesh names are checked: an empty string counts as no file, and any
  // other name must pass IsPlainFileName, so a name like the hostile seed's "../up.ply" may not
  // come back as it stands.
  for (const std::string& file : {project.propPointCloud(), project.propMesh()}) {
    FuzzCheck(file.empty() || QN::SLAMProjFile::IsPlainFileName(file), "file name leaves the folder");
  }
  project.propDepthWidth();
  project.propDepthHeight();
  project.propInfraredWidth();
  project.propInfraredHeight();
  project.propZMax();
  project.propNonRigidSize();
  project.propColorType();
  project.propAlignType();
  project.propTargetType();
  project.propAccuracyType();
  project.propSceneType();
  // These keys match the extra ones in the "scanned" seed, so they are present in at least one
  // corpus entry.
  project.getItem("ratio", 0.0);
  project.getItem("flag", false);
  project.getStep();
  project.hasMeshTexture();
  // The round trip runs only when the first load and the save both succeed. A fresh object then
  // rereads the same folder and name, so a failing reload aborts through FuzzCheck.
  if (loaded && project.saveProject()) {
    QN::SLAMProjFile again;
    FuzzCheck(again.loadProject(gFolder, "p"), "a saved project does not load");
  }
  return 0;
}
