#pragma once

#include <QString>
#include <string>

namespace processor_detail {

// The one crossing of paths and names between Qt and the scan layer. The scan layer opens
// files with the bytes it is given, and on Linux Qt names files in UTF-8 whatever the locale,
// so a name passes as UTF-8 both ways. A port to Windows changes these two functions (to the
// native wide path), not their callers.
inline std::string ToScanPath(const QString& text) { return text.toUtf8().toStdString(); }

inline QString FromScanPath(const std::string& bytes) {
  return QString::fromUtf8(bytes.data(), static_cast<int>(bytes.size()));
}

}  // namespace processor_detail
