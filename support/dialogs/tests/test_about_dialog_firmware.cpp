/*
 * Checks two static AboutDialog helpers against tables. isSerialListed finds a serial only as a
 * whole, case-sensitive entry of a list split by line ends, commas, semicolons and blanks.
 * updaterName names the updater for a model code.
 */
#include <gtest/gtest.h>

#include "support/dialogs/AboutDialog.h"

namespace {

TEST(AboutDialogSerialList, OnlyAWholeEntryLists) {
  struct Case {
    const char* what;
    QByteArray list;
    QString serial;
    bool listed;
  };
  const QString serial = "SIMSCANNER0020A31";
  // A partial match in either direction fails, as in "SIMSCANNER0020A310" or "SIMSCANNER0020A3".
  // An empty serial is never listed, even when the list's separators leave empty entries between
  // them.
  const Case cases[] = {
      {"the one entry", "SIMSCANNER0020A31", serial, true},
      {"one line of several", "SIMSCANNER0010A51\nSIMSCANNER0020A31\nSIMSCANNER0030A31\n", serial, true},
      {"CR LF lines", "SIMSCANNER0010A51\r\nSIMSCANNER0020A31\r\n", serial, true},
      {"commas, semicolons and blanks", "SIMSCANNER0010A51, SIMSCANNER0030A31;SIMSCANNER0020A31\tX", serial, true},
      {"not listed", "SIMSCANNER0010A51\nSIMSCANNER0030A31\n", serial, false},
      {"inside a longer serial", "SIMSCANNER0020A310\nXSIMSCANNER0020A31\n", serial, false},
      {"a longer serial than listed", "SIMSCANNER0020A3", serial, false},
      {"an empty list", "", serial, false},
      {"an empty serial in an empty list", "", "", false},
      {"an empty serial in a list", "SIMSCANNER0020A31\n\n, ;", "", false},
      {"another case", "simscanner0020a31", serial, false},
  };
  for (const Case& c : cases) EXPECT_EQ(AboutDialog::isSerialListed(c.list, c.serial), c.listed) << c.what;
}

TEST(AboutDialogSerialList, UpdaterOfEachModel) {
  EXPECT_EQ(AboutDialog::updaterName("A3"), "up");
  EXPECT_EQ(AboutDialog::updaterName("A5"), "up2");
  // Only A3 and A5 have updaters. Other models, an empty code and the lowercase "a3" all give an
  // empty name.
  for (const char* model : {"A4", "H1", "D1", "", "a3"}) EXPECT_TRUE(AboutDialog::updaterName(model).isEmpty()) << model;
}

}  // namespace
