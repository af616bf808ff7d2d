#pragma once

// Z-order (Morton) codes of cells of a 1024^3 grid, and a stable sort by them: points close in
// space come close in the order, which several searches and samplers use for locality.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace RIR {

// The low 10 bits of v, bit i moved to bit 3i.
inline uint32_t MortonSpread(uint32_t v) {
  v &= 1023u;
  v = (v | (v << 16)) & 0x030000FFu;
  v = (v | (v << 8)) & 0x0300F00Fu;
  v = (v | (v << 4)) & 0x030C30C3u;
  v = (v | (v << 2)) & 0x09249249u;
  return v;
}

// Sorts keys[0, n) by their high word, a 30-bit Morton code, keeping the order of equal codes
// (three stable passes of 10 bits); the low word rides along. scratch (a vector of uint64_t)
// is resized as needed.
template <class Scratch>
void SortByMortonCode(uint64_t* keys, size_t n, Scratch& scratch) {
  if (n < 2) return;
  if (scratch.size() < n) scratch.resize(n);
  uint64_t* from = keys;
  uint64_t* to = scratch.data();
  for (int shift = 32; shift < 62; shift += 10) {
    size_t count[1025] = {};
    for (size_t i = 0; i < n; ++i) ++count[((from[i] >> shift) & 1023u) + 1];
    for (int b = 0; b < 1024; ++b) count[b + 1] += count[b];
    for (size_t i = 0; i < n; ++i) to[count[(from[i] >> shift) & 1023u]++] = from[i];
    std::swap(from, to);
  }
  // An odd number of passes leaves the sorted keys in the scratch.
  std::copy(from, from + n, keys);
}

}  // namespace RIR
