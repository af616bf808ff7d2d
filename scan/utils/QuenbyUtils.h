#pragma once

#include <atomic>
#include <cstdint>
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
};

}  // namespace QN
