// Live rendering into the 3D view: the layers, their materials, the model transform, the
// status drawings and the preview capture.
#include <QCoreApplication>
#include <QDebug>
#include <QImage>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <opencv2/core.hpp>

#include <osg/BlendFunc>
#include <osg/Image>
#include <osg/Point>
#include <osg/PointSprite>
#include <osg/StateSet>

#include "device/pool/MemoryPool.h"
#include "geometry/cloud/PointCloudNormal.h"
#include "geometry/foundation/Color.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/PointCloudUtil.h"
#include "processor/KrProcessor.h"
#include "processor/detail/ProcessorColors.h"
#include "scan/markers/MarkPointUtils.h"
#include "scan/modelio/ModelProcess.h"
#include "scan/slam/RIRWrapper.h"
#include "scan/slam/RegDepthErrorCode.h"
#include "scan/slam/SLAMConfig.h"
#include "scan/utils/QuenbyUtils.h"

using namespace processor_detail;

namespace {

// All bits set, so a node with this mask passes every traversal; mask 0 hides the layer but keeps
// its geometry.
constexpr unsigned kVisible = ~0u;
// Limit on the ring of trail layers in addTempPointCloudPreview: past this count the oldest layer
// is reused instead of a new one being added.
constexpr int kTrailLayers = 6;
constexpr int kParallelNormals = 10000;  // points above which normals are flipped in parallel

// Data variance is DYNAMIC because some of these materials have their diffuse colour changed while
// the layers may be drawing, as curMaterial_ is in setCurGeoShowInfo and renderScanning.
osg::ref_ptr<osg::Material> MakeMaterial(const osg::Vec4f& front, const osg::Vec4f& back,
                                         const osg::Vec4f& ambient) {
  osg::ref_ptr<osg::Material> m = new osg::Material;
  m->setColorMode(osg::Material::AMBIENT_AND_DIFFUSE);
  m->setDiffuse(osg::Material::FRONT, front);
  m->setDiffuse(osg::Material::BACK, back);
  m->setAmbient(osg::Material::FRONT_AND_BACK, ambient);
  m->setDataVariance(osg::Object::DYNAMIC);
  return m;
}

// The pose as the view's matrix: the transpose of the row-major matrix.
osg::Matrixd ViewForm(const RIR::Matrix4x4& pose) {
  // Element (i, j) of the result is pose (j, i). The translation in the pose's last column
  // therefore lands in the last row, where OSG's row-vector matrices keep it.
  osg::Matrixd m;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) m(i, j) = pose.GetValue(j, i);
  return m;
}

// The label goes through the "KrProcessor" translation context. A count of 12 gives "Frame count =
// 12" in the default language, returned as a wide string for showMessage.
std::wstring FrameCountLine(int count) {
  const QString text =
      QCoreApplication::translate("KrProcessor", "Frame count = ") + QString::number(count);
  return text.toStdWString();
}

}  // namespace

// Radial falloff around (16, 16): the value is 255 * sqrt(clamp((16 - r) / 16, 0, 1)), and
// anything above 128 is raised to 255. So r = 8 gives about 180, raised to 255; r = 12 gives 127,
// kept; r >= 16 gives 0. The result is a solid core with a soft rim. Red is always 255 and green,
// blue and alpha share the value, so the rim fades toward transparent red.
void KrProcessor::SpriteTexel(int i, int j, unsigned char rgba[4]) {
  const double dx = std::abs(j - 16), dy = std::abs(i - 16);
  const double r = std::sqrt(dx * dx + dy * dy);
  const int v =
      static_cast<int>(255.0 * std::sqrt(std::min(std::max((16.0 - r) * 0.0625, 0.0), 1.0)));
  const unsigned char c = static_cast<unsigned char>(v > 128 ? 255 : v);
  rgba[0] = 255;
  rgba[1] = rgba[2] = rgba[3] = c;
}

