/*
 * Table-driven tests of the Utils text helpers: both forms of Split, Trim, SearchAndReplace,
 * StartWith, ASCII case changes, wide text to UTF-8, and number conversions, with each case
 * pinning an empty or boundary input.
 */
#include "scan/utils/Utils.h"

#include <gtest/gtest.h>

namespace {

using QN::Utils;
using List = std::vector<std::string>;

TEST(Utils, SplitRules) {
  struct Case {
    std::string text, delimiter;
    bool skip;
    List pieces;
  };
  // Skip drops the empty pieces between repeated delimiters. Without skip they stay, except a
  // trailing one: "a " gives only "a", while " a" keeps a leading "". A delimiter longer than the
  // text leaves the text whole.
  const Case cases[] = {
      {"a  b", " ", true, {"a", "b"}},
      {"a  b", " ", false, {"a", "", "b"}},
      {" a", " ", false, {"", "a"}},
      {"a ", " ", false, {"a"}},
      {"", " ", false, {}},
      {"ab", "abc", false, {"ab"}},
      {"x--y", "--", true, {"x", "y"}},
      {"frame_001_0002.dph", "_", true, {"frame", "001", "0002.dph"}},
      {"a,b", "", false, {"a,b"}},  // empty delimiter: the whole text
      {"", "", true, {}},
  };
  for (const Case& c : cases) {
    // Starts non-empty to show that Split clears the output before it fills it.
    List out{"stale"};
    Utils::Split(c.text, c.delimiter, out, c.skip);
    EXPECT_EQ(out, c.pieces) << "'" << c.text << "' at '" << c.delimiter << "'";
    // The overload that returns the pieces must agree with the one that fills a list.
    EXPECT_EQ(Utils::Split(c.text, c.delimiter, c.skip), c.pieces);
  }
}

TEST(Utils, TrimReplaceAndPrefix) {
  std::string t = "   ";
  EXPECT_EQ(Utils::Trim(t), "");
  t = " \ta ";
  // Only spaces are trimmed: the tab stays while the spaces at both ends go.
  EXPECT_EQ(Utils::Trim(t), "\ta");
  t = "x";
  EXPECT_EQ(Utils::Trim(t), "x");

  struct Replace {
    std::string text, search, replacement, out;
  };
  // Replacing "a" with "aa" in "aaa" gives six letters, so the search goes on after each inserted
  // text instead of rescanning it.
  const Replace replaces[] = {
      {"aaa", "a", "aa", "aaaaaa"},
      {"a\tb\t", "\t", " ", "a b "},
      {"abc", "", "x", "abc"},  // empty search text: unchanged
      {"abcabc", "bc", "", "aa"},
  };
  // Taken by copy because the replacement edits the text in place and the table is const.
  for (Replace r : replaces) {
    Utils::SearchAndReplace(r.text, r.search, r.replacement);
    EXPECT_EQ(r.text, r.out);
  }

  EXPECT_TRUE(Utils::StartWith("./m.mtl", "./"));
  EXPECT_FALSE(Utils::StartWith("/m.mtl", "./"));
  EXPECT_FALSE(Utils::StartWith("../m.mtl", "./"));
  EXPECT_FALSE(Utils::StartWith("", "./"));
  EXPECT_FALSE(Utils::StartWith("abc", ""));
  EXPECT_FALSE(Utils::StartWith(".", "./"));
}

TEST(Utils, CaseChangesTouchAsciiLettersOnly) {
  // The bytes just outside 'A'-'Z' and 'a'-'z' and a two-byte UTF-8 letter all stay unchanged.
  std::string s = "AbZ\xC3\x89@[`{";
  EXPECT_EQ(Utils::ToLower(s), "abz\xC3\x89@[`{");
  EXPECT_EQ(Utils::ToUpper(s), "ABZ\xC3\x89@[`{");
}

TEST(Utils, WideTextToUtf8) {
  struct Case {
    std::wstring in;
    std::string out;
  };
  // Values past 0x10FFFF and negative ones become '?'; 0x7FF is the largest two-byte value; a lone
  // 0xD800 is still encoded in three bytes.
  const Case cases[] = {
      {L"a", "a"},
      {std::wstring(1, static_cast<wchar_t>(0xE9)), "\xC3\xA9"},
      {std::wstring(1, static_cast<wchar_t>(0x20AC)), "\xE2\x82\xAC"},
      {std::wstring(1, static_cast<wchar_t>(0x1F600)), "\xF0\x9F\x98\x80"},
      {std::wstring(1, static_cast<wchar_t>(0x110000)), "?"},
      {std::wstring(1, static_cast<wchar_t>(-5)), "?"},
      {std::wstring(1, static_cast<wchar_t>(0x7FF)), "\xDF\xBF"},
      {std::wstring(1, static_cast<wchar_t>(0xD800)), "\xED\xA0\x80"},
  };
  for (const Case& c : cases) EXPECT_EQ(Utils::WString2String(c.in), c.out);
}

TEST(Utils, NumberTexts) {
  EXPECT_EQ(Utils::Int2String(-42), "-42");
  EXPECT_EQ(Utils::Double2String(0.5), "0.5");
  EXPECT_EQ(Utils::Double2String(1234567), "1.23457e+06");
  EXPECT_EQ(Utils::Double2String(0.0000001), "1e-07");
  EXPECT_EQ(Utils::Float2String(0.25f), "0.25");
  EXPECT_EQ(Utils::String2Int("abc"), 0);
  // Leading space is skipped and reading stops at the first non-digit; with no digits, as in
  // "abc", the result is 0.
  EXPECT_EQ(Utils::String2Int(" 7 word"), 7);
  EXPECT_EQ(Utils::String2Int("0012"), 12);
  EXPECT_DOUBLE_EQ(Utils::String2Double("2.5e1 word"), 25.0);
  EXPECT_FLOAT_EQ(Utils::String2Float("-1.5"), -1.5f);
  EXPECT_EQ(Utils::String2Double(""), 0.0);
}

}  // namespace
