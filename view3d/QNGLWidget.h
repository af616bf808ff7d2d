#pragma once

#include <QOpenGLWidget>

class QSocketNotifier;
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Material>
#include <osg/MatrixTransform>
#include <osg/PolygonMode>
#include <osg/Texture2D>
#include <osg/ref_ptr>
#include <osgGA/CameraManipulator>
#include <osgText/Font>
#include <osgViewer/GraphicsWindow>
#include <osgViewer/Viewer>

#include <atomic>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "view3d/TzPointcloud.h"

namespace RIR {
class PointCloud;
class TriMesh;
class Vector3;
}  // namespace RIR

namespace osgQt {

class EventFilter;

// The 3D view: a QOpenGLWidget hosting an embedded OpenSceneGraph viewer, drawn on demand.
//
// Threads: the scan processor, the device and worker threads call the slots directly while the
// GUI thread draws. Every change of the scene (nodes, arrays, masks, camera, projection, home,
// clear colour) is made under viewMutex, which paintGL holds for the whole frame, so a frame
// sees either the old or the new scene. Repaints are posted to the GUI thread. No operation
// holds the lock while calling another that takes it. show3dModelData only tries the lock and
// drops its update when a frame is being drawn, so the producer never waits.
//
// Model coordinates are turned by -90 degrees about X (model +Z becomes world +Y), so depth
// data in camera coordinates is seen upright from the home positions.
class QNGLWidget : public QOpenGLWidget {
  Q_OBJECT
 public:
  explicit QNGLWidget(QWidget* parent = nullptr);
  ~QNGLWidget() override;

  // Sets the manipulator's home: the depth camera's own view with setDepthView(true), else a
  // view along +Y onto the scene's bounding sphere (radius floor 1.0; below 0.1 an error line
  // and the home stays). Virtual so that a view can frame its scene differently.
  virtual void computeHomePosition(bool useBoundingBox);

  // The live-cloud update of show3dModelData, without lock or redraw: n points and normals,
  // n colours sampled from the RGB frame (3 bytes a pixel, rows of width pixels) when it is
  // given with a non-zero size. Texture coordinates beyond n are ignored, missing ones give
  // white. An empty record draws nothing.
  void updateNode(osg::ref_ptr<osg::Geometry> geom, const tz::Pointcloud& pointcloud,
                  const unsigned char* tex_frame, int tex_width, int tex_height);

  // Model transform: the processor sets the model matrix through this (under the lock).
  void setModelMatrix(const osg::Matrixd& matrix);
  osg::ref_ptr<osg::MatrixTransform> getModelTransform() const { return modelTransform; }

  // The lock held by every frame and every scene change (tests and benchmarks observe it).
  std::mutex& getViewMutex() { return viewMutex; }
  float getFov();
  osg::ref_ptr<osg::Material> getMaterial() const { return material; }
  osg::ref_ptr<osgText::Font> getFont() const { return font; }
  EventFilter* getEventFilter() const { return eventFilter; }
  int geodeCount();

 public slots:
  void show3dModelData(osg::ref_ptr<osg::Geometry> geom, tz::Pointcloud pointcloud,
                       const unsigned char* tex_frame, int tex_width, int tex_height);
  void show3dModelData(osg::ref_ptr<osg::Geometry> geom, tz::Pointcloud pointcloud,
                       const unsigned char* tex_frame, int tex_width);
  void show3dModelData(osg::ref_ptr<osg::Geometry> geom, tz::Pointcloud pointcloud,
                       const unsigned char* tex_frame);
  void clearModelData();
  void home();
  bool isOrthoProject();
  void switchOrthoOrPerspective(bool isOrtho);
  void setAutoComputeHomePosition(bool flag);
  void setDepthView(bool flag);
  void setPointSize(int size);
  void setViewScale(float scale);
  void setClearColor(osg::Vec4 color);
  // Asks the viewer for a frame and posts a repaint to the GUI thread; any thread.
  void requestRedraw();
  void setCameraInfo(float fx, float cx, float fy, float cy, float w, float h);
  bool isInitialized() const { return initialized; }
  osgViewer::Viewer* getViewer() { return viewer.get(); }
  osgViewer::GraphicsWindow* getGraphicsWindow() { return graphicsWindow.get(); }
  osg::Group* getScene() { return root.get(); }
  osg::Group* getRoot() { return root.get(); }
  osg::ref_ptr<osgGA::CameraManipulator>& getManipulator();