// Each layer gets its own material even where colours match. applyRenderColourLocked can then add
// or remove them per layer, and a change to curMaterial_'s diffuse touches only the current frame.
// The mark material uses one colour for front, back and ambient.
void KrProcessor::createMaterials() {
  summaryMaterial_ = MakeMaterial(ColorFrontSum, ColorBackSum, ColorAmbient);
  pendMaterial_ = MakeMaterial(ColorFrontSum, ColorBackSum, ColorAmbient);
  trailMaterial_ = MakeMaterial(ColorFrontSum, ColorBackSum, ColorAmbient);
  finalMaterial_ = MakeMaterial(ColorFrontSum, ColorBackSum, ColorAmbient);
  meshMaterial_ = MakeMaterial(ColorFrontSum, ColorBackSum, ColorAmbient);
  curMaterial_ = MakeMaterial(ColorFrontCur, ColorBackCur, ColorAmbient);
  markMaterial_ = MakeMaterial(ColorFrontMark, ColorFrontMark, ColorFrontMark);
}

// Built once; later calls return at once. image->data(j, i) is column j, row i, matching
// SpriteTexel's use of j as x and i as y. Edges are clamped so border texels do not wrap into the
// opposite side.
void KrProcessor::lazyInitPointSprite() {
  if (pointSprite_) return;
  osg::ref_ptr<osg::Image> image = new osg::Image;
  image->allocateImage(32, 32, 1, GL_RGBA, GL_UNSIGNED_BYTE);
  for (int i = 0; i < 32; ++i)
    for (int j = 0; j < 32; ++j) SpriteTexel(i, j, image->data(j, i));
  pointSprite_ = new osg::Texture2D(image);
  pointSprite_->setWrap(osg::Texture::WRAP_S, osg::Texture::CLAMP_TO_EDGE);
  pointSprite_->setWrap(osg::Texture::WRAP_T, osg::Texture::CLAMP_TO_EDGE);
  pointSprite_->setFilter(osg::Texture::MIN_FILTER, osg::Texture::NEAREST);
}

// The point size is always replaced. With a null sprite nothing else changes, so earlier blend or
// sprite state on the set stays. With a sprite, alpha blending uses the same factors for colour
// and alpha, and texture unit 0 gets both the point-sprite mode and the texture so each point is
// drawn as the sprite image.
void KrProcessor::setPointSizeAndSprite(osg::StateSet* state, int size, osg::Texture2D* sprite) {
  state->setAttribute(new osg::Point(static_cast<float>(size)));
  if (sprite == nullptr) return;
  state->setMode(GL_BLEND, osg::StateAttribute::ON);
  state->setAttributeAndModes(new osg::BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA,
                                                 GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA));
  state->setTextureAttributeAndModes(0, new osg::PointSprite, osg::StateAttribute::ON);
  state->setTextureAttributeAndModes(0, sprite, osg::StateAttribute::ON);
}

// The geode is added to the view first, then its state is edited inside changeLayers, as every
// layer edit in this file is. A null material leaves the layer without one, which is how colour
// mode is set up; a pointSize of 0 leaves the point size unset.
osg::ref_ptr<osg::Geode> KrProcessor::makeLayer(osg::Material* material, int pointSize) {
  ScanViewPort* v = view();
  osg::ref_ptr<osg::Geode> layer = v->addGeode();
  v->changeLayers([&] {
    osg::StateSet* state = layer->getOrCreateStateSet();
    if (material) state->setAttributeAndModes(material, osg::StateAttribute::ON);
    if (pointSize > 0) setPointSizeAndSprite(state, pointSize, nullptr);
  });
  return layer;
}

