#pragma once

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "geometry/foundation/Color.h"
#include "geometry/foundation/Matrix4x4.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/ThreadPool.h"
#include "geometry/foundation/TriMesh.h"
#include "geometry/texture/OptimiseTexture.h"

namespace QN {

// Percent at which the texture stages 0..3 start, and the final 100.
extern const int TextureProgressValue[5];

// The scan layer's entry to texturing: frames and a finished mesh in, per-corner texture
// coordinates and one 2048 x 2048 texture out. A class of static operations; the progress
// statics are shared by the texturing thread and the thread that polls GetProgress.
class MeshTextureUtils {
 public:
  enum ProgressCode {
    PROGRESS_IMAGE_MASK = 0,    // frame clean-up by image mask
    PROGRESS_UV_AND_COLOR = 1,  // texture coordinates and colour ids
    PROGRESS_TEXTURE_IMAGE = 2, // rasterising the texture image
    PROGRESS_TUNE_COLOR = 3,    // seam colour levelling
    PROGRESS_DONE = 4,
  };

  // Textures `mesh` from n frames (clouds in camera coordinates, colour images, two pixel
  // ints per cloud point, camera-to-world poses; optional mask lists of cloud point ids).
  // On success: texCoordinates 6 per face, faceTextureIds 0 .. 3F - 1, the mesh's corner
  // coordinates set from them, texture 2048 x 2048. The frames' memory (cloud points, image
  // pixels, pixel and mask lists) is released on the way and stays released on failure; the
  // cloud and image objects stay the caller's. Inputs whose frame lists disagree in size, a
  // null frame, a pixel list not of two ints per point, an image not of width x height pixels
  // or a mesh under 3 vertices or without a triangle are refused before anything is touched.
  // Pools take RIR::GetThreadCount() workers. textureSize is not used (the texture is always
  // 2048 square). False on any failure, after a console line, and when a step cancel
  // (StepCancel.h) was requested: checked between the stages and before each frame's
  // projection, the outputs and the mesh's triangle coordinates then unspecified.
  static bool GenerateTexture(RIR::TriMesh* mesh, std::vector<RIR::IPointCloud*>& frameClouds,
                              std::vector<RIR::ImageInfo*>& frameImages,
                              std::vector<std::vector<int>>& framePixelLists,
                              const std::vector<RIR::Matrix4x4>& framePoses,
                              std::vector<std::vector<int>>* frameMaskLists,
                              std::vector<double>& texCoordinates,
                              std::vector<int>& faceTextureIds, RIR::ImageInfo& texture,
                              RIR::FuseImageColorIdType fuseType, bool textureFast,
                              bool textureFuseColor, int textureSize, bool atlasSwitch,
                              bool textureHole, bool textureIsom);

  // Deletes from every frame the points (and their pixel entries) that lie, in world space,
  // strictly closer than `radius` to a point another frame masks. Frames are processed in
  // order; when a frame loses points, the mask lists of the frames still to come are carried
  // over to the new point order (deleted points dropped), and an index outside its cloud is
  // skipped. False only when a neighbour index cannot be built (frames done before stay
  // cleaned); a frame whose query or deletion fails keeps its points (line on stdout).
  static bool ProcessImageMask(std::vector<RIR::IPointCloud*>& frameClouds,
                               std::vector<std::vector<int>>& framePixelLists,
                               std::vector<std::vector<int>>& frameMaskLists,
                               const std::vector<RIR::Matrix4x4>& framePoses, double radius);

  // Texture coordinates for an open manifold mesh without chart cuts: each vertex-connected
  // part is mapped isometrically (10 iterations; iteratorCount is only printed), several parts
  // are packed, and the layout is centred with its longer side 0.9. Writes the mesh's vertex
  // and corner texture coordinates and, when both lists are given, 6 coordinates and 3 ids
  // (0 .. 3F - 1) per face. allowDegenerate lets meshes with zero-area triangles through.
  // False (mesh and lists unchanged) for a non-manifold or closed mesh or a failing step; a
  // part whose map fails ends at one point of the layout and is not a failure.
  static bool UnfoldTriMesh(RIR::TriMesh* mesh, std::vector<double>* texCoordinates,
                            std::vector<int>* faceTextureIds, int iteratorCount,
                            bool allowDegenerate);

  static void SetProgress(ProgressCode code);
  // Percent 0..100 of the current stage, moved on by a simulated part on every poll so that
  // a stage without geometry progress still advances (to about 91 % of its span).
  static int GetProgress();
  static void ResetProgress();

