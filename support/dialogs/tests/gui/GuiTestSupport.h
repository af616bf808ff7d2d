#pragma once
// Screenshots of the support dialogs' GUI tests.
#include <QString>
#include <QWidget>

#include "view3d/tests/support/OutputPath.h"

namespace dialog_testing {

// Writes the widget's picture to ORVANE_TEST_OUTPUT_DIR (or the working folder) under `name`;
// returns the path, empty on failure.
inline QString SaveScreenshot(QWidget& widget, const QString& name) {
  const QString path = testsupport::OutputPath(name);
  widget.show();
  widget.grab();  // the first grab lays out and polishes
  return widget.grab().save(path) ? path : QString();
}

}  // namespace dialog_testing
