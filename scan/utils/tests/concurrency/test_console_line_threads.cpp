/*
 * Checks that QN::PrintConsoleLine writes each line in one piece while two threads print at once.
 * Each thread prints 300 lines of 3000 repeated letters under its own level word and line number,
 * and gtest captures stdout. Every captured line must equal one of the two expected texts, and
 * each text must appear 300 times. The first line that matches neither is reported with its
 * length, and the scan stops there.
 */
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "scan/utils/ConsoleLine.h"

namespace {

// Two threads print long lines at once: every captured line must be one of them, whole.
TEST(ConsoleLineThreads, LinesFromTwoThreadsStayWhole) {
  const std::string a(3000, 'a');
  const std::string b(3000, 'b');
  const int perThread = 300;
  ::testing::internal::CaptureStdout();
  std::thread t1([&] {
    for (int i = 0; i < perThread; ++i) QN::PrintConsoleLine("INFO", 1, a);
  });
  std::thread t2([&] {
    for (int i = 0; i < perThread; ++i) QN::PrintConsoleLine("WARN", 2, b);
  });
  t1.join();
  t2.join();
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string lineA = "QN  INFO     in [HIDE 1] : \"" + a + "\"";
  const std::string lineB = "QN  WARN     in [HIDE 2] : \"" + b + "\"";
  std::istringstream in(out);
  std::string line;
  int countA = 0, countB = 0;
  while (std::getline(in, line)) {
    if (line == lineA) {
      ++countA;
    } else if (line == lineB) {
      ++countB;
    } else {
      ADD_FAILURE() << "broken line of " << line.size() << " bytes";
      break;
    }
  }
  EXPECT_EQ(countA, perThread);
  EXPECT_EQ(countB, perThread);
}

}  // namespace
