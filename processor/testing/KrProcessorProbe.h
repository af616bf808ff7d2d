#pragma once

#include "processor/KrProcessor.h"

class ScanEngine;
class ChunkNode;

// Test access to the processor's insides: the engine (before the set-up operations exist),
// the status machine, single passes of status work and the shared flags. Every call takes
// `mtx` as the processor's own entry points do.
class KrProcessorProbe {
 public:
  struct Flags {
    bool capturePending, transformRefresh, homePending, busy, feeding, backgroundShown;
    int progress, frameCount, rollbackDirection;
  };

  // Replaces the engine (the old one is deleted); the processor owns the new one.
  static void installEngine(KrProcessor& p, ScanEngine* engine);
  static bool hasEngine(KrProcessor& p);
  static void changeStatus(KrProcessor& p, int status);
  // One pass of status work with the given frames (not returned to the pool). Pauses are cut
  // short while the processor is not running.
  static void runStatusWork(KrProcessor& p, ChunkNode* depth = nullptr,
                            ChunkNode* colour = nullptr);
  static Flags flags(KrProcessor& p);
  // Sets the three flags that every status change raises.
  static void setChangeFlags(KrProcessor& p, bool on);
  static void setRollbackDirection(KrProcessor& p, int direction);
  // Installs the notification callback without starting the thread (init would start it).
  static void setNotify(KrProcessor& p, NotifyCallback notify);
  static void setFeeding(KrProcessor& p, bool on);
  static void setColourOn(KrProcessor& p, bool on);
  static void setBackgroundEnabled(KrProcessor& p, bool on);
  // Queues frames as the intake would.
  static void queueDepth(KrProcessor& p, ChunkNode* node);
  static void queueColour(KrProcessor& p, ChunkNode* node);
  static size_t queuedFrames(KrProcessor& p);
  // Locks `mtx` for the given time (a stand-in for an entry point's work).
  static void holdLock(KrProcessor& p, std::chrono::microseconds time);
  // Locks and unlocks `mtx` at once, as an entry point that does nothing would.
  static void touchLock(KrProcessor& p);
};
