#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace RIR {
class ITriMesh;
class IPointCloud;
class ImageInfo;
class PointCloud;
class PointCloudInfo;
class Matrix4x4;
class TriMesh;
class TriMeshInfo;
class Vector3;
}  // namespace RIR

namespace QN {

// Percent at the start of each batch reconstruction stage, indexed by progress code 0 to 12:
// stage s covers entry s to entry s + 1.
extern const int ProgressValue[13];

// The scan layer's one door to the geometry code: a step per call, its parameters fixed or
// reduced to a few arguments, result codes turned into bool and console lines. No instances.
//
// Clouds and matrices stay the caller's; operations change the given cloud in place or fill a
// blank output. A pixel list holds two ints per point (x, y of the colour pixel a point came
// from); operations that drop or pick points keep a given list in step with the cloud.
// No operation takes a lock: different clouds may be processed on several threads at once,
// sharing only the geometry code's thread count, progress and log.
class RIRWrapper {
 public:
  // Stage of the batch reconstruction pipeline; 0 is idle.
  typedef int ProgressCode;

  RIRWrapper() = delete;

  // One-time set-up: thread count from the hardware, progress reset. Later calls do nothing
  // (whatever the name). An empty name keeps the geometry log where it is (its default
  // time-stamped file) instead of opening an empty path; any other name becomes the log file.
  // Unguarded: the first call must come before any other thread uses the facade. Always true.
  static bool LazyInit(const char* logFileName);
  static void SetProgress(ProgressCode code);

  // Points by TransformPoint, normals by RotateVector (not renormalised).
  static void TransformPointCloud(RIR::IPointCloud* cloud, const RIR::Matrix4x4* transform);
  // The same through the model-file transform (in parallel above 10000 points).
  static void TransformPointCloudEx(RIR::PointCloud* cloud, const RIR::Matrix4x4* transform);

  // Picks at most targetCount points of source into the blank destination (normals, colours
  // and, when both lists are given, pixel pairs follow). A source of at most targetCount points
  // is copied whole. Grid sources: mode 1 by geometry, other modes uniformly over cells.
  // Other sources: mode 1 by geometry, mode 2 on a voxel grid, other modes farthest-point.
  // Mode 2 searches the voxel edge from density x sqrt(points / target): the first edge whose
  // cell count is at or below the target and within 10 % of it (at most 8 tries, else the
  // largest count tried that fits), so the result is at most the target, spread evenly.
  // False for an empty source, a failed sampler, a sampler that gave fewer grid cells than
  // asked, or a source pixel list that does not hold exactly two entries per point (logged).
  static bool SamplePointCloud(unsigned targetCount, int mode, const RIR::PointCloud* source,
                               RIR::PointCloud* destination, const std::vector<int>* srcPixels,
                               std::vector<int>* dstPixels);

  // Negates every normal (nothing without normals). The hint (more than 10000 points) does
  // not change the result.
  static void InversePointCloudNormal(RIR::PointCloud* cloud, bool largeCloud);
  // A cloud with normals is left alone (true). Unorganised: normals from 9 neighbours,
  // oriented towards the camera when orientToCamera. Grid: grid normals, negated when invert.
  static bool CalcPointCloudNormal(RIR::PointCloud* cloud, RIR::PointCloudInfo* info,
                                   bool orientToCamera, bool invert);

  // Deletes points whose isolation value (neighbourCount neighbours, normals within
  // angleDegrees) is below threshold; the pixel list follows. False (cloud and list
  // untouched) when a step fails or a given pixel list does not hold two entries per point.
  static bool RemoveIsolation(RIR::IPointCloud* cloud, RIR::PointCloudInfo* info,
                              std::vector<int>* pixels, float threshold, int neighbourCount,
                              int angleDegrees);
  // Deletes points with a parallel layer within distanceFactor x density along their normal;
  // a density of at most 1e-6 is computed first (2 neighbours).
  static bool RemoveOverlap(RIR::IPointCloud* cloud, float distanceFactor, double density);
  // Point spacing: of the grid for grid clouds, else over neighbourCount neighbours.
  static bool CalcPointCloudDensity(RIR::PointCloud* cloud, RIR::PointCloudInfo* info,
                                    double& density, int neighbourCount);

