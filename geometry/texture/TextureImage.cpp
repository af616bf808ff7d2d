/*
 * Rasterises a texture image from per-corner texture coordinates, either by blending one colour
 * per corner or by resampling reference images through per-corner pixel ids. Both public forms
 * validate their lists, then hand a per-face painting lambda to RunTexturePass. RunTexturePass
 * builds a blank transparent texture and a parallel tag image, paints every face, grows colour
 * into the uncovered texels around the charts with PostProcess_V2, and reports progress. Tags
 * carry coverage between these steps: 0 uncovered, 2 blended, 3 + image index resampled, 1 grown,
 * and -1 filled during the current growth ring. _ExpandImagePixels applies the same growth to a
 * caller's image, using a boolean inside mask.
 */
#include "geometry/texture/TextureImage.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

#include "geometry/foundation/ApiProgress.h"
#include "geometry/foundation/Constants.h"
#include "geometry/foundation/LogSystem.h"
#include "geometry/foundation/Services.h"
#include "geometry/foundation/Vector.h"

namespace RIR {
namespace {

// Progress is stored under a mutex: report it once per this many triangles, not per triangle.
constexpr int kProgressStride = 4096;

// One face's corners in texel coordinates: x is the column and y is the row.
struct TexelTriangle {
  double x[3];
  double y[3];
};

int ClampInt(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }
double Clamp01(double v) { return v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v); }

void TrimVector(Vector3& v, double upper) {
  for (int i = 0; i < 3; ++i) {
    if (v[i] < 0.0) v[i] = 0.0;
    if (v[i] > upper) v[i] = upper;
  }
}

double TrimAlpha(double a) { return a < 0.0 ? 0.0 : (a > 255.0 ? 255.0 : a); }

// Blends are truncated to bytes; weights summing to 1 - 1e-16 would turn three equal bytes
// 127 into 126. This slack, far below one level, keeps an equal blend equal.
constexpr double kByteSlack = 1e-7;

// Truncates after adding the slack, so 200.7 gives 200; anything above 255 saturates at 255.
unsigned char ToByte(double v) { return static_cast<unsigned char>(std::min(v + kByteSlack, 255.0)); }

// Barycentric weights of corners 0 and 1, each clamped to 0..1. A degenerate triangle gives
// all weight to corner 1 when p is strictly nearer to it than to corner 0, else to corner 0.
void ComputeCentroidCoordinates(const double p[2], const TexelTriangle& t, double w[2]) {
  // d is twice the signed area of the triangle. Its sign follows the winding, and dividing by it
  // makes the weights the same for either winding.
  const double d = (t.y[2] - t.y[0]) * (t.x[1] - t.x[0]) - (t.x[2] - t.x[0]) * (t.y[1] - t.y[0]);
  if (std::fabs(d) < REAL_TOL) {
    const double d0 = (p[0] - t.x[0]) * (p[0] - t.x[0]) + (p[1] - t.y[0]) * (p[1] - t.y[0]);
    const double d1 = (p[0] - t.x[1]) * (p[0] - t.x[1]) + (p[1] - t.y[1]) * (p[1] - t.y[1]);
    w[0] = d1 < d0 ? 0.0 : 1.0;
    w[1] = d1 < d0 ? 1.0 : 0.0;
    return;
  }
  const double px = p[0], py = p[1];
  // Example: corners (0, 0), (4, 0), (0, 4) and p = (1, 1) give d = 16, w[0] = (9 - 1) / 16 = 0.5
  // and w[1] = 4 / 16 = 0.25, leaving 0.25 for corner 2. The two clamps act independently, and
  // callers derive corner 2's weight as 1 - w[0] - w[1].
  w[0] = Clamp01(((t.y[2] - py) * (t.x[1] - px) - (t.y[1] - py) * (t.x[2] - px)) / d);
  w[1] = Clamp01(((t.y[2] - t.y[0]) * (px - t.x[0]) - (t.x[2] - t.x[0]) * (py - t.y[0])) / d);
}

// Calls inside(x, y) for every texel strictly inside the triangle. Texel bounds are
// floor(min)..ceil(max) clamped to the image, the upper bound exclusive, so the last column
// and row are never covered here.
template <typename Inside>
void ScanTriangle(const TexelTriangle& t, int width, int height, Inside inside) {
  const double minX = std::min({t.x[0], t.x[1], t.x[2]});
  const double maxX = std::max({t.x[0], t.x[1], t.x[2]});
  const double minY = std::min({t.y[0], t.y[1], t.y[2]});
  const double maxY = std::max({t.y[0], t.y[1], t.y[2]});
  const int x0 = ClampInt(static_cast<int>(std::floor(minX)), 0, width - 1);
  const int x1 = ClampInt(static_cast<int>(std::ceil(maxX)), 0, width - 1);
  const int y0 = ClampInt(static_cast<int>(std::floor(minY)), 0, height - 1);
  const int y1 = ClampInt(static_cast<int>(std::ceil(maxY)), 0, height - 1);
  // Only the column range is checked here; an empty row range simply makes the outer loop do
  // nothing.
  if (x0 >= x1) return;
  // Rows outside, columns inside: the texture is row-major, and no texel is visited twice,
  // so the order changes nothing but the memory traffic.
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      const double ax = t.x[0] - x, ay = t.y[0] - y;
      const double bx = t.x[1] - x, by = t.y[1] - y;
      const double cx = t.x[2] - x, cy = t.y[2] - y;
      // Edge functions of the texel against the three sides. All positive or all negative means
      // inside, for either winding; any zero, meaning the texel lies on an edge or corner,
      // excludes it. For corners (0, 0), (4, 0), (0, 4), texel (1, 1) gives 4, 8 and 4 and is
      // painted, while texel (0, 0) gives 0 and is not.
      const double c0 = ax * by - ay * bx;
      const double c1 = bx * cy - by * cx;
      const double c2 = cx * ay - cy * ax;
      if ((c0 > 0.0 && c1 > 0.0 && c2 > 0.0) || (c0 < 0.0 && c1 < 0.0 && c2 < 0.0)) {
        inside(x, y);
      }
    }
  }
}

