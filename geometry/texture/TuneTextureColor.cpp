/*
 * Levels colour differences between source images across a textured mesh. BuildLevellingSystem
 * gives each (vertex, image) pair a variable and writes a sparse least-squares system. Its rows
 * ask neighbouring corners, and the seam copies of one vertex, to match in HSV once offset, plus
 * one zero anchor per connected patch. TuneTextureImageColor checks the inputs and solves that
 * system once per H, S and V channel on a worker thread that can be cancelled. It recentres each
 * patch's offsets on zero, rasterises them as byte-encoded corner colours through TextureImage,
 * and adds the decoded offsets to each covered texel of textureColors in place. The system and the
 * solve results sit behind shared_ptrs so that a cancelled solve can outlive the call.
 */
#include "geometry/texture/OptimiseTexture.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <deque>
#include <memory>

#include <Eigen/Sparse>

#include "geometry/foundation/ApiProgress.h"
#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/Services.h"
#include "geometry/foundation/StepCancel.h"
#include "geometry/foundation/ThreadPool.h"
#include "geometry/foundation/TriMeshInfo.h"
#include "geometry/texture/TextureImage.h"
#include "geometry/texture/detail/LeastSquareCGSolver.h"
#include "geometry/texture/detail/LevellingSystem.h"

namespace RIR {
namespace {

// One colour variable of a vertex and the image it stands for.
struct VertexVariable {
  // Source image id. Each vertex's list is kept sorted by it, which lower_bound relies on and
  // which fixes the order of seam pairs.
  int image;
  // Column of this variable in the system, given out in order of first use over the faces.
  int variable;
};

// The code below treats hue as 0..360 and saturation and value as 0..1, as its /360 scaling and
// clamps show.
Vector3 Hsv(const Color4& c) { return ConvertRGB2HSV(Color4::Color4ToVector3(c)); }

}  // namespace

namespace detail {

// Returns 0 after filling out, the CacheVertexFaceNeighbors code when that fails, or -3 when the
// system would be empty or too large for int indices. out is written only on success.
int BuildLevellingSystem(const ITriMesh* triMesh, const std::vector<Color4>& faceVertexColors,
                         const std::vector<int>& faceVertexImageIds, const Vector3& sharpColorDiff,
                         LevellingSystem& out) {
  ApiProgress* progress = ApiProgress::Get();
  const int vertexCount = triMesh->GetVertexCount();
  const int faceCount = triMesh->GetTriangleCount();
  const std::size_t corners = 3 * static_cast<std::size_t>(faceCount);
  // Colour variables: one per (vertex, image), numbered in order of first use.
  std::vector<int> faceVertexIds(corners);
  for (int f = 0; f < faceCount; ++f) triMesh->GetTriangleVertexIds(f, &faceVertexIds[3 * f]);
  std::vector<std::vector<VertexVariable>> vertexVariables(vertexCount);
  std::vector<int> cornerVariable(corners, -1);
  std::vector<int> variableCorner;  // first corner of each variable
  int levelledFaces = 0;
  for (int f = 0; f < faceCount; ++f) {
    const int* images = &faceVertexImageIds[3 * f];
    // A face with any corner lacking an image gets no variables, so all three of its
    // cornerVariable entries stay -1 and it adds no rows. The face-row loop therefore tests only
    // the first corner.
    if (images[0] < 0 || images[1] < 0 || images[2] < 0) continue;
    ++levelledFaces;
    for (int k = 0; k < 3; ++k) {
      const std::size_t corner = 3 * static_cast<std::size_t>(f) + k;
      std::vector<VertexVariable>& list = vertexVariables[faceVertexIds[corner]];
      // Example: vertex 7 first seen with image 2 and then with image 0 ends with list [{0, v1},
      // {2, v0}]; a later use of image 2 finds v0 and reuses it.
      auto it = std::lower_bound(list.begin(), list.end(), images[k],
                                 [](const VertexVariable& v, int image) { return v.image < image; });
      if (it == list.end() || it->image != images[k]) {
        it = list.insert(it, VertexVariable{images[k], static_cast<int>(variableCorner.size())});
        variableCorner.push_back(static_cast<int>(corner));
      }
      cornerVariable[corner] = it->variable;
    }
  }
  const int variableCount = static_cast<int>(variableCorner.size());
  long long seamPairs = 0;
  for (const auto& list : vertexVariables) {
    const long long n = static_cast<long long>(list.size());
    // A vertex on n images yields n(n-1)/2 seam rows; 3 images give 3 rows.
    seamPairs += n * (n - 1) / 2;
  }
  progress->SetLocalProgress(0.1);

  TriMeshInfo meshInfo;  // a fresh one: its cache is recognised by sizes only
  const int neighbourResult = meshInfo.CacheVertexFaceNeighbors(triMesh);
  if (neighbourResult != 0) {
    RIR_LOG(1) << "TuneTextureImageColor: CacheVertexFaceNeighbors failed " << neighbourResult;
    return neighbourResult;
  }
  const std::vector<std::vector<int>>& vertexFaces = meshInfo.GetVertexFaceNeighbors();
  progress->SetLocalProgress(0.2);

  // Patches: pieces of the mesh joined through shared vertices, found layer by layer.
  std::vector<int> variablePatch(variableCount, -1);
  std::vector<int> patchAnchor;
  {
    std::vector<char> vertexSeen(vertexCount, 0), faceSeen(faceCount, 0);
    std::vector<int> layer, nextLayer;
    // Breadth-first over vertices through their faces, with all faces included, so a patch is a
    // connected piece of the whole mesh and not only of the levelled faces.
    for (int s = 0; s < vertexCount; ++s) {
      if (vertexSeen[s]) continue;
      vertexSeen[s] = 1;
      layer.assign(1, s);
      const int patch = static_cast<int>(patchAnchor.size());
      int anchor = -1;
      while (!layer.empty()) {
        nextLayer.clear();
        for (int v : layer) {
          for (int f : vertexFaces[v]) {
            if (faceSeen[f]) continue;
            faceSeen[f] = 1;
            for (int k = 0; k < 3; ++k) {
              const std::size_t corner = 3 * static_cast<std::size_t>(f) + k;
              const int var = cornerVariable[corner];
              if (var != -1) {
                variablePatch[var] = patch;
                // The last variable met becomes the anchor. Any one serves, since the anchor only
                // pins the free constant offset of its patch.
                anchor = var;
              }
              const int w = faceVertexIds[corner];
              if (!vertexSeen[w]) {
                vertexSeen[w] = 1;
                nextLayer.push_back(w);
              }
            }
          }
        }
        layer.swap(nextLayer);
      }
      // A component with no variables gets no anchor and does not advance the patch index, so
      // patch numbers stay dense.
      if (anchor != -1) patchAnchor.push_back(anchor);
    }
  }
  const int patchCount = static_cast<int>(patchAnchor.size());
  progress->SetLocalProgress(0.3);

  // The system: face rows, seam rows, anchor rows; one column per variable. Rows come in
  // order with at most two entries each, so they are written straight into the compressed
  // row-major arrays (no triplet list), then turned once into the column-major form that the
  // solver's transposed products run fastest on.
  const long long rowCount = seamPairs + 3LL * levelledFaces + patchCount;
  // With up to two entries per row, the entry count must fit the int indices of the compressed
  // arrays.
  if (rowCount == 0 || variableCount == 0 || 2 * rowCount > INT32_MAX) {
    RIR_LOG(1) << "TuneTextureImageColor: build triplets failed ";
    return -3;
  }
  Eigen::SparseMatrix<double, Eigen::RowMajor, int> A;
  A.resize(static_cast<Eigen::Index>(rowCount), variableCount);
  // Space for the worst case of two entries per row; the unused tail is cut after the last row.
  A.resizeNonZeros(static_cast<Eigen::Index>(2 * rowCount));
  int* outer = A.outerIndexPtr();
  int* inner = A.innerIndexPtr();
  double* value = A.valuePtr();
  int nonZeros = 0;
  std::vector<double> rhs[3];
  for (auto& b : rhs) b.assign(static_cast<std::size_t>(rowCount), 0.0);
  int row = 0;
  // Entries must arrive in ascending column order within a row, which addRow keeps.
  auto addEntry = [&](int column, double v) {
    inner[nonZeros] = column;
    value[nonZeros++] = v;
  };
  // Writes the row x_p - x_q = hsv(q) - hsv(p), which makes the offset colours of the two corners
  // agree. Example: value 0.40 at p and 0.50 at q gives rhs 0.10, so x_p ≈ x_q + 0.10 and both
  // reach 0.50.
  auto addRow = [&](int p, int q, const Color4* cp, const Color4* cq) {
    outer[row] = nonZeros;
    if (p == q) {
      addEntry(p, 0.0);  // a corner repeated in a degenerate face: the row says nothing
    } else if (p < q) {
      addEntry(p, 1.0);
      addEntry(q, -1.0);
    } else {
      addEntry(q, -1.0);
      addEntry(p, 1.0);
    }
    // With null colours the rhs stays 0, so the two offsets are simply pulled together.
    if (cp != nullptr) {
      Vector3 delta = Hsv(*cq) - Hsv(*cp);
      // Hue is scaled to turns, so every channel is compared with sharpColorDiff on a 0..1 scale.
      delta[0] /= 360.0;
      for (int c = 0; c < 3; ++c) {
        // A difference at or above the threshold counts as a real edge: its rhs stays 0, so the
        // offsets are pulled equal and the difference survives. With threshold 0.2, a difference
        // of 0.15 is kept and 0.25 is not.
        if (std::fabs(delta[c]) < sharpColorDiff[c]) rhs[c][row] = delta[c];
      }
    }
    ++row;
  };
  // Face rows, one for each edge k -> k+1. Corners from the same image get rhs 0.
  for (int f = 0; f < faceCount; ++f) {
    const std::size_t base = 3 * static_cast<std::size_t>(f);
    if (cornerVariable[base] == -1) continue;
    for (int k = 0; k < 3; ++k) {
      const int n = (k + 1) % 3;
      const bool sameImage = faceVertexImageIds[base + k] == faceVertexImageIds[base + n];
      addRow(cornerVariable[base + k], cornerVariable[base + n],
             sameImage ? nullptr : &faceVertexColors[base + k],
             sameImage ? nullptr : &faceVertexColors[base + n]);
    }
  }
  for (const auto& list : vertexVariables) {
    for (std::size_t a = 0; a < list.size(); ++a) {
      for (std::size_t b = a + 1; b < list.size(); ++b) {
        // Each seam copy is represented by the colour at its variable's first corner.
        addRow(list[a].variable, list[b].variable, &faceVertexColors[variableCorner[list[a].variable]],
               &faceVertexColors[variableCorner[list[b].variable]]);
      }
    }
  }
  // Anchor rows: x_anchor = 0 with rhs 0, one entry each.
  for (int anchor : patchAnchor) {
    outer[row++] = nonZeros;
    addEntry(anchor, 1.0);
  }
  // Closes the last row, so outer holds rowCount + 1 offsets.
  outer[row] = nonZeros;
  // Degenerate rows and anchor rows hold one entry each, so nonZeros can fall short of 2 *
  // rowCount.
  A.data().resize(nonZeros);
  out.A = A;
  progress->SetLocalProgress(0.4);
  progress->SetLocalProgress(0.5);
  // The swaps move the buffers into out and leave the locals empty.
  for (int c = 0; c < 3; ++c) out.rhs[c].swap(rhs[c]);
  out.cornerVariable.swap(cornerVariable);
  out.variablePatch.swap(variablePatch);
  out.patchCount = patchCount;
  out.variableCount = variableCount;
  progress->SetLocalProgress(0.5);
  return 0;
}

}  // namespace detail

namespace {

// Iteration cap of each channel's solve.
constexpr int kMaxIteration = 100;
// Offsets travel through the rasteriser as bytes: x -> round(x * 255) + 127, so a zero offset
// is exactly the neutral byte and decodes back to zero.
constexpr int kNeutralByte = 127;
// Image rows per ParallelFor chunk when the offsets are applied.
constexpr int kApplyRows = 64;

// Example: 0.1 gives floor(26.0) + 127 = 153, and 153 decodes to 26/255 ≈ 0.102. The clamp limits
// offsets to about -0.498..0.502.
unsigned char EncodeOffset(double x) {
  const double b = std::floor(x * 255.0 + 0.5) + kNeutralByte;
  return static_cast<unsigned char>(b < 0.0 ? 0.0 : (b > 255.0 ? 255.0 : b));
}

double DecodeOffset(unsigned char b) { return (static_cast<int>(b) - kNeutralByte) / 255.0; }


}  // namespace

// Returns 0, with textureColors unchanged, when there is nothing to tune (fewer than 4 vertices or
// 2 faces, or an image side under 8). Returns -2 for inputs that do not fit, kStepCancelled on
// cancel, and otherwise the code of the first failing step.
int OptimiseTexture::TuneTextureImageColor(const ITriMesh* triMesh, const std::vector<double>& textureCoords,
                          const std::vector<Color4>& faceVertexColors,
                          const std::vector<int>& faceVertexImageIds, int imageWidth,
                          int imageHeight, std::vector<Color4>& textureColors,
                          const Vector3& sharpColorDiff) {
  ApiProgress* progress = ApiProgress::Get();
  progress->SetLocalProgress(0.0);
  const double start = Profiler::GetTime();
  if (triMesh == nullptr) {
    RIR_LOG(1) << "TuneTextureImageColor: triMesh == NULL";
    return -2;
  }
  const int vertexCount = triMesh->GetVertexCount();
  const int faceCount = triMesh->GetTriangleCount();
  if (vertexCount < 4 || faceCount < 2) {
    RIR_LOG(1) << "TuneTextureImageColor: vertexCount < 4 || faceCount < 2, no need to tune "
                  "image color";
    return 0;
  }
  // The product is taken in long long so that a large width * height cannot overflow int.
  if (static_cast<long long>(imageWidth) * imageHeight !=
      static_cast<long long>(textureColors.size())) {
    RIR_LOG(1) << "TuneTextureImageColor: imageWidth * imageHeight != textureColors.size, "
               << imageWidth << " * " << imageHeight << " != " << textureColors.size();
    return -2;
  }
  if (imageWidth < 8 || imageHeight < 8) {
    RIR_LOG(1) << "TuneTextureImageColor: imageWidth < 8 || imageHeight < 8, return RIR_NO_ERROR";
    return 0;
  }
  const std::size_t corners = 3 * static_cast<std::size_t>(faceCount);
  // textureCoords holds one (u, v) pair per corner, which lets corner i serve as uv pair i below.
  if (faceVertexImageIds.size() != corners || faceVertexColors.size() != corners ||
      textureCoords.size() != 2 * corners) {
    RIR_LOG(1) << "TuneTextureImageColor: corner lists do not fit the faces: "
                  "faceVertexImageIds.size() = " << faceVertexImageIds.size()
               << ", faceVertexColors.size() = " << faceVertexColors.size()
               << ", textureCoords.size() = " << textureCoords.size()
               << ", faceCount = " << faceCount;
    return -2;
  }
  for (int c = 0; c < 3; ++c) {
    // The range test is negated so that NaN is rejected too.
    if (!(sharpColorDiff[c] >= 0.0 && sharpColorDiff[c] <= 1.0)) {
      RIR_LOG(1) << "TuneTextureImageColor: invalid sharpColorDiff: " << sharpColorDiff[0] << " "
                 << sharpColorDiff[1] << " " << sharpColorDiff[2];
      return -2;
    }
  }

  // Shared with the solve below, which a cancel may leave behind.
  auto shared = std::make_shared<detail::LevellingSystem>();
  detail::LevellingSystem& system = *shared;
  const int systemResult =
      detail::BuildLevellingSystem(triMesh, faceVertexColors, faceVertexImageIds, sharpColorDiff, system);
  if (systemResult != 0) return systemResult;
  const std::vector<int>& cornerVariable = system.cornerVariable;
  const std::vector<int>& variablePatch = system.variablePatch;
  const int variableCount = system.variableCount;
  const int patchCount = system.patchCount;

  // The three channels are independent solves over one matrix: side by side, one solver each.
  // The solves cannot be interrupted (seconds on a large atlas): they run on a thread of
  // their own, which a cancel leaves to finish unobserved.
  struct Solved {
    int factorResult = 0;
    int solveResult[3] = {0, 0, 0};
    std::vector<double> offsets[3];
  };
  auto solved = std::make_shared<Solved>();
  // RunUnlessCancelled returns true on cancel. The lambda captures only shared_ptrs, so nothing on
  // this stack is touched if it keeps running.
  if (!RunUnlessCancelled([shared, solved] {
        const detail::LevellingMatrix& A = shared->A;
        detail::LeastSquareSparseCGSolver solvers[3];
        // The first factorisation runs alone so that a failure stops before any solve; the other
        // two factorise inside their own channel tasks.
        solved->factorResult = solvers[0].Factorize(A);
        if (solved->factorResult != 0) return;
        // Start from zero, the neutral offset.
        const std::vector<double> guess(shared->variableCount, 0.0);
        // One task per channel; each writes only its own solveResult and offsets slot.
        ParallelFor(3, 1, [&](int c, int) {
          if (c > 0) solvers[c].Factorize(A);
          solvers[c].SetMaxIteration(kMaxIteration);
          solved->solveResult[c] = solvers[c].Solve(shared->rhs[c], &solved->offsets[c], guess);
          return 0;
        });
      }))
    return kStepCancelled;
  if (solved->factorResult != 0) {
    RIR_LOG(1) << "TuneTextureImageColor: solver.Factorize failed " << solved->factorResult;
    return solved->factorResult;
  }
  progress->SetLocalProgress(0.7);
  const int* solveResult = solved->solveResult;
  std::vector<double>* offsets = solved->offsets;
  for (int c = 0; c < 3; ++c) {
    if (solveResult[c] != 0) {
      RIR_LOG(1) << "TuneTextureImageColor: solver.Solve failed " << solveResult[c] << " did=" << c;
      return solveResult[c];
    }
  }
  {
    // Removes each patch's mean offset per channel, so levelling shifts colours against each other
    // without moving a patch's average. Example: offsets 0.3, 0.1, -0.1 in one patch become 0.2,
    // 0, -0.2.
    std::vector<double> patchSum(patchCount);
    std::vector<int> patchSize(patchCount, 0);
    for (int v = 0; v < variableCount; ++v) ++patchSize[variablePatch[v]];
    for (int c = 0; c < 3; ++c) {
      std::fill(patchSum.begin(), patchSum.end(), 0.0);
      for (int v = 0; v < variableCount; ++v) patchSum[variablePatch[v]] += offsets[c][v];
      for (int v = 0; v < variableCount; ++v) {
        offsets[c][v] -= patchSum[variablePatch[v]] / patchSize[variablePatch[v]];
      }
    }
  }
  progress->SetLocalProgress(0.8);

  // Corners without variables get the neutral byte, which decodes to zero.
  std::vector<Color4> offsetColors(corners, Color4(kNeutralByte, kNeutralByte, kNeutralByte, 255));
  for (std::size_t corner = 0; corner < corners; ++corner) {
    const int v = cornerVariable[corner];
    if (v == -1) continue;
    offsetColors[corner] = Color4(EncodeOffset(offsets[0][v]), EncodeOffset(offsets[1][v]),
                                  EncodeOffset(offsets[2][v]), 255);
  }
  // Identity ids: triangle f uses uv pairs 3f..3f+2, one per corner, so the corners of a seam can
  // carry different offsets.
  std::vector<int> cornerIds(corners);
  for (std::size_t i = 0; i < corners; ++i) cornerIds[i] = static_cast<int>(i);
  std::vector<Color4> offsetImage;
  std::vector<int> coverage;
  progress->MakeDummy();
  // The growth of max(W, H) / 256 + 1 rings spreads offsets past the chart borders. The coverage
  // tags mark the texels nothing filled with 0.
  const int diffuseResult = TextureImage::CreateTextureImageByVertexColors(
      textureCoords, cornerIds, offsetColors, imageWidth, imageHeight, offsetImage, &coverage,
      std::max(imageWidth, imageHeight) / 256 + 1);
  progress->MakeActive();
  if (diffuseResult != 0) {
    RIR_LOG(1) << "TuneTextureImageColor: Diffuse dif image failed " << diffuseResult;
    return diffuseResult;
  }
  progress->SetLocalProgress(0.9);

  // Each chunk covers whole rows [begin, end), so the chunks touch disjoint texels.
  ParallelFor(imageHeight, kApplyRows, [&](int begin, int end) {
    for (std::size_t i = static_cast<std::size_t>(begin) * imageWidth,
                     last = static_cast<std::size_t>(end) * imageWidth;
         i < last; ++i) {
      if (coverage[i] == 0) continue;
      const Color4 o = offsetImage[i];
      // The HSV round trip truncates and would drop a grey level where nothing moves.
      if (o.r == kNeutralByte && o.g == kNeutralByte && o.b == kNeutralByte) continue;
      Vector3 h = Hsv(textureColors[i]);
      // Hue offsets were stored in turns, so they are multiplied by 360 to return to degrees.
      h[0] += DecodeOffset(o.r) * 360.0;
      h[1] += DecodeOffset(o.g);
      h[2] += DecodeOffset(o.b);
      // A texel whose shifted hue passes 360 keeps its colour. Otherwise hue, saturation and value
      // are clamped before converting back.
      if (h[0] > 360.0) continue;
      h[0] = std::min(std::max(h[0], 0.0), 360.0);
      h[1] = std::min(std::max(h[1], 0.0), 1.0);
      h[2] = std::min(std::max(h[2], 0.0), 1.0);
      textureColors[i] = Color4::Vector3ToColor4(ConvertHSV2RGB(h));
    }
    return 0;
  });

  if (gLogStat) {
    RIR_LOG(1) << "TuneTextureImageColor time: " << Profiler::GetTime() - start;
  }
  progress->SetLocalProgress(1.0);
  return 0;
}

}  // namespace RIR
