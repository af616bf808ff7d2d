/*
 * Exercises ParamParser, which turns "key value" lines from a string or a file into a table keyed
 * by lower-cased names, and the XOR helper it uses for scrambled files. Each load adds to or
 * overwrites the entries already held, so successive calls layer in order. Lines whose first word
 * starts with -, [, ] or // are dropped, and so are keys without a value. A scrambled file is
 * XOR-decoded with the given key, stops at a NUL and loses its carriage returns. Getters return
 * the caller's default when a key is missing.
 */
#include "scan/utils/ParamParser.h"

#include <cstring>

#include <gtest/gtest.h>

#include "TempFolder.h"
#include "scan/utils/Encrypt.h"

namespace {

using QN::ParamParser;
using qn_test::TempFolder;
using qn_test::WriteBytes;

// A key of the tests only; the product's key belongs to the SLAM engine.
const char* const kTestKey = "k3y!";

// XOR-encodes plain with key into a string of the same length, giving the bytes a scrambled config
// file holds; because XOR is its own inverse, the loader decodes them with the same key.
std::string Scramble(const std::string& plain, const char* key) {
  std::string out(plain.size(), '\0');
  EXPECT_TRUE(QN::Encrypt::XOR(plain.data(), static_cast<unsigned>(plain.size()), key, out.data()));
  return out;
}

TEST(ParamParser, LineRules) {
  struct Case {
    const char* line;
    const char* key;    // looked up
    const char* value;  // expected, or null for "not stored"
  };
  // Only whitespace ends a value: a // glued to the value stays part of it, while whitespace
  // before // drops the comment. Of several words after the key, only the first is kept.
  const Case cases[] = {
      {"\tclipPlaneDistance 3\t\t// comment", "clipplanedistance", "3"},
      {"onlykey", "onlykey", nullptr},
      {"-dash 1", "-dash", nullptr},
      {"  -dash 1", "-dash", nullptr},
      {"[section] 1", "[section]", nullptr},
      {"]x 1", "]x", nullptr},
      {"// note 1", "//", nullptr},
      {"a/b 5", "a/b", "5"},
      {"a-b 6", "a-b", "6"},
      {"key\tvalue", "key", "value"},
      {"Key    spaced   extra words", "key", "spaced"},
      {"x 1//glued", "x", "1//glued"},
      {"", "", nullptr},
      {"    ", "", nullptr},
  };
  for (const Case& c : cases) {
    ParamParser p;
    // A line with nothing storable still loads successfully.
    EXPECT_TRUE(p.loadFromString(c.line));
    const char* none = "<none>";
    const char* got = p.getString(c.key, none);
    if (c.value) {
      EXPECT_STREQ(got, c.value) << c.line;
    } else {
      // The pointers themselves are compared: a missing key hands back the caller's default
      // pointer as is.
      EXPECT_EQ(got, none) << c.line;
    }
  }
}

TEST(ParamParser, GettersIgnoreCaseAndReadWords) {
  ParamParser p;
  p.loadFromString("Zero 0\nminus -1\nword true\none 1\ntwo 2\npi 3.5\nwordnum abc\n");
  for (const char* name : {"ZERO", "zero", "Zero"}) EXPECT_EQ(p.getInt(name, 9), 0);
  // getBool counts only positive numbers as true: 0, -1 and the word true all read false, while 1
  // and 2 read true.
  EXPECT_FALSE(p.getBool("zero", true));
  EXPECT_FALSE(p.getBool("MINUS", true));
  EXPECT_FALSE(p.getBool("word", true));
  EXPECT_TRUE(p.getBool("one", false));
  EXPECT_TRUE(p.getBool("two", false));
  EXPECT_TRUE(p.getBool("missing", true));
  EXPECT_FALSE(p.getBool("missing", false));
  EXPECT_EQ(p.getInt("wordnum", 9), 0);  // a word reads as 0, not as the default
  EXPECT_EQ(p.getInt("missing", 9), 9);
  EXPECT_DOUBLE_EQ(p.getDouble("PI", 0), 3.5);
  // getInt truncates 3.5 to 3.
  EXPECT_EQ(p.getInt("pi", 0), 3);
  EXPECT_DOUBLE_EQ(p.getDouble("missing", 1.25), 1.25);
  EXPECT_EQ(p.getString(nullptr, "d"), std::string("d"));
}

TEST(ParamParser, LayeringAndLastLineWins) {
  TempFolder tmp;
  ParamParser p;
  p.loadFromString("a 1\nb 1\na 2");  // a last line without "\n" counts
  EXPECT_EQ(p.getInt("a", 0), 2);
  // The second load keeps a and replaces only b. The file then overrides b through its key B,
  // because keys are stored lower-cased.
  p.loadFromString("b 3\n");
  WriteBytes(tmp.Join("slam.cfg"), "c 4\nB 5\n");
  EXPECT_TRUE(p.loadFromFile(tmp.Join("slam.cfg").c_str(), false, nullptr));
  EXPECT_EQ(p.getInt("a", 0), 2);
  EXPECT_EQ(p.getInt("b", 0), 5);
  EXPECT_EQ(p.getInt("c", 0), 4);
}

TEST(ParamParser, CarriageReturnStaysInPlainTextsOnly) {
  const std::string text = "name scan\r\nsize 12\r\nratio 0.5\r\n";
  ParamParser fromString;
  fromString.loadFromString(text);
  // Text loaded unscrambled keeps the carriage return in string values, though the numeric getters
  // still parse 12 and 0.5.
  EXPECT_STREQ(fromString.getString("name", ""), "scan\r");
  EXPECT_EQ(fromString.getInt("size", 0), 12);
  EXPECT_DOUBLE_EQ(fromString.getDouble("ratio", 0), 0.5);

  TempFolder tmp;
  WriteBytes(tmp.Join("plain.cfg"), text);
  ParamParser plain;
  EXPECT_TRUE(plain.loadFromFile(tmp.Join("plain.cfg").c_str(), false, nullptr));
  EXPECT_STREQ(plain.getString("name", ""), "scan\r");

  WriteBytes(tmp.Join("scrambled.cfg"), Scramble(text, kTestKey));
  ParamParser scrambled;
  EXPECT_TRUE(scrambled.loadFromFile(tmp.Join("scrambled.cfg").c_str(), true, kTestKey));
  // The scrambled path drops the carriage return from each line.
  EXPECT_STREQ(scrambled.getString("name", ""), "scan");
  EXPECT_EQ(scrambled.getInt("size", 0), 12);
}

TEST(ParamParser, ScrambledRoundTripAndNulCut) {
  TempFolder tmp;
  const std::string file = tmp.Join("s.cfg");
  std::string text = "\t// tuning\n\nalpha 1\nbeta\t2 // c\n";
  text += std::string("gamma 3\n") + '\0' + "delta 4\n";
  WriteBytes(file, Scramble(text, kTestKey));
  ParamParser p;
  EXPECT_TRUE(p.loadFromFile(file.c_str(), true, kTestKey));
  EXPECT_EQ(p.getInt("alpha", 0), 1);
  EXPECT_EQ(p.getInt("beta", 0), 2);
  EXPECT_EQ(p.getInt("gamma", 0), 3);
  EXPECT_EQ(p.getInt("delta", 0), 0);  // after the NUL: not read

  // A wrong key gives garbage lines, never a crash; a plain read of the scrambled file too.
  ParamParser wrong;
  // Loading still succeeds with a wrong key; the decoded bytes simply yield no alpha entry.
  EXPECT_TRUE(wrong.loadFromFile(file.c_str(), true, "other"));
  EXPECT_EQ(wrong.getInt("alpha", -7), -7);
}

TEST(ParamParser, MissingEmptyFilesAndKeys) {
  TempFolder tmp;
  const std::string missing = tmp.Join("none.cfg");
  const std::string empty = tmp.Join("empty.cfg");
  WriteBytes(empty, "");
  ParamParser p;
  p.loadFromString("keep 1");
  // Missing or null paths fail whichever way the scramble flag is set, while an empty file
  // succeeds and adds nothing.
  EXPECT_FALSE(p.loadFromFile(missing.c_str(), false, nullptr));
  EXPECT_FALSE(p.loadFromFile(missing.c_str(), true, kTestKey));
  EXPECT_TRUE(p.loadFromFile(empty.c_str(), false, nullptr));
  EXPECT_TRUE(p.loadFromFile(empty.c_str(), true, kTestKey));
  EXPECT_FALSE(p.loadFromFile(nullptr, false, nullptr));

  const std::string some = tmp.Join("some.cfg");
  WriteBytes(some, "keep 2\n");
  // Scrambled loading needs a non-empty key. None of these failures touches the earlier keep 1.
  EXPECT_FALSE(p.loadFromFile(some.c_str(), true, nullptr));
  EXPECT_FALSE(p.loadFromFile(some.c_str(), true, ""));
  EXPECT_EQ(p.getInt("keep", 0), 1);
}

TEST(ParamParser, StringPointerStaysUntilReplaced) {
  ParamParser p;
  p.loadFromString("a first\nb other");
  // The pointer returned for a stays valid across a later load that does not name a.
  const char* a = p.getString("a", nullptr);
  p.loadFromString("c third");
  EXPECT_STREQ(a, "first");
  EXPECT_STREQ(p.getString("A", nullptr), "first");
}

TEST(Encrypt, XorRulesAndStub) {
  char out[8];
  std::memset(out, 'z', sizeof(out));
  // A zero length succeeds without writing anything.
  EXPECT_TRUE(QN::Encrypt::XOR("abc", 0, "k", out));
  EXPECT_EQ(out[0], 'z');
  EXPECT_FALSE(QN::Encrypt::XOR("abc", 3, nullptr, out));
  EXPECT_FALSE(QN::Encrypt::XOR("abc", 3, "", out));
  // A null key, an empty key, a null input or a null output each fails before any byte is written.
  EXPECT_FALSE(QN::Encrypt::XOR(nullptr, 3, "k", out));
  EXPECT_FALSE(QN::Encrypt::XOR("abc", 3, "k", nullptr));
  EXPECT_EQ(out[0], 'z');
  // The key repeats every two bytes: a^1, b^2, c^1 and d^2 give the characters `, `, b and f.
  EXPECT_TRUE(QN::Encrypt::XOR("abcd", 4, "\x01\x02", out));
  EXPECT_EQ(std::string(out, 4), "``bf");
  std::memset(out, 'z', sizeof(out));
  // SHA256 returns false and leaves the output buffer as it was.
  EXPECT_FALSE(QN::Encrypt::SHA256("abc", 3, "k", out));
  EXPECT_EQ(out[0], 'z');
}

}  // namespace
