#include "geometry/depthseq/GlobalRegisterDepthSeqs.h"

#include <string>

#include "geometry/foundation/LogSystem.h"

namespace RIR {

namespace {
constexpr int kNotInitialised = -3;

int NotInitialised(const char* operation) {
  LogSystem::WriteLine(std::string("GlobalRegisterDepthSeqs::") + operation +
                       " failed: registration-only global fusion is not available, code:-3");
  return kNotInitialised;
}
}  // namespace

int GlobalRegisterDepthSeqs::Init(int, int, double, double, double, int, double) {
  return NotInitialised("Init");
}

int GlobalRegisterDepthSeqs::AddDepthFrame(PointCloud*, const std::vector<Vector3>*,
                                           const Matrix4x4*, int) {
  return NotInitialised("AddDepthFrame");
}

int GlobalRegisterDepthSeqs::FinishInitialRegistrate() {
  return NotInitialised("FinishInitialRegistrate");
}

int GlobalRegisterDepthSeqs::GetGroupCloudList(std::vector<IPointCloud*>&, bool) {
  return NotInitialised("GetGroupCloudList");
}

int GlobalRegisterDepthSeqs::GlobalRegistrate() { return NotInitialised("GlobalRegistrate"); }

int GlobalRegisterDepthSeqs::GetTransformList(std::vector<Matrix4x4>&) {
  return NotInitialised("GetTransformList");
}

}  // namespace RIR
