#pragma once

#include <QOpenGLWidget>

class QSocketNotifier;
#include <osg/Camera>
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
#include <osgViewer/ViewerEventHandlers>

#include <atomic>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/tz_types/TzPointcloud.h"

namespace cv {
class Mat;
}  // namespace cv

namespace RIR {
class PointCloud;
class TriMesh;
class Vector3;
}  // namespace RIR

namespace osgQt {

class EventFilter;
class QNCaptureOperation;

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

  // The gizmo's view, at the start of every frame: the main camera's viewing direction seen
  // from the axis viewport's width away, with the main camera's up. false without an axis
  // viewport; true when there is no axis camera.
  bool updateAxisCameraMatrix();
  // The gizmo's square: side 0.8 * min(0.3 * W, 200) at the bottom right of a main viewport W
  // wide, its lower fifth below the window. false without a main viewport.
  bool updateAxisCameraSize();

  // Overlay state, for tests and the scan screen's checks (each read under viewMutex).
  osg::ref_ptr<osg::Geode> getAxisGeode();
  osg::ref_ptr<osg::Geode> getBackgroundGeode();
  osg::ref_ptr<osg::Image> getBackgroundImage();
  bool isBackgroundWorking();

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
  // HUD text: line i at (20, 40 * i + 5) pixels from the bottom-left corner, the first line
  // lowest; texts beyond the lines are emptied. r, g, b are not used (the colour is fixed).
  void showMessage(const std::vector<std::wstring>& strings, int r, int g, int b);
  bool isInitialized() const { return initialized.load(); }
  osgViewer::Viewer* getViewer() { return viewer.get(); }
  osgViewer::GraphicsWindow* getGraphicsWindow() { return graphicsWindow.get(); }
  osg::Group* getScene() { return root.get(); }
  osg::Group* getRoot() { return root.get(); }
  osg::ref_ptr<osgGA::CameraManipulator>& getManipulator();

  osg::ref_ptr<osg::Geode> addGeode();
  osg::ref_ptr<osg::Geode> newGeode();
  void removeGeode(osg::ref_ptr<osg::Geode> geode);
  void removeNode(osg::ref_ptr<osg::Node> node);
  // Also drops the gizmo's arrows; the next showAxis(true) builds them again.
  void removeAllNode();

  // The axis gizmo in the bottom-right corner. Arrows are built once the axis camera has a
  // viewport (from the main one when it is made, or at the next resize), and again whenever
  // its size changes.
  void showAxis(bool show);

  // Shapes. Each but the first returns a new geode under the model transform, registered like
  // addGeode's, so removeGeode and removeAllNode remove it. Directions are not normalised
  // (a ray ends at origin + direction * length); a cone's centre is a quarter of its height
  // above its base. Alpha below 1 blends the shape (lines are never blended).
  // A line from origin to origin + direction * length with a cone head of radius arrowRadius
  // and height 2 * arrowRadius centred on the end, added to the given geode.
  osg::ref_ptr<osg::Geode> drawRayWithArrow(osg::ref_ptr<osg::Geode> geode, osg::Vec3 origin,
                                            osg::Vec3 direction, float length, int lineWidth,
                                            float arrowRadius, osg::Vec4 color);
  osg::ref_ptr<osg::Geode> drawRayWithArrow(osg::Vec3 origin, osg::Vec3 direction, float length,
                                            int lineWidth, float arrowRadius, osg::Vec4 color);
  // Red, green and blue arrows along x, y and z; the line width is truncated to whole pixels.
  // Lines are at least one pixel wide.
  osg::ref_ptr<osg::Geode> drawAxis(osg::Vec3 origin, float length, float lineWidth,
                                    float arrowRadius);
  osg::ref_ptr<osg::Geode> drawCylinder(osg::Vec3 center, osg::Vec3 direction, float height,
                                        float radius, osg::Vec4 color);
  osg::ref_ptr<osg::Geode> drawSphere(osg::Vec3 center, float radius, osg::Vec4 color);
  // The cone's centre (a quarter of the height above the base) is the point passed as apex.
  osg::ref_ptr<osg::Geode> drawCone(osg::Vec3 apex, osg::Vec3 direction, float radius,
                                    float height, osg::Vec4 color);
  osg::ref_ptr<osg::Geode> drawLine(osg::Vec3 point1, osg::Vec3 point2, int lineWidth,
                                    osg::Vec4 color);
  // A square through point across normal, drawn through drawMesh: side 2 * size for a unit
  // normal (the second axis is normal x first axis, not normalised).
  osg::ref_ptr<osg::Geode> drawPlane(osg::Vec3 point, osg::Vec3 normal, float size,
                                     osg::Vec4 color);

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

