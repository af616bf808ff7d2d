#pragma once

#include <string>
#include <vector>

namespace QN {

// Text helpers of the scan layer. Texts are byte strings; only ASCII letters change case.
class Utils {
 public:
  Utils() {}

  // Removes leading and trailing blanks (0x20 only; tabs and line ends stay).
  static std::string& Trim(std::string& text);
  // Splits at every occurrence of the delimiter text into output (cleared first). skipEmpty
  // drops empty pieces; a trailing delimiter never gives an empty last piece, an empty text
  // gives no piece. An empty delimiter gives the whole text as its only piece.
  static void Split(const std::string& text, const std::string& delimiter,
                    std::vector<std::string>& output, bool skipEmpty);
  static std::vector<std::string> Split(const std::string& text, const std::string& delimiter,
                                        bool skipEmpty);
  // Replaces every occurrence; the search resumes after the inserted text. An empty search
  // text changes nothing.
  static void SearchAndReplace(std::string& text, const std::string& search,
                               const std::string& replacement);
  // True when text begins with the whole prefix; false when either is empty.
  static bool StartWith(const std::string& text, const std::string& prefix);
  static std::string& ToLower(std::string& text);
  static std::string& ToUpper(std::string& text);
  // UTF-8 of 32-bit code points; '?' for a value above 0x10FFFF or below 0.
  static std::string WString2String(std::wstring text);
  static std::string Int2String(int value);
  // Default stream formatting: 6 significant digits, general notation.
  static std::string Double2String(double value);
  static std::string Float2String(float value);
  // One number read through a string stream (leading white space skipped, the rest ignored);
  // 0 when none can be read.
  static int String2Int(const std::string& text);
  static double String2Double(const std::string& text);
  static float String2Float(const std::string& text);
};

}  // namespace QN
