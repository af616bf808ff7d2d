#pragma once
// Screenshots of the support dialogs' GUI tests.
#include <QDir>
#include <QString>
#include <QWidget>

namespace dialog_testing {

// Writes the widget's picture to ORVANE_TEST_OUTPUT_DIR (or the working folder) under `name`;
// returns the path, empty on failure.
inline QString SaveScreenshot(QWidget& widget, const QString& name) {
  const QByteArray dir = qgetenv("ORVANE_TEST_OUTPUT_DIR");
  const QString path = (dir.isEmpty() ? QDir::currentPath() : QString::fromLocal8Bit(dir)) + "/" + name;
  widget.show();
  widget.grab();  // the first grab lays out and polishes
  return widget.grab().save(path) ? path : QString();
}

}  // namespace dialog_testing
