#pragma once

#include <QObject>
#include <cstdint>

// Base of the scan processor: a parentless QObject without signals or data of its own.
class KrProc : public QObject {
  Q_OBJECT

 public:
  KrProc() : QObject(nullptr) {}
  ~KrProc() override = default;

  // Mean of the valid depth samples in the central window (at most 100 x 100, clamped to the
  // image; the whole extent of a side of 50 or less), every second row and column, times
  // scale: the scanner's distance for the distance indicator. Samples of 0 or above
  // zmax / scale do not count; 0 when none counts.
  static int GetDepthAverageDistance(const uint16_t* depth, int width, int height, int zmax,
                                     float scale);
};