// Each layer is created only if absent, so calling this again after some layers were cleared
// rebuilds just the missing ones. renderColour_ is read once here; later toggles are applied by
// applyRenderColourLocked.
void KrProcessor::initViewData() {
  ScanViewPort* v = view();
  if (v == nullptr) return;
  lazyInitPointSprite();
  const bool colour = renderColour_;
  if (!markGeo_) {
    markGeo_ = makeLayer(markMaterial_, 0);
    // Markers draw without depth test in bin 11, after the current frame's bin 10, so they stay on
    // top of it as 24-pixel sprites.
    v->changeLayers([&] {
      osg::StateSet* state = markGeo_->getOrCreateStateSet();
      state->setMode(GL_DEPTH_TEST, osg::StateAttribute::OFF);
      state->setRenderBinDetails(11, "RenderBin");
      setPointSizeAndSprite(state, 24, pointSprite_);
    });
  }
  // Colour mode at creation decides whether the summary and pending layers carry a material.
  if (!summaryGeo_) summaryGeo_ = makeLayer(colour ? nullptr : summaryMaterial_.get(), 4);
  if (!pendGeo_) pendGeo_ = makeLayer(colour ? nullptr : pendMaterial_.get(), 4);
  if (!curGeo_) {
    curGeo_ = makeLayer(curMaterial_, 4);
    // The current frame is drawn without depth test in bin 10, so it shows over the accumulated
    // clouds.
    v->changeLayers([&] {
      osg::StateSet* state = curGeo_->getOrCreateStateSet();
      state->setMode(GL_DEPTH_TEST, osg::StateAttribute::OFF);
      state->setRenderBinDetails(10, "RenderBin");
    });
  }
  v->showAxis(true);
}

void KrProcessor::initPointCloudViewData() {
  // Created only when a view exists; final points are drawn at size 2.
  if (view() && !finalGeo_) finalGeo_ = makeLayer(finalMaterial_, 2);
}

void KrProcessor::initMeshViewData() {
  // The mesh layer gets a material but no point size.
  if (view() && !meshGeo_) meshGeo_ = makeLayer(meshMaterial_, 0);
}

// Each reference is nulled even when there is no view to remove it from, so the next init call
// builds fresh layers. The trail ring is emptied the same way.
void KrProcessor::clearViewData() {
  ScanViewPort* v = view();
  for (osg::ref_ptr<osg::Geode>* layer :
       {&summaryGeo_, &pendGeo_, &curGeo_, &markGeo_, &finalGeo_, &meshGeo_}) {
    if (*layer && v) v->removeGeode(*layer);
    *layer = nullptr;
  }
  clearGeoCacheQueue();
}

// Trail layers are dropped from the ring even when no view exists.
void KrProcessor::clearGeoCacheQueue() {
  ScanViewPort* v = view();
  for (osg::ref_ptr<osg::Geode>& layer : trailGeos_)
    if (v) v->removeGeode(layer);
  trailGeos_.clear();
}

// Bin 10 is set again alongside the depth-test choice. The colour goes into the shared
// curMaterial_, and no sprite is passed, so only the point size changes.
void KrProcessor::setCurGeoShowInfo(bool depthTest, int pointSize, const osg::Vec4f& front) {
  ScanViewPort* v = view();
  if (!curGeo_ || v == nullptr) return;
  v->changeLayers([&] {
    osg::StateSet* state = curGeo_->getOrCreateStateSet();
    state->setMode(GL_DEPTH_TEST,
                   depthTest ? osg::StateAttribute::ON : osg::StateAttribute::OFF);
    state->setRenderBinDetails(10, "RenderBin");
    curMaterial_->setDiffuse(osg::Material::FRONT, front);
    setPointSizeAndSprite(state, pointSize, nullptr);
  });
}

void KrProcessor::setCurGeoShow(bool show) {
  ScanViewPort* v = view();
  if (!curGeo_ || v == nullptr) return;
  v->changeLayers([&] { curGeo_->setNodeMask(show ? kVisible : 0u); });
}

// Below six layers a new one is made. Otherwise the oldest is taken from the front, moved to the
// back and redrawn with this cloud, so the seventh call reuses the first layer. A reused layer
// keeps the material state it already has.
void KrProcessor::addTempPointCloudPreview(const RIR::PointCloud* cloud) {
  ScanViewPort* v = view();
  if (v == nullptr) return;
  osg::ref_ptr<osg::Geode> layer;
  if (static_cast<int>(trailGeos_.size()) < kTrailLayers) {
    layer = makeLayer(renderColour_ ? nullptr : trailMaterial_.get(), 4);
  } else {
    layer = trailGeos_.front();
    trailGeos_.pop_front();
  }
  trailGeos_.push_back(layer);
  const bool cd = colourDrawing();
  v->drawRIRPointCloud(layer, cloud, cd, !cd);
}

