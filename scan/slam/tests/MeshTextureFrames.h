#pragma once

// Owned, mutable copies of a texture scene's frames and mesh in the form GenerateTexture
// takes them (it releases the frames' memory), for the pipeline tests.

#include <memory>
#include <vector>

#include "geometry/foundation/PointCloudUtil.h"
#include "scan/slam/tests/TextureFramesFixture.h"

namespace TextureTest {

struct PipelineInput {
  std::unique_ptr<RIR::TriMesh> mesh;
  std::vector<std::unique_ptr<RIR::PointCloud>> ownedClouds;
  std::vector<std::unique_ptr<RIR::ImageInfo>> ownedImages;
  std::vector<RIR::IPointCloud*> clouds;
  std::vector<RIR::ImageInfo*> images;
  std::vector<std::vector<int>> pixels;
  std::vector<RIR::Matrix4x4> poses;
  std::vector<std::vector<int>> masks;

  explicit PipelineInput(const TextureScene& scene) {
    const RIR::TriMesh& src = scene.Mesh();
    mesh = std::make_unique<RIR::TriMesh>();
    for (int v = 0; v < src.GetVertexCount(); ++v)
      mesh->InsertVertex(src.GetVertexCoord(v), src.GetVertexNormal(v));
    for (int t = 0; t < src.GetTriangleCount(); ++t) {
      int ids[3];
      src.GetTriangleVertexIds(t, ids);
      mesh->InsertTriangle(ids[0], ids[1], ids[2]);
    }
    mesh->UpdateNormal();
    for (const TextureFrame& f : scene.Frames()) {
      ownedClouds.emplace_back(RIR::CopyPointCloud(f.cloud.get()));
      ownedImages.push_back(std::make_unique<RIR::ImageInfo>(f.image));
      clouds.push_back(ownedClouds.back().get());
      images.push_back(ownedImages.back().get());
      pixels.push_back(f.pixels);
      poses.push_back(f.pose);
      masks.push_back(f.mask);
    }
  }

  // Every frame's points, pixels, pixel list and mask list are gone; the objects stay.
  bool FramesReleased(bool withMasks) const {
    for (size_t i = 0; i < clouds.size(); ++i) {
      if (clouds[i]->GetPointCount() != 0 || !images[i]->pixels.empty() ||
          images[i]->pixels.capacity() != 0 || pixels[i].capacity() != 0)
        return false;
      if (withMasks && masks[i].capacity() != 0) return false;
    }
    return true;
  }
};

}  // namespace TextureTest
