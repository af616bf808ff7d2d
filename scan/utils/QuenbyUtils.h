#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "scan/utils/CameraParams.h"
#include "scan/utils/Constants.h"

namespace RIR {
class ImageInfo;
class PointCloud;
}  // namespace RIR

namespace QN {

// Calibration loaders and the depth-frame to grid point cloud conversion. Apart from the
// conversion settings below, nothing is kept between calls; every operation is reentrant.
class QuenbyUtils {
 public:
  // ---- Conversion settings (process-wide) ----
  // Written by the device, the processor and the SLAM engine while frames are converted on
  // other threads, hence atomic; a conversion reads each setting once, so one frame uses one
  // consistent set.
  // Depth value to length: z = value * sPointZScale.
  static inline std::atomic<float> sPointZScale{0.1f};
  // Largest kept z.
  static inline std::atomic<float> sClipDistance{MAX_DISTANCE};
  // Plane removal: distance threshold, and cosine of the angle threshold.
  static inline std::atomic<float> sClipPlaneDistance{3.0f};
  static inline std::atomic<float> sClipPlaneAngle{0.98480775f};
  // Device-side calibration folder (constant).
  static inline const std::string sIntrinsicPath = "/sdcard/quenby/neican";
  // The chessboard calibration's working folder; the device path until start-up points it at
  // the user's data folder (QN::CameraUtils::UseUserWorkingFolder). Set before use, read
  // without a lock.
  static inline std::string sExtrinsicPath = "/sdcard/quenby/waican";

  // sClipPlaneDistance = distance; sClipPlaneAngle = cos(angle in degrees).
  static void SetClipPlaneThreshold(float distance, float angleDegrees);

  // ---- Depth frame to grid point cloud ----
  // Converts one depth frame of pl->width x pl->height values (the caller's contract: the
  // buffer holds that many, so rescale the record to the frame with AdjustPlMatrix first)
  // into a new grid cloud (the caller deletes it) of (width / s) x (height / s) cells, step s
  // (a step of 0 or not below the height is 1). Points are column-major over the grid.
  //  - normals: grid normals facing the camera;
  //  - planeRemoval: removes the dominant background plane (at most one per frame);
  //  - erodeRadius >= 1 cleans the valid-depth mask: a closing of closeRadius, an erosion;
  //  - depthOut (width * height values, may be null): the depth of the kept cells, 0 elsewhere
  //    (with s >= 2 per s x s block; pixels outside the full blocks are 0);
  //  - colour (may be null): colorWidth x colorHeight RGB bytes, at least 3 * width * height
  //    of them by colorBytes, else an error line and no colour; undistorted by distort's k1, k2
  //    when given, shrunk to maxColorWidth when wider (maxColorWidth < 1: never). Points whose
  //    projection falls outside the colour image leave the cloud;
  //  - image (may be null): receives the colour image used; pixels (may be null): receives
  //    the colour pixel (x, y) of every point.
  // Null for a frame whose last value is 0xFFFF (nothing written) and for a record of width
  // or height 0.
  static RIR::PointCloud* ParsePointCloud(const uint16_t* depth, const st_pl_matrix* pl,
                                          bool normals, bool planeRemoval, int erodeRadius,
                                          int closeRadius, uint16_t* depthOut, unsigned step,
                                          const uint8_t* color, int colorBytes, int colorWidth,
                                          int colorHeight, int colorChannels, int maxColorWidth,
                                          const st_rt_matrix* rt, const st_prgb_matrix* prgb,
                                          const st_distort_matrix* distort, RIR::ImageInfo* image,
                                          std::vector<int>* pixels);
  // The same from a decoded three-channel colour image (may be null); rgbOrder: its bytes are
  // red, green, blue (else blue, green, red). rt and prgb are needed when a colour image is
  // given.
  static RIR::PointCloud* Depth2PointCloud(const uint16_t* depth, const st_pl_matrix* pl,
                                           bool normals, bool planeRemoval, int erodeRadius,
                                           int closeRadius, uint16_t* depthOut, unsigned step,
                                           const cv::Mat* colorImage, bool rgbOrder,
                                           const st_rt_matrix* rt, const st_prgb_matrix* prgb,
                                           RIR::ImageInfo* image, std::vector<int>* pixels);
  // Cells of the conversion grid at this step (the pixels Depth2PointCloud samples) whose depth
  // lies beyond sClipDistance: the points the depth limit takes from the frame. 0 for a frame
  // Depth2PointCloud refuses.
  static int CountBeyondClip(const uint16_t* depth, const st_pl_matrix* pl, unsigned step);
  // Back-projects the full cells of the grid (fx, fy, cx, cy used as given): depths and points
  // get (w / s) * (h / s) entries, 0 for invalid cells; valid when 0.1 <= z <= sClipDistance.
  // blockSize (pixels), planeDistance and planeAngleCos drive the plane removal. Returns the
  // number of valid cells.
  static int Depth2Points(const uint16_t* depth, int w, int h, float fx, float fy, float cx,
                          float cy, std::vector<float>& depths, std::vector<st_vector3f>& points,
                          unsigned step, bool planeRemoval, int blockSize, float planeDistance,
                          float planeAngleCos);
  // One triangle per cell (r, c), (r + 1, c), (r + 1, c + 1) whose z values exceed 0.1 and
  // differ by at most 5 adds its face normal to its corners; normals are then normalised.
  static void CalcNormals(int cols, int rows, const std::vector<st_vector3f>& points,
                          std::vector<st_vector3f>& normals);
  // Normalised colour-image coordinates of the cells with z > 0.1 (others keep their entry);
  // cells projecting outside [1e-5, 1] go to the invalid list, in column-major order.
  static void CalcTextures(int cols, int rows, const st_rt_matrix& rt, const st_prgb_matrix& prgb,
                           const st_vector3f* points, const float* depths,
                           std::vector<st_texture>& textures, std::vector<int>& invalid);
  static void CalcTextures(int cols, int rows, const st_rt_matrix& rt, const st_prgb_matrix& prgb,
                           const std::vector<st_vector3f>& points, const std::vector<float>& depths,
                           std::vector<st_texture>& textures, std::vector<int>& invalid);
  // Fills the cloud with the cells of depth above 0.01, column-major, with normals when given
  // and colours sampled from a three-channel colour image at the textures.
  static void CreateGridPointCloud2(RIR::PointCloud* cloud, int cols, int rows,
                                    const std::vector<float>& depths,
                                    const std::vector<st_vector3f>& points,
                                    const std::vector<st_vector3f>* normals,
                                    const cv::Mat* colorImage, bool rgbOrder,
                                    const std::vector<st_texture>* textures,
                                    RIR::ImageInfo* image, std::vector<int>* pixels);
  // Radial (k1, k2) undistortion of an 8-bit three-channel image, nearest pixel, with the
  // intrinsics rescaled to the image. dst must have src's size and type. Returns 0.
  static int ImageUndistortion(const cv::Mat& src, cv::Mat& dst, const st_prgb_matrix& prgb,
                               const st_distort_matrix& distort);

