#pragma once

namespace QN::detail {

// Hands the heap's free pages back to the system at the end of a post-scan step: the step's
// workers leave hundreds of MB free in their arenas, which the next step's peak (and the
// resident size the user sees) would otherwise carry on top of its own.
void ReturnFreedMemory();

}  // namespace QN::detail
