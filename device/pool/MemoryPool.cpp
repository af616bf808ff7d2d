#include "device/pool/MemoryPool.h"

#include <cstdio>

namespace {
constexpr unsigned long kClassSize[MemoryPool::kClassCount] = {0x80000, 0x400000, 0x800000};
}

MemoryPool::MemoryPool() {
  for (auto& list : lists_) list = new threadsafe_queue<ChunkNode*>();
}

MemoryPool::~MemoryPool() {
  for (auto& list : lists_) {
    while (auto node = list->try_pop()) delete *node;
    delete list;
    list = nullptr;
  }
}

long MemoryPool::getSizeByIndex(int index) {
  if (index < 0 || index >= kClassCount) return -1;
  return static_cast<long>(kClassSize[index]);
}

int MemoryPool::getIndexBySize(unsigned long size) {
  for (int i = 0; i < kClassCount; ++i)
    if (size <= kClassSize[i]) return i;
  return -1;
}

ChunkNode* MemoryPool::myMalloc(int size) {
  // Read as unsigned, a negative size would ask for an allocation of nearly 2^64 bytes.
  if (size < 0) {
    std::fprintf(stderr, "MemoryPool::myMalloc refused a negative size %d\n", size);
    return nullptr;
  }
  const unsigned long request = static_cast<unsigned long>(size);
  outstanding_.fetch_add(1, std::memory_order_relaxed);
  const int index = getIndexBySize(request);
  if (index < 0) {
    allocations_.fetch_add(1, std::memory_order_relaxed);
    return new ChunkNode(request);
  }

  ChunkNode* node = nullptr;
  // Count and take are two locked steps: another taker may empty the list in between, and then
  // a new node is made.
  if (lists_[index]->size() != 0) {
    if (auto front = lists_[index]->try_pop()) node = *front;
  }
  if (node == nullptr) {
    allocations_.fetch_add(1, std::memory_order_relaxed);
    node = new ChunkNode(kClassSize[index]);
  }
  node->size = 0;
  return node;
}

void MemoryPool::myFree(ChunkNode* node) {
  if (node == nullptr) return;
  outstanding_.fetch_sub(1, std::memory_order_relaxed);
  const int index = getIndexBySize(node->capacity);
  // A node not made by the pool (a capacity below its class size) would later serve a request
  // larger than its buffer, so only nodes of exactly a class size are kept.
  if (index < 0 || node->capacity != kClassSize[index] || lists_[index]->size() >= kMaxIdle) {
    delete node;
    return;
  }
  lists_[index]->push(node);
}

long MemoryPool::idleCount(int index) const {
  if (index < 0 || index >= kClassCount) return -1;
  return static_cast<long>(lists_[index]->size());
}
