#include "scan/slam/SLAMManager.h"

namespace QN {

// Resuming on earlier data is not built yet: every try fails, so a scan whose tracking
// breaks goes on with code 7.
bool SLAMManager::alignPrePointCloud(int, RIR::PointCloud*, RIR::Matrix4x4*) { return false; }

bool SLAMManager::alignPrePointCloudByMark(int, std::vector<RIR::Vector3>*, RIR::PointCloud*,
                                           RIR::Matrix4x4*) {
  return false;
}

}  // namespace QN
