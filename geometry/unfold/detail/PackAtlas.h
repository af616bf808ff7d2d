#pragma once

// Steps of the atlas packer, apart for tests and benchmarks.

#include <vector>

namespace RIR {

class ITriMesh;

namespace detail {

// Lower and upper outline of chart rid on the integer raster, one value per column: the
// chart (box corner at the origin, width widths[rid]) plus an empty strip of
// clamp(width / 5, minGap, maxGap) - 1 columns on its right. Built from the edges between
// flagged vertices: all vertices with useAllVertices, else the boundary vertices of a single
// fan. Raises discreteSize to the column count when that is larger. False when no column
// gets a value.
bool PackSingleRegion(const std::vector<ITriMesh*>& singleRegionList, int rid,
                      const std::vector<double>& widths,
                      const std::vector<std::vector<double>>& texCoordList, const int& maxGap,
                      const int& minGap, int& discreteSize, std::vector<int>& topValues,
                      std::vector<int>& downValues, bool useAllVertices);

// The lowest-cost column x at which a chart with these profiles rests on the skyline
// `heights` of a raster of side `side`, and the lift dy that lays it there; x = -1 when no
// position keeps every column inside the raster.
struct PackPlacement {
  int x = -1;
  int dy = 0;
};
PackPlacement FindPackPlacement(const std::vector<int>& heights, const std::vector<int>& top,
                                const std::vector<int>& down, int side);

// UnfoldMesh::PackUVAtlas without its exception guard; discreteSize (optional) receives the
// final raster side.
int PackUVAtlasRaster(const std::vector<ITriMesh*>& singleRegionList, bool boundaryFirst,
                      std::vector<std::vector<double>>& texCoordList, int* discreteSize);

}  // namespace detail
}  // namespace RIR