  // Point-to-plane ICP of the grid cloud onto the reference from startTransform on a
  // geometry-aware sample of min(n, max(512, n / 100)) cells. result receives the ICP's
  // correction: the grid's registered pose is result x startTransform.
  // Caches may be null; the reference's cache is reused across calls on the same cloud.
  // The sample size of ICPGridFast for a grid of n points.
  static int ICPGridSampleCount(int n);
  static bool ICPGridFast(RIR::PointCloud* reference, RIR::PointCloudInfo* referenceInfo,
                          RIR::PointCloud* grid, RIR::PointCloudInfo* gridInfo,
                          RIR::Matrix4x4* startTransform, RIR::Matrix4x4* result);
  // Aligns b onto a (coarse, ICP, global) and sums both into the blank result. Both inputs
  // stay as they were; on failure the result is blank or partial and is to be discarded.
  static bool Merge2PointCloud(RIR::PointCloud* a, RIR::PointCloud* b, RIR::PointCloud* result);

  // Arms the geometry code's call recorder for its next instrumented call and returns the
  // number of earlier Dump calls (0, 1, 2, ...).
  static int Dump();

  // ---- Mesh operations ----
  // A vertex region is a list of vertex ids. Region operations walk the vertex adjacency of
  // the given mesh info (its cache is reused) or of a local one when null, in ascending id
  // order. Seeds outside the mesh are refused (false, logged) before anything is changed.

  // Deletes every vertex whose face-connected part holds less than `threshold` of all
  // triangles. False (mesh untouched) when the parts cannot be computed or the deletion fails.
  static bool RemoveIsolation(RIR::ITriMesh* mesh, float threshold, RIR::TriMeshInfo* info);
  // Reconstruction level 3 to 6 for a cloud: from its largest bounding-box extent over its
  // density (5 neighbours). defaultLevel when the density fails, 0 when the box fails.
  static int CalcMeshReconstructQuality(RIR::PointCloud* cloud, RIR::PointCloudInfo* info,
                                        int defaultLevel);
  // The level rule: factor = extent / max(0.5, density); 3 up to 120, 4 up to 300, 5 up to
  // 1000, else 6.
  static int CalcMeshReconstructQuality(double extent, double density);
  // Real-valued level: log2(min(s0, 3 s1) / density) - 4 rounded down to two decimals, at
  // least 1.0 (s0 >= s1 the two largest extents). A density below 0.001 is computed (5
  // neighbours; defaultLevel when that fails); 0.0 when the box fails. The last two arguments
  // are not read.
  static double CalcMeshReconstructQuality2(RIR::PointCloud* cloud, RIR::PointCloudInfo* info,
                                            double density, double defaultLevel, double unused0,
                                            double unused1);
  // Keeps vertices and triangles; rewrites only the vertex colours and per-corner texture
  // coordinates it copied. False for a null mesh or a target not below the vertex count.
  static bool SampleTriMesh(RIR::TriMesh* mesh, unsigned targetVertexCount);
  // Two-sided Moller-Trumbore test; t, u, v (u, v barycentric) are written on a hit. A
  // determinant below the single-precision 0.0001 is a miss; hits behind the origin count.
  static bool IntersectRayTriangle(const RIR::Vector3& origin, const RIR::Vector3& direction,
                                   const RIR::Vector3& c0, const RIR::Vector3& c1,
                                   const RIR::Vector3& c2, double* t, double* u, double* v);
  // Barycentric test in the triangle's plane, borders inside; p is not tested for lying in it.
  static bool PointInTriangle(RIR::Vector3& a, RIR::Vector3& b, RIR::Vector3& c,
                              RIR::Vector3& p);
  // Every vertex connected to a seed, each once, in breadth-first discovery order. True with
  // an empty region when the adjacency cannot be built.
  static bool CalcConnectedRegionBySeeds(const RIR::TriMesh* mesh, RIR::TriMeshInfo* info,
                                         const std::vector<int>* seeds,
                                         std::vector<int>* region);
  // The uncoloured area around the seed, grown up to the coloured vertices (any component
  // above 0) that enclose it; those go to the boundary list, ascending, and into the region.
  // Needs vertex colours.
  static bool CalcClosedRegionByColor(const RIR::TriMesh* mesh, RIR::TriMeshInfo* info,
                                      int seed, std::vector<int>* region,
                                      std::vector<int>* boundary);
  // The seeds with their one-ring, each vertex once.
  static bool GetAllFaceVertex(const RIR::TriMesh* mesh, RIR::TriMeshInfo* info,
                               const std::vector<int>* seeds, std::vector<int>* vertices);
  // Edge mask of a texture image: Canny (L1 gradient, aperture 3) dilated by a 7 x 7
  // rectangle; with colourRange also every pixel strictly between low and high. Always true.
  static bool ProcessTextrueForClosedRegion(cv::Mat& image, cv::Mat& mask, bool colourRange,
                                            const cv::Vec3b& low, const cv::Vec3b& high,
                                            int lowThreshold, int highThreshold);
  // Vertex texture coordinates from the per-corner ones (the last triangle wins at a shared
  // vertex); a mesh that has them already is left alone. False without corner coordinates.
  static bool SetMeshVertexTexCoordByFaceTexCoord(RIR::TriMesh* mesh);
  // Vertex colours (0 to 1) from the image at each vertex's texture coordinate (v = 0 is the
  // first row); coordinates outside [0, 1] are clamped to the image's border pixels. One- or
  // three-channel (BGR) 8-bit images; others leave the colours as they were.
  static bool SetMeshVertexColor(RIR::TriMesh* mesh, const cv::Mat& image);

