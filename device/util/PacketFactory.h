#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QVariant>

// Control packets written as JSON.
class PacketFactory {
 public:
  PacketFactory() = delete;
  // The JSON document as a variant map; empty on a parse error.
  static QMap<QString, QVariant> decodeControlPacket(const QByteArray& packet);
};
