#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include "geometry/foundation/Vector.h"

namespace RIR {

class IPointCloud;

// Blocks of `bytes` for FuseMapAllocator: from a huge page up on huge pages, else aligned
// to `align`. Free with FuseMapFree and the same sizes.
void* FuseMapAllocate(size_t bytes, size_t align);
void FuseMapFree(void* p, size_t bytes, size_t align);

// Storage of the map's large arrays: blocks of a huge page or more are put on huge pages,
// since a fuser's tens of megabytes are written for the first time while fusing and page
// faults are costly.
template <typename T>
struct FuseMapAllocator {
  typedef T value_type;
  FuseMapAllocator() = default;
  template <typename U>
  FuseMapAllocator(const FuseMapAllocator<U>&) {}
  T* allocate(size_t n) {
    if (n > size_t(-1) / sizeof(T)) throw std::bad_alloc();
    return static_cast<T*>(FuseMapAllocate(n * sizeof(T), alignof(T)));
  }
  void deallocate(T* p, size_t n) { FuseMapFree(p, n * sizeof(T), alignof(T)); }
  template <typename U>
  bool operator==(const FuseMapAllocator<U>&) const { return true; }
  template <typename U>
  bool operator!=(const FuseMapAllocator<U>&) const { return false; }
};

// Sparse voxel hash: one weight-averaged point (normal, colour) per occupied voxel of edge
// `interval`, counted from `origin`. Voxels are numbered in the order they first receive a
// point; that order is kept by extraction.
//
// The voxel key is three signed 16-bit voxel coordinates. Lookups go through a compact
// open-addressing table keyed on the packed key, so the memory is proportional to the
// occupied voxels; HashValue keeps the classic bucket formula for callers that need it.
class FuseMap {
 public:
  typedef TripleCoord<short> Key;

  FuseMap();
  ~FuseMap();
  FuseMap(const FuseMap&) = delete;
  FuseMap& operator=(const FuseMap&) = delete;

  // false (after a log line) for an interval below REAL_TOL or not finite; the map is
  // then unchanged. Otherwise clears the map and stores interval and origin.
  bool Init(double interval, const Vector3& origin);
  // Interval 0, origin 0, no voxels; the table and the voxel blocks keep their storage.
  void Clear();

  // Adds one point. Points whose voxel coordinate cannot be formed (non-finite, or beyond
  // the 64-bit range) are skipped and counted in GetSkippedPointCount.
  void AddPoint(const Vector3& coord, double weight, const Vector3* normal, const Vector3* color,
                int cloudId, bool colorLock);

  // (|x| * 73856093) ^ (|y| * 19349669) ^ (|z| * 83492791) mod the bucket count, unsigned 64-bit.
  uint64_t HashValue(short x, short y, short z) const;

  // Writes the voxels into a blank cloud; 0, -2 (bad output or ratio) or -3 (no voxel).
  int ExtractPointCloud(IPointCloud* pointCloud, std::vector<double>* weights,
                        std::vector<int>* cloudIds, double credibleRatio) const;

  // AddPoint for count points in order, with the same result. normals, colors and weights
  // may be null (no normal, no colour with cloud id 0 unlocked, weight 1). The keys of a
  // block of points are formed and their table slots prefetched before the block is added,
  // so the lookups overlap.
  void AddPoints(int count, const Vector3* coords, const Vector3* normals, const Vector3* colors,
                 const double* weights, int cloudId, bool colorLock);

  double GetInterval() const { return mInterval; }
  const Vector3& GetOrigin() const { return mOrigin; }
  uint32_t GetBucketCount() const { return mBucketCount; }
  // The voxel of a coordinate, as AddPoint forms it; false when it cannot be formed.
  bool ComputeKey(const Vector3& coord, Key& key) const;

  int GetVoxelCount() const { return static_cast<int>(mVoxels.size()); }
  bool HasNormal() const { return !mVoxels.empty() && mNormalsKept; }
  bool HasColor() const { return !mVoxels.empty() && mColors.size() == mVoxels.size(); }
  // Mean point, mean (unnormalised) normal and total weight of a voxel, 0 <= voxel < count.
  const Vector3& GetVoxelPoint(int voxel) const { return mVoxels[voxel].point; }
  const Vector3& GetVoxelNormal(int voxel) const { return mVoxels[voxel].normal; }
  double GetVoxelWeight(int voxel) const { return mVoxels[voxel].weight; }
  std::vector<double> GetVoxelWeights() const;
  const std::vector<Vector3>& GetVoxelColors() const { return mColors; }
  const std::vector<int>& GetVoxelCloudIds() const { return mCloudIds; }
  bool IsVoxelColorLocked(int voxel) const { return mColorLocks.at(voxel); }
  // Points skipped by AddPoint since the last Clear.
  long long GetSkippedPointCount() const { return mSkippedCount; }
  // Slots of the lookup table (0 until the first AddPoint).
  size_t GetTableCapacity() const { return mSlots.size(); }