void RasterizingTriangle(const TexelTriangle& t, int width, int height, const Color4 colors[3],
                         std::vector<Color4>& texture, std::vector<int>* tags) {
  ScanTriangle(t, width, height, [&](int x, int y) {
    const double p[2] = {static_cast<double>(x), static_cast<double>(y)};
    double w[2];
    ComputeCentroidCoordinates(p, t, w);
    // Corner 2 takes whatever weight is left. The blended channels are trimmed afterwards, so a
    // weight pushed out of range by the clamps cannot take a channel outside 0..255.
    const double w2 = 1.0 - w[0] - w[1];
    Vector3 rgb;
    for (int c = 0; c < 3; ++c) {
      rgb[c] = colors[0][c] * w[0] + colors[1][c] * w[1] + colors[2][c] * w2;
    }
    TrimVector(rgb, 255.0);
    const double a = TrimAlpha(colors[0].a * w[0] + colors[1].a * w[1] + colors[2].a * w2);
    const std::size_t i = static_cast<std::size_t>(y) * width + x;
    texture[i] = Color4(ToByte(rgb[0]), ToByte(rgb[1]), ToByte(rgb[2]), ToByte(a));
    // Tag 2 marks a blended texel as covered for the growth step.
    if (tags != nullptr) (*tags)[i] = 2;
  });
}

Color4 SampleNearest(const std::vector<Color4>& image, int w, int h, double px, double py) {
  // Truncation toward zero, then clamping: px 3.9 reads column 3, and any px below 1, negative
  // values included, reads column 0.
  const int col = ClampInt(static_cast<int>(px), 0, w - 1);
  const int row = ClampInt(static_cast<int>(py), 0, h - 1);
  return image[static_cast<std::size_t>(row) * w + col];
}

