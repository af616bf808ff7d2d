/*
 * Each registry entry is one atomic pointer, read by a single load and written by a single store
 * with the default ordering. The entries are independent, so registering one says nothing about
 * when another was registered.
 */
#include "app/core/SingletonRegistry.h"

#include <atomic>

namespace {
// Constant-initialised, so the entries are usable by static initialisers of other files.
std::atomic<MemoryPool*> gPool{nullptr};
std::atomic<KrProcessor*> gProcessor{nullptr};
std::atomic<Configure*> gConfigure{nullptr};
}  // namespace

MemoryPool* SingletonRegistry::pool() { return gPool.load(); }
void SingletonRegistry::setPool(MemoryPool* pool) { gPool.store(pool); }

KrProcessor* SingletonRegistry::processor() { return gProcessor.load(); }
void SingletonRegistry::setProcessor(KrProcessor* processor) { gProcessor.store(processor); }

Configure* SingletonRegistry::configure() { return gConfigure.load(); }
void SingletonRegistry::setConfigure(Configure* configure) { gConfigure.store(configure); }
