/*
 * Turns a JSON control packet into a variant map through Qt's JSON reader.
 */
#include "device/util/PacketFactory.h"

#include <QJsonDocument>
#include <QJsonParseError>

QMap<QString, QVariant> PacketFactory::decodeControlPacket(const QByteArray& packet) {
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(packet, &error);
  // A top-level JSON array parses cleanly but still yields an empty map from toMap.
  if (error.error != QJsonParseError::NoError) return {};
  return document.toVariant().toMap();
}
