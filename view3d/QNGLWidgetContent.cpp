// Scene content of the 3D view: model geodes and what is written into them.
#include <osg/Point>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cstring>
#include <memory>

#include "geometry/cloud/PointCloudNormal.h"
#include "geometry/foundation/Parser.h"
#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/TriMesh.h"
#include "scan/modelio/ModelParser.h"
#include "scan/utils/ConsoleLine.h"
#include "scan/utils/FileUtils.h"
#include "view3d/QNGLWidget.h"

namespace osgQt {

namespace {

// The bulk memcpy calls below copy point and normal arrays between these types byte for byte, so
// the build stops if their sizes ever differ.
static_assert(sizeof(tz::float3) == sizeof(osg::Vec3f), "bulk copies need equal layouts");
static_assert(sizeof(RIR::Vector3f) == sizeof(osg::Vec3f), "bulk copies need equal layouts");

// PROTECTED keeps an OVERRIDE set on a parent state set from replacing these lighting and polygon
// settings on the model geometry.
constexpr auto kOnProtected = osg::StateAttribute::ON | osg::StateAttribute::PROTECTED;
constexpr auto kOffProtected = osg::StateAttribute::OFF | osg::StateAttribute::PROTECTED;

// Only the first drawable counts. Any further drawables of the geode are never read or written by
// the drawing methods here.
osg::Geometry* geometryOf(osg::Geode* geode) {
  if (!geode || geode->getNumDrawables() == 0) return nullptr;
  return geode->getDrawable(0)->asGeometry();
}

// The three arrays of a model geode; null when the geometry was not made by newGeode.
struct ModelArrays {
  // Each field is null when the matching array is missing or of another element type, because
  // arraysOf uses dynamic_cast.
  osg::Vec3Array* vertices;
  osg::Vec3Array* normals;
  osg::Vec4Array* colors;
  bool valid() const { return vertices && normals && colors; }
};

// The geometry must be non-null. Callers check the result with valid(), or test only the fields
// they use.
ModelArrays arraysOf(osg::Geometry* geom) {
  return {dynamic_cast<osg::Vec3Array*>(geom->getVertexArray()),
          dynamic_cast<osg::Vec3Array*>(geom->getNormalArray()),
          dynamic_cast<osg::Vec4Array*>(geom->getColorArray())};
}

// Resizing first makes the destination exactly count elements long. With count 0 the array is
// emptied and the source pointer is never read.
void copyVec3(osg::Vec3Array* to, const void* from, size_t count) {
  to->resize(count);
  if (count) std::memcpy(&(*to)[0], from, count * sizeof(osg::Vec3f));
}

// One normal for the whole geometry: the lit side of a cloud or mesh without normals.
void bindOverallNormal(osg::Geometry* geom, osg::Vec3Array* normals) {
  // Any older per-vertex normals are discarded, leaving one +Z normal for every vertex.
  normals->assign(1, osg::Vec3f(0, 0, 1));
  geom->setNormalArray(normals, osg::Array::BIND_OVERALL);
  normals->dirty();
}

// Only the primitive at index 0 is swapped. Display lists are turned off and VBOs on, so a later
// dirty() on an array is enough to re-upload it on the next frame.
void replacePrimitive(osg::Geometry* geom, osg::PrimitiveSet* primitive) {
  if (geom->getNumPrimitiveSets() > 0) geom->removePrimitiveSet(0);
  geom->insertPrimitiveSet(0, primitive);
  geom->setUseDisplayList(false);
  geom->setUseVertexBufferObjects(true);
}

// An existing PolygonMode attribute is edited in place, so repeated draws do not stack new
// attribute objects.
void setPolygonMode(osg::StateSet* state, osg::PolygonMode::Mode mode) {
  auto* polygon = dynamic_cast<osg::PolygonMode*>(state->getAttribute(osg::StateAttribute::POLYGONMODE));
  if (polygon) {
    polygon->setMode(osg::PolygonMode::FRONT_AND_BACK, mode);
  } else {
    state->setAttributeAndModes(new osg::PolygonMode(osg::PolygonMode::FRONT_AND_BACK, mode),
                                kOnProtected);
  }
}

// Texture unit 0 gets a per-vertex UV array if it has none. The caller fills or clears the
// returned array.
osg::Vec2Array* texcoordsOf(osg::Geometry* geom) {
  auto* uvs = dynamic_cast<osg::Vec2Array*>(geom->getTexCoordArray(0));
  if (!uvs) {
    uvs = new osg::Vec2Array(osg::Array::BIND_PER_VERTEX);
    geom->setTexCoordArray(0, uvs, osg::Array::BIND_PER_VERTEX);
  }
  return uvs;
}

// A texture name taken from a model file may only name a file in the model's folder or below;
// readers hand it back joined to that folder. Empty result: refused.
std::string textureInsideFolder(const std::string& modelFile, const std::string& texturePath) {
  // A texture path already prefixed with "folder/" is cut back to the part after the slash. Other
  // paths are checked as they stand.
  const std::string folder = QN::FileUtils::GetFilePath(modelFile);
  std::string relative = texturePath;
  if (!folder.empty() && texturePath.compare(0, folder.size() + 1, folder + "/") == 0) {
    relative = texturePath.substr(folder.size() + 1);
  }
  // Each path component between '/' or '\' is tested. For example "img/../x.png" yields components
  // "img", "..", "x.png", and the ".." marks it as leaving the folder. A trailing separator ends
  // with an empty component, which passes.
  bool leaves = QN::FileUtils::IsAbsolutePath(relative);
  size_t start = 0;
  while (!leaves && start <= relative.size()) {
    size_t end = relative.find_first_of("/\\", start);
    if (end == std::string::npos) end = relative.size();
    leaves = relative.compare(start, end - start, "..") == 0 && end - start == 2;
    start = end + 1;
  }
  if (leaves) {
    QN_LOG_ERROR("drawModel texture %s is outside the model's folder, not loaded",
                 texturePath.c_str());
    return std::string();
  }
  // Without a folder, such as a bare model file name, the relative name is returned unchanged.
  return folder.empty() ? relative : QN::FileUtils::ConcatPaths(folder, relative);
}

// The image flipped to bottom-up rows and swapped to RGB(A), as the texture unit reads it.
osg::ref_ptr<osg::Texture2D> textureFromImage(const cv::Mat& image) {
  // Only 8-bit images with 3 or 4 channels in BGR(A) order are expected; drawModel checks the
  // channel count before calling.
  const int channels = image.channels();
  const int w = image.cols, h = image.rows;
  auto* data = new unsigned char[size_t(w) * h * channels];
  for (int row = 0; row < h; ++row) {
    // Row 0 of the texture is the last row of the OpenCV image. For h = 480, texture row 0 reads
    // image row 479.
    const unsigned char* src = image.ptr<unsigned char>(h - 1 - row);
    unsigned char* dst = data + size_t(row) * w * channels;
    for (int x = 0; x < w; ++x, src += channels, dst += channels) {
      dst[0] = src[2];
      dst[1] = src[1];
      dst[2] = src[0];
      if (channels == 4) dst[3] = src[3];
    }
  }
  const GLenum format = channels == 4 ? GL_RGBA : GL_RGB;
  osg::ref_ptr<osg::Image> osgImage = new osg::Image;
  // USE_NEW_DELETE hands the buffer to the image, which frees it with delete[]. Packing 1 matches
  // the unpadded rows of width times channels bytes.
  osgImage->setImage(w, h, 1, format, format, GL_UNSIGNED_BYTE, data,
                     osg::Image::USE_NEW_DELETE, 1);
  osg::ref_ptr<osg::Texture2D> texture = new osg::Texture2D(osgImage);
  texture->setFilter(osg::Texture::MIN_FILTER, osg::Texture::LINEAR);
  texture->setFilter(osg::Texture::MAG_FILTER, osg::Texture::LINEAR);
  // CLAMP keeps UVs outside [0, 1] from repeating the image.
  texture->setWrap(osg::Texture::WRAP_S, osg::Texture::CLAMP);
  texture->setWrap(osg::Texture::WRAP_T, osg::Texture::CLAMP);
  return texture;
}

}  // namespace

// ---- Registration ----

osg::ref_ptr<osg::Geode> QNGLWidget::newGeode() {
  // The public entry takes viewMutex; the Locked variant expects the caller to hold it already.
  std::lock_guard<std::mutex> lock(viewMutex);
  return newGeodeLocked();
}

// The geode is not attached to the scene here. Its geometry gets empty vertex, per-vertex normal
// and colour arrays, which arraysOf later expects. It is lit and drawn with the widget's current
// point size.
osg::ref_ptr<osg::Geode> QNGLWidget::newGeodeLocked() {
  osg::ref_ptr<osg::Geode> geode = new osg::Geode;
  osg::ref_ptr<osg::Geometry> geom = new osg::Geometry;
  geom->setVertexArray(new osg::Vec3Array);
  geom->setNormalArray(new osg::Vec3Array, osg::Array::BIND_PER_VERTEX);
  geom->setColorArray(new osg::Vec4Array);
  geom->setUseDisplayList(false);
  geom->setUseVertexBufferObjects(true);
  osg::StateSet* state = geom->getOrCreateStateSet();
  state->setMode(GL_LIGHTING, kOnProtected);
  state->setAttribute(new osg::Point(float(pointSize)));
  geode->addDrawable(geom);
  return geode;
}

osg::ref_ptr<osg::Geode> QNGLWidget::addGeode() {
  std::lock_guard<std::mutex> lock(viewMutex);
  return addGeodeLocked();
}

// When modelTransform exists, the geode becomes its child. It is recorded in geodes either way, so
// geodeCount counts it.
osg::ref_ptr<osg::Geode> QNGLWidget::addGeodeLocked() {
  osg::ref_ptr<osg::Geode> geode = newGeodeLocked();
  if (modelTransform) modelTransform->addChild(geode);
  geodes.push_back(geode);
  return geode;
}

int QNGLWidget::geodeCount() {
  std::lock_guard<std::mutex> lock(viewMutex);
  return int(geodes.size());
}

// The null check runs before the lock, so a null geode never takes viewMutex.
void QNGLWidget::removeGeode(osg::ref_ptr<osg::Geode> geode) {
  if (!geode) return;
  std::lock_guard<std::mutex> lock(viewMutex);
  removeGeodeLocked(geode);
}

// The search runs from the back and erases only the last matching entry of geodes. The node is
// then detached from every parent it has, not only from modelTransform.
void QNGLWidget::removeGeodeLocked(osg::Geode* geode) {
  for (auto it = geodes.end(); it != geodes.begin();) {
    --it;
    if (it->get() == geode) {
      geodes.erase(it);
      break;
    }
  }
  // The parent list is copied first because removeChild changes the node's own parent list during
  // the loop.
  const osg::Node::ParentList parents = geode->getParents();
  for (osg::Group* parent : parents) parent->removeChild(geode);
}

void QNGLWidget::removeNode(osg::ref_ptr<osg::Node> node) {
  if (!node) return;
  std::lock_guard<std::mutex> lock(viewMutex);
  const osg::Node::ParentList parents = node->getParents();
  for (osg::Group* parent : parents) parent->removeChild(node);
}

// The axis geode is detached and forgotten, geodes is emptied, and all children of modelTransform
// are dropped. clearModelData does only the last step and keeps the geodes list.
void QNGLWidget::removeAllNode() {
  std::lock_guard<std::mutex> lock(viewMutex);
  if (axisGeode) {
    removeGeodeLocked(axisGeode);
    axisGeode = nullptr;
  }
  geodes.clear();
  if (modelTransform && modelTransform->getNumChildren() > 0) {
    modelTransform->removeChildren(0, modelTransform->getNumChildren());
  }
}

void QNGLWidget::clearModelData() {
  std::lock_guard<std::mutex> lock(viewMutex);
  if (modelTransform && modelTransform->getNumChildren() > 0) {
    modelTransform->removeChildren(0, modelTransform->getNumChildren());
  }
}

// ---- Live cloud of the device record ----

void QNGLWidget::updateNode(osg::ref_ptr<osg::Geometry> geom, const tz::Pointcloud& cloud,
                            const unsigned char* frame, int width, int height) {
  // The caller holds viewMutex; show3dModelData only calls this once it owns the lock.
  if (!geom) return;
  const ModelArrays a = arraysOf(geom);
  if (!a.valid()) return;
  const int n = cloud.size();
  a.colors->clear();
  a.colors->reserve(n);
  // The colour array is emptied and refilled on every call, so it never keeps colours of an older
  // cloud.
  copyVec3(a.vertices, cloud.points(), n);
  // Normals should be at least as many as points; a short array is padded, never overread.
  const int normalCount = std::min(n, cloud.normalCount());
  copyVec3(a.normals, cloud.normals(), normalCount);
  // Missing normals are filled with +Z. For example, 100 points with 80 normals give 80 copied
  // normals and 20 set to (0, 0, 1).
  a.normals->resize(n, osg::Vec3f(0, 0, 1));

  // Without a frame or with a zero width or height, the cloud is drawn lit with colour binding
  // off, and the colour array stays empty.
  const bool colored = frame && width != 0 && height != 0;
  if (colored) {
    // Exactly one colour per point: extra texture coordinates are dropped, missing ones white.
    const int sampled = std::min(n, cloud.texcoordCount());
    const tz::float2* uv = cloud.texcoords();
    for (int i = 0; i < sampled; ++i) {
      // UVs are scaled to pixels and clamped to the frame. With width 640, u = 1.0 gives px = 640,
      // which is clamped to 639, and a negative u clamps to 0.
      int px = int(uv[i].u * width), py = int(uv[i].v * height);
      px = px >= width ? width - 1 : (px < 0 ? 0 : px);
      py = py >= height ? height - 1 : (py < 0 ? 0 : py);
      // The frame is read as tightly packed 3-byte pixels, row-major, in the byte order the colour
      // is built from.
      const unsigned char* p = frame + (size_t(px) + size_t(py) * width) * 3;
      a.colors->push_back(osg::Vec4(p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, 1.0f));
    }
    a.colors->resize(n, osg::Vec4(1, 1, 1, 1));
  }

  // An empty cloud still gets a zero-count DrawArrays, and its arrays are marked dirty so the
  // emptied buffers are uploaded.
  if (n == 0) {
    // Nothing to show: the previous primitive would count vertices that are gone.
    replacePrimitive(geom, new osg::DrawArrays(GL_POINTS, 0, 0));
    a.vertices->dirty();
    a.normals->dirty();
    a.colors->dirty();
    return;
  }
  osg::StateSet* state = geom->getOrCreateStateSet();
  if (colored) {
    geom->setColorArray(a.colors, osg::Array::BIND_PER_VERTEX);
    // Per-vertex frame colours are drawn unlit so the camera colours show as captured.
    state->setMode(GL_LIGHTING, kOffProtected);
  } else {
    geom->setColorBinding(osg::Geometry::BIND_OFF);
    state->setMode(GL_LIGHTING, kOnProtected);
  }
  geom->setNormalArray(a.normals, osg::Array::BIND_PER_VERTEX);
  replacePrimitive(geom, new osg::DrawArrays(GL_POINTS, 0, n));
  a.vertices->dirty();
  a.normals->dirty();
  a.colors->dirty();
}

void QNGLWidget::show3dModelData(osg::ref_ptr<osg::Geometry> geom, tz::Pointcloud cloud,
                                 const unsigned char* frame, int width, int height) {
  // The cloud is passed by value, so the caller's cloud is not touched while this call copies from
  // it.
  if (!geom) return;
  const bool withFrame = frame != nullptr;
  // try_to_lock never blocks the producer thread. Whether the geometry is updated depends on
  // whether a frame currently holds viewMutex.
  std::unique_lock<std::mutex> lock(viewMutex, std::try_to_lock);
  if (lock.owns_lock()) {
    updateNode(geom, cloud, frame, width, height);
    switchMaterialLocked(geom, withFrame);
    lock.unlock();
  } else {
    // A frame is being drawn: this update is dropped and the producer does not wait. The
    // material switch is a state change: the GUI thread makes it after the frame, woken by the
    // redraw request below (the latest wish per geometry).
    std::lock_guard<std::mutex> pending(pendingMutex);
    // Only the last request per geometry survives, because each call overwrites the map entry.
    pendingMaterials[geom] = withFrame;
  }
  // The redraw is requested in both branches, so a pending material wish is applied even when the
  // update itself was dropped.
  requestRedraw();
}

// With a frame, the shared material is taken off so the per-vertex colours are not tinted. Without
// one it is put back. If material is null, nothing changes.
void QNGLWidget::switchMaterialLocked(osg::Geometry* geom, bool withFrame) {
  osg::StateSet* state = geom->getOrCreateStateSet();
  if (withFrame) {
    if (material) state->removeAttribute(material.get());
  } else if (material) {
    state->setAttributeAndModes(material, osg::StateAttribute::ON);
  }
}

// The map is taken out under pendingMutex and released before viewMutex is locked. The two mutexes
// are therefore never held together, in either order.
void QNGLWidget::applyPendingMaterials() {
  std::map<osg::ref_ptr<osg::Geometry>, bool> work;
  {
    std::lock_guard<std::mutex> pending(pendingMutex);
    work.swap(pendingMaterials);
  }
  if (work.empty()) return;
  std::lock_guard<std::mutex> lock(viewMutex);
  for (const auto& [geom, withFrame] : work) switchMaterialLocked(geom, withFrame);
}

// Height 0 makes updateNode treat the frame as absent, so this overload always draws the cloud
// uncoloured.
void QNGLWidget::show3dModelData(osg::ref_ptr<osg::Geometry> geom, tz::Pointcloud cloud,
                                 const unsigned char* frame, int width) {
  show3dModelData(geom, std::move(cloud), frame, width, 0);
}

void QNGLWidget::show3dModelData(osg::ref_ptr<osg::Geometry> geom, tz::Pointcloud cloud,
                                 const unsigned char* frame) {
  // Width and height 0: the frame pointer only affects the material switch, not the colours.
  show3dModelData(geom, std::move(cloud), frame, 0, 0);
}

// ---- Geometry kit clouds, markers and meshes ----

void QNGLWidget::drawRIRPointCloud(osg::ref_ptr<osg::Geode> geode, const RIR::PointCloud* cloud,
                                   bool showColor, bool lighting) {
  osg::Geometry* geom = geometryOf(geode);
  if (!geom) return;
  // The arrays are filled before the lock and swapped in under it, so a frame waits for a
  // pointer swap rather than a copy of the whole cloud; the old contents are freed after it.
  const int count = cloud ? cloud->GetPointCount() : 0;
  // Normals are used only for a non-empty cloud that reports having them. Otherwise a single +Z
  // normal is bound for the whole cloud.
  const bool hasNormals = cloud && cloud->HasNormal() && count > 0;
  const bool hasColors = showColor && cloud && cloud->HasColor();
  std::vector<osg::Vec3f> vertices(count), normals;
  std::vector<osg::Vec4f> colors;
  // The coordinate list is assumed to hold at least count points; exactly count of them are
  // copied.
  if (count) std::memcpy(static_cast<void*>(vertices.data()), cloud->GetCoordList().data(), count * sizeof(osg::Vec3f));
  if (hasNormals) {
    const std::vector<RIR::Vector3f>& from = cloud->GetNormalList();
    normals.resize(count, osg::Vec3f(0, 0, 1));
    // At most count normals are copied. Points beyond the source list keep the +Z default from the
    // resize.
    std::memcpy(static_cast<void*>(normals.data()), from.data(), std::min<size_t>(count, from.size()) * sizeof(osg::Vec3f));
  } else {
    normals.assign(1, osg::Vec3f(0, 0, 1));
  }
  if (hasColors) {
    const std::vector<RIR::Color4>& from = cloud->GetColorList();
    // At most one colour per point is converted from 8-bit channels to [0, 1], with alpha forced
    // to 1.
    colors.resize(std::min<size_t>(from.size(), count));
    for (size_t i = 0; i < colors.size(); ++i) {
      colors[i].set(from[i].r / 255.0f, from[i].g / 255.0f, from[i].b / 255.0f, 1.0f);
    }
  }
  // The primitive is built before the lock too, so under the lock only swaps and bindings remain.
  osg::ref_ptr<osg::DrawArrays> primitive = new osg::DrawArrays(GL_POINTS, 0, count);

  std::lock_guard<std::mutex> lock(viewMutex);
  const ModelArrays a = arraysOf(geom);
  // On return the filled vectors are simply freed, and the geometry is left as it was.
  if (!a.valid()) return;
  // After the swaps the local vectors hold the old contents, and they are freed when the function
  // returns, after the lock is released.
  a.vertices->asVector().swap(vertices);
  a.normals->asVector().swap(normals);
  a.colors->asVector().swap(colors);
  // Without normals one normal serves the whole cloud (an older per-vertex array of another
  // length would not match the vertices).
  geom->setNormalArray(a.normals, hasNormals ? osg::Array::BIND_PER_VERTEX : osg::Array::BIND_OVERALL);
  if (hasColors) {
    geom->setColorArray(a.colors, osg::Array::BIND_PER_VERTEX);
  } else {
    geom->setColorBinding(osg::Geometry::BIND_OFF);
  }
  // Lighting follows the caller's flag, independent of whether colours are bound.
  geom->getOrCreateStateSet()->setMode(GL_LIGHTING, lighting ? kOnProtected : kOffProtected);
  replacePrimitive(geom, primitive);
  a.vertices->dirty();
  a.normals->dirty();
  // The colour array is marked dirty only when bound; with binding off its swapped-in contents are
  // not drawn.
  if (hasColors) a.colors->dirty();
}

void QNGLWidget::drawMarks(osg::ref_ptr<osg::Geode> geode, const std::vector<RIR::Vector3>* marks) {
  osg::Geometry* geom = geometryOf(geode);
  // A null or empty marks list leaves the geometry untouched and never takes the lock.
  if (!geom || !marks || marks->empty()) return;
  std::lock_guard<std::mutex> lock(viewMutex);
  const ModelArrays a = arraysOf(geom);
  if (!a.vertices || !a.normals) return;
  a.vertices->resize(marks->size());
  for (size_t i = 0; i < marks->size(); ++i) {
    const RIR::Vector3& m = (*marks)[i];
    (*a.vertices)[i].set(float(m.x), float(m.y), float(m.z));
  }
  // A fresh one-element array is bound overall, so every mark is drawn red. The geometry's own
  // colour array is detached from it.
  auto* red = new osg::Vec4Array(1);
  (*red)[0].set(1, 0, 0, 1);
  geom->setColorArray(red, osg::Array::BIND_OVERALL);
  // The normal array may hold an older cloud's normals of another length.
  bindOverallNormal(geom, a.normals);
  // The marks are drawn unlit, so the red stays the same from every viewing angle.
  geom->getOrCreateStateSet()->setMode(GL_LIGHTING, kOffProtected);
  replacePrimitive(geom, new osg::DrawArrays(GL_POINTS, 0, int(marks->size())));
  a.vertices->dirty();
}

void QNGLWidget::drawRIRTriMesh(osg::ref_ptr<osg::Geode> geode, const RIR::TriMesh* rirMesh,
                                osg::ref_ptr<osg::Texture2D> texture,
                                osg::PolygonMode::Mode polygonMode, bool renderColor) {
  osg::Geometry* geom = geometryOf(geode);
  if (!geom) return;
  std::lock_guard<std::mutex> lock(viewMutex);
  // The texture stays alive through the ref_ptr parameter while the raw pointer is used under the
  // lock.
  drawRIRTriMeshLocked(geom, rirMesh, texture.get(), polygonMode, renderColor);
}

void QNGLWidget::drawRIRTriMeshLocked(osg::Geometry* geom, const RIR::TriMesh* mesh,
                                      osg::Texture2D* texture, osg::PolygonMode::Mode polygonMode,
                                      bool renderColor) {
  const ModelArrays a = arraysOf(geom);
  // Only vertices and normals must exist. A missing colour array is created just below.
  if (!a.vertices || !a.normals) return;
  // Held here: a textured mesh swaps in a white array below, which frees this one while it is
  // still marked dirty at the end.
  osg::ref_ptr<osg::Vec4Array> colors = dynamic_cast<osg::Vec4Array*>(geom->getColorArray());
  if (!colors) {
    colors = new osg::Vec4Array;
    geom->setColorArray(colors);
  }
  // Mesh type 1 is the value logged as a soup. The value only picks the log text.
  if (mesh) QN_LOG_INFO(mesh->GetMeshType() == 1 ? "Mesh Soup" : "Mesh Normal");
  // UVs are cleared even when the new mesh has no texture, so stale coordinates never pair with
  // new vertices.
  osg::Vec2Array* uvs = texcoordsOf(geom);
  a.vertices->clear();
  a.normals->clear();
  colors->clear();
  uvs->clear();
  // A null mesh leaves every array empty and this index list empty, so the geometry draws nothing.
  osg::ref_ptr<osg::DrawElementsUInt> indices = new osg::DrawElementsUInt(GL_TRIANGLES);

  bool hasNormals = false, hasColors = false, useTexture = false;
  if (mesh) {
    hasNormals = mesh->HasVertexNormal();
    hasColors = mesh->HasVertexColor();
    QN_LOG_INFO("Mesh Normal Vertex %s", hasNormals ? "true" : "false");
    QN_LOG_INFO("Mesh Normal Face %s", mesh->HasTriangleNormal() ? "true" : "false");
    // Normals and colours are added only when the mesh has them, so each array is either empty or
    // the same length as the vertex array.
    auto addVertex = [&](int v) {
      const RIR::Vector3 p = mesh->GetVertexCoord(v);
      a.vertices->push_back(osg::Vec3f(p.x, p.y, p.z));
      if (hasNormals) {
        const RIR::Vector3 nv = mesh->GetVertexNormal(v);
        a.normals->push_back(osg::Vec3f(nv.x, nv.y, nv.z));
      }
      if (hasColors) {
        const RIR::Vector3 c = mesh->GetVertexColor(v);
        colors->push_back(osg::Vec4f(c.x, c.y, c.z, 1.0f));
      }
    };
    const int triangles = mesh->GetTriangleCount();
    if (mesh->HasTriangleTexCoord() && !mesh->HasVertexTexCoord()) {
      // Corner layout: every triangle owns its three vertices, so corners may differ in (u, v).
      useTexture = texture != nullptr;
      if (triangles == 0) QN_LOG_INFO("mesh not has triangle?");
      a.vertices->reserve(3 * size_t(triangles));
      indices->reserve(3 * size_t(triangles));
      for (int t = 0; t < triangles; ++t) {
        int ids[3];
        mesh->GetTriangleVertexIds(t, ids);
        for (int k = 0; k < 3; ++k) {
          addVertex(ids[k]);
          if (useTexture) {
            const RIR::Vector3 uv = mesh->GetTriangleTexcoord(t, k);
            uvs->push_back(osg::Vec2f(uv.x, uv.y));
          }
          // Vertex indices run in order. Corner k of triangle t is vertex 3t + k, so triangle 2
          // corner 1 is vertex 7.
          indices->push_back(3 * t + k);
        }
      }
    } else {
      // In the shared layout a texture is used only if the mesh also has per-vertex UVs.
      useTexture = texture != nullptr && mesh->HasVertexTexCoord();
      const int n = mesh->GetVertexCount();
      a.vertices->reserve(n);
      for (int v = 0; v < n; ++v) {
        addVertex(v);
        if (useTexture) {
          const RIR::Vector3 uv = mesh->GetVertexTexcoord(v);
          uvs->push_back(osg::Vec2f(uv.x, uv.y));
        }
      }
      indices->reserve(3 * size_t(triangles));
      for (int t = 0; t < triangles; ++t) {
        int ids[3];
        mesh->GetTriangleVertexIds(t, ids);
        // The mesh's own vertex ids become the index list, so shared vertices are drawn once per
        // use.
        indices->insert(indices->end(), ids, ids + 3);
      }
    }
  }

  if (hasNormals) {
    geom->setNormalArray(a.normals, osg::Array::BIND_PER_VERTEX);
  } else {
    // Without vertex normals one +Z normal is bound for the whole mesh. The cleared array of the
    // geometry is left detached.
    geom->setNormalArray(new osg::Vec3Array(1, &osg::Z_AXIS), osg::Array::BIND_OVERALL);
  }
  osg::StateSet* state = geom->getOrCreateStateSet();
  if (useTexture && renderColor) {
    auto* white = new osg::Vec4Array(1);
    (*white)[0].set(1, 1, 1, 1);
    // A white overall colour with lighting off shows the texture colours unchanged under OpenGL's
    // default modulate.
    geom->setColorArray(white, osg::Array::BIND_OVERALL);
    state->setMode(GL_LIGHTING, kOffProtected);
    state->setTextureAttributeAndModes(0, texture, osg::StateAttribute::ON);
  } else if (useTexture) {
    // The texture stays attached but switched off, so the mesh is drawn lit with colour binding
    // off.
    state->setTextureAttributeAndModes(0, texture, osg::StateAttribute::OFF);
    geom->setColorBinding(osg::Geometry::BIND_OFF);
    state->setMode(GL_LIGHTING, kOnProtected);
  } else {
    if (texture) {
      state->setTextureAttributeAndModes(0, texture, osg::StateAttribute::OFF);
    } else {
      // Texturing is switched off on unit 0 when no texture is given, so a texture from an earlier
      // draw does not remain visible.
      state->setTextureMode(0, GL_TEXTURE_2D, osg::StateAttribute::OFF);
    }
    // Vertex colours are bound only when requested and present. They are lit here, unlike the
    // textured case.
    if (renderColor && hasColors) {
      geom->setColorArray(colors, osg::Array::BIND_PER_VERTEX);
    } else {
      geom->setColorBinding(osg::Geometry::BIND_OFF);
    }
    state->setMode(GL_LIGHTING, kOnProtected);
  }
  if (geom->getNumPrimitiveSets() > 0) geom->removePrimitiveSet(0);
  setPolygonMode(state, polygonMode);
  replacePrimitive(geom, indices);
  a.vertices->dirty();
  if (hasNormals) a.normals->dirty();
  // The colour array marked dirty is the one held at the start, which stays alive even when the
  // white array replaced it on the geometry.
  if (hasColors) colors->dirty();
  if (useTexture) uvs->dirty();
}

osg::ref_ptr<osg::Geode> QNGLWidget::drawMesh(osg::ref_ptr<osg::Vec3Array> vertexs,
                                              osg::ref_ptr<osg::DrawElementsUInt> indices,
                                              osg::ref_ptr<osg::Vec3Array> normals,
                                              osg::ref_ptr<osg::Vec4Array> colors,
                                              osg::ref_ptr<osg::Texture2D> texture,
                                              osg::ref_ptr<osg::Vec2Array> uvs,
                                              osg::PolygonMode::Mode polygonMode) {
  // Vertices and indices are required. Normals and colours are used only when their count matches
  // the vertex count exactly.
  if (!vertexs || !indices) return nullptr;
  // addGeode takes and releases viewMutex on its own, so the lock below is taken only after the
  // geode is registered.
  osg::ref_ptr<osg::Geode> geode = addGeode();
  osg::Geometry* geom = geometryOf(geode);
  std::lock_guard<std::mutex> lock(viewMutex);
  const ModelArrays a = arraysOf(geom);
  const size_t n = vertexs->size();
  const bool hasNormals = normals && normals->size() == n;
  const bool hasColors = colors && colors->size() == n;
  // UVs need only a texture, not a matching count. Resizing to n truncates or pads them with zero
  // vectors.
  const bool hasUV = uvs && texture;
  a.vertices->assign(vertexs->begin(), vertexs->end());
  if (hasNormals) {
    a.normals->assign(normals->begin(), normals->end());
    geom->setNormalArray(a.normals, osg::Array::BIND_PER_VERTEX);
  } else {
    bindOverallNormal(geom, a.normals);
  }
  osg::StateSet* state = geom->getOrCreateStateSet();
  if (hasColors) {
    a.colors->assign(colors->begin(), colors->end());
    geom->setColorArray(a.colors, osg::Array::BIND_PER_VERTEX);
    // Per-vertex colours are drawn unlit, and without them the mesh is lit with colour binding
    // off.
    state->setMode(GL_LIGHTING, kOffProtected);
  } else {
    geom->setColorBinding(osg::Geometry::BIND_OFF);
    state->setMode(GL_LIGHTING, kOnProtected);
  }
  if (hasUV) {
    osg::Vec2Array* target = texcoordsOf(geom);
    target->assign(uvs->begin(), uvs->end());
    target->resize(n);
    state->setTextureAttributeAndModes(0, texture, osg::StateAttribute::ON);
  }
  osg::ref_ptr<osg::DrawElementsUInt> elements =
      new osg::DrawElementsUInt(GL_TRIANGLES, indices->begin(), indices->end());
  if (geom->getNumPrimitiveSets() > 0) geom->removePrimitiveSet(0);
  setPolygonMode(state, polygonMode);
  replacePrimitive(geom, elements);
  return geode;
}

// ---- Model files ----

osg::ref_ptr<osg::Geode> QNGLWidget::drawModel(const std::string& modelFile, int& dataType,
                                               int& colorInfo) {
  // A return of -1 in both outputs means nothing was loaded. dataType 0 is a cloud and 1 a mesh,
  // set even when the import then fails.
  dataType = -1;
  colorInfo = -1;
  const std::string ext = QN::FileUtils::GetLowerCaseFileExtension(modelFile);
  std::unique_ptr<RIR::TriMesh> mesh;
  std::unique_ptr<RIR::PointCloud> cloud;
  std::string textureFile;
  const char* path = modelFile.c_str();
  if (ext == "ply") {
    if (QN::ModelParser::IsMeshPly(path)) {
      mesh.reset(QN::ModelParser::ImportTriMeshPly(path, &textureFile));
      dataType = 1;
    } else {
      cloud.reset(QN::ModelParser::ImportPointCloudPly(path));
      dataType = 0;
    }
  } else if (ext == "obj") {
    if (QN::ModelParser::IsMeshObj(path)) {
      mesh.reset(QN::ModelParser::ImportTriMeshObj(path, &textureFile));
      dataType = 1;
    } else {
      cloud.reset(QN::ModelParser::ImportPointCloudObj(path));
      dataType = 0;
    }
  } else if (ext == "stl") {
    // STL files are always read as meshes, and any other extension loads nothing.
    mesh.reset(RIR::Parser::ImportTriMesh(modelFile));
    dataType = 1;
  }
  QN_LOG_INFO("drawModel  file: %s, dataType:%d", path, dataType);
  if (!mesh && !cloud) return nullptr;

  // colorInfo is 0 for no colour, 1 for vertex colours and 2 when a texture image was read. An
  // image with an unusable channel count still gives 2 without a texture.
  colorInfo = 0;
  // The geode is registered before the data is drawn, and it is named after the model file.
  osg::ref_ptr<osg::Geode> geode = addGeode();
  geode->setName(modelFile);
  if (mesh) {
    if (!mesh->HasVertexNormal()) mesh->UpdateNormal();
    if (mesh->HasVertexColor()) colorInfo = 1;
    osg::ref_ptr<osg::Texture2D> texture;
    // A texture name that leaves the model's folder is dropped here, and the mesh is drawn without
    // a texture.
    if (!textureFile.empty()) textureFile = textureInsideFolder(modelFile, textureFile);
    if (!textureFile.empty()) {
      const cv::Mat image = cv::imread(textureFile, cv::IMREAD_COLOR);
      if (!image.empty()) {
        colorInfo = 2;
        if (image.channels() == 3 || image.channels() == 4) texture = textureFromImage(image);
      }
    }
    drawRIRTriMesh(geode, mesh.get(), texture, osg::PolygonMode::FILL, true);
  } else {
    // Missing normals are computed so the cloud can be drawn lit with per-point normals.
    if (!cloud->HasNormal()) RIR::PointCloudNormal::Compute(cloud.get(), nullptr, false, 9, nullptr);
    drawRIRPointCloud(geode, cloud.get(), cloud->HasColor(), true);
    colorInfo = cloud->HasColor() ? 1 : 0;
  }
  return geode;
}

}  // namespace osgQt
