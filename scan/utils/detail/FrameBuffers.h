#pragma once

// Internal to scan/utils.

#include "geometry/foundation/RecycledVector.h"

namespace QN::detail {

// The conversion's per-frame arrays are megabytes each and live for one frame: taken from
// the geometry layer's recycled blocks they reuse the pages of the frame before instead of
// faulting in fresh (kernel-zeroed) ones every frame. resize leaves plain values
// uninitialised: the arrays it sizes are written whole.
template <class T>
using FrameVector = RIR::RecycledVector<T>;

}  // namespace QN::detail