Color4 SampleBilinear(const std::vector<Color4>& image, int w, int h, double px, double py) {
  const int x0 = ClampInt(static_cast<int>(std::floor(px)), 0, w - 1);
  const int y0 = ClampInt(static_cast<int>(std::floor(py)), 0, h - 1);
  const std::size_t row0 = static_cast<std::size_t>(y0) * w;
  const Color4 c00 = image[row0 + x0];
  // Past the last column or row the neighbour repeats the edge pixel, so the four reads stay
  // within the image.
  const Color4 c10 = x0 + 1 < w ? image[row0 + x0 + 1] : c00;
  Color4 c01 = c00, c11 = c10;
  if (y0 + 1 < h) {
    const std::size_t row1 = row0 + w;
    c01 = image[row1 + x0];
    c11 = x0 + 1 < w ? image[row1 + x0 + 1] : c01;
  }
  // Weights come from the fractional offsets to the clamped base texel. Example: px 2.25 and py
  // 0.5 give s 0.25 and t 0.5, hence weights 0.375, 0.125, 0.375 and 0.125.
  const double s = px - x0, t = py - y0;
  const double k00 = (1 - s) * (1 - t), k10 = s * (1 - t), k01 = (1 - s) * t, k11 = s * t;
  Vector3 rgb;
  for (int c = 0; c < 3; ++c) {
    // Colour is normalised to 0..1 for the trim and scaled back to bytes; alpha is trimmed
    // directly in 0..255.
    rgb[c] = (c00[c] * k00 + c10[c] * k10 + c01[c] * k01 + c11[c] * k11) / 255.0;
  }
  TrimVector(rgb, 1.0);
  const double a = TrimAlpha(c00.a * k00 + c10.a * k10 + c01.a * k01 + c11.a * k11);
  return Color4(ToByte(rgb[0] * 255), ToByte(rgb[1] * 255), ToByte(rgb[2] * 255), ToByte(a));
}

// The growth around the charts: the first ring copies one covered neighbour per texel, each
// further ring works from the texels the ring before filled.
void PostProcess_V2(std::vector<Color4>& texture, int width, int height, std::vector<int>& tags,
                    int passCount, TextureImage::InterpolationType type) {
  // A pass count below 1, or an image narrower or shorter than 2 texels, leaves everything
  // unchanged.
  if (passCount < 1 || width < 2 || height < 2) return;
  auto at = [width](int x, int y) { return static_cast<std::size_t>(y) * width + x; };
  std::vector<std::pair<int, int>> frontier;
  // The four edge neighbours come before the diagonals, so an uncovered texel copies an edge
  // neighbour whenever it has one.
  static const int kFirstRing[8][2] = {{0, -1}, {0, 1}, {-1, 0}, {1, 0},
                                       {-1, -1}, {-1, 1}, {1, -1}, {1, 1}};
  // The first ring scans all texels except the last column and the last row.
  for (int y = 0; y <= height - 2; ++y) {
    for (int x = 0; x <= width - 2; ++x) {
      const std::size_t i = at(x, y);
      if (tags[i] > 0) continue;
      for (const auto& d : kFirstRing) {
        const int nx = x + d[0], ny = y + d[1];
        if (nx < 0 || ny < 0 || nx >= width || ny >= height) continue;
        const std::size_t n = at(nx, ny);
        if (tags[n] > 0) {
          texture[i] = texture[n];
          // Sources need a positive tag, so the -1 keeps a just-copied texel from feeding later
          // texels in the same scan. It becomes 1 once the scan ends.
          tags[i] = -1;
          frontier.emplace_back(x, y);
          break;
        }
      }
    }
  }
  for (const auto& p : frontier) tags[at(p.first, p.second)] = 1;

  std::vector<std::pair<int, int>> next;
  // passCount includes the first ring, so passCount 3 gives the first ring plus two more.
  for (int ring = 1; ring < passCount && !frontier.empty(); ++ring) {
    next.clear();
    for (const auto& p : frontier) {
      const int x = p.first, y = p.second;
      // Frontier texels in column 0 or row 0 do not grow further, and candidates stay in column 1
      // and row 1 or beyond.
      if (x < 1 || y < 1) continue;
      for (int cx = x - 1; cx <= x + 1; ++cx) {
        for (int cy = y - 1; cy <= y + 1; ++cy) {
          if ((cx == x && cy == y) || cx <= 0 || cy <= 0 || cx >= width || cy >= height) continue;
          const std::size_t i = at(cx, cy);
          // Only texels that are still uncovered are filled. A nonzero tag means the texel is
          // covered, was grown in an earlier ring or was filled earlier in this one.
          if (tags[i] != 0) continue;
          Vector3 sum;
          double alpha = 0.0;
          int taken = 0;
          // Bilinear averages every covered 8-neighbour. Nearest stops at the first one found,
          // scanning columns left to right and, within each column, rows top to bottom. With
          // Bilinear, two covered neighbours of red 100 and 200 give red 150.
          for (int nx = cx - 1; nx <= cx + 1 && !(type == TextureImage::Nearest && taken); ++nx) {
            for (int ny = cy - 1; ny <= cy + 1; ++ny) {
              if ((nx == cx && ny == cy) || nx < 0 || ny < 0 || nx >= width || ny >= height) {
                continue;
              }
              const std::size_t n = at(nx, ny);
              if (tags[n] <= 0) continue;
              const Color4 c = texture[n];
              sum += Vector3(c.r, c.g, c.b);
              alpha += c.a;
              ++taken;
              if (type == TextureImage::Nearest) break;
            }
          }
          if (taken == 0) continue;
          sum /= static_cast<double>(taken);
          TrimVector(sum, 255.0);
          const double a = TrimAlpha(alpha / taken);
          texture[i] = Color4(ToByte(sum[0]), ToByte(sum[1]), ToByte(sum[2]), ToByte(a));
          // The same -1 marking as in the first ring, so this ring reads only texels that were
          // covered before it began.
          tags[i] = -1;
          next.emplace_back(cx, cy);
        }
      }
    }
    for (const auto& p : next) tags[at(p.first, p.second)] = 1;
    // The texels filled now seed the next ring; the loop ends early when a ring fills nothing.
    frontier.swap(next);
  }
}

