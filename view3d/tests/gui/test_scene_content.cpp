/*
 * Builds content into a shown 320 x 240 widget and inspects the OSG geometry left behind: array
 * layout, bindings, lighting mode, primitive counts and geode bookkeeping after the widget's
 * geode, point cloud, mark, mesh and model-file calls. Each test gets a fresh widget from the
 * fixture. The small accessors read the first drawable's arrays by casting them to the types these
 * calls produce. Several tests also draw a frame to show the result renders, and the last one
 * reads pixels back to check the colour of a cloud on screen.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <osg/Point>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>
#include <vector>

#include "geometry/foundation/PointCloud.h"
#include "geometry/foundation/TriMesh.h"
#include "view3d/tests/support/ViewTestSupport.h"

using view3d_test::drawFrame;
using view3d_test::makeDeviceRecord;
using view3d_test::makeShownWidget;
using view3d_test::processEvents;

namespace {

// Test data comes from the ORVANE_TEST_DATA_DIR compile definition; the model cases below read
// files under its view3d folder.
const std::string kData = std::string(ORVANE_TEST_DATA_DIR) + "/view3d/";

// The accessors assume the geode's first drawable is a geometry and its arrays are of the cast
// types; static_cast checks neither.
osg::Geometry* geometryOf(osg::Geode* geode) { return geode->getDrawable(0)->asGeometry(); }
osg::Vec3Array* verticesOf(osg::Geometry* g) { return static_cast<osg::Vec3Array*>(g->getVertexArray()); }
osg::Vec3Array* normalsOf(osg::Geometry* g) { return static_cast<osg::Vec3Array*>(g->getNormalArray()); }
osg::Vec4Array* colorsOf(osg::Geometry* g) { return static_cast<osg::Vec4Array*>(g->getColorArray()); }
// Returns the lighting mode value with its flags; the geometry must already have a state set.
int lighting(osg::Geometry* g) { return g->getStateSet()->getMode(GL_LIGHTING); }
// Returns -1 when the first primitive set is not a DrawArrays, so a wrong primitive type fails
// differently from an empty one.
int primitiveCount(osg::Geometry* g) {
  auto* arrays = dynamic_cast<osg::DrawArrays*>(g->getPrimitiveSet(0));
  return arrays ? arrays->getCount() : -1;
}
// The expected lighting values include PROTECTED, so equality checks that the widget set the mode
// with that flag, not just on or off.
constexpr int kOn = osg::StateAttribute::ON | osg::StateAttribute::PROTECTED;
constexpr int kOff = osg::StateAttribute::OFF | osg::StateAttribute::PROTECTED;

class SceneContent : public ::testing::Test {
 protected:
  // Each test gets a new shown widget; the unique_ptr destroys it after the test.
  void SetUp() override { widget = makeShownWidget(320, 240); }
  std::unique_ptr<osgQt::QNGLWidget> widget;
};

TEST_F(SceneContent, NewGeodeLayout) {
  widget->setPointSize(5);
  // newGeode builds the geode without attaching it: the checks at the end find no parent and a
  // geode count of 0.
  osg::ref_ptr<osg::Geode> geode = widget->newGeode();
  widget->setPointSize(9);  // later sizes do not change made geodes
  ASSERT_EQ(geode->getNumDrawables(), 1u);
  osg::Geometry* g = geometryOf(geode);
  ASSERT_NE(verticesOf(g), nullptr);
  ASSERT_NE(normalsOf(g), nullptr);
  ASSERT_NE(colorsOf(g), nullptr);
  EXPECT_EQ(g->getNormalBinding(), osg::Geometry::BIND_PER_VERTEX);
  EXPECT_EQ(g->getNumPrimitiveSets(), 0u);
  EXPECT_FALSE(g->getUseDisplayList());
  EXPECT_TRUE(g->getUseVertexBufferObjects());
  EXPECT_EQ(lighting(g), kOn);
  auto* point = dynamic_cast<osg::Point*>(g->getStateSet()->getAttribute(osg::StateAttribute::POINT));
  ASSERT_NE(point, nullptr);
  EXPECT_FLOAT_EQ(point->getSize(), 5.0f);
  EXPECT_EQ(geode->getNumParents(), 0u);
  EXPECT_EQ(widget->geodeCount(), 0);
}

// A frame whose two sample pixels have their own colours, all else black.
std::vector<unsigned char> markedFrame(int w, int h) {
  // The frame is tightly packed RGB with rows of w pixels, black except the two set pixels, which
  // need w ≥ 640 and h ≥ 480 to lie inside it.
  std::vector<unsigned char> frame(size_t(w) * h * 3, 0);
  auto set = [&](int x, int y, unsigned char r, unsigned char g, unsigned char b) {
    // Pixel (x, y) starts at byte (x + y·w)·3; for example (0, 240) in a 640-wide frame starts at
    // 240·640·3 = 460800.
    unsigned char* p = &frame[(size_t(x) + size_t(y) * w) * 3];
    p[0] = r;
    p[1] = g;
    p[2] = b;
  };
  set(639, 479, 255, 0, 0);
  set(0, 240, 0, 255, 0);
  return frame;
}

TEST_F(SceneContent, UpdateNodeSamplesClampedPixels) {
  osg::ref_ptr<osg::Geode> geode = widget->addGeode();
  osg::Geometry* g = geometryOf(geode);
  tz::Pointcloud cloud = makeDeviceRecord(2, 1, 500, 1);
  // Texture coordinate (1, 1) must reach the last pixel (639, 479), which is red; (-0.2, 0.5) is
  // clamped to column 0 and lands on row 240, which is green. Any other pixel would give black.
  cloud.texcoords()[0] = {1.0f, 1.0f};
  cloud.texcoords()[1] = {-0.2f, 0.5f};
  const std::vector<unsigned char> frame = markedFrame(640, 480);
  widget->updateNode(g, cloud, frame.data(), 640, 480);
  ASSERT_EQ(colorsOf(g)->size(), 2u);
  EXPECT_EQ((*colorsOf(g))[0], osg::Vec4(1, 0, 0, 1));
  EXPECT_EQ((*colorsOf(g))[1], osg::Vec4(0, 1, 0, 1));
  EXPECT_EQ(g->getColorBinding(), osg::Geometry::BIND_PER_VERTEX);
  // Colours sampled from the frame switch lighting off.
  EXPECT_EQ(lighting(g), kOff);
  EXPECT_EQ(primitiveCount(g), 2);
  ASSERT_EQ(verticesOf(g)->size(), 2u);
  EXPECT_EQ((*verticesOf(g))[1], osg::Vec3(0.0f, -0.5f, 500.0f));
  EXPECT_EQ((*normalsOf(g))[1], osg::Vec3(0, 0, -1));
}

TEST_F(SceneContent, UpdateNodeColourCountsAndEmptyRecord) {
  osg::ref_ptr<osg::Geode> geode = widget->addGeode();
  osg::Geometry* g = geometryOf(geode);
  // Every byte is 200, so each sampled component is 200 / 255.
  const std::vector<unsigned char> frame(640 * 480 * 3, 200);

  // A frame of width 0: no colours, lit.
  widget->updateNode(g, makeDeviceRecord(4, 4, 500, 1), frame.data(), 0, 480);
  EXPECT_TRUE(colorsOf(g)->empty());
  EXPECT_EQ(g->getColorBinding(), osg::Geometry::BIND_OFF);
  EXPECT_EQ(lighting(g), kOn);

  // Fewer texture coordinates than points: still one colour per point (white pads).
  tz::Pointcloud shortUV = makeDeviceRecord(4, 4, 500, 1);
  shortUV.resize(16, 10, 16);
  widget->updateNode(g, shortUV, frame.data(), 640, 480);
  ASSERT_EQ(colorsOf(g)->size(), 16u);
  // Index 9, the last point with a coordinate, must be sampled, and index 10, the first without
  // one, must be white.
  EXPECT_NEAR((*colorsOf(g))[9].r(), 200 / 255.0f, 1e-6);
  EXPECT_EQ((*colorsOf(g))[10], osg::Vec4(1, 1, 1, 1));

  // More texture coordinates than points: the extra ones are dropped.
  tz::Pointcloud longUV = makeDeviceRecord(4, 4, 500, 1);
  longUV.resize(16, 20, 16);
  widget->updateNode(g, longUV, frame.data(), 640, 480);
  EXPECT_EQ(colorsOf(g)->size(), 16u);

  // An empty record draws nothing (no vertices that are gone).
  widget->updateNode(g, tz::Pointcloud(), frame.data(), 640, 480);
  EXPECT_EQ(primitiveCount(g), 0);
  EXPECT_TRUE(verticesOf(g)->empty());
  drawFrame(*widget);
}

TEST_F(SceneContent, ShowModelDataNeverWaitsForAFrame) {
  osg::ref_ptr<osg::Geode> geode = widget->addGeode();
  osg::Geometry* g = geometryOf(geode);
  const std::vector<unsigned char> frame(64 * 48 * 3, 100);
  widget->show3dModelData(g, makeDeviceRecord(2, 2, 300, 1), frame.data(), 64, 48);
  ASSERT_EQ(verticesOf(g)->size(), 4u);
  // Colour frame given: no material.
  EXPECT_EQ(g->getStateSet()->getAttribute(osg::StateAttribute::MATERIAL), nullptr);

  std::mutex& viewMutex = widget->getViewMutex();
  std::promise<void> locked, release;
  // The thread holds the view mutex as a frame in progress would, signals once it has it and waits
  // for release before unlocking.
  std::thread frameThread([&] {
    std::lock_guard<std::mutex> lock(viewMutex);
    locked.set_value();
    release.get_future().wait();
  });
  // Waiting for the signal makes sure the mutex is held before the update is tried.
  locked.get_future().wait();
  const auto start = std::chrono::steady_clock::now();
  // With the mutex taken, the update must return within 50 ms and be dropped: the 9 points of the
  // 3 x 3 record never replace the 4 already there.
  widget->show3dModelData(g, makeDeviceRecord(3, 3, 300, 1), nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
  EXPECT_EQ(verticesOf(g)->size(), 4u);  // dropped
  // Releasing before join lets the thread leave its wait and unlock; joining first would block
  // forever.
  release.set_value();
  frameThread.join();
  processEvents(20);
  // Without a frame the material is switched on all the same.
  EXPECT_EQ(g->getStateSet()->getAttribute(osg::StateAttribute::MATERIAL), widget->getMaterial().get());
  EXPECT_EQ(verticesOf(g)->size(), 4u);
}

TEST_F(SceneContent, RIRPointCloudWithoutColoursOrNormals) {
  osg::ref_ptr<osg::Geode> geode = widget->addGeode();
  osg::Geometry* g = geometryOf(geode);
  std::vector<RIR::Vector3f> coords = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  std::vector<RIR::Vector3f> normals(3, RIR::Vector3f(0, 1, 0));
  std::vector<RIR::Color4> colors(3, RIR::Color4(255, 0, 0, 255));
  RIR::PointCloud full(coords, &normals, &colors, nullptr, nullptr, 0, 0);
  widget->drawRIRPointCloud(geode, &full, true, false);
  EXPECT_EQ(normalsOf(g)->size(), 3u);
  EXPECT_EQ(g->getNormalBinding(), osg::Geometry::BIND_PER_VERTEX);
  EXPECT_EQ(colorsOf(g)->size(), 3u);
  EXPECT_EQ(g->getColorBinding(), osg::Geometry::BIND_PER_VERTEX);
  EXPECT_EQ(lighting(g), kOff);

  // No colours: binding off even with showColor; no normals: one normal for all.
  RIR::PointCloud bare(coords, nullptr, nullptr, nullptr, nullptr, 0, 0);
  widget->drawRIRPointCloud(geode, &bare, true, true);
  EXPECT_EQ(g->getColorBinding(), osg::Geometry::BIND_OFF);
  ASSERT_EQ(normalsOf(g)->size(), 1u);
  EXPECT_EQ((*normalsOf(g))[0], osg::Vec3(0, 0, 1));
  EXPECT_EQ(g->getNormalBinding(), osg::Geometry::BIND_OVERALL);
  EXPECT_EQ(lighting(g), kOn);
  EXPECT_EQ(primitiveCount(g), 3);

  // A null cloud leaves the geometry in place but draws zero points.
  widget->drawRIRPointCloud(geode, nullptr, true, true);
  EXPECT_EQ(primitiveCount(g), 0);
  drawFrame(*widget);
}

TEST_F(SceneContent, MarksKeepThePreviousOnesForAnEmptyList) {
  osg::ref_ptr<osg::Geode> geode = widget->addGeode();
  osg::Geometry* g = geometryOf(geode);
  // The null cloud drawn first leaves an empty geometry for the marks to build on.
  widget->drawRIRPointCloud(geode, nullptr, false, true);
  const std::vector<RIR::Vector3> marks = {{1, 2, 3}, {4, 5, 6}};
  widget->drawMarks(geode, &marks);
  const std::vector<RIR::Vector3> none;
  widget->drawMarks(geode, &none);
  widget->drawMarks(geode, nullptr);
  ASSERT_EQ(verticesOf(g)->size(), 2u);
  EXPECT_EQ((*verticesOf(g))[1], osg::Vec3(4, 5, 6));
  EXPECT_EQ(primitiveCount(g), 2);
  // Marks use one overall red colour and one overall normal with lighting off, whatever the geode
  // held before.
  ASSERT_EQ(colorsOf(g)->size(), 1u);
  EXPECT_EQ((*colorsOf(g))[0], osg::Vec4(1, 0, 0, 1));
  EXPECT_EQ(g->getColorBinding(), osg::Geometry::BIND_OVERALL);
  EXPECT_EQ(g->getNormalBinding(), osg::Geometry::BIND_OVERALL);
  EXPECT_EQ(lighting(g), kOff);
  drawFrame(*widget);
}

// A strip of triangles with corner texture coordinates (no vertex ones).
std::unique_ptr<RIR::TriMesh> cornerMesh(int triangles) {
  // Triangle t uses vertices t, t+1 and t+2, which zigzag between y = 0 and y = 1, and each
  // triangle has its own corner texture coordinates (k·0.5, t mod 2).
  auto mesh = std::make_unique<RIR::TriMesh>(false, false, true);
  // A strip of n triangles needs n + 2 vertices: 102 for 100.
  for (int t = 0; t <= triangles + 1; ++t) mesh->InsertVertex(RIR::Vector3(t, t % 2, 0));
  for (int t = 0; t < triangles; ++t) {
    mesh->InsertTriangle(t, t + 1, t + 2);
    for (int k = 0; k < 3; ++k) mesh->SetTriangleTexcoord(t, k, RIR::Vector3(k * 0.5, t % 2, 0));
  }
  return mesh;
}

TEST_F(SceneContent, TriMeshLayouts) {
  osg::ref_ptr<osg::Geode> geode = widget->addGeode();
  osg::Geometry* g = geometryOf(geode);
  osg::ref_ptr<osg::Image> image = new osg::Image;
  image->allocateImage(2, 2, 1, GL_RGB, GL_UNSIGNED_BYTE);
  osg::ref_ptr<osg::Texture2D> texture = new osg::Texture2D(image);

  const auto corner = cornerMesh(100);
  // With corner texture coordinates each triangle gets its own three vertices: 100 triangles
  // become 300 vertices, indexed 0 to 299 in order, with one texture coordinate each.
  widget->drawRIRTriMesh(geode, corner.get(), texture, osg::PolygonMode::FILL, true);
  ASSERT_EQ(verticesOf(g)->size(), 300u);
  auto* indices = dynamic_cast<osg::DrawElementsUInt*>(g->getPrimitiveSet(0));
  ASSERT_NE(indices, nullptr);
  ASSERT_EQ(indices->size(), 300u);
  for (unsigned i = 0; i < 300; ++i) ASSERT_EQ((*indices)[i], i);
  EXPECT_EQ((*verticesOf(g))[5], osg::Vec3(3, 1, 0));  // triangle 1, corner 2: vertex 3
  ASSERT_EQ(colorsOf(g)->size(), 1u);
  EXPECT_EQ((*colorsOf(g))[0], osg::Vec4(1, 1, 1, 1));
  EXPECT_EQ(lighting(g), kOff);
  EXPECT_EQ(g->getStateSet()->getTextureMode(0, GL_TEXTURE_2D), osg::StateAttribute::ON);
  EXPECT_EQ(static_cast<osg::Vec2Array*>(g->getTexCoordArray(0))->size(), 300u);
  EXPECT_EQ(g->getNormalBinding(), osg::Geometry::BIND_OVERALL);

  // A texture on a mesh without texture coordinates: vertex layout, texture off, lit.
  RIR::TriMesh plain;
  // v / 2 is integer division, so the four vertices are (0,0), (1,0), (2,1) and (3,1).
  for (int v = 0; v < 4; ++v) plain.InsertVertex(RIR::Vector3(v, v / 2, 0));
  plain.InsertTriangle(0, 1, 2);
  plain.InsertTriangle(2, 1, 3);
  widget->drawRIRTriMesh(geode, &plain, texture, osg::PolygonMode::LINE, true);
  EXPECT_EQ(verticesOf(g)->size(), 4u);
  indices = dynamic_cast<osg::DrawElementsUInt*>(g->getPrimitiveSet(0));
  ASSERT_NE(indices, nullptr);
  EXPECT_EQ(std::vector<unsigned>(indices->begin(), indices->end()),
            (std::vector<unsigned>{0, 1, 2, 2, 1, 3}));
  // Only the ON bit is tested, so the mode may carry other flags as long as texturing is not on.
  EXPECT_EQ(g->getStateSet()->getTextureMode(0, GL_TEXTURE_2D) & osg::StateAttribute::ON, 0u);
  EXPECT_EQ(lighting(g), kOn);
  auto* mode = dynamic_cast<osg::PolygonMode*>(g->getStateSet()->getAttribute(osg::StateAttribute::POLYGONMODE));
  ASSERT_NE(mode, nullptr);
  EXPECT_EQ(mode->getMode(osg::PolygonMode::FRONT_AND_BACK), osg::PolygonMode::LINE);
  drawFrame(*widget);
}

// A textured mesh that also has vertex colours (as texturing leaves it), drawn in colour: the
// white overall colour replaces the vertex colours, whose array was used after it was freed.
TEST_F(SceneContent, TexturedMeshWithVertexColoursDrawsWhite) {
  osg::ref_ptr<osg::Geode> geode = widget->addGeode();
  osg::Geometry* g = geometryOf(geode);
  osg::ref_ptr<osg::Image> image = new osg::Image;
  image->allocateImage(2, 2, 1, GL_RGB, GL_UNSIGNED_BYTE);
  osg::ref_ptr<osg::Texture2D> texture = new osg::Texture2D(image);
  RIR::TriMesh mesh(true, false, true);
  for (int v = 0; v < 3; ++v) {
    mesh.InsertVertex(RIR::Vector3(v, v % 2, 0));
    mesh.SetVertexColor(v, RIR::Vector3(0.5, 0.25, 0));
  }
  mesh.InsertTriangle(0, 1, 2);
  for (int k = 0; k < 3; ++k) mesh.SetTriangleTexcoord(0, k, RIR::Vector3(k * 0.5, 0, 0));
  // The second pass redraws into the geometry the first pass filled, and must still end with one
  // white colour bound overall.
  for (int pass = 0; pass < 2; ++pass) {
    widget->drawRIRTriMesh(geode, &mesh, texture, osg::PolygonMode::FILL, true);
    ASSERT_EQ(colorsOf(g)->size(), 1u);
    EXPECT_EQ((*colorsOf(g))[0], osg::Vec4(1, 1, 1, 1));
    EXPECT_EQ(g->getColorBinding(), osg::Geometry::BIND_OVERALL);
  }
  drawFrame(*widget);
}

TEST_F(SceneContent, DrawMeshIgnoresColoursOfAnotherCount) {
  osg::ref_ptr<osg::Vec3Array> v = new osg::Vec3Array;
  for (const osg::Vec3& p : {osg::Vec3(0, 0, 0), osg::Vec3(1, 0, 0), osg::Vec3(1, 1, 0), osg::Vec3(0, 1, 0)}) {
    v->push_back(p);
  }
  osg::ref_ptr<osg::DrawElementsUInt> idx = new osg::DrawElementsUInt(GL_TRIANGLES);
  for (unsigned i : {0u, 1u, 2u, 0u, 2u, 3u}) idx->push_back(i);
  // Three colours for four vertices: a colour array whose count differs from the vertex count is
  // ignored, leaving colour binding off and lighting on.
  osg::ref_ptr<osg::Vec4Array> colors = new osg::Vec4Array(3);
  // drawMesh also attaches the new geode under the model transform, as the last two checks show.
  osg::ref_ptr<osg::Geode> geode = widget->drawMesh(v, idx, nullptr, colors);
  ASSERT_NE(geode, nullptr);
  osg::Geometry* g = geometryOf(geode);
  EXPECT_EQ(g->getColorBinding(), osg::Geometry::BIND_OFF);
  EXPECT_EQ(lighting(g), kOn);
  EXPECT_EQ(g->getNormalBinding(), osg::Geometry::BIND_OVERALL);
  EXPECT_EQ(verticesOf(g)->size(), 4u);
  EXPECT_EQ(widget->geodeCount(), 1);
  EXPECT_EQ(geode->getParent(0), widget->getModelTransform().get());
}

TEST_F(SceneContent, RemoveGeodeTwice) {
  osg::ref_ptr<osg::Geode> geode = widget->addGeode();
  EXPECT_EQ(widget->geodeCount(), 1);
  widget->removeGeode(geode);
  EXPECT_EQ(widget->geodeCount(), 0);
  EXPECT_EQ(geode->getNumParents(), 0u);
  // Removing a geode that is already gone changes nothing.
  widget->removeGeode(geode);
  EXPECT_EQ(widget->geodeCount(), 0);
  widget->addGeode();
  widget->addGeode();
  // removeAllNode empties both the widget's count and the model transform's children.
  widget->removeAllNode();
  EXPECT_EQ(widget->geodeCount(), 0);
  EXPECT_EQ(widget->getModelTransform()->getNumChildren(), 0u);
}

// One drawModel input: the file, the dataType and colorInfo it should write, and whether a geode
// comes back.
struct ModelCase {
  std::string file;
  int dataType;
  int colorInfo;
  bool geode;
};

TEST_F(SceneContent, DrawModelFiles) {
  const std::string geometryFiles = std::string(ORVANE_TEST_DATA_DIR) + "/geometry-files/";
  const std::vector<ModelCase> cases = {
      {kData + "scan.PLY", 1, 2, true},
      {kData + "cloud.ply", 0, 1, true},
      {kData + "cloud.xyz", -1, -1, false},
      {kData + "textured.obj", 1, 2, true},
      {kData + "missing.obj", 0, -1, false},
      {geometryFiles + "two_facets_ascii.stl", 1, 0, true},
      {geometryFiles + "two_facets_binary.stl", 1, 0, true},
  };
  for (const ModelCase& c : cases) {
    SCOPED_TRACE(c.file);
    // 7 matches no expected value, so each case proves drawModel wrote both outputs, failures
    // included: missing.obj sets 0 and -1, cloud.xyz -1 and -1.
    int dataType = 7, colorInfo = 7;
    osg::ref_ptr<osg::Geode> geode = widget->drawModel(c.file, dataType, colorInfo);
    EXPECT_EQ(dataType, c.dataType);
    EXPECT_EQ(colorInfo, c.colorInfo);
    ASSERT_EQ(geode != nullptr, c.geode);
    if (!geode) continue;
    // A loaded geode is named after the full path it was read from.
    EXPECT_EQ(geode->getName(), c.file);
    EXPECT_GT(verticesOf(geometryOf(geode))->size(), 0u);
    // Only the cases with colorInfo 2 carry a texture; row 0 must have full green and row 3 full
    // red, so the image needs at least four rows.
    if (c.colorInfo == 2) {
      auto* texture = dynamic_cast<osg::Texture2D*>(
          geometryOf(geode)->getStateSet()->getTextureAttribute(0, osg::StateAttribute::TEXTURE));
      ASSERT_NE(texture, nullptr);
      // The texture's rows are bottom-up: the file's top half (red) ends in the upper rows.
      const unsigned char* bottom = texture->getImage()->data(0, 0);
      const unsigned char* top = texture->getImage()->data(0, 3);
      EXPECT_EQ(bottom[1], 255);
      EXPECT_EQ(top[0], 255);
    }
  }
  drawFrame(*widget);
}

// A texture name that leaves the model's folder is not read, whether absolute or through "..".
TEST_F(SceneContent, DrawModelRefusesTexturesOutsideTheModelFolder) {
  // The model sits in a model subfolder of a temporary directory and the image is copied beside
  // that subfolder, so both names below lead outside the model's folder.
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string root = dir.path().toStdString();
  QDir(dir.path()).mkdir("model");
  QFile::copy(QString::fromStdString(kData + "texture.png"), dir.filePath("outside.png"));
  // A single textured triangle whose material comes from m.mtl in the same folder.
  const std::string obj =
      "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 1 1 0\nvt 0 0\nvt 1 0\nvt 1 1\nusemtl skin\nf 1/1 2/2 3/3\n";
  for (const std::string& name : {root + "/outside.png", std::string("../outside.png")}) {
    SCOPED_TRACE(name);
    // Each unnamed ofstream closes at the end of its statement, so both files are complete on disk
    // before drawModel reads them; both are rewritten for each name.
    std::ofstream(root + "/model/m.obj") << obj;
    std::ofstream(root + "/model/m.mtl") << "newmtl skin\nmap_Kd " << name << "\n";
    int dataType = 0, colorInfo = 0;
    // The mesh still loads as dataType 1, but with colorInfo 0 and no texture attribute, since the
    // texture was refused.
    osg::ref_ptr<osg::Geode> geode = widget->drawModel(root + "/model/m.obj", dataType, colorInfo);
    ASSERT_NE(geode, nullptr);
    EXPECT_EQ(dataType, 1);
    EXPECT_EQ(colorInfo, 0);
    EXPECT_EQ(geometryOf(geode)->getStateSet()->getTextureAttribute(0, osg::StateAttribute::TEXTURE),
              nullptr);
  }
}

TEST_F(SceneContent, RedCloudReadsBackRed) {
  widget->setClearColor(osg::Vec4(0, 0, 0, 1));
  widget->setPointSize(8);
  osg::ref_ptr<osg::Geode> geode = widget->addGeode();
  const int side = 40;
  // A 40 x 40 grid at depth 0, coloured below from a single pixel.
  tz::Pointcloud cloud = makeDeviceRecord(side, side, 0, 0.05f);
  const std::vector<unsigned char> red = {255, 0, 0};
  // A 1 x 1 frame leaves every texture coordinate only the one red pixel to sample.
  widget->show3dModelData(geometryOf(geode), cloud, red.data(), 1, 1);
  // home() frames the cloud so it covers enough pixels for the count below.
  widget->home();
  const QImage image = drawFrame(*widget);
  int redPixels = 0, other = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (c.red() > 200 && c.green() < 40 && c.blue() < 40) ++redPixels;
      else if (c.red() + c.green() + c.blue() > 60) ++other;
    }
  }
  EXPECT_GT(redPixels, 1000);
  // Every pixel must be either red or near black (channel sum of 60 or less): shading, other
  // colours or stray geometry would fail the count.
  EXPECT_EQ(other, 0);
}

}  // namespace
