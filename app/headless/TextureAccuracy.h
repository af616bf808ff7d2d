#pragma once

#include <QImage>
#include <QString>
#include <vector>

#include "app/headless/SurfaceAccuracy.h"
#include "geometry/foundation/Matrix4x4.h"

namespace SIM {
class Scene;
}

// A mesh with a texture coordinate per triangle corner (u, v of corners 0, 1, 2 in turn).
struct TexturedMeshData {
  MeshData mesh;
  std::vector<double> cornerUVs;  // 6 per triangle
};

// Reads an exported textured PLY and its texture image, the mesh back in the engine's axes (the
// exports negate y and z). False when the file, its corner coordinates or the image do not read.
bool ReadExportedTexturedMesh(const QString& path, TexturedMeshData& mesh, QImage& texture);

// How well a texture shows a synthetic scene's checker patterns. Uniform samples of the mesh's
// area are placed in the world and told apart by what they lie on: the ground (a plane or disc
// of the scene, within kGroundBand of it) or a solid object (within its bounds and farther above
// the ground); samples that could be either are left out. Each sample's texel is read from
// the texture at its interpolated coordinate (v up: row 0 of the image is v = 1).
struct TextureAccuracy {
  bool valid = false;
  int samples = 0;  // drawn over the whole mesh
  // On the objects whose two checker colours differ in hue, away from cell borders (their
  // own colours tell the cells apart whatever the shading): the share whose texel's hue is
  // nearer the true cell's colour than the other cell's, and the share with no colour at all
  // (black: no frame painted it), which counts as a miss.
  int objectSamples = 0;
  double objectAgreement = 0, objectUnpainted = 0;
  // The ground's area whose texel's hue lies near an object's checker colour (nearer than to
  // the ground's own colours): the object painted onto the ground, mm².
  int groundSamples = 0;
  double groundObjectColourMm2 = 0;
};

// Samples lying within this height of the ground count as on it, mm.
constexpr double kGroundBand = 0.5;

// vertices are moved by `placement` into the scene's world. Only samples within kSeenDistance
// of a registered point (in the mesh's axes; all samples when none are given) are scored: the
// rest is surface the meshing closed where no frame looked.
TextureAccuracy ScoreTexture(const TexturedMeshData& mesh, const QImage& texture,
                             const RIR::Matrix4x4& placement, const SIM::Scene& scene,
                             const std::vector<RIR::Vector3>& registered, int sampleCount = 200000);
