#pragma once

// Where lower layers find the members of the process-wide Singleton (the frame pool, the
// scan processor, ...) without including the application: the Singleton registers each member
// once it is built and clears it before the member goes. Forward declarations only, so that
// this library sits below every layer that uses it.
//
// Every entry is null until registered. Reads and writes are atomic: a registration made at
// start-up is seen by threads that start later, and a cleared entry by every later read.
class MemoryPool;
class KrProcessor;
class Configure;

class SingletonRegistry {
 public:
  SingletonRegistry() = delete;

  static MemoryPool* pool();
  static void setPool(MemoryPool* pool);

  static KrProcessor* processor();
  static void setProcessor(KrProcessor* processor);

  // The settings store; readers without one use their own defaults.
  static Configure* configure();
  static void setConfigure(Configure* configure);
};