 private:
  static constexpr uint32_t kEmptySlot = 0xFFFFFFFFu;
  static constexpr size_t kNoSlot = ~size_t(0);

  static uint64_t PackKey(const Key& key);
  static uint64_t Mix(uint64_t packed);
  // The home slot of a hash and the tag its slots carry (bits of the hash the slot does not
  // use).
  static size_t SlotOf(uint64_t hash, size_t mask) { return static_cast<size_t>(hash >> 24) & mask; }
  static uint32_t TagOf(uint64_t hash, uint32_t indexMask) {
    return static_cast<uint32_t>(hash >> 32) & ~indexMask;
  }
  // A table of `slots` (a power of two) free slots.
  void ResetSlots(size_t slots);
  // Index of the slot holding the voxel of packed (hash = Mix(packed)), or of the free slot
  // where it belongs.
  size_t FindSlot(uint64_t packed, uint64_t hash) const;
  // The voxel of packed, or -1; slot is the free slot for it when the table was searched.
  long long FindVoxel(uint64_t packed, uint64_t hash, size_t& slot);
  void Grow();
  // AddPoint under a formed key.
  void Add(uint64_t packed, uint64_t hash, const Vector3& coord, double weight,
           const Vector3* normal, const Vector3* color, int cloudId, bool colorLock);
  // Add's part for a voxel not found; slot as FindVoxel left it.
  void NewVoxel(uint64_t packed, uint64_t hash, size_t slot, const Vector3& coord, double weight,
                const Vector3* normal, const Vector3* color, int cloudId, bool colorLock);
  void SkipPoint();
  bool KeyOf(const Vector3& coord, Key& key) const;
  void AddColor(uint32_t voxel, double w, double weight, double total, const Vector3& color,
                int cloudId, bool colorLock);
  template <bool kNormal, bool kColor>
  void AddBlocks(int count, const Vector3* coords, const Vector3* normals, const Vector3* colors,
                 const double* weights, int cloudId, bool colorLock);

  double mInterval;
  Vector3 mOrigin;
  uint32_t mBucketCount;
  // What a point's addition reads and writes, in one cache line.
  struct alignas(64) Voxel {
    uint64_t key;
    double weight;
    Vector3 point;
    Vector3 normal;
  };
  // Open-addressing table of voxels (kEmptySlot when free), power-of-two size 2^k, at most
  // half full. A slot holds the voxel's index in its low k bits (mIndexMask) and a tag of the
  // key's hash in the others; the packed key of each voxel is in its record, which a probe
  // reads only when the tag matches (other voxels' records are cache misses). At most half
  // full, an index never fills its k bits, so no slot in use is kEmptySlot.
  std::vector<uint32_t, FuseMapAllocator<uint32_t>> mSlots;
  uint32_t mIndexMask;
  // The voxel found last: successive frames visit voxels in nearly the same order, so the
  // next point's voxel is often the one created after it.
  uint32_t mLastVoxel;
  // Voxel records in blocks of 2 MB that never move: growth copies nothing and needs no
  // second array, so the memory stays that of the occupied voxels (plus one block). The
  // first block is plain memory (small maps touch only a few of its pages), the others are
  // on huge pages. Clear keeps the blocks.
  class VoxelStore {
   public:
    static constexpr size_t kShift = 15;
    static constexpr size_t kBlockSize = size_t(1) << kShift;
    VoxelStore() : mSize(0) {}
    ~VoxelStore();
    VoxelStore(const VoxelStore&) = delete;
    VoxelStore& operator=(const VoxelStore&) = delete;
    size_t size() const { return mSize; }
    bool empty() const { return mSize == 0; }
    Voxel& operator[](size_t i) { return mBlocks[i >> kShift][i & (kBlockSize - 1)]; }
    const Voxel& operator[](size_t i) const { return mBlocks[i >> kShift][i & (kBlockSize - 1)]; }
    void push_back(const Voxel& voxel) {
      if ((mSize >> kShift) == mBlocks.size()) AddBlock();
      (*this)[mSize++] = voxel;
    }
    void clear() { mSize = 0; }

   private:
    void AddBlock();
    std::vector<Voxel*> mBlocks;
    size_t mSize;
  };
  VoxelStore mVoxels;
  // Every voxel has a normal (fixed by the first voxel); otherwise normals are not kept.
  bool mNormalsKept;
  std::vector<Vector3> mColors;
  std::vector<int> mCloudIds;
  std::vector<bool> mColorLocks;
  long long mSkippedCount;
};

}  // namespace RIR
