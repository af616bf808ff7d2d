#include <gtest/gtest.h>

#include "support/dialogs/AboutDialog.h"

namespace {

TEST(AboutDialogModel, FirstMatchingRowOfTheModelTable) {
  struct Case {
    const char* serial;
    const char* text;
  };
  const Case cases[] = {
      {"SIMSCANNER0020A31", ": Arlen"},
      {"SIMSCANNER0010A41", ": Arlen2"},
      {"SIMSCANNER0010A51", ": Arlen2"},
      {"SIMSCANNER0011A41", ": Yorix-1"},
      {"SIMSCANNER0040H10", ": Tessary"},
      {"SIMSCANNER0040H1", ": Tessary"},   // "0H" comes before the "1H1" row
      {"SIMSCANNER0041H10", ": Wendel"},
      {"SIMSCANNER0041H2", ": Unknow"},    // no row for "1H2"
      {"SIMSCANNER0050D11", ": Dorin 08"},
      {"SIMSCANNER0050D2", ": Dorin 20"},
      {"SIMSCANNER0050D31", ": Dorin 50"},
      {"SIMSCANNER0051M7", ": Elmar"},
      {"SIMSCANNER0050A", ": Unknow"},     // 15 characters: the variant code reaches past the end
      {"SIMSCANNER0050", ": Unknow"},      // 14 characters: every test fails
      {"SIMSCANNER0040", ": Unknow"},
      {"simscanner0010a51", ": Unknow"},   // case-sensitive
      {"", ": Unknow"},
  };
  for (const Case& c : cases) EXPECT_EQ(AboutDialog::modelText(c.serial), c.text) << c.serial;
}

}  // namespace