// OSG multiplies row vectors from the left, so the factors apply left to right. First comes the
// inverse pose (or identity for a null or empty pose). Then the colour camera's extrinsic view,
// only when the background is both enabled and shown. Then -90 degrees about z when imageRotated
// is set, and last -90 degrees about x.
void KrProcessor::applyModelTransform(const RIR::Matrix4x4* pose) {
  ScanViewPort* v = view();
  if (v == nullptr) return;
  osg::Matrixd m;  // identity
  // osg::Matrixd::inverse takes the affine inverse when the last column is 0, 0, 0, 1.
  if (pose && !pose->IsEmpty()) m = osg::Matrixd::inverse(ViewForm(*pose));
  if (backgroundEnabled_ && backgroundShown_) m = m * colourExtrinsicView_;
  if (imageRotated) m = m * osg::Matrixd::rotate(-osg::PI_2, osg::Vec3d(0, 0, 1));
  m = m * osg::Matrixd::rotate(-osg::PI_2, osg::Vec3d(1, 0, 0));
  v->setModelMatrix(m);
}

// The colour node is optional; without it, null bytes and zero sizes are passed. The caller owns
// the returned cloud and must delete it. Normals are computed only for non-empty clouds with grid
// topology, and flipped in parallel above kParallelNormals points.
RIR::PointCloud* KrProcessor::parseLiveFrame(ChunkNode* depth, ChunkNode* colour,
                                             bool clipPlane) {
  const uint8_t* bytes = colour ? colour->data : nullptr;
  const int byteCount = colour ? static_cast<int>(colour->size) : 0;
  RIR::PointCloud* cloud = QN::QuenbyUtils::ParsePointCloud(
      reinterpret_cast<const uint16_t*>(depth->data), &plMatrix_, false, clipPlane, 0, 0,
      nullptr, 1, bytes, byteCount, colour ? colour->width : 0, colour ? colour->height : 0, 3,
      2560, &rtMatrix_, &prgbMatrix_, nullptr, nullptr, nullptr);
  if (cloud == nullptr) return nullptr;
  const int n = cloud->GetPointCount();
  if (n > 0 && cloud->HasGridTopology()) {
    RIR::PointCloudNormal::ComputeGridNormal(cloud);
    QN::RIRWrapper::InversePointCloudNormal(cloud, n > kParallelNormals);
  }
  return cloud;
}

// Needs a depth node and a known depth width. The matrices are loaded on the first frame, when
// plMatrix_ still has width 0. The cloud is parsed without the clip plane.
void KrProcessor::renderPreview(ChunkNode* depth, ChunkNode* colour) {
  if (depth == nullptr || depthWidth_ == 0) return;
  if (!curGeo_) {
    qCritical("renderPreview m_curGeo is null");
    return;
  }
  if (plMatrix_.width == 0) loadMatrixDataLocked(paramPath_, depthWidth_, depthHeight_);
  RIR::PointCloud* cloud = parseLiveFrame(depth, colour, false);
  if (cloud == nullptr) return;
  ScanViewPort* v = view();
  // The count is read before the cloud is deleted, so the transform refresh below can still test
  // it.
  const int n = cloud->GetPointCount();
  if (v) v->drawRIRPointCloud(curGeo_, cloud, false, true);
  delete cloud;
  // The transform is reset only after a frame with points, and the refresh flag is cleared so this
  // happens once. home(false) re-centres only if a home is pending.
  if (n > 0 && transformRefresh_) {
    transformRefresh_ = false;
    applyModelTransform(nullptr);
    home(false);
  }
  if (v) v->requestRedraw();
}