  // ---- Depth files ----
  // Recognises a raw depth file by its size (320 x 200, 640 x 400, 960 x 600, 1280 x 800 16-bit
  // values, optionally one extra byte); width and height are set only then.
  static bool GetDepthSize(const char* path, int& width, int& height);
  // Writes a pixel list (x, y per point): text lines "x y", or binary (uint32 count of
  // integers, then 16-bit x and y). flip writes height - y. An unpaired last value is dropped.
  // 0, or -1 when the file cannot be created or written.
  static int ExportRIRPoint2Image(const char* path, const std::vector<int>* pixels, bool flip,
                                  int height, bool binary);
  // Reads a raw depth file of width x height 16-bit values into depths and points (both
  // resized to width * height; entries kept by the resize stay unless a valid value replaces
  // them). A value is valid when z = value * sPointZScale is above 0.1 (in double) and not above
  // sClipDistance; point = ((column - cx) z / fx, (row - cy) z / fy, z). Values past the end
  // are ignored with one "out of range!" line per 1024-value chunk that reaches there.
  // Returns the number of valid values; 0 after an error line when the file does not open.
  static int LoadDepthData(const char* path, int width, int height, float fx, float fy, float cx,
                           float cy, std::vector<float>& depths, std::vector<st_vector3f>& points);
  // Depth text files: one image row per line. width = blanks of the first line (outer blanks
  // trimmed) + 1, height = number of lines. A new array of width * height values (delete[] by
  // the caller; missing values are 0). Null for a null path, a file that does not open
  // (width and height untouched) or a size beyond the file's byte count (every value needs a
  // digit and a separator, so a larger header can only be hostile).
  // The integer form keeps each value truncated toward zero, in its low 16 bits.
  static uint16_t* LoadDepthDataTXT(const char* path, int& width, int& height);
  static float* LoadDepthDataFloatTXT(const char* path, int& width, int& height);
  // Appends the colour pixel (px, py) of every texture whose depth is above 0.01:
  // px = int(u * width) limited to width - 1, py likewise, each raised to at least 0.
  // Returns 0, or -2 with nothing appended when the lists differ in length (or depths is null).
  static int UV2RirData(std::vector<st_texture> textures, const std::vector<float>* depths,
                        int width, int height, std::vector<int>& pixels);
  // Dumps a cloud into the folder: "RGB.obj" ("v x y z" and, with normals, "vn x y z" lines),
  // "RGB.map" (the pixel list in text form, when given) and "RGB.mask" (when ids are given).
  // Files that cannot be saved are skipped. Returns 0.
  static int ExportRIRData(int maskValue, const char* folder, RIR::PointCloud* cloud,
                           std::vector<int>* pixels, std::vector<int>* maskIds, bool flip,
                           int height);
  // Text: value, the number of ids, each id, one per line. 0, or -1 when it cannot be saved.
  static int ExportRIRImageMask(const char* path, int value, std::vector<int>* ids);

