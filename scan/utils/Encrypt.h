#pragma once

namespace QN {

// Byte scrambling of the scrambled parameter files. This is obfuscation, not protection: a
// repeating XOR key without header or check value.
class Encrypt {
 public:
  // output[i] = data[i] ^ key[i mod strlen(key)] for i < length. False, with nothing written,
  // for a null data, key or output, or an empty key; true otherwise (also for length 0).
  static bool XOR(const char* data, unsigned int length, const char* key, char* output);
  // Not implemented: computes nothing, writes nothing and returns false. Never use it for
  // anything that needs security.
  static bool SHA256(const char* data, unsigned int length, const char* key, char* output);
};

}  // namespace QN