// Order: the engine's summary cache when flagged, then the live frame with clipPlane_, then marker
// detection in ALIGN_MARK mode. Redraw and capture happen only if something was drawn, and the
// transform is reset only if points were.
void KrProcessor::renderScanReady(ChunkNode* depth, ChunkNode* colour) {
  ScanViewPort* v = view();
  const bool cd = colourDrawing();
  bool drawn = false, withPoints = false;
  // Unlike renderScanning, this path allows engine_ to be null.
  if (engine_ && engine_->previewRefresh()) {
    const RIR::PointCloud* cache = engine_->getPreviewCache(false);
    if (cache && cache->GetPointCount() > 0) {
      if (v && summaryGeo_) v->drawRIRPointCloud(summaryGeo_, cache, cd, !cd);
      drawn = withPoints = true;
      engine_->setPreviewRefresh(false);
      if (v) {
        // A fresh summary re-centres the view at once, whatever homePending_ held.
        homePending_ = false;
        v->home();
      }
    }
  }
  if (depth == nullptr) return;
  if (RIR::PointCloud* cloud = parseLiveFrame(depth, colour, clipPlane_)) {
    if (v && curGeo_) v->drawRIRPointCloud(curGeo_, cloud, cd, !cd);
    drawn = true;
    withPoints = withPoints || cloud->GetPointCount() > 0;
    delete cloud;
  }
  if (alignMode_ == QN::ALIGN_MARK) detectMarkers(depth);
  if (!drawn) return;
  if (withPoints && transformRefresh_) {
    transformRefresh_ = false;
    applyModelTransform(nullptr);
  }
  if (v) v->requestRedraw();
  capture();
}

// Layout assumed: 16-bit depth samples fill the first 2 * plane bytes, then the left and right
// 8-bit infrared planes. At 640 x 400, plane is 256000 and the node needs at least 1024000 bytes.
// Detection runs even without a view; only the drawing needs one.
void KrProcessor::detectMarkers(const ChunkNode* depth) {
  ScanViewPort* v = view();
  const uint64_t plane = static_cast<uint64_t>(irWidth_) * irHeight_;
  // The two infrared planes follow the depth samples: only a depth-and-infrared node of the
  // infrared size holds them whole.
  if (depth->kind != 2 || plane == 0 || depth->size < 4 * plane ||
      depth->width != irWidth_ || depth->height != irHeight_)
    return;
  // These cv::Mat headers wrap the node's bytes without copying, so the node must stay alive
  // during detection.
  const cv::Mat left(irHeight_, irWidth_, CV_8UC1, depth->data + 2 * plane);
  const cv::Mat right(irHeight_, irWidth_, CV_8UC1, depth->data + 3 * plane);
  std::vector<cv::Point3d> found;
  QN::MarkPointUtils::CalcMarkPointsByRectifyImage(left, right, false, found);
  if (v == nullptr || !markGeo_) return;
  // The mark layer is hidden when nothing was found, so stale marks do not linger.
  v->changeLayers([&] { markGeo_->setNodeMask(found.empty() ? 0u : kVisible); });
  if (found.empty()) return;
  std::vector<RIR::Vector3> marks;
  marks.reserve(found.size());
  for (const cv::Point3d& p : found) marks.emplace_back(p.x, p.y, p.z);
  v->drawMarks(markGeo_, &marks);
}