  // Writes corner k of face f from the (u, v) pair that entry 3f + k of faceTextureIds names.
  // False, mesh unchanged, for null arguments, no faces, fewer than 3F ids or an id whose pair
  // lies outside texCoordinates; corner coordinates are switched on only when written.
  static bool SetMeshTriangleUV(RIR::TriMesh* mesh, const std::vector<double>* texCoordinates,
                                const std::vector<int>* faceTextureIds);

  // The first vertex whose texture coordinate lies strictly within the tolerances, or -1.
  static int GetVertexIndexByUV(const RIR::TriMesh* mesh, float u, float v, float uTolerance,
                                float vTolerance);

  static std::atomic<int> sProgress;
  static std::atomic<float> sProgressFake;
  // Largest HSV step levelled across seams (hue in turns, saturation, value).
  static RIR::Vector3 sFuseHSVDiff;
  // The reconstruction facade's isometric switch and output folder; nothing here sets them.
  static bool sIsometric;
  static std::string sDebugOutDir;
};

// UV task of the pool path: the chart atlas (or the isometric unfolding) of the mesh.
// Run: 0, or the atlas code (outputs untouched); -3 when an exception escapes.
class ComputeTextCoordTask : public RIR::TaskBase {
 public:
  ComputeTextCoordTask(RIR::TriMesh* mesh, std::vector<double>* texCoordinates,
                       std::vector<int>* faceTextureIds, bool atlasSwitch, bool isometric);
  int Run() override;

 private:
  RIR::TriMesh* mpMesh;
  std::vector<double>* mpTexCoordinates;
  std::vector<int>* mpFaceTextureIds;
  bool mAtlasSwitch;
  bool mIsometric;
};

// Colour-id task: projects every frame onto the mesh in parallel, moves the frames' pixels
// into the reference images, fuses and interpolates, and gives one source pixel per corner
// (image 0, pixel (0, 0) where none). Frees each pixel list and image pixel list on the way.
// Run: 0, -3 when the pool does not start or an exception escapes, else the failing code.
class ComputeImageColorIdTask : public RIR::TaskBase {
 public:
  ComputeImageColorIdTask(const RIR::ITriMesh* mesh,
                          const std::vector<RIR::IPointCloud*>* frameClouds,
                          const std::vector<RIR::Matrix4x4>* framePoses,
                          std::vector<std::vector<int>>* framePixelLists,
                          std::vector<RIR::ImageInfo*>* frameImages,
                          std::vector<RIR::ImageColorId>* colorIds,
                          std::vector<std::vector<RIR::Color4>>* refImageList,
                          std::vector<int>* refImageInfos, RIR::FuseImageColorIdType fuseType,
                          bool holeSwitch);
  int Run() override;

 private:
  int RunUnguarded();

  const RIR::ITriMesh* mpMesh;
  const std::vector<RIR::IPointCloud*>* mpFrameClouds;
  const std::vector<RIR::Matrix4x4>* mpFramePoses;
  std::vector<RIR::ImageInfo*>* mpFrameImages;
  std::vector<std::vector<int>>* mpFramePixelLists;
  std::vector<RIR::ImageColorId>* mpColorIds;
  std::vector<std::vector<RIR::Color4>>* mpRefImageList;
  std::vector<int>* mpRefImageInfos;
  RIR::FuseImageColorIdType mFuseType;
  bool mHoleSwitch;
};

// One frame's projection onto the mesh, searched within 10 x the frame's point spacing.
// Run: 0, the failing code, or -3 when an exception escapes.
class ProjectImageColorId : public RIR::TaskBase {
 public:
  ProjectImageColorId(const RIR::ITriMesh* mesh, const RIR::IPointCloud* cloud,
                      const RIR::Matrix4x4* pose, const std::vector<RIR::ImageColorId>& colorIds,
                      std::vector<std::pair<int, RIR::ImageColorId>>* meshColorIds,
                      bool holeSwitch);
  int Run() override;

 private:
  const RIR::ITriMesh* mpMesh;
  const RIR::IPointCloud* mpCloud;
  const RIR::Matrix4x4* mpPose;
  std::vector<RIR::ImageColorId> mColorIds;
  std::vector<std::pair<int, RIR::ImageColorId>>* mpMeshColorIds;
  bool mHoleSwitch;
};

}  // namespace QN