int ResolvePassCount(int passCount, int width, int height) {
  // A negative count scales with the image: 2048 x 2048 gives 2048 / 256 + 1 = 9 rings. Zero
  // passes through unchanged, and RunTexturePass then skips growth.
  return passCount < 0 ? std::max(width, height) / 256 + 1 : passCount;
}

TexelTriangle TexelCorners(const std::vector<double>& texCoordinates, const int* ids, int width,
                           int height) {
  TexelTriangle t;
  for (int c = 0; c < 3; ++c) {
    const std::size_t k = static_cast<std::size_t>(ids[c]);
    // u and v are clamped to 0..1 and scaled to the last texel index, so u 0.5 on a 2048-wide
    // texture lands at x 1023.5.
    t.x[c] = Clamp01(texCoordinates[2 * k]) * (width - 1);
    t.y[c] = Clamp01(texCoordinates[2 * k + 1]) * (height - 1);
  }
  return t;
}

// Entries of the first faceCount triples that name no (u, v) pair: the first one found, or -1.
int FindBadFaceTextureId(const std::vector<int>& faceTextureIds, int faceCount, std::size_t pairs) {
  // pairs is the number of entries an id may name; ids beyond the first faceCount triples are not
  // read.
  for (int i = 0; i < 3 * faceCount; ++i) {
    if (faceTextureIds[i] < 0 || static_cast<std::size_t>(faceTextureIds[i]) >= pairs) return i;
  }
  return -1;
}

// What both CreateTextureImage forms share once their input is checked: a blank texture, each
// face painted into it, gaps grown, the result handed out, with progress along the way.
struct TexturePass {
  // Name written into the timing log line.
  const char* who;
  int width, height;
  double paintedAt;  // progress once every face is painted
  double grownAt;    // progress once the gaps are grown
  // 0 skips growth; a negative value is resolved by ResolvePassCount.
  int growthPassCount;
  TextureImage::InterpolationType growType;
};