// Order per pass: summary cache, pending preview, then the last registered frame while feeding_.
// engine_ is dereferenced without a check, so this runs only with an engine.
void KrProcessor::renderScanning() {
  ScanViewPort* v = view();
  const bool cd = colourDrawing();
  bool drawn = false, withPoints = false;
  if (engine_->previewRefresh()) {
    const RIR::PointCloud* cache = engine_->getPreviewCache(false);
    if (cache && cache->GetPointCount() > 0) {
      if (v && summaryGeo_) v->drawRIRPointCloud(summaryGeo_, cache, cd, !cd);
      engine_->setPreviewRefresh(false);
      drawn = withPoints = true;
    }
  }
  const RIR::PointCloud* pending = engine_->getPendPreview();
  if (pending && engine_->pendingPreview() && pending->GetPointCount() > 0) {
    if (v && pendGeo_) v->drawRIRPointCloud(pendGeo_, pending, cd, !cd);
    engine_->setPendingPreview(false);
    drawn = true;
  }
  int result = 0;
  const RIR::PointCloud* cloud = nullptr;
  if (feeding_) {
    RIR::Matrix4x4 pose;
    const std::vector<RIR::Vector3>* marks = nullptr;
    cloud = engine_->getLastRegistedPointCloud(result, pose, marks);
    if (cloud) {
      // A frame that did not register is shown where the last good one was. The engine's
      // cloud and marks stay as they are: it may hand the same ones back next pass.
      std::unique_ptr<RIR::PointCloud> moved;
      std::vector<RIR::Vector3> movedMarks;
      const RIR::PointCloud* shown = cloud;
      // For results 5 through 11 the frame is copied and moved by lastPose_, with the transform
      // run in parallel above 10000 points. The marks are moved the same way into a local vector.
      if (result >= 5 && result <= 11) {
        moved.reset(RIR::CopyPointCloud(cloud));
        QN::ModelProcess::Transform(moved.get(), &lastPose_, moved->GetPointCount() > 10000);
        shown = moved.get();
        if (marks) {
          movedMarks.reserve(marks->size());
          for (const RIR::Vector3& p : *marks) movedMarks.push_back(lastPose_.TransformPoint(p));
          marks = &movedMarks;
        }
      } else if (!pose.IsEmpty()) {
        lastPose_ = pose;
      }
      if (v && curGeo_) v->drawRIRPointCloud(curGeo_, shown, false, true);
      if (v && markGeo_) {
        // A null marks pointer hides the mark layer.
        v->changeLayers([&] { markGeo_->setNodeMask(marks ? kVisible : 0u); });
        v->drawMarks(markGeo_, marks);
      }
      drawn = true;
      withPoints = withPoints || cloud->GetPointCount() > 0;
    }
  }
  // A scan that starts beyond the depth limit has no frame to show, and still needs the tip.
  const bool tooFar = feeding_ && result == QN::REG_DEPTH_TOO_FAR;
  // The tip gets the frame's result only when a frame arrived or the scan is too far; otherwise 0.
  // The returned colour tints the current frame's front faces.
  const osg::Vec4f colour = showProcessTips(cloud || tooFar ? result : 0);
  if (drawn) {
    // Only frames with result 0 enter the trail ring.
    if (result == 0 && cloud) addTempPointCloudPreview(cloud);
    if (v) v->changeLayers([&] { curMaterial_->setDiffuse(osg::Material::FRONT, colour); });
    if (withPoints && transformRefresh_) {
      transformRefresh_ = false;
      home(false);
    }
    // The last good pose: the frame's own after result 0, the earlier one otherwise, so a
    // failed frame leaves the view where it was.
    if (cloud) applyModelTransform(&lastPose_);
    if (v) v->requestRedraw();
  }
  // The frame count is shown on every pass, even when nothing was drawn.
  showFrameCount(frameCount_);
}

void KrProcessor::renderRollback() {
  ScanViewPort* v = view();
  const bool cd = colourDrawing();
  // The refresh flag is cleared even when the cache is null.
  if (engine_->previewRefresh()) {
    if (const RIR::PointCloud* cache = engine_->getPreviewCache(false))
      if (v && summaryGeo_) v->drawRIRPointCloud(summaryGeo_, cache, cd, !cd);
    engine_->setPreviewRefresh(false);
  }
  if (engine_->pendingPreview()) {
    // When the engine has no pending cloud, this shared empty cloud is drawn instead, which clears
    // the pending layer.
    static const RIR::PointCloud kEmpty;
    const RIR::PointCloud* pending = engine_->getPendPreview();
    if (v && pendGeo_) v->drawRIRPointCloud(pendGeo_, pending ? pending : &kEmpty, cd, !cd);
    engine_->setPendingPreview(false);
  }
  if (v) v->requestRedraw();
}

void KrProcessor::renderFinalPointCloud() {
  ScanViewPort* v = view();
  // Runs once per refresh. The flag is cleared only when a non-empty cloud was drawn, so an empty
  // result is retried on the next pass while capture is still attempted.
  if (!finalGeo_ || !transformRefresh_) return;
  const RIR::PointCloud* cloud = engine_->getFinalPointCloud();
  if (cloud && cloud->GetPointCount() >= 1) {
    const bool cd = colourDrawing();
    if (v) {
      v->drawRIRPointCloud(finalGeo_, cloud, cd, !cd);
      v->requestRedraw();
    }
    transformRefresh_ = false;
    home(false);
  } else if (v) {
    v->requestRedraw();
  }
  capture();
}

