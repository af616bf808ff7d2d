#pragma once

#include <cstdint>

namespace QN {

// The scanner's calibration records: raw little-endian files without header or padding,
// each read whole. Floats are IEEE single precision, matrices row-major. (x86-64 is
// little-endian like the files, so the records are read straight into these structs.)
#pragma pack(push, 1)

// "Pl.bin": the depth camera's intrinsics. K[0] = fx, K[2] = cx, K[4] = fy, K[5] = cy.
struct st_pl_matrix {
  uint16_t width;
  uint16_t height;
  float K[9];
};

// "Prgb.bin": the colour camera's intrinsics; width and height are the colour image size the
// texture coordinates are normalised to, K the colour lens' whole camera matrix.
struct st_prgb_matrix {
  uint16_t width;
  uint16_t height;
  float K[9];
};

// "LC_RT.bin": depth camera to colour camera; a depth point p maps to R (p + T).
struct st_rt_matrix {
  float R[9];
  float T[3];
};

// "Distort.bin": the colour lens' distortion.
struct st_distort_matrix {
  float k1;
  float k2;
  float p1;
  float p2;
  float k3;
};

// "Q.bin": the infrared pair's reprojection, (X, Y, Z, W) = Q (x, y, disparity, 1).
struct st_q_matrix {
  float Q[16];
};

// "mapparamL.bin" / "mapparamR.bin": one infrared camera's rectification.
struct st_map_param {
  float reserved0[12];  // carried, never interpreted
  float cx, cy;
  float fx, fy;
  float k1, k2;
  float p1, p2;
  float reserved1[8];  // carried, never interpreted
  float R[9];          // rectification matrix
};

// "P.bin": the depth camera's 3 x 4 projection; fx = P[0], cx = P[2], fy = P[5], cy = P[6].
struct st_p_matrix {
  float P[12];
};

#pragma pack(pop)

static_assert(sizeof(st_pl_matrix) == 40, "Pl.bin record");
static_assert(sizeof(st_prgb_matrix) == 40, "Prgb.bin record");
static_assert(sizeof(st_rt_matrix) == 48, "LC_RT.bin record");
static_assert(sizeof(st_distort_matrix) == 20, "Distort.bin record");
static_assert(sizeof(st_q_matrix) == 64, "Q.bin record");
static_assert(sizeof(st_map_param) == 148, "mapparam record");
static_assert(sizeof(st_p_matrix) == 48, "P.bin record");

// The calibration folder in memory. A flag is true when its whole record was read.
struct CameraParams {
  bool hasPl = false;
  bool hasRT = false;
  bool hasPrgb = false;
  bool hasQ = false;
  bool hasDistort = false;
  bool hasMapL = false;
  bool hasMapR = false;
  // The records are packed (file layout); aligned here so their floats are too.
  alignas(4) st_pl_matrix pl{};
  alignas(4) st_rt_matrix rt{};
  alignas(4) st_prgb_matrix prgb{};
  alignas(4) st_q_matrix q{};
  alignas(4) st_distort_matrix distort{};
  alignas(4) st_map_param mapL{};
  alignas(4) st_map_param mapR{};
};

// A point or normal in camera coordinates.
struct st_vector3f {
  float x;
  float y;
  float z;
};

// A texture coordinate normalised to the colour image (0..1 along width and height).
struct st_texture {
  float u;
  float v;
};

}  // namespace QN