  osg::ref_ptr<osg::Geode> addGeode();
  osg::ref_ptr<osg::Geode> newGeode();
  void removeGeode(osg::ref_ptr<osg::Geode> geode);
  void removeNode(osg::ref_ptr<osg::Node> node);
  void removeAllNode();

  osg::ref_ptr<osg::Geode> drawMesh(osg::ref_ptr<osg::Vec3Array> vertexs,
                                    osg::ref_ptr<osg::DrawElementsUInt> indices,
                                    osg::ref_ptr<osg::Vec3Array> normals = nullptr,
                                    osg::ref_ptr<osg::Vec4Array> colors = nullptr,
                                    osg::ref_ptr<osg::Texture2D> texture = nullptr,
                                    osg::ref_ptr<osg::Vec2Array> uvs = nullptr,
                                    osg::PolygonMode::Mode polygonMode = osg::PolygonMode::FILL);
  void drawRIRPointCloud(osg::ref_ptr<osg::Geode> geode, const RIR::PointCloud* rirPC,
                         bool showColor, bool lighting);
  void drawRIRTriMesh(osg::ref_ptr<osg::Geode> geode, const RIR::TriMesh* rirMesh,
                      osg::ref_ptr<osg::Texture2D> texture, osg::PolygonMode::Mode polygonMode,
                      bool renderColor);
  void drawMarks(osg::ref_ptr<osg::Geode> geode, const std::vector<RIR::Vector3>* marks);
  // Reads a PLY, OBJ or STL file into a new geode under the model transform. dataType: 1 mesh,
  // 0 point cloud, -1 extension not handled. colorInfo: -1 nothing loaded, 0 no colour,
  // 1 vertex colours, 2 texture image read. A texture name must stay inside the model's folder.
  osg::ref_ptr<osg::Geode> drawModel(const std::string& modelFile, int& dataType, int& colorInfo);

  void setTouchEnable(bool flag);

 protected:
  void initializeGL() override;
  void resizeGL(int w, int h) override;
  void paintGL() override;

 private:
  osg::ref_ptr<osgGA::CameraManipulator>& manipulatorLocked();
  osg::ref_ptr<osg::Geode> newGeodeLocked();
  osg::ref_ptr<osg::Geode> addGeodeLocked();
  void removeGeodeLocked(osg::Geode* geode);
  void setProjectionLocked();
  void computeHomePositionLocked(bool useBoundingBox);
  void drawRIRTriMeshLocked(osg::Geometry* geom, const RIR::TriMesh* rirMesh,
                            osg::Texture2D* texture, osg::PolygonMode::Mode polygonMode,
                            bool renderColor);
  void ensureEventFilter();
  void switchMaterialLocked(osg::Geometry* geom, bool withFrame);
  void applyPendingMaterials();
  void onWake();

  std::mutex viewMutex;
  osg::ref_ptr<osgViewer::Viewer> viewer;
  osg::ref_ptr<osgViewer::GraphicsWindowEmbedded> graphicsWindow;
  osg::ref_ptr<osg::Group> root;
  osg::ref_ptr<osg::MatrixTransform> modelTransform;
  osg::ref_ptr<osg::Material> material;
  osg::ref_ptr<osgText::Font> font;
  osg::ref_ptr<osgGA::CameraManipulator> manipulator;
  std::list<osg::ref_ptr<osg::Geode>> geodes;
  EventFilter* eventFilter = nullptr;
  osg::Vec4 clearColor{0.78f, 0.78f, 0.78f, 0.0f};
  float fov = 30.0f;
  float cameraFx = 0, cameraFy = 0, cameraCx = 0, cameraCy = 0;
  int cameraWidth = 0, cameraHeight = 0;
  int pointSize = 2;
  float viewScale = 1.0f;
  float zNear = 1.0f;
  float zFar = 1000.0f;
  bool initialized = false;
  bool bgPositionDirty = false;
  bool ortho = false;
  bool autoComputeHomePosition = false;
  bool depthView = false;
  std::atomic<bool> redrawQueued{false};
  int wakeFd = -1;  // eventfd: other threads' redraw requests wake the GUI thread
  QSocketNotifier* wakeNotifier = nullptr;
  // Material switches of previews dropped while a frame drew, applied on the GUI thread.
  std::mutex pendingMutex;
  std::map<osg::ref_ptr<osg::Geometry>, bool> pendingMaterials;  // geometry -> with frame
};

}  // namespace osgQt