  // Overlay cameras, made on first use under root (the background one also switches the
  // background on).
  osg::ref_ptr<osg::Camera> getOrCreateHUDCamera();
  osg::ref_ptr<osg::Camera> getOrCreateBGCamera();
  osg::ref_ptr<osg::Camera> getOrCreateAxisCamera();
  // Switches the colour background on or off; the main camera then clears only depth, so the
  // background drawn before it stays behind the scene.
  void setBGCameraWork(bool work);
  // A colour frame behind the scene: width x height pixels, rows top first, format GL_RGB or
  // GL_RGBA (any other changes no pixels but still shows the quad). The bytes are copied under
  // viewMutex into a buffer reused while the frame size stays; rotate shows the frame's top
  // row along the left edge. Called by the device thread for every colour frame.
  void showBackgroundImage(const unsigned char* colorStream, int width, int height, int format,
                           bool rotate);
  // Places the quad: the window's height, the image's aspect, shifted by the depth camera's
  // principal-point offset. Nothing before setCameraInfo or the first frame.
  void adjustBackgroudImagePosition(int imageWidth, int imageHeight, bool rotate);
  void hideBackgroundImage();
  void setBackgroundImageColor(osg::Vec4 colour);

  // For every window pixel the index of the nearest vertex drawn there, -1 where none: a
  // 32-bit integer matrix of 2 * int(width / 2) columns and 2 * int(height / 2) rows of the
  // main viewport, row 0 at the bottom. Vertices behind the camera (w <= 0 or negative window
  // depth) are skipped; nearness is the window depth in 254 steps up to the far plane, the
  // earlier vertex staying on a tie. false without a geometry or a main viewport.
  bool projectGeometry2Window(osg::ref_ptr<osg::Geometry> geometry, cv::Mat& imageVertexIndex);
  // The same for the geode's first drawable; false when that is not a geometry.
  bool projectGeode2Window(osg::ref_ptr<osg::Geode> geode, cv::Mat& imageVertexIndex);
  // Writes the next drawn frame to filePath (the format from its extension), at most
  // imageWidthMax pixels wide (0 or less: no limit); repeated requests before that frame only
  // change the path and limit. Any thread. false when the view has no viewer.
  bool screenCapture(const std::string& filePath, int imageWidthMax = -1);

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
  int framebufferWidthLocked() const;
  int framebufferHeightLocked() const;
  osg::Camera* getOrCreateHUDCameraLocked();
  osg::Camera* getOrCreateBGCameraLocked();
  osg::Camera* getOrCreateAxisCameraLocked();
  bool updateAxisCameraSizeLocked();
  bool updateAxisCameraMatrixLocked();
  void buildAxisArrowsLocked();
  void setMainClearMaskLocked(GLbitfield mask);
  void adjustBackgroundLocked(int imageWidth, int imageHeight, bool rotate);
  void drawRayWithArrowLocked(osg::Geode* geode, const osg::Vec3& origin,
                              const osg::Vec3& direction, float length, int lineWidth,
                              float arrowRadius, const osg::Vec4& color);
  osg::ref_ptr<osg::Geode> addShapeGeode(osg::Drawable* drawable);

  std::mutex viewMutex;
  osg::ref_ptr<osgViewer::Viewer> viewer;
  osg::ref_ptr<osgViewer::GraphicsWindowEmbedded> graphicsWindow;
  osg::ref_ptr<osg::Group> root;
  osg::ref_ptr<osg::MatrixTransform> modelTransform;
  osg::ref_ptr<osg::Material> material;
  osg::ref_ptr<osgText::Font> font;
  osg::ref_ptr<osgGA::CameraManipulator> manipulator;
  std::list<osg::ref_ptr<osg::Geode>> geodes;
  osg::ref_ptr<osg::Camera> hudCamera;
  osg::ref_ptr<osg::Camera> bgCamera;
  osg::ref_ptr<osg::Camera> axisCamera;
  osg::ref_ptr<osg::Geode> axisGeode;
  int axisArrowsWidth = 0;  // the axis viewport's width the arrows were built for
  osg::ref_ptr<osg::Geode> bgGeode;
  osg::ref_ptr<osg::Image> bgImage;  // over bgBuffer, which it does not own
  osg::ref_ptr<QNCaptureOperation> captureOperation;
  osg::ref_ptr<osgViewer::ScreenCaptureHandler> captureHandler;
  EventFilter* eventFilter = nullptr;
  osg::Vec4 clearColor{0.78f, 0.78f, 0.78f, 0.0f};
  osg::Vec4 bgColor{1, 1, 1, 1};
  std::unique_ptr<unsigned char[]> bgBuffer;
  int bgBufferPixels = 0;  // width * height of the frame in bgBuffer
  int bgBufferBytes = 0;   // bytes per pixel of that frame
  bool bgWork = false;
  float fov = 30.0f;
  float cameraFx = 0, cameraFy = 0, cameraCx = 0, cameraCy = 0;
  int cameraWidth = 0, cameraHeight = 0;
  int pointSize = 2;
  float viewScale = 1.0f;
  float zNear = 1.0f;
  float zFar = 1000.0f;
  // Set on the GUI thread, polled by the scan processor from its own.
  std::atomic<bool> initialized{false};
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