void KrProcessor::renderMesh() {
  if (logLevel_ <= 1) geometryLog("--KrProcessor::renderMesh enter");
  ScanViewPort* v = view();
  // Same one-shot gate as renderFinalPointCloud; here capture is attempted only inside the gate.
  if (meshGeo_ && transformRefresh_) {
    if (const RIR::TriMesh* mesh = engine_->getFinalMesh()) {
      if (v) {
        v->drawRIRTriMesh(meshGeo_, mesh, meshTexture_, renderColour_);
        v->requestRedraw();
      }
      transformRefresh_ = false;
      home(false);
    } else if (v) {
      v->requestRedraw();
    }
    capture();
  }
  if (logLevel_ <= 1) geometryLog("--KrProcessor::renderMesh exit");
}

void KrProcessor::capture() {
  ScanViewPort* v = view();
  // One-shot: the pending flag is cleared before the screen capture, so each request yields at
  // most one image.
  if (!capturePending_ || v == nullptr || previewImagePath_.empty()) return;
  capturePending_ = false;
  v->screenCapture(previewImagePath_, 400);
}

void KrProcessor::showFrameCount(int count) {
  if (ScanViewPort* v = view()) v->showMessage({FrameCountLine(count)});
}

// ---- User-interface thread ----

void KrProcessor::setRenderColor(bool on) {
  // The layers and their materials are the processing thread's under mtx.
  std::lock_guard<std::mutex> lock(mtx);
  setRenderColorLocked(on);
}

// The caller holds mtx. An unchanged value returns at once. Otherwise the engine is asked to hand
// back both previews so they are redrawn in the new mode. homePending_ is cleared so the coming
// refresh does not re-centre the view.
void KrProcessor::setRenderColorLocked(bool on) {
  if (renderColour_ == on) return;
  renderColour_ = on;
  transformRefresh_ = true;
  homePending_ = false;
  applyRenderColourLocked();
  if (engine_) {
    engine_->setPreviewRefresh(true);
    engine_->setPendingPreview(true);
  }
}

// Colour mode removes each layer's material so its own colours show, and the other mode re-adds
// it. Only the trail, summary and pending layers change; the current, mark, final and mesh layers
// keep theirs.
void KrProcessor::applyRenderColourLocked() {
  ScanViewPort* v = view();
  if (v == nullptr) return;
  const bool on = renderColour_;
  auto apply = [on](osg::Geode* layer, osg::Material* material) {
    if (layer == nullptr) return;
    osg::StateSet* state = layer->getOrCreateStateSet();
    if (on)
      state->removeAttribute(material);
    else
      state->setAttributeAndModes(material, osg::StateAttribute::ON);
  };
  v->changeLayers([&] {
    for (osg::ref_ptr<osg::Geode>& layer : trailGeos_) apply(layer, trailMaterial_);
    apply(summaryGeo_, summaryMaterial_);
    apply(pendGeo_, pendMaterial_);
  });
}

void KrProcessor::setRGBBGValid(bool valid) {
  std::lock_guard<std::mutex> lock(mtx);
  backgroundEnabled_ = valid;
  // The shown flag follows the valid flag only while status_ is at most kScanning.
  if (status_ <= kScanning) backgroundShown_ = valid;
  ScanViewPort* v = view();
  if (!valid && v) v->hideBackgroundImage();
  if (v) {
    // In depth view the background is drawn behind the points and touch control is turned off.
    const bool depthView = backgroundEnabled_ && backgroundShown_;
    v->setDepthView(depthView);
    v->setTouchEnable(!depthView);
  }
  transformRefresh_ = true;
  homePending_ = true;
}

