#pragma once

#include <QObject>

// Base of the scan processor: a parentless QObject without signals or data of its own.
class KrProc : public QObject {
  Q_OBJECT

 public:
  KrProc() : QObject(nullptr) {}
  ~KrProc() override = default;
};