  // ---- Capture folders. Defined in the library qn_capture (scan/capture), not in qn_utils:
  // they call the SLAM facade, which itself uses this class; callers link qn_capture. ----
  // A capture folder holds "Pl.bin" (or, without it, "P.bin" for a 640 x 400 depth image),
  // optionally "Prgb.bin", "LC_RT.bin", "Distort.bin", and "DEPTH.raw" and "RGB.jpg". A record
  // counts only when all its bytes were read.
  //
  // The capture's cloud with normals and the colour pixel of every point (x, y pairs in
  // pixels, kept in step with the points), moved by the pose file's record (rotation then
  // translation, 48 bytes; may be null) into the colour camera's posed frame, isolated points
  // removed; image receives "RGB.jpg" (empty when missing). Returns 0; -2 with an error line
  // and the cloud untouched when neither intrinsics record was read; -2 when the normals
  // cannot be recomputed for a pose (the cloud then holds the untransformed points).
  static int Parse2RIRData(int unused, const char* folder, std::shared_ptr<RIR::PointCloud>& cloud,
                           std::shared_ptr<RIR::ImageInfo>& image, std::vector<int>& pixels,
                           std::vector<int>& unusedList, const char* posePath);
  // A width x height grid of the depth file's valid points, mirrored left to right: depth
  // column c lands in grid column width - 1 - c. Returns 0, or -2 with an error line and the
  // cloud untouched when neither intrinsics record was read.
  static int Parse2GridPointCloud(const char* depthPath, const char* folder,
                                  RIR::PointCloud* cloud);

  // ---- Calibration records ----
  // Reads "Pl.bin", "LC_RT.bin", "Prgb.bin", "Q.bin", "Distort.bin", "mapparamL.bin" and
  // "mapparamR.bin" of the folder. A file that does not open leaves its record and sets its
  // flag false; a short file fills the record's leading bytes but its flag stays false.
  // Result: the Pl flag.
  static bool loadCameraParams(const std::string& folder, CameraParams& params);
  // For each non-null record, in this order: "P.bin", "Prgb.bin", "LC_RT.bin", "Distort.bin"
  // of the folder (as much as each file holds). Reports nothing.
  static void LoadCameraData(const char* folder, st_p_matrix* p, st_prgb_matrix* prgb,
                             st_rt_matrix* rt, st_distort_matrix* distort);
  // Read one record from the file itself: true only when the whole record was read. A file
  // that does not open leaves the record untouched; a short one fills its leading bytes.
  static bool LoadPosMatrix(const char* path, st_rt_matrix& rt);
  static bool LoadPlMatrix(const char* path, st_pl_matrix& pl);
  static bool LoadQMatrix(const char* path, st_q_matrix& q);
  // Rescales fx, cx by width / pl.width and fy, cy by height / pl.height (single precision)
  // and stores the new size. A record with a stored width or height of 0 is left unchanged.
  static void AdjustPlMatrix(uint16_t width, uint16_t height, st_pl_matrix& pl);

  // ---- Depth image filters and point-cloud helpers. Depth images are row-major 16-bit
  // arrays (0 = no measurement); grid cell (row r, column c) at index r * width + c. ----

