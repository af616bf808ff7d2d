/*
 * Out-of-line members of the point-list views: a shortcut to a plain cloud's float coordinates,
 * and SampledPointList's reads, each mapped through the id list to the cloud or list it was built
 * on, plus the logged colour reply for mesh lists.
 */
#include "geometry/foundation/PointList.h"

#include "geometry/foundation/LogSystem.h"

#include <typeinfo>

namespace RIR {

const Vector3f* PlainCoordList(const IPointList* list) {
  // Exact type comparison, so a subclass of either type, which could override the reads, gets
  // null.
  if (list == nullptr || typeid(*list) != typeid(PointCloudPointList)) return nullptr;
  const IPointCloud* cloud = static_cast<const PointCloudPointList*>(list)->GetCloud();
  if (cloud == nullptr || typeid(*cloud) != typeid(PointCloud)) return nullptr;
  const PointCloud* plain = static_cast<const PointCloud*>(cloud);
  // A coordinate list without one entry per point would not match GetPointCoord, so null.
  if (plain->GetCoordList().size() != static_cast<size_t>(plain->GetPointCount())) return nullptr;
  return plain->GetCoordList().data();
}

int SampledPointList::SourceId(int i) const {
  // Through long long, i = -1 becomes SIZE_MAX, so at() throws for it.
  return mpIds->at(static_cast<size_t>(static_cast<long long>(i)));
}

Vector3 SampledPointList::GetPointCoord(int i) const {
  int id = SourceId(i);
  return mpCloud ? mpCloud->GetPointCoord(id) : mpList->GetPointCoord(id);
}

Vector3 SampledPointList::GetPointNormal(int i) const {
  int id = SourceId(i);
  return mpCloud ? mpCloud->GetPointNormal(id) : mpList->GetPointNormal(id);
}

Vector3 SampledPointList::GetPointColor(int i) const {
  int id = SourceId(i);
  return mpCloud ? mpCloud->GetPointColor(id) : mpList->GetPointColor(id);
}

bool SampledPointList::HasNormal() const {
  return mpCloud ? mpCloud->HasNormal() : mpList->HasNormal();
}

bool SampledPointList::HasColor() const {
  return mpCloud ? mpCloud->HasColor() : mpList->HasColor();
}

Vector3 NoMeshPointColor(const char* listName) {
  RIR_LOG(1) << "Error: " << listName << "::GetPointColor has no implementation";
  return Vector3(0, 0, 0);
}

}  // namespace RIR
