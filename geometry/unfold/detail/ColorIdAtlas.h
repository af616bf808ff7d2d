#pragma once

// The chart stage of the colour-id atlas, apart for tests and benchmarks.

#include <memory>
#include <vector>

#include "geometry/foundation/TriMesh.h"

namespace RIR {

class ImageColorId;

namespace detail {

struct ColorIdCharts {
  std::vector<std::unique_ptr<TriMesh>> meshes;
  // Per chart: (u, v) per chart vertex, in pixels (or in mean-pixel-size units).
  std::vector<std::vector<double>> texCoords;
  // Per mesh face: its chart and its face index in that chart.
  std::vector<int> faceChart;
  std::vector<int> chartFace;
};

// Charts of a mesh from the pixels of its face corners (3 colour-id indices per face, sizes
// checked by the caller). 0, or the neighbour cache's code after its line. An index outside
// imageColorIds raises std::out_of_range.
int BuildImageColorIdCharts(const ITriMesh* triMesh, const std::vector<ImageColorId>& imageColorIds,
                            const std::vector<int>& faceImageColorIds, ColorIdCharts* charts);

}  // namespace detail
}  // namespace RIR
