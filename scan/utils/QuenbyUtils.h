#pragma once

#include <cstdint>
#include <string>

#include "scan/utils/CameraParams.h"

namespace QN {

// Calibration loaders and depth-frame helpers. Stateless.
class QuenbyUtils {
 public:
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
