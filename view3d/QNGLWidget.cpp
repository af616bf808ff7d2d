/*
 * Hosts an OpenSceneGraph viewer inside a QOpenGLWidget. The constructor builds the embedded
 * viewer and the wake-up channel. initializeGL builds the scene root, lighting, material, model
 * transform and trackball. resizeGL maps Qt's logical size to framebuffer-pixel viewports, and
 * paintGL draws one frame with viewMutex held. Any thread can ask for a redraw: the request is
 * folded into one eventfd write, or a queued call when that fails, and onWake then applies pending
 * material switches and schedules update() on the GUI thread. Methods ending in Locked expect the
 * caller to hold viewMutex; the public wrappers take it, and the mutex is not recursive.
 */
#include "view3d/QNGLWidget.h"

#include <QMetaObject>
#include <QSocketNotifier>
#include <sys/eventfd.h>
#include <unistd.h>
#include <osg/LightModel>
#include <osg/Multisample>
#include <osg/Quat>
#include <osg/ComputeBoundsVisitor>
#include <osgGA/EventQueue>
#include <osgGA/TrackballManipulator>

#include <algorithm>
#include <cmath>
#include <functional>

#include "scan/utils/ConsoleLine.h"
#include "view3d/QNCaptureOperation.h"
#include "view3d/detail/QFontImplementation.h"
#include "view3d/osgQtEventFilter.h"

namespace osgQt {

namespace {
// QOpenGLWidget draws into its own framebuffer object; GL_FRONT/GL_BACK are invalid there.
constexpr GLenum kColorAttachment0 = 0x8CE0;

// Runs a function when the scene is culled: after the update traversal has given the main
// camera this frame's view, before any camera under the root is drawn.
class CullHook : public osg::NodeCallback {
 public:
  explicit CullHook(std::function<void()> f) : hook(std::move(f)) {}
  // The hook runs before traverse, so camera matrices it sets are already in place when the
  // cameras below the root are culled in this same traversal.
  void operator()(osg::Node* node, osg::NodeVisitor* nv) override {
    hook();
    traverse(node, nv);
  }

