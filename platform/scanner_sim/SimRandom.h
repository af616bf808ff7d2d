#pragma once

#include <cmath>
#include <cstdint>

namespace SIM {

// Counter-based random numbers: a value depends only on its keys, so frames come out the same
// whatever order (or thread) renders them.
inline uint64_t HashMix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

inline uint64_t HashKeys(uint64_t a, uint64_t b, uint64_t c = 0, uint64_t d = 0) {
  return HashMix(HashMix(HashMix(HashMix(a) ^ b) ^ c) ^ d);
}

// Uniform in [0, 1).
inline double HashUniform(uint64_t h) { return static_cast<double>(h >> 11) * (1.0 / 9007199254740992.0); }

// Standard normal from two hashes (Box-Muller).
inline double HashGaussian(uint64_t h1, uint64_t h2) {
  double u1 = HashUniform(h1);
  double u2 = HashUniform(h2);
  if (u1 < 1e-300) u1 = 1e-300;
  return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
}

// Sequential generator for building scenes and paths.
class SeqRandom {
 public:
  explicit SeqRandom(uint64_t seed) : mState(seed) {}
  double Uniform() { return HashUniform(HashMix(mState++)); }
  double Uniform(double lo, double hi) { return lo + (hi - lo) * Uniform(); }

 private:
  uint64_t mState;
};

}  // namespace SIM