template <class PaintFace>
void RunTexturePass(const TexturePass& pass, int faceCount, PaintFace paintFace,
                    std::vector<Color4>& textureColors, std::vector<int>* tags) {
  ApiProgress* progress = ApiProgress::Get();
  progress->SetLocalProgress(0.0);
  const double start = Profiler::GetTime();
  const std::size_t texelCount = static_cast<std::size_t>(pass.width) * pass.height;
  // Tags start at 0 (uncovered) and texels at fully transparent black. Texels that no face and no
  // ring reaches keep these values.
  std::vector<int> tagImage(texelCount, 0);
  std::vector<Color4> texture(texelCount, Color4(0, 0, 0, 0));
  for (int f = 0; f < faceCount; ++f) {
    paintFace(f, texture, tagImage);
    // Progress is reported at faces 0, 4096, 8192 and so on, as the painted share of paintedAt.
    // Example: face 4096 of 8192 with paintedAt 0.7 reports 0.35.
    if (f % kProgressStride == 0) {
      progress->SetLocalProgress(static_cast<double>(f) / faceCount * pass.paintedAt);
    }
  }
  if (pass.growthPassCount != 0) {
    PostProcess_V2(texture, pass.width, pass.height, tagImage,
                   ResolvePassCount(pass.growthPassCount, pass.width, pass.height), pass.growType);
    progress->SetLocalProgress(pass.grownAt);
  }
  // The outputs are written, by move, only after painting and growth. Tags are handed out only
  // when the caller asked for them.
  textureColors = std::move(texture);
  if (tags != nullptr) *tags = std::move(tagImage);
  progress->SetLocalProgress(1.0);
  if (gLogStat) {
    RIR_LOG(1) << "TextureImage::CreateTextureImage(" << pass.who
               << ") time: " << Profiler::GetTime() - start;
  }
}

}  // namespace

