#include "app/core/SingletonRegistry.h"

#include <atomic>

namespace {
// Constant-initialised, so the entries are usable by static initialisers of other files.
std::atomic<MemoryPool*> gPool{nullptr};
std::atomic<KrProcessor*> gProcessor{nullptr};
}  // namespace

MemoryPool* SingletonRegistry::pool() { return gPool.load(); }
void SingletonRegistry::setPool(MemoryPool* pool) { gPool.store(pool); }

KrProcessor* SingletonRegistry::processor() { return gProcessor.load(); }
void SingletonRegistry::setProcessor(KrProcessor* processor) { gProcessor.store(processor); }
