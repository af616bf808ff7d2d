#pragma once

#include <QByteArray>
#include <QDir>
#include <QString>

namespace testsupport {

// Where a test writes pictures: $ORVANE_TEST_OUTPUT_DIR, else the working folder.
inline QString OutputPath(const QString& name) {
  const QByteArray dir = qgetenv("ORVANE_TEST_OUTPUT_DIR");
  return QDir(dir.isEmpty() ? QDir::currentPath() : QString::fromLocal8Bit(dir)).filePath(name);
}

}  // namespace testsupport