int TextureImage::CreateTextureImageByRefImages(
    const std::vector<double>& texCoordinates, const std::vector<int>& faceTextureIds,
    const std::vector<ImageColorId>& colorIds, const std::vector<std::vector<Color4>>& refImageList,
    const std::vector<int>& refImageInfos, int width, int height, std::vector<Color4>& textureColors,
    std::vector<int>* tags, int growthPassCount, InterpolationType type) {
  if (texCoordinates.empty()) {
    RIR_LOG(1) << "TextureImage::CreateTextureImage(M): Triangle texture coordinantes are empty. "
                  "texCoordinates.size() == 0.";
    return -2;
  }
  const int faceCount = static_cast<int>(faceTextureIds.size() / 3);
  if (faceCount <= 0 || faceTextureIds.size() % 3 != 0) {
    RIR_LOG(1) << "TextureImage::CreateTextureImage(M): triangle count and texture triangle "
                  "vertex count are not compatible. faceTextureIds.size() <= 2 || "
                  "faceTextureIds.size() % 3 != 0";
    return -2;
  }
  // texCoordinates and colorIds are parallel: a face id names both its (u, v) pair and its source
  // pixel, so there must be exactly one pair per colour id.
  if (texCoordinates.size() != colorIds.size() * 2) {
    RIR_LOG(1) << "TextureImage::CreateTextureImage(M): texCoordinates.size() != colorIds.size() * 2: "
               << texCoordinates.size() << " " << colorIds.size();
    return -2;
  }
  const int imageCount = static_cast<int>(refImageList.size());
  // Every colour id is checked, not only those a face names, so one unused id with a bad image
  // still refuses the call.
  for (std::size_t i = 0; i < colorIds.size(); ++i) {
    const int index = colorIds[i].GetImageIndex();
    if (index < 0 || index >= imageCount) {
      RIR_LOG(1) << "TextureImage::CreateTextureImage(M): colorIds has wrong index. colorIds[" << i
                 << "] = " << index;
      return -2;
    }
  }
  // Beyond the checks above: anything that would index outside a list is refused too.
  const int badId = FindBadFaceTextureId(faceTextureIds, faceCount, colorIds.size());
  if (badId >= 0) {
    RIR_LOG(1) << "TextureImage::CreateTextureImage(M): faceTextureIds has wrong index. "
                  "faceTextureIds[" << badId << "] = " << faceTextureIds[badId];
    return -2;
  }
  // refImageInfos holds a width and a height per image, in that order.
  if (refImageInfos.size() != 2 * refImageList.size()) {
    RIR_LOG(1) << "TextureImage::CreateTextureImage(M): refImageInfos.size() != "
                  "refImageList.size() * 2: " << refImageInfos.size() << " " << refImageList.size();
    return -2;
  }
  for (int i = 0; i < imageCount; ++i) {
    const int w = refImageInfos[2 * i], h = refImageInfos[2 * i + 1];
    if (w < 1 || h < 1 ||
        refImageList[i].size() != static_cast<std::size_t>(w) * static_cast<std::size_t>(h)) {
      RIR_LOG(1) << "TextureImage::CreateTextureImage(M): refImageList[" << i << "] holds "
                 << refImageList[i].size() << " pixels, not " << w << " x " << h;
      return -2;
    }
  }
  if (width < 1 || height < 1) {
    RIR_LOG(1) << "TextureImage::CreateTextureImage(M): invalid texture size " << width << " x "
               << height;
    return -2;
  }

  // Painting ends at 70 % of the local progress and growth at 80 %.
  const TexturePass pass{"M", width, height, 0.7, 0.8, growthPassCount, type};
  RunTexturePass(pass, faceCount, [&](int f, std::vector<Color4>& texture,
                                      std::vector<int>& tagImage) {
    const int* ids = &faceTextureIds[3 * f];
    const TexelTriangle t = TexelCorners(texCoordinates, ids, width, height);
    const ImageColorId& id0 = colorIds[ids[0]];
    const ImageColorId& id1 = colorIds[ids[1]];
    const ImageColorId& id2 = colorIds[ids[2]];
    const int image = id0.GetImageIndex();
    // All three corners come from one image, so each texel is resampled from that image at the
    // barycentric blend of the corners' pixel positions. Example: local x 10, 20 and 30 with
    // weights 0.5, 0.25 and 0.25 reads x 17.5.
    if (image == id1.GetImageIndex() && image == id2.GetImageIndex()) {
      const std::vector<Color4>& src = refImageList[image];
      const int w = refImageInfos[2 * image], h = refImageInfos[2 * image + 1];
      // The tag records the source image, offset by 3 to stay clear of tags 0, 1 and 2; any
      // positive tag counts as covered during growth.
      const int tag = 3 + image;
      ScanTriangle(t, width, height, [&](int x, int y) {
        const double p[2] = {static_cast<double>(x), static_cast<double>(y)};
        double wt[2];
        ComputeCentroidCoordinates(p, t, wt);
        const double w2 = 1.0 - wt[0] - wt[1];
        const double px = wt[0] * id0.GetLocalX() + wt[1] * id1.GetLocalX() + w2 * id2.GetLocalX();
        const double py = wt[0] * id0.GetLocalY() + wt[1] * id1.GetLocalY() + w2 * id2.GetLocalY();
        Color4 color;
        if (type == Nearest) {
          color = SampleNearest(src, w, h, px, py);
        } else if (type == Bilinear) {
          color = SampleBilinear(src, w, h, px, py);
        }
        const std::size_t i = static_cast<std::size_t>(y) * width + x;
        texture[i] = color;
        tagImage[i] = tag;
      });
    } else {
      // The corners come from different images, so each corner's own pixel, clamped into its
      // image, is taken, and the three colours are blended across the triangle with tag 2.
      Color4 corners[3];
      const ImageColorId* cid[3] = {&id0, &id1, &id2};
      for (int c = 0; c < 3; ++c) {
        const int im = cid[c]->GetImageIndex();
        const int w = refImageInfos[2 * im], h = refImageInfos[2 * im + 1];
        const int col = ClampInt(cid[c]->GetLocalX(), 0, w - 1);
        const int row = ClampInt(cid[c]->GetLocalY(), 0, h - 1);
        corners[c] = refImageList[im][static_cast<std::size_t>(row) * w + col];
      }
      RasterizingTriangle(t, width, height, corners, texture, &tagImage);
    }
  }, textureColors, tags);
  return 0;
}

