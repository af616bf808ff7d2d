/*
 * Pins the exact text of QN::PrintConsoleLine and of the QN_LOG_ERROR macro. A line is "QN", two
 * spaces, the level word padded to nine characters, "in [HIDE <line>] : ", the message in double
 * quotes and a newline. An empty message still gets its quotes. The macro formats printf-style and
 * carries the source line of its call. QN::FormatText returns the whole formatted string, even
 * with a 1000-character argument.
 */
#include "scan/utils/ConsoleLine.h"

#include <gtest/gtest.h>

namespace {

TEST(ConsoleLine, ExactTextForEachLevelWord) {
  struct Case {
    const char* level;
    int line;
    const char* message;
    const char* expected;
  };
  const Case cases[] = {
      {"INFO", 12, "hello", "QN  INFO     in [HIDE 12] : \"hello\"\n"},
      {"WARN", 7, "w", "QN  WARN     in [HIDE 7] : \"w\"\n"},
      {"ERROR", 1234, "open a.bin failed", "QN  ERROR    in [HIDE 1234] : \"open a.bin failed\"\n"},
      {"INFO", 3, "", "QN  INFO     in [HIDE 3] : \"\"\n"},
  };
  for (const Case& c : cases) {
    ::testing::internal::CaptureStdout();
    QN::PrintConsoleLine(c.level, c.line, c.message);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.expected) << c.level;
  }
}

TEST(ConsoleLine, MacrosFormatAndCarryTheSourceLine) {
  ::testing::internal::CaptureStdout();
  // The macro call is on the next line, so that line's number is the one the output must carry.
  const int line = __LINE__ + 1;
  QN_LOG_ERROR("open %s failed", "x/Pl.bin");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "QN  ERROR    in [HIDE " + std::to_string(line) + "] : \"open x/Pl.bin failed\"\n");
  const std::string longText(1000, 'a');
  EXPECT_EQ(QN::FormatText("%s|%d", longText.c_str(), 5), longText + "|5");
  EXPECT_EQ(QN::FormatText("|--Texture UV time = %f", 0.5), "|--Texture UV time = 0.500000");
}

}  // namespace
