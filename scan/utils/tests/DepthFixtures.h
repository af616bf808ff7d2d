/*
 * Builds small calibration records and a settings guard for the depth-conversion tests.
 * MakeIntrinsics fills the width, the height and a row-major 3 x 3 K: fx and fy sit on the
 * diagonal, cx and cy in the last column, and 1 in the corner. MakePl and MakePrgb choose the
 * record type. IdentityRt gives a record whose rotation is the identity and whose other fields are
 * zero. SettingsGuard reads the four shared conversion settings when it is built and writes them
 * back when it is destroyed, so a test that changes them leaves the next test its starting values.
 */
#pragma once

// Small depth frames and calibration records for the conversion tests.

#include <cstdint>
#include <vector>

#include "scan/utils/CameraParams.h"
#include "scan/utils/QuenbyUtils.h"

namespace qn_test {

// A Pl or Prgb record (the same layout).
template <class Record>
Record MakeIntrinsics(int w, int h, float fx, float fy, float cx, float cy) {
  // Value-initialised, so every field the helper does not set starts at zero.
  Record rec{};
  rec.width = static_cast<uint16_t>(w);
  rec.height = static_cast<uint16_t>(h);
  const float k[9] = {fx, 0, cx, 0, fy, cy, 0, 0, 1};
  for (int i = 0; i < 9; ++i) rec.K[i] = k[i];
  return rec;
}

inline QN::st_pl_matrix MakePl(int w, int h, float fx, float fy, float cx, float cy) {
  return MakeIntrinsics<QN::st_pl_matrix>(w, h, fx, fy, cx, cy);
}

inline QN::st_prgb_matrix MakePrgb(int w, int h, float fx, float fy, float cx, float cy) {
  return MakeIntrinsics<QN::st_prgb_matrix>(w, h, fx, fy, cx, cy);
}

inline QN::st_rt_matrix IdentityRt() {
  QN::st_rt_matrix rt{};
  rt.R[0] = rt.R[4] = rt.R[8] = 1;
  return rt;
}

// Saves the conversion settings and puts them back afterwards.
class SettingsGuard {
 public:
  SettingsGuard()
      : mScale(QN::QuenbyUtils::sPointZScale.load()),
        mClip(QN::QuenbyUtils::sClipDistance.load()),
        mPlaneDistance(QN::QuenbyUtils::sClipPlaneDistance.load()),
        mPlaneAngle(QN::QuenbyUtils::sClipPlaneAngle.load()) {}
  ~SettingsGuard() {
    QN::QuenbyUtils::sPointZScale = mScale;
    QN::QuenbyUtils::sClipDistance = mClip;
    QN::QuenbyUtils::sClipPlaneDistance = mPlaneDistance;
    QN::QuenbyUtils::sClipPlaneAngle = mPlaneAngle;
  }

 private:
  float mScale, mClip, mPlaneDistance, mPlaneAngle;
};

}  // namespace qn_test
