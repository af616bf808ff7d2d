#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "geometry/testsupport/FullDevice.h"

// A fresh temporary folder for one test, removed with its files afterwards.
class ParserTempDir {
 public:
  ParserTempDir() {
    char name[] = "/tmp/rir_parser_test_XXXXXX";
    char* made = mkdtemp(name);
    mPath = made ? made : "/tmp";
  }
  ~ParserTempDir() {
    std::string cmd = "rm -rf '" + mPath + "'";
    if (mPath.rfind("/tmp/rir_parser_test_", 0) == 0) {
      int rc = std::system(cmd.c_str());
      (void)rc;
    }
  }
  std::string File(const std::string& name) const { return mPath + "/" + name; }
  // Writes the bytes to a file in the folder and returns its path.
  std::string Write(const std::string& name, const std::string& bytes) const {
    std::string path = File(name);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
  }

 private:
  std::string mPath;
};

inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline bool FileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

inline std::string GeometryFixture(const std::string& name) {
  return std::string(ORVANE_TEST_DATA_DIR) + "/geometry-files/" + name;
}

#include <cstdint>
#include <cstring>

// Little-endian fields of a binary file.
inline int32_t LE32At(const std::string& b, size_t at) {
  uint32_t u = 0;
  for (int i = 3; i >= 0; --i) u = (u << 8) | static_cast<unsigned char>(b.at(at + i));
  return static_cast<int32_t>(u);
}
inline int16_t LE16At(const std::string& b, size_t at) {
  uint16_t u = static_cast<uint16_t>(static_cast<unsigned char>(b.at(at)) |
                                     (static_cast<unsigned char>(b.at(at + 1)) << 8));
  return static_cast<int16_t>(u);
}
inline float F32At(const std::string& b, size_t at) {
  uint32_t u = static_cast<uint32_t>(LE32At(b, at));
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}
inline double F64At(const std::string& b, size_t at) {
  uint64_t lo = static_cast<uint32_t>(LE32At(b, at));
  uint64_t hi = static_cast<uint32_t>(LE32At(b, at + 4));
  uint64_t u = lo | (hi << 32);
  double d;
  std::memcpy(&d, &u, 8);
  return d;
}

// "<folder>/full.<ext>", made a device node like /dev/full whose writes all fail with "no space
// left on device" (a save writes a device in place); empty where such nodes cannot be made
// (without root), and the callers skip their full-disk cases.
inline std::string FullDiskPath(const std::string& folder, const std::string& ext) {
  const std::string target = folder + "/full." + ext;
  return RIR::testsupport::MakeFullDevice(target) ? target : std::string();
}
