// Writes a synthetic scanner sequence (depth, infrared and colour images, the seven calibration
// files, intrinsics and ground-truth poses) into a folder, to look at or to replay.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/scanner_sim/CameraPath.h"
#include "platform/scanner_sim/FrameSource.h"
#include "platform/scanner_sim/Scene.h"

namespace {

// Printed on every usage error, just before main returns 2.
void Usage() {
  std::fprintf(stderr,
               "usage: scanner_sim_tool OUTPUT_FOLDER [options]\n"
               "  --scene bumps|shapes     scene (default bumps)\n"
               "  --mesh FILE              a mesh file (STL, OBJ, OFF, PLY) on the turntable instead\n"
               "  --path orbit|jump|ground|handheld   camera path (default orbit)\n"
               "  --frames N               frame count (default 30)\n"
               "  --step DEG               degrees per frame (default 3)\n"
               "  --distance MM            working distance 150-400 (default 250)\n"
               "  --elevation DEG          orbit elevation (default 35)\n"
               "  --noise SEED             deterministic depth noise with this seed (default off)\n"
               "  --no-markers             scene without markers\n"
               "  --png-color              colour as PNG instead of JPEG\n"
               "  --replace                replace the recording in a folder that is not empty\n"
               "  --fps F                  frame rate of the time stamps (default 10)\n");
}

bool ParseInt(const char* s, long lo, long hi, long& out) {
  char* end = nullptr;
  long v = std::strtol(s, &end, 10);
  // A trailing character leaves *end non-zero and fails; strtol clamps an overflow to LONG_MAX or
  // LONG_MIN, which the range check then rejects. On failure out is left unchanged.
  if (!end || *end || v < lo || v > hi) return false;
  out = v;
  return true;
}

bool ParseDouble(const char* s, double lo, double hi, double& out) {
  char* end = nullptr;
  double v = std::strtod(s, &end);
  // The negated form also rejects NaN, since every comparison with NaN is false.
  if (!end || *end || !(v >= lo && v <= hi)) return false;
  out = v;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // The folder must come first; a first argument starting with '-' is taken as a misplaced option.
  if (argc < 2 || argv[1][0] == '-') {
    Usage();
    return 2;
  }
  std::string folder = argv[1];
  std::string scene = "bumps", pathKind = "orbit", meshFile;
  // A noiseSeed of -1 means noise is off; --noise accepts only 0 to 2147483647, so the later cast
  // to uint64_t never sees a negative value.
  long frames = 30, noiseSeed = -1;
  double step = 3, distance = SIM::kDefaultWorkingDistance, elevation = 35, fps = 10;
  bool markers = true;
  SIM::SequenceWriteOptions wo;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    bool hasValue = i + 1 < argc;
    bool ok = true;
    // An option that needs a value but is last has hasValue false, so it falls through to the
    // final else and is reported as a bad argument.
    if (a == "--scene" && hasValue) scene = argv[++i];
    else if (a == "--mesh" && hasValue) meshFile = argv[++i];
    else if (a == "--path" && hasValue) pathKind = argv[++i];
    else if (a == "--frames" && hasValue) ok = ParseInt(argv[++i], 1, 100000, frames);
    else if (a == "--step" && hasValue) ok = ParseDouble(argv[++i], -360, 360, step);
    else if (a == "--distance" && hasValue) ok = ParseDouble(argv[++i], SIM::kMinWorkingDistance, SIM::kMaxWorkingDistance, distance);
    else if (a == "--elevation" && hasValue) ok = ParseDouble(argv[++i], -89, 89, elevation);
    else if (a == "--noise" && hasValue) ok = ParseInt(argv[++i], 0, 2147483647L, noiseSeed);
    else if (a == "--fps" && hasValue) ok = ParseDouble(argv[++i], 0.1, 1000, fps);
    else if (a == "--no-markers") markers = false;
    else if (a == "--png-color") wo.colorJpeg = false;
    else if (a == "--replace") wo.replace = true;
    else ok = false;
    // Usage errors exit with 2; failures to read the mesh or write the folder exit with 1.
    if (!ok) {
      std::fprintf(stderr, "bad argument: %s\n", a.c_str());
      Usage();
      return 2;
    }
  }
  SIM::SceneOptions so;
  so.markers = markers;
  SIM::Scene sc;
  // --mesh wins over --scene; the scene name is then never checked.
  if (!meshFile.empty()) {
    SIM::SimMesh mesh;
    if (!SIM::LoadMesh(meshFile, mesh)) {
      std::fprintf(stderr, "cannot read a mesh from %s\n", meshFile.c_str());
      return 1;
    }
    sc = SIM::MakeMeshOnTurntableScene(std::move(mesh), so);
  } else if (scene == "bumps") sc = SIM::MakeBumpsOnTurntableScene(so);
  else if (scene == "shapes") sc = SIM::MakeShapesScene(so);
  else {
    std::fprintf(stderr, "unknown scene: %s\n", scene.c_str());
    return 2;
  }
  SIM::OrbitParams op;
  op.distance = distance;
  op.elevationDeg = elevation;
  op.degreesPerFrame = step;
  // --frames is limited to 100000, so the cast to int cannot overflow.
  op.frames = static_cast<int>(frames);
  SIM::CameraPath path;
  // For "jump", MakeOrbitWithJump gets half the frame count, for example 15 for the default 30.
  if (pathKind == "orbit") path = SIM::MakeOrbit(op);
  else if (pathKind == "jump") path = SIM::MakeOrbitWithJump(op, op.frames / 2, 60.0);
  else if (pathKind == "ground") {
    // Beside the object, with nothing but ground in view: on the turntable the free ring is
    // narrow, so look at it from close by with the image's short side across the ring.
    if (scene == "shapes" && meshFile.empty())
      path = SIM::MakeGroundOnly(Eigen::Vector3d(230, 230, 0), distance, op.frames);
    else
      path = SIM::MakeGroundOnly(Eigen::Vector3d(0, 150, 0), SIM::kMinWorkingDistance, op.frames,
                                 Eigen::Vector3d(0.5, 0, 0), Eigen::Vector3d::UnitY());
  }
  else if (pathKind == "handheld") path = SIM::MakeHandHeld(op, 3.0, 1.5, 11);
  else {
    std::fprintf(stderr, "unknown path: %s\n", pathKind.c_str());
    return 2;
  }
  // The noise model stays at its defaults unless --noise was given.
  SIM::NoiseModel noise;
  if (noiseSeed >= 0) {
    noise.enabled = true;
    noise.seed = static_cast<uint64_t>(noiseSeed);
  }
  SIM::ScannerRig rig;
  SIM::SyntheticSource source(sc, rig, path, noise, fps);
  // The error_code overloads report a failure instead of throwing. A folder that does not exist
  // passes this check and is handed to WriteSequence.
  std::error_code ec;
  // The check runs only after the scene, path and source have been built, and before anything is
  // written.
  if (!wo.replace && std::filesystem::exists(folder, ec) && !std::filesystem::is_empty(folder, ec)) {
    std::fprintf(stderr, "%s is not empty; use --replace to replace the recording there\n", folder.c_str());
    return 1;
  }
  if (!SIM::WriteSequence(folder, source, wo)) {
    std::fprintf(stderr, "writing the sequence into %s failed (see the geometry log)\n", folder.c_str());
    return 1;
  }
  // The count comes from the source and not from --frames, because the path may hold a different
  // number of frames.
  std::printf("wrote %d frames into %s\n", source.FrameCount(), folder.c_str());
  return 0;
}
