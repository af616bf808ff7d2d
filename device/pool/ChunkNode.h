#pragma once

#include <cstdint>

// One pooled frame buffer. Handed out and taken back by MemoryPool; the taker fills the
// fields, whoever consumes the frame returns the node.
class ChunkNode {
 public:
  // Allocates capacity bytes (uninitialised); every other field is 0.
  explicit ChunkNode(unsigned long capacity);
  virtual ~ChunkNode();
  ChunkNode(const ChunkNode&) = delete;
  ChunkNode& operator=(const ChunkNode&) = delete;

  int32_t timestamp = 0;     // frame time stamp, milliseconds
  unsigned char* data = nullptr;  // capacity bytes, owned
  uint64_t size = 0;         // bytes in use
  uint64_t capacity = 0;     // bytes allocated
  int32_t width = 0;         // image width, pixels
  int32_t height = 0;        // image height, pixels
  int32_t kind = 0;          // 0 colour RGB888, 1 depth plane, 2 depth then the two infrared planes
};