  // ---- Point-cloud utilities ----
  // Computed here on the cloud's own coordinates; the cloud is the caller's and is changed
  // in place.

  // With the origin as the viewpoint (a cloud from a depth image): negates each normal n at
  // p with |n.z| < limit and p . n > 0 (single precision, strictly positive). False without
  // normals. The hint does not change the result.
  static bool RedirectDeepImageNormal(RIR::PointCloud* cloud, float limit, bool largeCloud);
  // The lower median over the points of the mean distance to their k - 1 nearest others
  // (k counts the point itself; at most the point count). False (logged) for a null or empty
  // cloud, k < 2 or a single point, where no other point is left to average over.
  static bool CalculatePointCloudDensity(const RIR::IPointCloud* cloud, int k, double& density);
  // Unoriented normals: per point the smallest-eigenvalue eigenvector of the sum of
  // (q - p)(q - p)^T over its k nearest points q (itself included), i.e. about the point
  // itself, not the neighbours' mean; the sign is the solver's. False for a null or empty
  // cloud, k <= 0 or a failed query; a failed eigen solution is logged and stops there (the
  // points before keep their new normals).
  static bool CalculatePointCloudNormal(RIR::PointCloud* cloud, int k);
  // [minimum corner, maximum corner]; an empty cloud gives the start corners
  // (+999999999999 each, -999999999999 each).
  static std::vector<RIR::Vector3> CalcPointCloudBox(RIR::IPointCloud* cloud);
  // The centroid; the zero vector (logged) for an empty cloud.
  static RIR::Vector3 CalcPointCloudMedian(RIR::IPointCloud* cloud);
  // Deletes the points with y strictly below height; a given pixel list follows. False
  // (cloud and list untouched) when the deletion fails or the list does not hold two entries
  // per point.
  static bool ClipPointCloudByY(float height, RIR::IPointCloud* cloud, std::vector<int>* pixels);
  // "matrix:{" then each row's four values joined by "," and ended by ";", then "}"; values
  // in the default stream format (six significant digits). Holds no blank.
  static std::string Serialize(const RIR::Matrix4x4& matrix);

  // ---- Batch reconstruction: frame lists and progress ----
  // The frame lists, the merge queue and the results are plain statics, not for concurrent
  // use: one thread collects and reconstructs. The progress code and the monitor's percentage
  // are atomic: GetProgress and the monitor may run on other threads beside Reconstruction
  // (which does not touch the lists), but not beside AddData or Clear (at code 0 they count
  // the frames).

  // Appends a frame: the shared cloud and image, copies of its pixel and mask lists.
  static void AddData(const std::shared_ptr<RIR::PointCloud>& cloud,
                      const std::shared_ptr<RIR::ImageInfo>& image, std::vector<int>& pixels,
                      std::vector<int>& masks);
  // AddData, then merges a 10000-point geometry-aware sample of the frame into the running
  // merge result. The first sample starts the queue itself (pose = identity); each later one
  // is aligned onto the newest merge result (pose = its pose there) and the merged cloud is
  // queued. With limit > 0 the oldest entry is dropped once the queue holds more than limit;
  // 0 keeps every entry. False when the sample or the alignment fails; the frame stays in the
  // frame lists either way.
  static bool PushUnAlignData(const std::shared_ptr<RIR::PointCloud>& cloud,
                              const std::shared_ptr<RIR::ImageInfo>& image,
                              std::vector<int>& pixels, std::vector<int>& masks,
                              RIR::Matrix4x4& pose, int limit);
  // Refreshes the new cloud's normals (9 neighbours, smoothed twice), aligns it onto the
  // reference without markers into pose and appends the reference, then the new cloud under
  // pose, to the blank result. False (result untouched) when the alignment fails.
  static bool AlignAndSumPointCloud(RIR::IPointCloud* cloud, RIR::IPointCloud* reference,
                                    RIR::Matrix4x4* pose, RIR::IPointCloud* result);
  // Drops the newest entry of each frame list and of the merge queue; empty lists are skipped.
  static void PopUnAlignData();
  // The point count of all collected frame clouds.
  static int GetTotalPointCloud();
  // Empties the frame lists and the merge queue, drops the last reconstruction's mesh and
  // texture, and sets the progress code to 0.
  static void Clear();
  // Percent of the batch reconstruction: the number of collected frames at code 0; within a
  // stage (codes 1 to 11) its start plus the geometry progress (the texture progress at code
  // 10) times its span; 100 from code 12 on. A negative code counts as 0.
  static int GetProgress();

