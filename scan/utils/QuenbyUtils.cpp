/*
 * Loads fixed-size calibration records from binary files by copying raw bytes, and rescales a Pl
 * record's intrinsics to a new image size. Every load goes through ReadRecord, which reports
 * whether the file opened and whether it held the whole record. ReadInto turns that result into a
 * presence flag per record; ReadFile turns it into the return value.
 */
#include "scan/utils/QuenbyUtils.h"

#include <cstdio>
#include <cstring>

#include "scan/utils/FileUtils.h"

namespace QN {

namespace {

enum class ReadResult { NotOpened, Partial, Whole };

// Reads up to size bytes of the file into the record's leading bytes.
ReadResult ReadRecord(const std::string& path, void* record, size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return ReadResult::NotOpened;
  // This 256-byte buffer bounds every record; ReadInto's static_assert stops larger records from
  // compiling.
  unsigned char bytes[256];
  const size_t n = std::fread(bytes, 1, size, f);
  std::fclose(f);
  std::memcpy(record, bytes, n);
  return n == size ? ReadResult::Whole : ReadResult::Partial;
}

template <typename Record>
void ReadInto(const std::string& folder, const char* name, Record& record, bool& flag) {
  static_assert(sizeof(Record) <= 256, "record buffer");
  const ReadResult r = ReadRecord(FileUtils::ConcatPaths(folder, name), &record, sizeof(Record));
  flag = r == ReadResult::Whole;
}

template <typename Record>
bool ReadFile(const char* path, Record& record) {
  if (!path) return false;
  return ReadRecord(path, &record, sizeof(Record)) == ReadResult::Whole;
}

}  // namespace

bool QuenbyUtils::loadCameraParams(const std::string& folder, CameraParams& params) {
  ReadInto(folder, "Pl.bin", params.pl, params.hasPl);
  ReadInto(folder, "LC_RT.bin", params.rt, params.hasRT);
  ReadInto(folder, "Prgb.bin", params.prgb, params.hasPrgb);
  ReadInto(folder, "Q.bin", params.q, params.hasQ);
  ReadInto(folder, "Distort.bin", params.distort, params.hasDistort);
  ReadInto(folder, "mapparamL.bin", params.mapL, params.hasMapL);
  ReadInto(folder, "mapparamR.bin", params.mapR, params.hasMapR);
  // Only the Pl record decides success; the caller must check the other flags.
  return params.hasPl;
}

void QuenbyUtils::LoadCameraData(const char* folder, st_p_matrix* p, st_prgb_matrix* prgb,
                                 st_rt_matrix* rt, st_distort_matrix* distort) {
  if (!folder) return;
  // Presence is not reported here, so the flags are discarded.
  bool ignored = false;
  if (p) ReadInto(folder, "P.bin", *p, ignored);
  if (prgb) ReadInto(folder, "Prgb.bin", *prgb, ignored);
  if (rt) ReadInto(folder, "LC_RT.bin", *rt, ignored);
  if (distort) ReadInto(folder, "Distort.bin", *distort, ignored);
}

bool QuenbyUtils::LoadPosMatrix(const char* path, st_rt_matrix& rt) { return ReadFile(path, rt); }

bool QuenbyUtils::LoadPlMatrix(const char* path, st_pl_matrix& pl) { return ReadFile(path, pl); }

bool QuenbyUtils::LoadQMatrix(const char* path, st_q_matrix& q) { return ReadFile(path, q); }

void QuenbyUtils::AdjustPlMatrix(uint16_t width, uint16_t height, st_pl_matrix& pl) {
  // A zero stored size would make the scale infinite.
  if (pl.width == 0 || pl.height == 0) return;
  // K[0] and K[2] are fx and cx, and K[4] and K[5] are fy and cy. A record stored for 640 x 400
  // and adjusted to 1280 x 800 doubles all four.
  const float sx = static_cast<float>(width) / static_cast<float>(pl.width);
  const float sy = static_cast<float>(height) / static_cast<float>(pl.height);
  pl.K[0] *= sx;
  pl.K[2] *= sx;
  pl.K[4] *= sy;
  pl.K[5] *= sy;
  pl.width = width;
  pl.height = height;
}

}  // namespace QN