// Ignored unless the background is enabled. The view is re-centred at once rather than on the next
// refresh.
void KrProcessor::setRGBBGWork(bool on) {
  if (!backgroundEnabled_) return;
  backgroundShown_ = on;
  ScanViewPort* v = view();
  if (v == nullptr) return;
  v->setDepthView(on);
  if (!on) v->hideBackgroundImage();
  homePending_ = false;
  v->home();
  v->setTouchEnable(!on);
}

void KrProcessor::onDepthZStepChanged(int step) {
  static const osg::Vec4 kTints[3] = {
      {1, 1, 1, 0.5f}, {1, 1, 0.5f, 0.5f}, {1, 0.5f, 0.5f, 0.5f}};
  ScanViewPort* v = view();
  if (!backgroundEnabled_ || !backgroundShown_ || v == nullptr) return;
  // Index min(|step - 1|, 2): step 1 gives white, steps 0 or 2 give yellow, and 3, -1 or anything
  // further gives red. All three tints have alpha 0.5.
  v->setBackgroundImageColor(kTints[std::min(std::abs(step - 1), 2)]);
}

void KrProcessor::home(bool force) {
  ScanViewPort* v = view();
  // Re-centres only when a home is pending or forced, and clears the pending flag either way it
  // runs.
  if (v && (homePending_ || force)) {
    homePending_ = false;
    v->home();
  }
}

void KrProcessor::setFrameReset() { showFrameCount(0); }

void KrProcessor::requestRedraw() {
  if (ScanViewPort* v = view()) v->requestRedraw();
}

void KrProcessor::doScreenCapture() { capture(); }

// Copies width * height pixels in order, so rows keep their order; image.pixels must hold at least
// that many.
osg::ref_ptr<osg::Image> KrProcessor::covertImage(const RIR::ImageInfo& image) {
  osg::ref_ptr<osg::Image> out = new osg::Image;
  out->allocateImage(image.width, image.height, 1, GL_RGBA, GL_UNSIGNED_BYTE);
  const size_t n = static_cast<size_t>(image.width) * image.height;
  unsigned char* d = out->data();
  for (size_t i = 0; i < n; ++i) {
    const RIR::Color4& c = image.pixels[i];
    d[4 * i] = c.r;
    d[4 * i + 1] = c.g;
    d[4 * i + 2] = c.b;
    d[4 * i + 3] = c.a;
  }
  return out;
}

osg::ref_ptr<osg::Image> KrProcessor::covertImage(const cv::Mat& image) {
  // Only 8-bit images with 3 or 4 channels convert; anything else returns null.
  if (image.depth() != CV_8U || (image.channels() != 3 && image.channels() != 4)) return nullptr;
  const int channels = image.channels();
  osg::ref_ptr<osg::Image> out = new osg::Image;
  out->allocateImage(image.cols, image.rows, 1, channels == 3 ? GL_RGB : GL_RGBA,
                     GL_UNSIGNED_BYTE);
  // Rows are read through ptr(), so padded or non-continuous matrices work. The first and third
  // bytes are swapped (OpenCV's BGR order into RGB), alpha is copied as is, and rows are not
  // flipped.
  for (int y = 0; y < image.rows; ++y) {
    const unsigned char* src = image.ptr<unsigned char>(y);
    unsigned char* dst = out->data(0, y);
    for (int x = 0; x < image.cols; ++x, src += channels, dst += channels) {
      dst[0] = src[2];
      dst[1] = src[1];
      dst[2] = src[0];
      if (channels == 4) dst[3] = src[3];
    }
  }
  return out;
}

osg::ref_ptr<osg::Image> KrProcessor::covertImage(const QImage& image) {
  // The OpenGL form: RGBA bytes, rows from the bottom.
  const QImage gl = image.convertToFormat(QImage::Format_RGBA8888).mirrored();
  osg::ref_ptr<osg::Image> out = new osg::Image;
  out->allocateImage(gl.width(), gl.height(), 1, GL_RGBA, GL_UNSIGNED_BYTE);
  // Row by row, each copying width * 4 bytes from the converted image's scan line into the same
  // row of the result.
  for (int y = 0; y < gl.height(); ++y)
    std::memcpy(out->data(0, y), gl.constScanLine(y), static_cast<size_t>(gl.width()) * 4);
  return out;
}