  // The console monitor's loop: every 2 s computes GetProgress and prints "progress<percent>"
  // when it exceeds the last printed value by more than 4. Ends at code 12 or above, or once
  // a Reconstruction that ends after the loop started has returned (also a failed one);
  // returns the code it ended at.
  static int RecordProgress();
  // Starts RecordProgress on a thread of its own, from a printed percentage of 0. Does nothing
  // while a monitor runs: at most one runs at a time.
  static void OpenProgress();
  // True while the console monitor started by OpenProgress runs.
  static bool IsProgressOpen();

  // Keeps the configuration folder; GetConfigValue does not read it and returns the default.
  static void SetConfigFileDir(const std::string& folder);
  static float GetConfigValue(const std::string& section, const std::string& key,
                              float defaultValue);

  // The whole batch chain on the given frames (clouds in their own coordinates, colour images,
  // pixel and mask lists, in step): normals, registration (global only when aligned, else
  // coarse alignment onto frame 0 first, which needs at least three frames), summing,
  // smoothing, clean-up, Poisson reconstruction with 2 geometry threads, texturing (skipped
  // without images; a failure exports the mesh untextured) and export of
  // dumpFolder/"FinalModel_texture.ply" (with dumpFolder/"texture.jpg"). The frames keep what
  // the steps did to them (the texturing releases their memory); the facade lists are not
  // read. Codes: 0 done; 1 invalid input (fewer than three unaligned frames, a missing cloud)
  // or an exception; 4, 5, 6 the frame normals; 13 a geometry smoothing; 7 a coarse
  // alignment; 8 the global registration; 9 summing; 10 isolated points; 12 overlaps;
  // 14 reconstruction; 15 the mesh file could not be written. Every return ends a monitor.
  static int Reconstruction(const std::string& dumpFolder, const std::string& configFolder,
                            std::vector<std::shared_ptr<RIR::PointCloud>>& clouds,
                            std::vector<std::shared_ptr<RIR::ImageInfo>>& images,
                            std::vector<std::vector<int>>& pixels,
                            std::vector<std::vector<int>>& masks, bool aligned);

  static std::vector<std::shared_ptr<RIR::PointCloud>> mPointCloudList;
  static std::vector<std::shared_ptr<RIR::ImageInfo>> mImageList;
  static std::vector<std::vector<int>> mPoint2ImageList;
  static std::vector<std::vector<int>> mPointImageMaskList;
  // Running merge results, newest last.
  static std::deque<std::shared_ptr<RIR::PointCloud>> mMergePointCloudQueue;
  // The last reconstruction's mesh, its texture coordinates (six per triangle), per-triangle
  // texture ids and texture image; null before one.
  static std::unique_ptr<RIR::TriMesh> spTriMesh;
  static std::unique_ptr<std::vector<double>> spTexCoords;
  static std::unique_ptr<std::vector<int>> spTexIds;
  static std::unique_ptr<RIR::ImageInfo> spTexture;

  // Set when LazyInit has completed; never cleared.
  static bool bInit;
  // Hardware threads found by LazyInit (1 before it).
  static int sCPUCount;
  static int sDumpCount;
  // Read by progress pollers on other threads.
  static std::atomic<ProgressCode> sProgress;
  // Last percentage the console monitor printed.
  static std::atomic<int> sProgressPercent;
  // Summing mode: 1 blends the overlaps when Reconstruction sums the frames; nothing changes it.
  static int sMode;
  // Configuration folder given to SetConfigFileDir or Reconstruction.
  static std::string sConfigDir;
};

}  // namespace QN
