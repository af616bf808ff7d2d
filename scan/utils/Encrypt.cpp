/*
 * Applies a repeating-key XOR, so running the same call again with the same key turns the output
 * back into the input.
 */
#include "scan/utils/Encrypt.h"

#include <cstring>

namespace QN {

bool Encrypt::XOR(const char* data, unsigned int length, const char* key, char* output) {
  if (!data || !key || !output) return false;
  const size_t k = std::strlen(key);
  if (k == 0) return false;
  for (unsigned int i = 0; i < length; ++i) output[i] = static_cast<char>(data[i] ^ key[i % k]);
  return true;
}

bool Encrypt::SHA256(const char*, unsigned int, const char*, char*) { return false; }

}  // namespace QN