int TextureImage::CreateTextureImageByVertexColors(const std::vector<double>& texCoordinates,
                                                   const std::vector<int>& faceTextureIds,
                                                   const std::vector<Color4>& texColors, int width,
                                                   int height, std::vector<Color4>& textureColors,
                                                   std::vector<int>* tags, int growthPassCount) {
  if (texCoordinates.empty()) {
    RIR_LOG(1) << "TextureImage::CreateTextureImage(V): Triangle texture coordinantes are empty. "
                  "texCoordinates.size() == 0";
    return -2;
  }
  if (texCoordinates.size() % 2 != 0 || texCoordinates.size() / 2 != texColors.size()) {
    RIR_LOG(1) << "TextureImage::CreateTextureImage(V): Triangle texture coordinantes are not "
                  "compatible. texCoordCount % 2 != 0 || texCoordCount / 2 != texColors.size()";
    return -2;
  }
  // Integer division: trailing ids that do not make a full triple are ignored here rather than
  // refused.
  const int faceCount = static_cast<int>(faceTextureIds.size() / 3);
  if (faceCount <= 0) {
    RIR_LOG(1) << "TextureImage::CreateTextureImage(V): triangle count and texture triangle "
                  "vertex count are not compatible. faceTextureIds.size() <= 2";
    return -2;
  }
  const int badId = FindBadFaceTextureId(faceTextureIds, faceCount, texColors.size());
  if (badId >= 0) {
    RIR_LOG(1) << "TextureImage::CreateTextureImage(V): faceTextureIds has wrong index. "
                  "faceTextureIds[" << badId << "] = " << faceTextureIds[badId];
    return -2;
  }
  if (width < 1 || height < 1) {
    RIR_LOG(1) << "TextureImage::CreateTextureImage(V): invalid texture size " << width << " x "
               << height;
    return -2;
  }

  // Vertex colours always grow by nearest copy; painting ends at 80 % and growth at 90 %.
  const TexturePass pass{"V", width, height, 0.8, 0.9, growthPassCount, Nearest};
  RunTexturePass(pass, faceCount, [&](int f, std::vector<Color4>& texture,
                                      std::vector<int>& tagImage) {
    const int* ids = &faceTextureIds[3 * f];
    const TexelTriangle t = TexelCorners(texCoordinates, ids, width, height);
    // One colour per named entry; texCoordinates and texColors were checked above to be parallel.
    const Color4 corners[3] = {texColors[ids[0]], texColors[ids[1]], texColors[ids[2]]};
    RasterizingTriangle(t, width, height, corners, texture, &tagImage);
  }, textureColors, tags);
  return 0;
}

int TextureImage::_ExpandImagePixels(std::vector<Color4>& imageData, int width, int height,
                                     const std::vector<bool>& isPixelInsideTags,
                                     InterpolationType type) {
  // Computed in 64 bits, so a large width x height cannot overflow before the compare.
  const long long texelCount = static_cast<long long>(width) * height;
  if (static_cast<long long>(imageData.size()) != texelCount ||
      static_cast<long long>(isPixelInsideTags.size()) != texelCount) {
    RIR_LOG(1) << "TextureImage::ExpandImagePixels: incompatiable input image data. "
                  "imageData.size() != imageWidth * imageHeight || isPixelInsideTags.size() != "
                  "imageWidth * imageHeight";
    return -2;
  }
  std::vector<int> tags(imageData.size(), 0);
  // Inside texels become tag 2 (covered) and all others 0, the tags PostProcess_V2 expects.
  for (std::size_t i = 0; i < tags.size(); ++i) tags[i] = isPixelInsideTags[i] ? 2 : 0;
  // A single ring: each uncovered texel next to an inside texel copies one such neighbour, except
  // in the last column and row. The tags are local, so the caller's mask is not updated.
  PostProcess_V2(imageData, width, height, tags, 1, type);
  return 0;
}

}  // namespace RIR
