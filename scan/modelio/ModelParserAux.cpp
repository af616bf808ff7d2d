// Auxiliary files of ModelParser: binary matrix record, pixel-pair lists, corner colour ids,
// GBG grid clouds, M3DM and text point files, and the import by extension.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/Parser.h"
#include "geometry/foundation/SaveFile.h"
#include "scan/modelio/ModelParser.h"
#include "scan/modelio/detail/ExportFiles.h"
#include "scan/modelio/detail/TextWriter.h"
#include "scan/utils/FileUtils.h"
#include "scan/utils/Utils.h"

namespace QN {

namespace {

// Writes the object's raw in-memory bytes, so the output uses the host's byte order and layout.
void PutBytes(std::ostream& out, const void* data, size_t size) {
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace

bool ModelParser::ExportMatrix2(const RIR::Matrix4x4* matrix, const char* path) {
  if (!matrix || matrix->IsEmpty() || !path) return false;
  detail::ExportFiles files(nullptr);
  RIR::SaveFile& file = files.Add(path);
  std::ostream& out = file.Stream();
  const unsigned char magic[3] = {0x0E, 0x0F, 0x0B};
  // Rows and columns as two int16 values, 4 bytes in all; with the 3-byte magic and 128 bytes of
  // doubles the record is 135 bytes.
  const int16_t size[2] = {4, 4};
  double values[16];
  // Gathered row by row, so values[4 * r + c] is row r, column c.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) values[4 * r + c] = matrix->GetValue(r, c);
  // x86-64 is little-endian like the record, so the values go out as they are in memory.
  PutBytes(out, magic, sizeof(magic));
  PutBytes(out, size, sizeof(size));
  PutBytes(out, values, sizeof(values));
  return files.Finish(file.IsOpen(), path);
}

bool ModelParser::ExportPoint2Image(const std::vector<int>& values, const char* path) {
  if (!path) return false;
  detail::ExportFiles files(nullptr);
  RIR::SaveFile& file = files.Add(path);
  if (file.IsOpen()) {
    detail::TextWriter out(file.Stream());
    // The test k + 1 < size stops before an unpaired last value and never underflows on an empty
    // list. Five values give the pairs (0,1) and (2,3); value 4 is dropped.
    for (size_t k = 0; k + 1 < values.size(); k += 2)
      out << values[k] << ' ' << values[k + 1] << '\n';
  }
  return files.Finish(file.IsOpen(), path);
}

// Values are appended; the vector is not cleared first.
bool ModelParser::ImportPoint2Image(const char* path, std::vector<int>& values) {
  if (!path) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) return false;
  std::string line;
  std::vector<std::string> tokens;
  while (std::getline(in, line)) {
    // Tabs become blanks, so the split below needs only one separator.
    for (char& c : line)
      if (c == '\t') c = ' ';
    // On an all-blank line, find_first_not_of gives npos and erase clears the whole line, which is
    // then skipped.
    line.erase(0, line.find_first_not_of(' '));
    if (line.empty()) continue;
    Utils::Split(line, " ", tokens, true);
    // Lines with a single token are skipped; tokens after the second are ignored.
    if (tokens.size() < 2) continue;
    values.push_back(Utils::String2Int(tokens[0]));
    values.push_back(Utils::String2Int(tokens[1]));
  }
  return true;
}

bool ModelParser::ExportRIRFII(int faceCount, std::vector<RIR::ImageColorId> colorIds,
                               std::vector<int> cornerIds, const char* path) {
  if (!path || faceCount < 0) return false;
  // Multiplied in size_t, so a large face count cannot overflow int.
  const size_t corners = 3 * size_t(faceCount);
  // Checked before the file is touched: a bad index must not leave a half-written list.
  if (cornerIds.size() < corners) return false;
  // Negative ids are allowed as "no colour" placeholders; any other id must index colorIds. With 4
  // colour ids, id 4 fails the export.
  for (size_t i = 0; i < corners; ++i)
    if (cornerIds[i] >= 0 && size_t(cornerIds[i]) >= colorIds.size()) return false;
  detail::ExportFiles files(nullptr);
  RIR::SaveFile& file = files.Add(path);
  if (file.IsOpen()) {
    detail::TextWriter out(file.Stream());
    // The header is the corner count, so 2 faces give "6"; corner ids past 3 x faceCount are not
    // written.
    out << static_cast<long>(corners) << '\n';
    for (size_t i = 0; i < corners; ++i) {
      const int id = cornerIds[i];
      if (id < 0) {
        out << "-1 0 0\n";
        continue;
      }
      const RIR::ImageColorId& c = colorIds[size_t(id)];
      out << c.GetImageIndex() << ' ' << c.GetLocalX() << ' ' << c.GetLocalY() << '\n';
    }
  }
  return files.Finish(file.IsOpen(), path);
}

bool ModelParser::ExportGridPointCloud2GBG(const RIR::IGridPointCloud* cloud, const char* path) {
  if (!cloud) {
    RIR_LOG(1) << "ExportGridPointCloud2GBG: pointCloud is NULL";
    return false;
  }
  // A null path becomes an empty name; SaveFile then decides whether it opens.
  const std::string name = path ? path : "";
  RIR::SaveFile file(name);
  if (file.IsOpen()) {
    RIR::WriteGridPointCloudGBG(file.Stream(), *cloud);
    // This export commits its own SaveFile. An open or commit failure falls through to the log
    // line with the save's error text.
    if (file.Commit()) return true;
  }
  RIR_LOG(1) << "ExportGridPointCloud2GBG: file: " + name + " write failed (" +
                    file.ErrorText() + ")";
  return false;
}

bool ModelParser::LoadM3DM2PointCloud(const char* path, RIR::PointCloud* cloud) {
  if (!path || !cloud) return false;
  // Opening at the end lets tellg give the file size before reading starts.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in.is_open()) return false;
  const long long fileSize = static_cast<long long>(in.tellg());
  in.seekg(0);
  // Width and height are read in the host's byte order.
  uint32_t header[2] = {0, 0};
  if (!in.read(reinterpret_cast<char*>(header), sizeof(header))) {
    std::cout << "file too short" << std::endl;
    return false;
  }
  const uint32_t width = header[0], height = header[1];
  std::cout << "file width:" << width << std::endl;
  std::cout << "file height:" << height << std::endl;
  // 64 bits: 14 x width x height overflows 32 for large headers.
  const uint64_t records = uint64_t(width) * height;
  const uint64_t body = 14 * records;
  const uint64_t size = static_cast<uint64_t>(fileSize);
  // For width 10 and height 2, body is 280 bytes. A file of exactly 288 bytes has no version
  // header; a shorter one is refused.
  if (size < 8 + body) {
    std::cout << "file too short" << std::endl;
    return false;
  }
  // Any size larger than 8 + body is taken to hold a 16-byte version header of four floats, so its
  // records start at byte 24.
  if (size != 8 + body) {
    // A version header: its records start at 24 and must all be there too.
    if (size < 24 + body) {
      std::cout << "file too short" << std::endl;
      return false;
    }
    float head[4];
    in.read(reinterpret_cast<char*>(head), sizeof(head));
    // The version must be within 0.01 of 2.1; a NaN fails too, because the test is negated.
    if (!(std::fabs(head[0] - 2.1) < 0.01)) {
      std::cout << "unsupport version" << std::endl;
      return false;
    }
  }
  // The whole body is read in one call into a byte buffer sized from the checked record count.
  std::vector<unsigned char> data(static_cast<size_t>(body));
  if (body > 0 && !in.read(reinterpret_cast<char*>(data.data()), std::streamsize(body))) {
    std::cout << "file too short" << std::endl;
    return false;
  }
  // Records were checked against the file's size; the flag decides how many become points.
  const uint64_t room = std::min<uint64_t>(records, 1u << 30);
  cloud->ReservePoint(cloud->GetPointCount() + static_cast<int>(room));
  long long count = 0;
  for (uint64_t i = 0; i < records; ++i) {
    const unsigned char* rec = data.data() + 14 * i;
    // Byte 0 of a record is unused; a nonzero flag in byte 1 means the record holds no point.
    if (rec[1] != 0) continue;
    float xyz[3];
    // The floats start at offset 2 of the record and may be unaligned, so they are copied out
    // rather than cast.
    std::memcpy(xyz, rec + 2, sizeof(xyz));
    cloud->InsertPoint(RIR::Vector3(xyz[0], xyz[1], xyz[2]));
    ++count;
  }
  std::cout << "load finsih, valid point count:" << count << std::endl;
  return true;
}

namespace {

// One number of a text point line; at most 63 characters are kept.
float ParseNumber(const char* begin, const char* end) {
  double value = 0;
  const auto r = std::from_chars(begin, end, value);
  // from_chars must consume the whole token; a partial match falls back to strtod.
  if (r.ec == std::errc() && r.ptr == end) return static_cast<float>(value);
  // Forms from_chars does not take as a whole ("+1", hex, a number followed by letters):
  // the C library's conversion decides, as it always did.
  char text[64];
  const size_t n = size_t(end - begin);
  std::memcpy(text, begin, n);
  text[n] = '\0';
  // strtod converts the longest valid prefix, and a token with none gives 0.
  return static_cast<float>(std::strtod(text, nullptr));
}

}  // namespace

bool ModelParser::LoadTXT2PointCloud(const char* path, RIR::PointCloud* cloud) {
  if (!path || !cloud) return false;
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  // fgets reads at most 511 characters at a time. A longer line continues in the next piece, which
  // is parsed and counted as a new line.
  char line[512];
  long lineNumber = 0;
  while (std::fgets(line, sizeof(line), f)) {
    ++lineNumber;
    const size_t length = std::strlen(line);
    // Pieces shorter than 3 characters, such as a bare "\n" or "1\n", are skipped without a
    // message.
    if (length < 3) continue;
    // The end of the file ends a number as a line end does (a last line often has none).
    const bool lastPiece = line[length - 1] != '\n' && std::feof(f);
    const char* p = line;
    while (*p == ' ' || *p == '\t') ++p;
    float xyz[3] = {0, 0, 0};
    int numbers = 0;
    bool broken = false;
    const char* start = nullptr;
    size_t numLength = 0;
    // Only the first three numbers are stored. A fourth is reported but still counted, so numbers
    // becomes 4 and the line gives no point.
    auto finishNumber = [&]() {
      if (numbers < 3) {
        xyz[numbers] = ParseNumber(start, start + numLength);
      } else {
        std::cout << " error more xyz: line" << lineNumber << std::endl;
      }
      ++numbers;
      start = nullptr;
      numLength = 0;
    };
    // A separator ends a pending number. A separator with no pending number marks the line broken:
    // "1  2 3" breaks at the second blank and keeps only 1. Numbers finished before the break
    // still count, so "1 2 3 \n" breaks at its newline yet still gives a point.
    for (; *p; ++p) {
      const char c = *p;
      const bool separator = c == ' ' || c == '\t' || c == '\n' || c == '\r';
      if (!separator) {
        if (broken) continue;
        if (!start) start = p;
        // Characters past the 63rd still belong to the token but are not kept; the number is
        // parsed from the first 63.
        if (numLength < 63) ++numLength;
        continue;
      }
      if (broken) {
        std::cout << " error exception: line" << lineNumber << std::endl;
      } else if (start) {
        finishNumber();
      } else {
        std::cout << " error match: line" << lineNumber << std::endl;
        broken = true;
      }
      // A line end stops the scan, so text after a '\r' is ignored.
      if (c == '\n' || c == '\r') break;
    }
    // A last piece without a line end still has its final number pending; it is finished here.
    if (lastPiece && !broken && start) finishNumber();
    if (numbers == 3) {
      cloud->InsertPoint(RIR::Vector3(xyz[0], xyz[1], xyz[2]));
    } else {
      std::cout << " error line parse not equal xyz: line" << lineNumber << std::endl;
    }
  }
  std::fclose(f);
  return true;
}

RIR::PointCloud* ModelParser::ImportPointCloud(const char* path) {
  if (!path) return nullptr;
  std::string extension = FileUtils::GetFileExtension(path);
  // Lower-casing makes "PLY" and "Obj" choose the same readers as "ply" and "obj".
  Utils::ToLower(extension);
  if (extension == "ply") return ImportPointCloudPly(path);
  if (extension == "obj") return ImportPointCloudObj(path);
  return nullptr;
}

bool ModelParser::IsSupportPLY() { return true; }

}  // namespace QN