 private:
  std::function<void()> hook;
};
}  // namespace

QNGLWidget::QNGLWidget(QWidget* parent) : QOpenGLWidget(parent, Qt::WindowFlags()) {
  viewer = new osgViewer::Viewer;
  // The widget's geometry here is only its size at construction; every resizeGL later sends the
  // real size to the window and the event queue.
  graphicsWindow = viewer->setUpViewerAsEmbeddedInWindow(x(), y(), width(), height());
  if (!graphicsWindow) QN_LOG_ERROR("failed to create graphics window");
  // Qt owns the context and calls paintGL on the GUI thread: one thread draws.
  viewer->setThreadingModel(osgViewer::ViewerBase::SingleThreaded);
  osg::Camera* camera = viewer->getCamera();
  camera->setClearColor(clearColor);
  camera->setClearMask(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  camera->setComputeNearFarMode(osg::CullSettings::COMPUTE_NEAR_FAR_USING_BOUNDING_VOLUMES);
  camera->setDrawBuffer(kColorAttachment0);
  camera->setReadBuffer(kColorAttachment0);
  font = new osgText::Font(new detail::QFontImplementation(QFont("Simhei")));
  // Non-blocking, so onWake's read loop ends when the counter is empty instead of blocking the GUI
  // thread. If creation fails, wakeFd stays negative and requestRedraw falls back to a queued
  // call.
  wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wakeFd >= 0) {
    wakeNotifier = new QSocketNotifier(wakeFd, QSocketNotifier::Read, this);
    connect(wakeNotifier, &QSocketNotifier::activated, this, [this] { onWake(); });
  }
}

QNGLWidget::~QNGLWidget() {
  delete eventFilter;
  eventFilter = nullptr;
  delete wakeNotifier;
  if (wakeFd >= 0) ::close(wakeFd);
  // The GL objects belong to our context: release them while it is current.
  if (context()) {
    makeCurrent();
    captureHandler = nullptr;
    captureOperation = nullptr;
    geodes.clear();
    axisGeode = nullptr;
    bgGeode = nullptr;
    bgImage = nullptr;
    hudCamera = nullptr;
    bgCamera = nullptr;
    axisCamera = nullptr;
    // The viewer is released last, after the cameras and geodes it draws.
    viewer = nullptr;
    doneCurrent();
  }
}

void QNGLWidget::initializeGL() {
  {
    std::lock_guard<std::mutex> lock(viewMutex);
    viewer->setRunFrameScheme(osgViewer::ViewerBase::ON_DEMAND);
    root = new osg::Group;
    root->setName("root_node");
    osg::StateSet* state = root->getOrCreateStateSet();
    auto* multisample = new osg::Multisample;
    multisample->setHint(osg::Multisample::NICEST);
    // OVERRIDE keeps child state sets from switching multisampling off.
    state->setAttributeAndModes(multisample, osg::StateAttribute::ON | osg::StateAttribute::OVERRIDE);
    state->setMode(GL_MULTISAMPLE_ARB, osg::StateAttribute::ON);
    auto* lightModel = new osg::LightModel;
    lightModel->setAmbientIntensity(osg::Vec4(0.4f, 0.4f, 0.4f, 1.0f));
    lightModel->setLocalViewer(true);
    lightModel->setTwoSided(false);
    lightModel->setColorControl(osg::LightModel::SINGLE_COLOR);
    state->setAttributeAndModes(lightModel, osg::StateAttribute::ON);

    modelTransform = new osg::MatrixTransform;
    root->addChild(modelTransform);
    // The gizmo turns with the view of the frame being drawn (before the frame's update
    // traversal the main camera still holds the previous view, which a home() would leave
    // on screen).
    root->setCullCallback(new CullHook([this] { updateAxisCameraMatrixLocked(); }));

    if (osg::Light* light = viewer->getLight()) {
      light->setAmbient(osg::Vec4(0.1f, 0.1f, 0.1f, 1.0f));
      light->setDiffuse(osg::Vec4(0.9f, 0.9f, 0.9f, 1.0f));
      light->setSpecular(osg::Vec4(0.3f, 0.3f, 0.3f, 1.0f));
    }
    viewer->setSceneData(root);
    viewer->getCamera()->setAllowEventFocus(true);
    // manipulatorLocked takes no lock. getManipulator would lock viewMutex a second time on this
    // thread, which std::mutex does not allow.
    viewer->setCameraManipulator(manipulatorLocked(), true);

    material = new osg::Material;
    material->setDiffuse(osg::Material::FRONT, osg::Vec4(23 / 255.0f, 96 / 255.0f, 133 / 255.0f, 1));
    material->setDiffuse(osg::Material::BACK, osg::Vec4(0.486f, 0.486f, 0.811f, 1));
    material->setColorMode(osg::Material::AMBIENT_AND_DIFFUSE);

    // The starting model matrix. setModelMatrix replaces the whole matrix, so a caller that wants
    // the -90 degree turn kept must include it.
    modelTransform->setMatrix(osg::Matrix::rotate(osg::Quat(-osg::PI_2, osg::X_AXIS)));
    // Set only after the scene is complete and while still holding the lock, so a thread that sees
    // true finds the root and model transform built.
    initialized = true;
  }
  ensureEventFilter();
  eventFilter->setEnabled(true);
}

void QNGLWidget::resizeGL(int w, int h) {
  if (!viewer || !viewer->getCamera() || !graphicsWindow) return;
  // Viewports are in framebuffer pixels: Qt sizes the FBO as the logical size times the ratio,
  // rounded, which also holds for fractional ratios. Integer ratios give w * s exactly.
  const qreal ratio = devicePixelRatioF();
  const int s = metric(QPaintDevice::PdmDevicePixelRatio);
  const int X = qRound(x() * ratio), Y = qRound(y() * ratio);
  // For example, ratio 1.5 and w = 801 give W = qRound(1201.5) = 1202. s is only logged.
  const int W = qRound(w * ratio), H = qRound(h * ratio);
  QN_LOG_INFO("resizeGL: x:%d, y:%d, w:%d,h:%d, scale:%d", x(), y(), w, h, s);
  std::lock_guard<std::mutex> lock(viewMutex);
  osgGA::EventQueue* queue = graphicsWindow->getEventQueue();
  // Qt's mouse positions are logical pixels: the trackball's range is the logical size.
  queue->setUseFixedMouseInputRange(true);
  // At ratio 2, a 400x300 widget has an 800x600 viewport but a mouse range of 400x300.
  queue->setMouseInputRange(0, 0, w, h);
  queue->windowResize(X, Y, W, H, queue->getTime());
  graphicsWindow->resized(X, Y, W, H);
  viewer->getCamera()->setViewport(0, 0, W, H);
  setProjectionLocked();
  if (hudCamera) {
    hudCamera->setViewport(0, 0, W, H);
    hudCamera->setProjectionMatrixAsOrtho2D(0, W, 0, H);
  }
  if (bgCamera) {
    bgCamera->setViewport(0, 0, W, H);
    bgCamera->setProjectionMatrixAsOrtho(0, W, 0, H, -1, 1);
    // Flags the background quad to be placed again for the new viewport size.
    bgPositionDirty = true;
  }
  if (axisCamera) updateAxisCameraSizeLocked();
}

void QNGLWidget::paintGL() {
  std::lock_guard<std::mutex> lock(viewMutex);
  if (!viewer || !graphicsWindow) return;
  // The widget's framebuffer object can change when it is resized, so its id is handed to the
  // window before every frame.
  graphicsWindow->setDefaultFboId(defaultFramebufferObject());
  viewer->frame();
}

void QNGLWidget::requestRedraw() {
  // Other threads only write to an eventfd that the GUI thread watches: they neither race with
  // nor wait for a frame, and touch no Qt object (Qt's own locks are invisible to the thread
  // sanitizer, the kernel's hand-over is not). One wake-up is pending at a time.
  if (redrawQueued.exchange(true)) return;
  const uint64_t one = 1;
  if (wakeFd < 0 || ::write(wakeFd, &one, sizeof(one)) != sizeof(one)) {
    QMetaObject::invokeMethod(this, [this] { onWake(); }, Qt::QueuedConnection);
  }
}

void QNGLWidget::onWake() {
  uint64_t count;
  if (wakeFd >= 0) {
    // Reading an eventfd returns its counter and sets it to zero. The loop ends on the first
    // failed read, once the counter is empty.
    while (::read(wakeFd, &count, sizeof(count)) == sizeof(count)) {
    }
  }
  redrawQueued = false;
  // Material switches that were dropped during a frame are applied before the repaint, so the
  // frame shows them.
  applyPendingMaterials();
  if (viewer) viewer->requestRedraw();
  update();
}

void QNGLWidget::setModelMatrix(const osg::Matrixd& matrix) {
  std::lock_guard<std::mutex> lock(viewMutex);
  if (modelTransform) modelTransform->setMatrix(matrix);
}

void QNGLWidget::setClearColor(osg::Vec4 color) {
  std::lock_guard<std::mutex> lock(viewMutex);
  clearColor = color;
  if (viewer && viewer->getCamera()) viewer->getCamera()->setClearColor(color);
}

void QNGLWidget::switchOrthoOrPerspective(bool isOrtho) {
  std::lock_guard<std::mutex> lock(viewMutex);
  ortho = isOrtho;
  setProjectionLocked();
}

void QNGLWidget::setProjectionLocked() {
  osg::Camera* camera = viewer ? viewer->getCamera() : nullptr;
  if (!camera || !camera->getViewport()) return;
  const osg::Viewport* vp = camera->getViewport();
  // The aspect comes from the viewport truncated to whole pixels: 1202x800 gives 1.5025.
  const double aspect = double(int(vp->width())) / double(int(vp->height()));
  if (!ortho) {
    camera->setProjectionMatrixAsPerspective(fov, aspect, zNear, zFar);
    return;
  }
  // The perspective frustum's extent at 500 times the near plane.
  const double e = std::tan(fov * 0.5 * osg::PI / 180.0) * zNear * 500.0;
  camera->setProjectionMatrixAsOrtho(-aspect * e, aspect * e, -e, e, zNear, zFar);
}

void QNGLWidget::setCameraInfo(float fx, float cx, float fy, float cy, float w, float h) {
  if (!viewer) return;
  QN_LOG_INFO("QNGLWidget::setCameraInfo param: fx:%f,fy:%f,cx:%f,cy:%f,w:%f,h:%f", fx, fy, cx,
              cy, w, h);
  // A width or height below 1 leaves the stored intrinsics unchanged.
  if (w < 1 || h < 1) return;
  std::lock_guard<std::mutex> lock(viewMutex);
  cameraFx = fx;
  cameraFy = fy;
  cameraCx = cx;
  cameraCy = cy;
  cameraWidth = int(w);
  cameraHeight = int(h);
  // Half the vertical view angle. For example, h = 480 and fy = 600 give atan2(240, 600) ≈ 21.8
  // degrees.
  const float half = std::atan2(h * 0.5f, fy) * 180.0f / float(osg::PI);
  if (half < 1 || half > 89) {
    QN_LOG_INFO("QNGLWidget::setCameraInfo fov angle :%f, error, return", half);
    return;
  }
  const int q = int(10 * half) / 5;
  if (fov != float(q)) {
    // fov holds the full angle, 43.6 in the example. The camera's fovy changes only when its
    // projection is perspective; its aspect and planes stay. In ortho mode the value is used the
    // next time setProjectionLocked runs.
    fov = 2 * half;
    double oldFov, aspect, zn, zf;
    osg::Camera* camera = viewer->getCamera();
    if (camera && camera->getProjectionMatrixAsPerspective(oldFov, aspect, zn, zf)) {
      camera->setProjectionMatrixAsPerspective(fov, aspect, zn, zf);
    }
  }
  bgPositionDirty = true;
}

void QNGLWidget::home() {
  {
    std::lock_guard<std::mutex> lock(viewMutex);
    // With auto-compute on, home is left to the manipulator, which was given the same flag.
    if (!autoComputeHomePosition) computeHomePositionLocked(false);
    if (viewer) viewer->home();
  }
  // Asked for after the lock is released, so the next frame is drawn with the new home.
  requestRedraw();
}

void QNGLWidget::computeHomePosition(bool useBoundingBox) {
  std::lock_guard<std::mutex> lock(viewMutex);
  computeHomePositionLocked(useBoundingBox);
}

void QNGLWidget::computeHomePositionLocked(bool useBoundingBox) {
  osg::Camera* camera = viewer ? viewer->getCamera() : nullptr;
  if (!camera) {
    QN_LOG_INFO("QNGLWidget::computeHomePosition miss camera");
    return;
  }
  osgGA::CameraManipulator* m = viewer->getCameraManipulator();
  if (!m) {
    QN_LOG_INFO("QNGLWidget::computeHomePosition miss manipulator");
    return;
  }
  if (depthView) {
    // Eye at the origin, looking along +Y with +Z up: the depth camera's forward axis after the
    // model's -90 degree turn about X.
    m->setHomePosition(osg::Vec3d(0, 0, 0), osg::Vec3d(0, 1, 0), osg::Vec3d(0, 0, 1),
                       autoComputeHomePosition);
    return;
  }
  osg::Node* node = m->getNode();
  if (!node) return;
  osg::BoundingSphere sphere = node->getBound();
  if (useBoundingBox) {
    osg::ComputeBoundsVisitor bounds(osg::NodeVisitor::TRAVERSE_ACTIVE_CHILDREN);
    node->accept(bounds);
    // The sphere from the box is used only when the box is valid; otherwise the node's own bound
    // stays.
    if (bounds.getBoundingBox().valid()) sphere = osg::BoundingSphere(bounds.getBoundingBox());
  }
  if (sphere.radius() < 0.1) {
    // Marks the bound for recomputation so the next call does not reuse the small value; the home
    // stays as it was.
    node->dirtyBound();
    QN_LOG_ERROR("QNGLWidget::computeHomePosition error ,radius:%f", sphere.radius());
    return;
  }
  const double r = std::max(double(sphere.radius()), 1.0);
  double l, rt, b, t, n, f, dist;
  if (camera->getProjectionMatrixAsFrustum(l, rt, b, t, n, f)) {
    QN_LOG_INFO("QNGLWidget::computeHomePosition Frustum:left:%f,right:%f,bottom:%f,top:%f,"
                "zNear:%f,zFar:%f", l, rt, b, t, n, f);
    // d is the tangent of half the narrower frustum angle.
    const double d = std::min(std::fabs(t - b), std::fabs(rt - l)) / n / 2;
    // With fov 30 and aspect above 1: d = tan(15 deg) ≈ 0.268. With viewScale 1 the angle is 15
    // degrees, so r = 2 gives dist = 2 / 0.259 ≈ 7.7, where the sphere just meets the narrower
    // sides. A viewScale above 1 moves the eye closer.
    dist = r / std::sin(std::atan2(viewScale * d, 1.0));
  } else if (camera->getProjectionMatrixAsOrtho(l, rt, b, t, n, f)) {
    QN_LOG_INFO("QNGLWidget::computeHomePosition Ortho:left:%f,right:%f,bottom:%f,top:%f,"
                "zNear:%f,zFar:%f", l, rt, b, t, n, f);
    // Halfway through the depth range: 1 to 1000 gives 499.5.
    dist = std::fabs(f - n) / 2;
  } else {
    dist = 3.5 * r;
    QN_LOG_INFO("QNGLWidget::computeHomePosition not frustum or ortho");
  }
  QN_LOG_INFO("QNGLWidget::computeHomePosition dist:%f", dist);
  const osg::Vec3d centre = sphere.center();
  // The eye sits dist along -Y from the centre and looks along +Y with +Z up.
  m->setHomePosition(centre - osg::Vec3d(0, dist, 0), centre, osg::Vec3d(0, 0, 1),
                     autoComputeHomePosition);
}

osg::ref_ptr<osgGA::CameraManipulator>& QNGLWidget::manipulatorLocked() {
  if (!manipulator) {
    auto* trackball = new osgGA::TrackballManipulator(
        osgGA::StandardManipulator::UPDATE_MODEL_SIZE |
        osgGA::StandardManipulator::PROCESS_MOUSE_WHEEL);
    // Home computation and model-size updates use the whole root, not just the model transform.
    trackball->setNode(root);
    trackball->setTrackballSize(0.5);
    // When a drag is released, the view stops turning.
    trackball->setAllowThrow(false);
    trackball->setAutoComputeHomePosition(autoComputeHomePosition);
    manipulator = trackball;
  }
  return manipulator;
}

osg::ref_ptr<osgGA::CameraManipulator>& QNGLWidget::getManipulator() {
  std::lock_guard<std::mutex> lock(viewMutex);
  return manipulatorLocked();
}

void QNGLWidget::ensureEventFilter() {
  // The filter is created once; later calls only reuse it, and the destructor deletes it.
  if (eventFilter) return;
  eventFilter = new EventFilter(this);
  installEventFilter(eventFilter);
}

void QNGLWidget::setTouchEnable(bool flag) {
  if (flag) {
    ensureEventFilter();
    eventFilter->setEnabled(true);
  } else if (eventFilter) {
    // Disabling keeps the filter installed, so setTouchEnable(true) only switches it on again.
    eventFilter->setEnabled(false);
  }
}

}  // namespace osgQt

namespace osgQt {

// The small setters are called from the processor's threads while frames read the values.
void QNGLWidget::setAutoComputeHomePosition(bool flag) {
  // Each setter takes viewMutex, so a frame reads either the old value or the new one.
  std::lock_guard<std::mutex> lock(viewMutex);
  autoComputeHomePosition = flag;
}

void QNGLWidget::setDepthView(bool flag) {
  std::lock_guard<std::mutex> lock(viewMutex);
  depthView = flag;
}

void QNGLWidget::setPointSize(int size) {
  std::lock_guard<std::mutex> lock(viewMutex);
  pointSize = size;
}

void QNGLWidget::setViewScale(float scale) {
  std::lock_guard<std::mutex> lock(viewMutex);
  viewScale = scale;
}

bool QNGLWidget::isOrthoProject() {
  std::lock_guard<std::mutex> lock(viewMutex);
  return ortho;
}

// Locked because setCameraInfo can change fov from another thread.
float QNGLWidget::getFov() {
  std::lock_guard<std::mutex> lock(viewMutex);
  return fov;
}

}  // namespace osgQt