  // Moves the cloud by M = P * R * T: into the colour camera (R (p + t) of the LC_RT record),
  // then by the pose (rotation, translation). Defined in qn_capture (see above); text unused.
  static void TranformPointCloudByRT(std::shared_ptr<RIR::PointCloud>& cloud,
                                     const st_rt_matrix& rt, const st_rt_matrix& pose,
                                     const char* text);
  // Renders the points into a CV_16SC1 image of the Pl record's size: pixel
  // (int(y fy / z + cy), int(x fx / z + cx)) = int(z / sPointZScale). No depth test: a later
  // point overwrites an earlier one.
  static void PointCloud2Image(const RIR::PointCloud* cloud, const st_pl_matrix& pl,
                               cv::Mat& image);
  // dst = src where no value of the (2 radius + 1)^2 window is below 2, else 0; pixels
  // nearer than radius to the border are 0 (all of them when radius >= height - radius).
  static void ErodeDepth(const uint16_t* src, uint16_t* dst, int width, int height, int radius);
  // dst = fill, except the rectangle [x0, x1) x [y0, y1) (clipped) copied from src.
  static void ROIDepth(const uint16_t* src, uint16_t* dst, unsigned width, unsigned height,
                       unsigned x0, unsigned y0, unsigned x1, unsigned y1, uint16_t fill);
  // 8-bit map of 2 (vertical + horizontal neighbour difference), scaled so the largest is
  // 255 (all zero when the largest is 0). Always true.
  static bool GradientAnalyse(const uint16_t* depth, uint8_t* gradient, unsigned width,
                              unsigned height);
  // The smallest t whose count of values <= t exceeds int(count * ratio); 255 when none does.
  static uint8_t GradientCut(const uint8_t* gradient, unsigned count, float ratio);
  // dst[i] = 0 where gradient[i] > threshold, else src[i].
  static void FilterDepthsByGradient(uint16_t* src, unsigned count, const uint8_t* gradient,
                                     uint8_t threshold, uint16_t* dst);
  // A width x height grid mirrored left to right (image column x lands in grid column
  // width - 1 - x) of the cells whose depth is above 0.01, with normals (may be null) and
  // colours sampled at the textures from the colour bytes (may be null; colorBytes bytes per
  // pixel, red green blue first). Does nothing when a list is shorter than width * height.
  static void CreateGridPointCloud(RIR::PointCloud* cloud, int width, int height,
                                   const std::vector<float>* depths,
                                   const std::vector<st_vector3f>* points,
                                   const std::vector<st_vector3f>* normals, const uint8_t* color,
                                   const std::vector<st_texture>* textures, int colorWidth,
                                   int colorHeight, int colorBytes);
  // Colours the empty cells between two valid cells of a grid column: texture coordinates
  // interpolated along the column, colour sampled from the three-channel image (rgbOrder:
  // bytes are red, green, blue). The grid keeps colours per point, so a cell without a point
  // cannot take one and is passed over. Nothing without cloud, image, textures or grid, or
  // when the texture list is shorter than the grid.
  static void ComputeInvalidColors(RIR::PointCloud* cloud, const cv::Mat* image,
                                   const std::vector<st_texture>* textures, bool rgbOrder);
  // A plain grid cloud (no colour, no plane removal) with step s (0 or not below the height:
  // 1), with grid normals when asked.
  static void Depth2GridPointCloud(const uint16_t* depth, int width, int height, float fx,
                                   float fy, float cx, float cy, std::vector<float>& depths,
                                   std::vector<st_vector3f>& points, RIR::PointCloud* cloud,
                                   bool normals, unsigned step);
  // Kept for callers; does nothing.
  static void FilterDepthData(std::vector<float> depths, int width, int height, float threshold);
  // The middle one (index n / 2 ascending) of the n distinct non-zero values of the central
  // half-size region; 0 when there is none.
  static uint16_t GetDepthMidZ(const uint16_t* depth, int width, int height);
  // Sum of the window's values / number of its non-zero values (0 when none).
  static uint16_t GetDepthAvgZ(const uint16_t* depth, int width, int height, int centerX,
                               int centerY, int windowWidth, int windowHeight);
  // Unit vector; shorter than 1e-5: unchanged.
  static st_vector3f NormalizeVector(const st_vector3f& v);
  // Weighted (2r - |k| - |l| + 2) * 2 mean of the normals of the window around every cell with
  // z > 0.1. The input normals of such cells are normalised in place. smoothed gets
  // width * height entries (zero for other cells). Nothing when a list is shorter than the
  // grid; all zero for a negative radius.
  static void SmoothNormals(int width, int height, const std::vector<st_vector3f>& points,
                            std::vector<st_vector3f>& normals, std::vector<st_vector3f>& smoothed,
                            int radius);
  // Index of the point (z > 0.1) whose colour pixel is nearest (city-block) to (x, y) and
  // closer than maxDistance; the first one closer than earlyStop is taken at once. -1: none.
  static int SearchNearestDepthPointByUV(const std::vector<st_vector3f>& points,
                                         const st_rt_matrix& rt, const st_prgb_matrix& prgb,
                                         float x, float y, float& unused, float maxDistance,
                                         float earlyStop);
};

}  // namespace QN
