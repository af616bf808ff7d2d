/*
 * Tests MemoryPool on one thread: which class serves each request size, refusal of negative sizes,
 * the idle-list cap, what a reused node keeps, and dropping of nodes not sized to a class. Each
 * test frees every node it takes, so the pool's destructor has only idle nodes to delete.
 */
#include <gtest/gtest.h>

#include <vector>

#include "device/pool/MemoryPool.h"

namespace {

TEST(MemoryPool, ClassTableAndBounds) {
  struct Case {
    int request;
    unsigned long capacity;  // of the node handed out
    int index;               // getIndexBySize of the request
  };
  // Pairs on each edge show the class bounds: 0x80000 stays in class 0 and 0x80001 moves to class
  // 1. 0x800001 is above every class, so its node has exactly that capacity and index -1.
  const Case cases[] = {
      {0, 0x80000, 0},          {1, 0x80000, 0},           {256000, 0x80000, 0},
      {0x80000, 0x80000, 0},    {0x80001, 0x400000, 1},    {1024000, 0x400000, 1},
      {0x400000, 0x400000, 1},  {0x400001, 0x800000, 2},   {6220800, 0x800000, 2},
      {0x800000, 0x800000, 2},  {0x800001, 0x800001, -1},
  };
  MemoryPool pool;
  for (const Case& c : cases) {
    ChunkNode* node = pool.myMalloc(c.request);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->capacity, c.capacity) << c.request;
    EXPECT_EQ(node->size, 0u);
    EXPECT_EQ(MemoryPool::getIndexBySize(static_cast<unsigned long>(c.request)), c.index);
    pool.myFree(node);
  }
  // Each node is freed before the next request, so every class list ends up holding one reused
  // node.
  EXPECT_EQ(pool.outstanding(), 0);
  // The node above the classes was deleted, not kept.
  EXPECT_EQ(pool.idleCount(0) + pool.idleCount(1) + pool.idleCount(2), 3);

  EXPECT_EQ(MemoryPool::getSizeByIndex(0), 0x80000);
  EXPECT_EQ(MemoryPool::getSizeByIndex(1), 0x400000);
  EXPECT_EQ(MemoryPool::getSizeByIndex(2), 0x800000);
  EXPECT_EQ(MemoryPool::getSizeByIndex(3), -1);
  EXPECT_EQ(MemoryPool::getSizeByIndex(-1), -1);
}

TEST(MemoryPool, NegativeSizeIsRefused) {
  MemoryPool pool;
  EXPECT_EQ(pool.myMalloc(-1), nullptr);
  EXPECT_EQ(pool.myMalloc(-0x7fffffff - 1), nullptr);
  EXPECT_EQ(pool.outstanding(), 0);
  pool.myFree(nullptr);  // ignored
  EXPECT_EQ(pool.idleCount(0), 0);
}

TEST(MemoryPool, IdleListsStopAtThirteenNodes) {
  MemoryPool pool;
  std::vector<ChunkNode*> nodes;
  // All 15 are taken before any is freed, so each is a new buffer; freeing fills class 1 to 13 and
  // deletes the other two.
  for (int i = 0; i < 15; ++i) nodes.push_back(pool.myMalloc(1024000));
  for (ChunkNode* n : nodes) pool.myFree(n);
  EXPECT_EQ(pool.idleCount(1), 13);
  EXPECT_EQ(pool.idleCount(0), 0);
  EXPECT_EQ(pool.idleCount(2), 0);
  EXPECT_EQ(pool.allocations(), 15);

  // Thirteen at a time come from the idle list; the fourteenth and a request above the
  // classes are new buffers.
  nodes.clear();
  for (int i = 0; i < 14; ++i) nodes.push_back(pool.myMalloc(1024000));
  nodes.push_back(pool.myMalloc(0x800001));
  // 15 earlier allocations, plus the fourteenth class-1 node, plus the 0x800001 node, gives 17.
  EXPECT_EQ(pool.allocations(), 17);
  for (ChunkNode* n : nodes) pool.myFree(n);
}

TEST(MemoryPool, ReusedNodeKeepsItsFieldsButNotItsSize) {
  MemoryPool pool;
  ChunkNode* node = pool.myMalloc(1000);
  node->timestamp = 1234;
  node->width = 320;
  node->height = 200;
  node->kind = 2;
  node->size = 256000;
  pool.myFree(node);
  // 1000 and 10 both fall in class 0, so its only idle node comes back.
  ChunkNode* again = pool.myMalloc(10);
  ASSERT_EQ(again, node);
  EXPECT_EQ(again->size, 0u);
  EXPECT_EQ(again->timestamp, 1234);
  EXPECT_EQ(again->width, 320);
  EXPECT_EQ(again->height, 200);
  EXPECT_EQ(again->kind, 2);
  pool.myFree(again);
}

TEST(MemoryPool, ForeignNodeSmallerThanItsClassIsNotKept) {
  MemoryPool pool;
  // Capacity 100 maps to class 0 but is not 0x80000, so myFree deletes it.
  pool.myFree(new ChunkNode(100));  // would otherwise serve a 0x80000 request
  EXPECT_EQ(pool.idleCount(0), 0);
  ChunkNode* node = pool.myMalloc(0x80000);
  EXPECT_EQ(node->capacity, 0x80000u);
  pool.myFree(node);
}

}  // namespace
