#pragma once

// Shared pieces of the geometry file readers and writers (not a public interface).

#include <locale.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <istream>
#include <locale>
#include <ostream>
#include <string>

#include "geometry/foundation/SaveFile.h"

namespace RIR {
namespace parser_detail {

// The extension after the last '.', lower-cased byte by byte; false when there is no '.'.
inline bool GetExtension(const std::string& fileName, std::string& ext) {
  std::string::size_type pos = fileName.rfind('.');
  if (pos == std::string::npos) return false;
  ext = fileName.substr(pos + 1);
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return true;
}

// Numbers in geometry files always use '.', whatever locale the application has set:
// switches this thread to the C locale for the scope.
class CLocaleScope {
 public:
  CLocaleScope() {
    static locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    mOld = cLocale ? uselocale(cLocale) : static_cast<locale_t>(0);
  }
  ~CLocaleScope() {
    if (mOld) uselocale(mOld);
  }
  CLocaleScope(const CLocaleScope&) = delete;
  CLocaleScope& operator=(const CLocaleScope&) = delete;

 private:
  locale_t mOld;
};

// Longest valid prefix after leading blanks; 0 for no number.
inline double ParseReal(const char* s) { return std::strtod(s, nullptr); }

// Integer prefix ("255.0" gives 255), limited to the int range.
inline int ParseInt(const char* s) {
  long long v = std::strtoll(s, nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

// Splits a line in place: the first token ends at a blank, the others at blanks or tabs.
class LineTokens {
 public:
  explicit LineTokens(char* line) : mLine(line), mSave(nullptr) {}
  const char* Next() {
    char* t;
    if (mLine) {
      t = strtok_r(mLine, " ", &mSave);
      mLine = nullptr;
    } else {
      t = strtok_r(nullptr, " \t", &mSave);
    }
    return t;
  }

 private:
  char* mLine;
  char* mSave;
};

// Reads text lines of at most 511 characters. A longer line fails the stream and ends the
// read; that is the format's rule, but it is logged so that a cut-off import is visible.
class TextLineReader {
 public:
  TextLineReader(std::istream& in, const std::string& fileName) : mIn(in), mFileName(fileName) {
    mBuf[0] = '\0';
  }
  bool Next();
  char* Line() { return mBuf; }

 private:
  std::istream& mIn;
  const std::string& mFileName;
  char mBuf[512];
};

// Writers save through a SaveFile, so a failed export never harms the file it replaces.
// False when the file cannot be created; text files get the classic "C" formatting.
bool OpenTextFile(SaveFile& file);
bool OpenBinaryFile(SaveFile& file);
// Commits the file; 0 when everything reached it, else -2 after "<writer>: file could not be
// written" (a full disk must not pass as a complete export, nor cost the old file).
int CloseWrittenFile(SaveFile& file, const char* writer);

// Colour component in 0..1 as an integer 0..255, truncated toward zero; values outside the
// int range (or NaN) are limited instead of overflowing the conversion.
inline long long ColorInt(double c) {
  double v = c * 255;
  if (std::isnan(v)) return 0;
  if (v >= 9.2e18) return 9200000000000000000LL;
  if (v <= -9.2e18) return -9200000000000000000LL;
  return static_cast<long long>(v);
}

// value x scale, truncated toward zero and limited to the int16 range (NaN gives 0).
inline int16_t QuantiseInt16(double value, double scale) {
  double v = value * scale;
  if (std::isnan(v)) return 0;
  if (v >= 32767.0) return 32767;
  if (v <= -32768.0) return -32768;
  return static_cast<int16_t>(v);
}

inline void PutLE32(std::ostream& out, uint32_t v) {
  char b[4] = {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
               static_cast<char>((v >> 16) & 0xFF), static_cast<char>((v >> 24) & 0xFF)};
  out.write(b, 4);
}
inline void PutLE16(std::ostream& out, uint16_t v) {
  char b[2] = {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
  out.write(b, 2);
}
inline void PutInt32(std::ostream& out, int32_t v) { PutLE32(out, static_cast<uint32_t>(v)); }
inline void PutInt16(std::ostream& out, int16_t v) { PutLE16(out, static_cast<uint16_t>(v)); }
inline void PutFloat32(std::ostream& out, float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  PutLE32(out, u);
}
inline void PutFloat64(std::ostream& out, double d) {
  uint64_t u;
  std::memcpy(&u, &d, 8);
  PutLE32(out, static_cast<uint32_t>(u & 0xFFFFFFFFu));
  PutLE32(out, static_cast<uint32_t>(u >> 32));
}

}  // namespace parser_detail
}  // namespace RIR
