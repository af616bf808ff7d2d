/*
 * Byte-string helpers for trimming, splitting, replacing, changing case, converting wide text to
 * UTF-8, and writing and reading numbers. The readers share one template and so one failure rule:
 * anything unreadable gives zero.
 */
#include "scan/utils/Utils.h"

#include <sstream>

namespace QN {

namespace {

template <typename T>
T ReadNumber(const std::string& text) {
  std::istringstream in(text);
  T value{};
  // Overflow sets failbit too, so "99999999999" read as int gives 0, not a clamped value.
  if (!(in >> value)) return T{};
  return value;
}

template <typename T>
std::string WriteNumber(T value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

}  // namespace

std::string& Utils::Trim(std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  // An empty or all-blank text has no non-blank byte, so it ends up empty.
  if (first == std::string::npos) {
    text.clear();
    return text;
  }
  text.erase(0, first);
  // A non-blank byte now sits at index 0, so this find never returns npos.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

void Utils::Split(const std::string& text, const std::string& delimiter,
                  std::vector<std::string>& output, bool skipEmpty) {
  output.clear();
  if (delimiter.empty()) {
    if (!text.empty()) output.push_back(text);
    return;
  }
  size_t start = 0;
  size_t pos;
  while ((pos = text.find(delimiter, start)) != std::string::npos) {
    // Without skipEmpty, "a,,b" split at "," gives "a", "" and "b"; with it the empty piece is
    // dropped.
    if (!skipEmpty || pos > start) output.push_back(text.substr(start, pos - start));
    // The search resumes past the whole delimiter: "aaa" split at "aa" gives "" and "a".
    start = pos + delimiter.size();
  }
  // After a trailing delimiter start equals the size, so no empty last piece is added.
  if (start < text.size()) output.push_back(text.substr(start));
}

std::vector<std::string> Utils::Split(const std::string& text, const std::string& delimiter,
                                      bool skipEmpty) {
  std::vector<std::string> output;
  Split(text, delimiter, output, skipEmpty);
  return output;
}

void Utils::SearchAndReplace(std::string& text, const std::string& search,
                             const std::string& replacement) {
  if (search.empty()) return;
  size_t pos = 0;
  while ((pos = text.find(search, pos)) != std::string::npos) {
    text.replace(pos, search.size(), replacement);
    // Skipping the inserted text keeps a replacement that contains the search text, such as "a" by
    // "aa", from being matched again forever.
    pos += replacement.size();
  }
}

bool Utils::StartWith(const std::string& text, const std::string& prefix) {
  if (text.empty() || prefix.empty()) return false;
  return text.compare(0, prefix.size(), prefix) == 0;
}

std::string& Utils::ToLower(std::string& text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::string& Utils::ToUpper(std::string& text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

std::string Utils::WString2String(std::wstring text) {
  std::string out;
  out.reserve(text.size());
  for (wchar_t w : text) {
    const long c = static_cast<long>(w);
    if (c < 0) {
      out += '?';
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      // Example: U+00E9 becomes 0xC3 0xA9.
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c <= 0xFFFF) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c <= 0x10FFFF) {
      // Example: U+1F600 becomes 0xF0 0x9F 0x98 0x80.
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += '?';
    }
  }
  return out;
}

std::string Utils::Int2String(int value) { return std::to_string(value); }

std::string Utils::Double2String(double value) { return WriteNumber(value); }

std::string Utils::Float2String(float value) { return WriteNumber(value); }

int Utils::String2Int(const std::string& text) { return ReadNumber<int>(text); }

double Utils::String2Double(const std::string& text) { return ReadNumber<double>(text); }

float Utils::String2Float(const std::string& text) { return ReadNumber<float>(text); }

}  // namespace QN
