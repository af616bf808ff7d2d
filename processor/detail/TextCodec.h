#pragma once

#include <QString>
#include <QTextCodec>
#include <string>

namespace processor_detail {

// Paths and names handed to the scan layer are GB2312 bytes.
inline std::string ToGb2312(const QString& text) {
  if (QTextCodec* codec = QTextCodec::codecForName("GB2312"))
    return codec->fromUnicode(text).toStdString();
  return text.toLocal8Bit().toStdString();
}

}  // namespace processor_detail
