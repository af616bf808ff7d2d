#pragma once

// Runs of the separable (2w+1)-cell window smoothers of the grid operations.

#include <cstdint>
#include <functional>

namespace RIR {
class ThreadPool;
}

namespace RIR::grid {

class GridFrame;

// One window pass over a grid: `channels` values per cell, kept as dense float rows (channel
// k of a row at k * width); the sums are doubles.
//   load(y, row)           fills the dense row y from the grid (zeros for empty cells);
//   finish(y, sums, own, filled, next, write)
//                          gets the window sums of row y (channels rows of width, then one
//                          more row of scratch; all free to overwrite) and the dense row y as
//                          it was at the start of the iteration (filled: ~0 for the row's
//                          filled cells, 0 for the empty ones). With `next`, it writes there
//                          the dense row y as a load would give it after the iteration (every
//                          channel but the constant one); with `write`, it writes row y's
//                          results into the grid: from `next` when given (every cell that
//                          may have changed in the run), else the cells the iteration moves.
// The column sum of a cell adds the cells y-w .. y+w of its column (top to bottom; zero for an
// empty cell), the window sum of a cell adds the column sums at linear cell indices c-w .. c+w
// (left to right), so the window runs on into the neighbouring rows at the grid's sides. The
// constant channel (-1: none) does not change between iterations: its sums are taken once.
struct GridWindowPass {
  int w = 1;
  int channels = 0;
  int constantChannel = -1;
  std::function<void(int y, float* row)> load;
  std::function<void(int y, double* sums, const float* own, const std::uint64_t* filled,
                     float* next, bool write)>
      finish;
};

// `iterations` iterations of a window pass. Several iterations run at once, each a stage
// that takes its rows from the stage before as soon as they are done, so the grid is read
// once and written once per run (finish's writes must be what a later load reads back).
// The rows are split into up to bandCount bands, run on the pool's workers and the caller
// (null pool: the caller alone); a band's early stages also do the rows its later stages read
// from beyond the band, and every band reads the rows beyond it as they were at the start of
// the run, so the bands give the same results as one band over the whole grid.
void RunGridWindowIterations(const GridFrame& grid, const GridWindowPass& pass, int iterations,
                             ThreadPool* pool, int bandCount);

}  // namespace RIR::grid
