#include "geometry/cloud/FuseMap.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "geometry/cloud/detail/FuseKernels.h"
#include "geometry/foundation/Constants.h"
#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/HugePages.h"

namespace RIR {

void* FuseMapAllocate(size_t bytes, size_t align) {
  if (bytes >= kHugePageSize) return AllocateOnHugePages(RoundToHugePages(bytes));
  return ::operator new(bytes, std::align_val_t(align));
}

void FuseMapFree(void* p, size_t bytes, size_t align) {
  if (bytes >= kHugePageSize) {
    std::free(p);
  } else {
    ::operator delete(p, std::align_val_t(align));
  }
}

namespace {

const uint32_t kBucketCount = 2560000u;
const size_t kInitialSlots = 1024;

// floor(t) as the low 16 bits of its integer value. Beyond the 64-bit range (or not
// finite) there is no integer to take the bits of. The bound is an integer, so floor(t)
// lies within it exactly when t does; floor is truncation stepped down below zero, which
// keeps the libm call out of the per-point path.
inline bool VoxelCoordinate(double t, short& out) {
  if (!(t >= -9.2e18 && t <= 9.2e18)) return false;
  long long v = static_cast<long long>(t);
  if (static_cast<double>(v) > t) --v;
  out = static_cast<short>(static_cast<unsigned short>(static_cast<unsigned long long>(v) & 0xFFFFu));
  return true;
}

}  // namespace

FuseMap::FuseMap()
    : mInterval(0), mOrigin(0, 0, 0), mBucketCount(kBucketCount), mIndexMask(0), mLastVoxel(0), mNormalsKept(false), mSkippedCount(0) {}

FuseMap::~FuseMap() {}

FuseMap::VoxelStore::~VoxelStore() {
  for (Voxel* block : mBlocks) std::free(block);
}

void FuseMap::VoxelStore::AddBlock() {
  static_assert(sizeof(Voxel) * kBlockSize == kHugePageSize, "one block per huge page");
  mBlocks.reserve(mBlocks.size() + 1);
  void* block = nullptr;
  if (mBlocks.empty()) {
    if (posix_memalign(&block, alignof(Voxel), kHugePageSize) != 0) throw std::bad_alloc();
  } else {
    block = AllocateOnHugePages(kHugePageSize);
  }
  mBlocks.push_back(static_cast<Voxel*>(block));
}

bool FuseMap::Init(double interval, const Vector3& origin) {
  if (!(interval >= REAL_TOL) || !std::isfinite(interval)) {
    RIR_LOG(1) << "FuseMap::Init: invalid interval " << interval;
    return false;
  }
  Clear();
  mInterval = interval;
  mOrigin = origin;
  return true;
}

void FuseMap::Clear() {
  mInterval = 0;
  mOrigin = Vector3(0, 0, 0);
  std::fill(mSlots.begin(), mSlots.end(), kEmptySlot);
  mLastVoxel = 0;
  mVoxels.clear();
  mNormalsKept = false;
  mColors.clear();
  mCloudIds.clear();
  mColorLocks.clear();
  mSkippedCount = 0;
}

uint64_t FuseMap::HashValue(short x, short y, short z) const {
  uint64_t ax = static_cast<uint64_t>(std::abs(static_cast<int>(x)));
  uint64_t ay = static_cast<uint64_t>(std::abs(static_cast<int>(y)));
  uint64_t az = static_cast<uint64_t>(std::abs(static_cast<int>(z)));
  return ((ax * 73856093ull) ^ (ay * 19349669ull) ^ (az * 83492791ull)) % mBucketCount;
}

bool FuseMap::ComputeKey(const Vector3& coord, Key& key) const {
  if (!(mInterval > 0)) return false;
  return KeyOf(coord, key);
}

// ComputeKey once the interval is known to be positive; inlined into the per-point loop.
__attribute__((always_inline)) inline bool FuseMap::KeyOf(const Vector3& coord, Key& key) const {
  // All three are formed (no early exit): a branch less per point.
  const bool x = VoxelCoordinate((coord.x - mOrigin.x) / mInterval, key.x);
  const bool y = VoxelCoordinate((coord.y - mOrigin.y) / mInterval, key.y);
  const bool z = VoxelCoordinate((coord.z - mOrigin.z) / mInterval, key.z);
  return x & y & z;
}

inline uint64_t FuseMap::PackKey(const Key& key) {
  return static_cast<uint64_t>(static_cast<unsigned short>(key.x)) |
         (static_cast<uint64_t>(static_cast<unsigned short>(key.y)) << 16) |
         (static_cast<uint64_t>(static_cast<unsigned short>(key.z)) << 32);
}

inline uint64_t FuseMap::Mix(uint64_t k) {
  // One multiplication: the product's bits from 24 up (the slot) mix x and y into every
  // slot bit and z into the higher ones, so neighbouring voxels land far apart in the table;
  // the top bits the slot index leaves free form the tag.
  return k * 0x9e3779b97f4a7c15ull;
}

inline size_t FuseMap::FindSlot(uint64_t packed, uint64_t hash) const {
  const size_t mask = mSlots.size() - 1;
  const uint32_t* slots = mSlots.data();
  const uint32_t indexMask = mIndexMask;
  const uint32_t tag = TagOf(hash, indexMask);
  size_t s = SlotOf(hash, mask);
  for (;; s = (s + 1) & mask) {
    const uint32_t slot = slots[s];
    if (slot == kEmptySlot) break;
    if ((slot & ~indexMask) == tag && mVoxels[slot & indexMask].key == packed) break;
  }
  return s;
}

inline long long FuseMap::FindVoxel(uint64_t packed, uint64_t hash, size_t& slot) {
  slot = kNoSlot;
  const size_t n = mVoxels.size();
  if (n == 0) return -1;
  // The voxel after the last one found, then the last one itself, before the table.
  const uint32_t next = mLastVoxel + 1;
  if (next < n && mVoxels[next].key == packed) return mLastVoxel = next;
  if (mVoxels[mLastVoxel].key == packed) return mLastVoxel;
  slot = FindSlot(packed, hash);
  if (mSlots[slot] == kEmptySlot) return -1;
  return mLastVoxel = mSlots[slot] & mIndexMask;
}

void FuseMap::ResetSlots(size_t slots) {
  mSlots.assign(slots, kEmptySlot);
  mIndexMask = slots >= (size_t(1) << 32) ? 0xFFFFFFFFu : static_cast<uint32_t>(slots - 1);
}

void FuseMap::Grow() {
  ResetSlots(mSlots.size() * 2);
  for (size_t v = 0; v < mVoxels.size(); ++v) {
    const uint64_t key = mVoxels[v].key;
    const uint64_t hash = Mix(key);
    mSlots[FindSlot(key, hash)] = TagOf(hash, mIndexMask) | static_cast<uint32_t>(v);
  }
}

void FuseMap::AddPoint(const Vector3& coord, double weight, const Vector3* normal,
                       const Vector3* color, int cloudId, bool colorLock) {
  Key key;
  if (!ComputeKey(coord, key)) {
    SkipPoint();
    return;
  }
  const uint64_t packed = PackKey(key);
  Add(packed, Mix(packed), coord, weight, normal, color, cloudId, colorLock);
}

void FuseMap::AddPoints(int count, const Vector3* coords, const Vector3* normals,
                        const Vector3* colors, const double* weights, int cloudId,
                        bool colorLock) {
  if (!colors) {
    cloudId = 0;
    colorLock = false;
  }
  if (mSlots.empty()) ResetSlots(kInitialSlots);
  if (!(mInterval > 0)) {
    for (int i = 0; i < count; ++i) SkipPoint();
  } else if (colors) {
    if (normals) {
      AddBlocks<true, true>(count, coords, normals, colors, weights, cloudId, colorLock);
    } else {
      AddBlocks<false, true>(count, coords, nullptr, colors, weights, cloudId, colorLock);
    }
  } else if (normals) {
    AddBlocks<true, false>(count, coords, normals, nullptr, weights, 0, false);
  } else {
    AddBlocks<false, false>(count, coords, nullptr, nullptr, weights, 0, false);
  }
}

// AddPoints for a map whose interval is set; normals / colours given exactly when kNormal /
// kColor. Keys formed two coordinates at a time, the voxel's point and normal (six doubles
// side by side in its record) updated in pairs. Every lane computes what Add computes for
// that coordinate, so the bits are the same.
template <bool kNormal, bool kColor>
void FuseMap::AddBlocks(int count, const Vector3* coords, const Vector3* normals,
                        const Vector3* colors, const double* weights, int cloudId,
                        bool colorLock) {
  static_assert(offsetof(Voxel, normal) == offsetof(Voxel, point) + sizeof(Vector3),
                "point and normal side by side");
  static_assert(offsetof(Voxel, point) % 16 == 0, "point on a 16-byte boundary");
  const int kBlock = 64;
  uint64_t packed[kBlock];
  uint64_t hash[kBlock];
  bool valid[kBlock];
  const detail::KeyPairGrid pairGrid(mOrigin, mInterval);
  uint32_t last = mLastVoxel;
  Voxel* lastRecord = mVoxels.empty() ? nullptr : &mVoxels[last];
  for (int start = 0; start < count; start += kBlock) {
    const int m = std::min(kBlock, count - start);
    const uint32_t* slots = mSlots.data();
    const size_t mask = mSlots.size() - 1;
    const uint32_t indexMask = mIndexMask;
    int j = 0;
    for (; j + 1 < m; j += 2) {
      if (detail::PackedKeyPairInIntRange(coords + start + j, pairGrid, packed[j], packed[j + 1])) {
        valid[j] = valid[j + 1] = true;
      } else {
        for (int k = j; k < j + 2; ++k) {
          Key key;
          valid[k] = KeyOf(coords[start + k], key);
          packed[k] = PackKey(key);
        }
      }
      hash[j] = Mix(packed[j]);
      hash[j + 1] = Mix(packed[j + 1]);
      __builtin_prefetch(&slots[SlotOf(hash[j], mask)]);
      __builtin_prefetch(&slots[SlotOf(hash[j + 1], mask)]);
    }
    for (; j < m; ++j) {
      Key key;
      valid[j] = KeyOf(coords[start + j], key);
      packed[j] = PackKey(key);
      hash[j] = Mix(packed[j]);
      __builtin_prefetch(&slots[SlotOf(hash[j], mask)]);
    }
    // Second stage, once the slots are cached: the voxel data named by the first slot with
    // the point's tag.
    for (j = 0; j < m; ++j) {
      if (!valid[j]) continue;
      const uint32_t tag = TagOf(hash[j], indexMask);
      size_t s = SlotOf(hash[j], mask);
      uint32_t slot = slots[s];
      while (slot != kEmptySlot && (slot & ~indexMask) != tag) {
        s = (s + 1) & mask;
        slot = slots[s];
      }
      if (slot != kEmptySlot) __builtin_prefetch(&mVoxels[slot & indexMask]);
    }
    for (int j = 0; j < m; ++j) {
      const int i = start + j;
      if (!valid[j]) {
        SkipPoint();
        continue;
      }
      const double weight = weights ? weights[i] : 1.0;
      const Vector3* normal = kNormal ? &normals[i] : nullptr;
      // As FindVoxel: the voxel after the last one found, then that one, then the table.
      const uint64_t key = packed[j];
      Voxel* found = nullptr;
      size_t slot = kNoSlot;
      const size_t voxels = mVoxels.size();
      if (voxels > 0) {
        const uint32_t next = last + 1;
        Voxel* nextRecord = nullptr;
        if (next < voxels) {
          // Within a block of records the next one is beside the last.
          nextRecord = (next & (VoxelStore::kBlockSize - 1)) != 0 ? lastRecord + 1 : &mVoxels[next];
        }
        if (nextRecord && nextRecord->key == key) {
          found = nextRecord;
          last = next;
        } else if (lastRecord->key == key) {
          found = lastRecord;
        } else {
          slot = FindSlot(key, hash[j]);
          if (mSlots[slot] != kEmptySlot) {
            last = mSlots[slot] & mIndexMask;
            found = &mVoxels[last];
          }
        }
      }
      const Vector3* color = kColor ? &colors[i] : nullptr;
      if (!found) {
        NewVoxel(key, hash[j], slot, coords[i], weight, normal, color, cloudId, colorLock);
        last = mLastVoxel;
        lastRecord = &mVoxels[last];
        continue;
      }
      lastRecord = found;
      Voxel& voxel = *found;
      const double w = voxel.weight;
      const double total = w + weight;
      voxel.weight = total;
      if (kColor && last < mColors.size()) AddColor(last, w, weight, total, *color, cloudId, colorLock);
      // A zero total leaves the mean undefined: keep what is stored.
      if (total == 0) continue;
      detail::BlendPointNormal(&voxel.point.x, coords[i], kNormal && mNormalsKept ? normal : nullptr,
                               w, weight, total);
    }
  }
  mLastVoxel = last;
}

// The colour part of adding a point to voxel i (w: its weight before, total: after).
inline void FuseMap::AddColor(uint32_t i, double w, double weight, double total,
                              const Vector3& color, int cloudId, bool colorLock) {
  if (mColorLocks[i]) {
  } else if (colorLock) {
    mColors[i] = color;
    mCloudIds[i] = cloudId;
    mColorLocks[i] = true;
  } else if (mCloudIds[i] == cloudId && total != 0) {
    mColors[i] = (mColors[i] * w + color * weight) / total;
  }
}

void FuseMap::SkipPoint() {
  ++mSkippedCount;
  RIR_LOG(0) << "FuseMap::AddPoint: skipped point without voxel, count " << mSkippedCount;
}

__attribute__((always_inline)) inline void FuseMap::Add(uint64_t packed, uint64_t hash, const Vector3& coord, double weight,
                         const Vector3* normal, const Vector3* color, int cloudId,
                         bool colorLock) {
  if (mSlots.empty()) ResetSlots(kInitialSlots);
  size_t slot;
  const long long found = FindVoxel(packed, hash, slot);
  if (found >= 0) {
    const uint32_t i = static_cast<uint32_t>(found);
    Voxel& voxel = mVoxels[i];
    const double w = voxel.weight;
    const double total = w + weight;
    // A zero total leaves the mean undefined: keep what is stored.
    if (total != 0) {
      voxel.point = detail::BlendMean(voxel.point, coord, w, weight, total);
      if (normal && mNormalsKept) voxel.normal = detail::BlendMean(voxel.normal, *normal, w, weight, total);
    }
    if (color && i < mColors.size()) AddColor(i, w, weight, total, *color, cloudId, colorLock);
    voxel.weight = total;
    return;
  }

  NewVoxel(packed, hash, slot, coord, weight, normal, color, cloudId, colorLock);
}

// Adds the voxel of packed; slot is its free slot in the table, or kNoSlot.
void FuseMap::NewVoxel(uint64_t packed, uint64_t hash, size_t slot, const Vector3& coord,
                       double weight, const Vector3* normal, const Vector3* color, int cloudId,
                       bool colorLock) {
  // Normals and colours are kept only while every voxel has them, so the
  // parallel arrays never disagree in length (mixed input is a caller error).
  const size_t n = mVoxels.size();
  if ((n + 1) * 2 > mSlots.size()) {
    Grow();
    slot = kNoSlot;
  }
  if (slot == kNoSlot) slot = FindSlot(packed, hash);
  mSlots[slot] = TagOf(hash, mIndexMask) | static_cast<uint32_t>(n);
  mLastVoxel = static_cast<uint32_t>(n);
  if (n == 0) mNormalsKept = normal != nullptr;
  const bool keepColor = mColors.size() == n;
  Voxel voxel;
  voxel.key = packed;
  voxel.weight = weight;
  voxel.point = coord;
  voxel.normal = mNormalsKept && normal ? *normal : Vector3(0, 0, 0);
  mVoxels.push_back(voxel);
  if (keepColor) {
    if (color) {
      mColors.push_back(*color);
      mCloudIds.push_back(cloudId);
      mColorLocks.push_back(colorLock);
    } else if (n > 0) {
      mColors.push_back(Vector3(0, 0, 0));
      mCloudIds.push_back(cloudId);
      mColorLocks.push_back(false);
    }
  }
}

std::vector<double> FuseMap::GetVoxelWeights() const {
  std::vector<double> weights(mVoxels.size());
  for (size_t v = 0; v < mVoxels.size(); ++v) weights[v] = mVoxels[v].weight;
  return weights;
}

int FuseMap::ExtractPointCloud(IPointCloud* pointCloud, std::vector<double>* weights,
                               std::vector<int>* cloudIds, double credibleRatio) const {
  if (!pointCloud) {
    RIR_LOG(1) << "FuseMap::ExtractPointCloud: input pointCloud is NULL";
    return -2;
  }
  if (pointCloud->GetPointCount() != 0) {
    RIR_LOG(1) << "FuseMap::ExtractPointCloud: input pointCloud is not blank";
    return -2;
  }
  if (!(credibleRatio >= REAL_TOL && credibleRatio <= 1)) {
    RIR_LOG(1) << "FuseMap::ExtractPointCloud: invalid credibleRatio " << credibleRatio;
    return -2;
  }
  const int n = GetVoxelCount();
  if (n == 0) {
    RIR_LOG(1) << "FuseMap::ExtractPointCloud: pointCloud is empty";
    return -3;
  }
  const bool hasNormal = HasNormal();
  const bool hasColor = HasColor();

  std::vector<int> written;
  const bool all = credibleRatio > 1 - REAL_TOL;
  if (!all) {
    long long k = static_cast<long long>(std::ceil((1 - credibleRatio) * n)) - 1;
    if (k < 0) k = 0;
    std::vector<double> sorted = GetVoxelWeights();
    std::nth_element(sorted.begin(), sorted.begin() + k, sorted.end());
    const double threshold = sorted[k] - REAL_TOL;
    written.reserve(n);
    for (int i = 0; i < n; ++i) {
      if (mVoxels[i].weight > threshold) written.push_back(i);
    }
  }
  const int count = all ? n : static_cast<int>(written.size());
  auto voxelOf = [&](int j) { return all ? j : written[j]; };

  if (hasNormal) pointCloud->SetHasNormal(true);
  // The output's lists at their final size at once: no regrowth of a large cloud.
  if (PointCloud* plain = dynamic_cast<PointCloud*>(pointCloud)) plain->ReservePoint(count);
  if (hasNormal) {
    for (int j = 0; j < count; ++j) {
      Vector3 unit = mVoxels[voxelOf(j)].normal;
      unit.Normalise();
      pointCloud->InsertPoint(mVoxels[voxelOf(j)].point, unit);
    }
  } else {
    for (int j = 0; j < count; ++j) pointCloud->InsertPoint(mVoxels[voxelOf(j)].point);
  }
  if (hasColor) {
    pointCloud->SetHasColor(true);
    for (int j = 0; j < count; ++j) pointCloud->SetPointColor(j, mColors[voxelOf(j)]);
  }

  if (all) {
    if (weights) *weights = GetVoxelWeights();
    if (cloudIds) *cloudIds = mCloudIds;
  } else {
    if (weights) {
      weights->clear();
      weights->reserve(n);
      for (int v : written) weights->push_back(mVoxels[v].weight);
    }
    if (cloudIds) {
      cloudIds->clear();
      if (static_cast<int>(mCloudIds.size()) == n) {
        for (int v : written) cloudIds->push_back(mCloudIds[v]);
      }
    }
  }
  return 0;
}

}  // namespace RIR
