/*
 * Creates the default scan engine; the caller owns the returned object.
 */
#include "processor/SlamScanEngine.h"

#include "processor/detail/SlamEngine.h"

ScanEngine* MakeSlamScanEngine() { return new processor_detail::SlamEngine; }
