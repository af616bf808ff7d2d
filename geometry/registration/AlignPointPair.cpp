/*
 * Builds a rigid transform that carries the paired points pointsFrom onto pointsRef, after first
 * moving pointsFrom by initTransform when one is given. The result maps the moved points, so
 * initTransform is not folded into it. One pair gives a pure translation. Two pairs match their
 * midpoints and turn one segment direction onto the other. Three or more pairs use the centroids,
 * the direction to the first point and the normal through the first two points, and pass these to
 * TwoStepRotation.
 */
#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/Matrix4x4.h"
#include "geometry/registration/RegistratePointCloud.h"

namespace RIR {

namespace {

Matrix4x4 Translation(const Vector3& t) {
  Matrix4x4 m;
  m.GenerateTranslation(t);
  return m;
}

// Rotation turning direction a onto b, then the normal na onto nb about b. When the turned
// normal is exactly opposite to nb, the half turn is taken about b itself: a half turn about
// any other axis perpendicular to the normal would undo the first alignment.
Matrix4x4 TwoStepRotation(Vector3 a, Vector3 b, const Vector3& na, const Vector3& nb) {
  a.Normalise();
  b.Normalise();
  Matrix4x4 r1;
  r1.GenerateVectorToVectorRotation(a, b);
  Vector3 a2 = r1.RotateVector(na);
  a2.Normalise();
  Vector3 b2 = nb;
  b2.Normalise();
  Matrix4x4 r2;
  Vector3 v = a2.CrossProduct(b2);
  // A near-zero cross product with a negative dot product means the turned normal points exactly
  // away from nb. The length test limits the half-turn formula to a b that normalised to unit
  // length. For example, b = (0,0,1) gives diag(-1,-1,1), which negates x and y and leaves b
  // fixed.
  if (v * v < REAL_TOL && a2 * b2 < 0 && b.LengthSquared() > 0.5) {
    r2.InitIdentityTransform();
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) r2.SetValue(i, j, 2 * b[i] * b[j] - (i == j ? 1.0 : 0.0));
  } else {
    r2.GenerateVectorToVectorRotation(a2, b2);
  }
  // r1 acts first, then r2, so that the second turn starts from the already aligned direction.
  return r2 * r1;
}

}  // namespace

int RegistratePointCloud::AlignPointPair(const std::vector<Vector3>& pointsRef,
                                         const std::vector<Vector3>& pointsFrom,
                                         Matrix4x4* resultTransform,
                                         const Matrix4x4* initTransform) {
  // Every rejection below returns -2 before anything is written to resultTransform.
  if (pointsRef.size() != pointsFrom.size()) {
    RIR_LOG(1) << "RegistratePointCloud::AlignPointPair: pointsRef.size() != pointsFrom.size() "
               << pointsRef.size() << " != " << pointsFrom.size();
    return -2;
  }
  const size_t n = pointsRef.size();
  if (n == 0) {
    RIR_LOG(1) << "RegistratePointCloud::AlignPointPair: pointCount == 0 ";
    return -2;
  }
  if (resultTransform == nullptr) {
    RIR_LOG(1) << "RegistratePointCloud::AlignPointPair: resultTransform == NULL";
    return -2;
  }
  if (initTransform != nullptr && initTransform->IsEmpty()) {
    RIR_LOG(1) << "RegistratePointCloud::AlignPointPair: initTransform is empty";
    return -2;
  }
  // The points are moved in a copy, so the caller's pointsFrom stays unchanged.
  std::vector<Vector3> f(pointsFrom);
  if (initTransform)
    for (Vector3& p : f) p = initTransform->TransformPoint(p);
  const std::vector<Vector3>& r = pointsRef;

  if (n == 1) {
    *resultTransform = Translation(r[0] - f[0]);
    return 0;
  }
  if (n == 2) {
    Vector3 cr = (r[0] + r[1]) * 0.5;
    Vector3 dr = r[0] - r[1];
    dr.Normalise();
    Vector3 cf = (f[0] + f[1]) * 0.5;
    Vector3 df = f[0] - f[1];
    df.Normalise();
    Matrix4x4 rot;
    rot.GenerateVectorToVectorRotation(df, dr);
    *resultTransform = (Translation(cr) * rot) * Translation(cf * -1.0);
    return 0;
  }
  Vector3 cr, cf;
  for (size_t i = 0; i < n; ++i) {
    cr += r[i];
    cf += f[i];
  }
  cr /= static_cast<double>(n);
  cf /= static_cast<double>(n);
  // Only the centroid and the first two points fix the rotation; the remaining points affect only
  // the centroids.
  Vector3 nr = (r[0] - cr).CrossProduct(r[1] - cr);
  Vector3 nf = (f[0] - cf).CrossProduct(f[1] - cf);
  Matrix4x4 rot = TwoStepRotation(f[0] - cf, r[0] - cr, nf, nr);
  *resultTransform = (Translation(cr) * rot) * Translation(cf * -1.0);
  return 0;
}

}  // namespace RIR
