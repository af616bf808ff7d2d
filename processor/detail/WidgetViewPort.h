#pragma once

#include <atomic>

#include "processor/ScanViewPort.h"

namespace osgQt {
class QNGLWidget;
}

namespace processor_detail {

// The processor's view port over the application's 3D view widget (not owned). One lives as
// long as the processor and only its widget changes, so a thread that still holds the port
// while the view is unbound never reaches a freed port.
class WidgetViewPort final : public ScanViewPort {
 public:
  void setWidget(osgQt::QNGLWidget* widget) { widget_ = widget; }

  bool isInitialized() const override;
  void setDepthView(bool on) override;
  void setTouchEnable(bool on) override;
  void home() override;
  void hideBackgroundImage() override;
  void requestRedraw() override;
  void showBackgroundImage(const unsigned char* bytes, int width, int height, int format,
                           bool rotated) override;
  void setCameraInfo(float fx, float cx, float fy, float cy, float width, float height) override;
  void setBackgroundImageColor(const osg::Vec4& tint) override;
  osg::ref_ptr<osg::Geode> addGeode() override;
  void removeGeode(osg::ref_ptr<osg::Geode> layer) override;
  void drawRIRPointCloud(osg::Geode* layer, const RIR::PointCloud* cloud, bool showColour,
                         bool lighting) override;
  void drawRIRTriMesh(osg::Geode* layer, const RIR::TriMesh* mesh, osg::Texture2D* texture,
                      bool showColour) override;
  void drawMarks(osg::Geode* layer, const std::vector<RIR::Vector3>* marks) override;
  void changeLayers(const std::function<void()>& change) override;
  void setModelMatrix(const osg::Matrixd& matrix) override;
  void showAxis(bool show) override;
  void showMessage(const std::vector<std::wstring>& lines) override;
  void screenCapture(const std::string& path, int maxWidth) override;

 private:
  std::atomic<osgQt::QNGLWidget*> widget_{nullptr};
};

}  // namespace processor_detail
