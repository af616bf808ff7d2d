#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "processor/ScanViewPort.h"

// A 3D view for the processor's tests: becomes ready when told, records every call by name
// ("setDepthView(1)", "home", "showBackgroundImage(w,h,rotated)", "setCameraInfo(fx,cx,fy,cy,w,h)"
// with whole numbers). The first byte of every background image is summed in backgroundSum.
// Once retired, any call counts as a use after unbinding.
//
// Layer operations go to a list of their own (draws: "addGeode", "removeGeode",
// "draw(points,colour,lighting)", "drawMesh(colour)", "drawMarks(n)", "showAxis(1)",
// "capture(path,width)", "tint(r,g,b)" in tenths), and the view keeps what a test looks at:
// the live layers, the points last drawn into each, the model matrix and the overlay text.
class RecordingView : public ScanViewPort {
 public:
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

  std::vector<std::string> draws() const;
  void clearDraws();
  // Layers added and not removed.
  std::vector<osg::Geode*> layers() const;
  // The points last drawn into a layer (empty when none).
  std::vector<RIR::Vector3> drawnPoints(osg::Geode* layer) const;
  osg::Matrixd modelMatrix() const;
  int modelMatrixSets() const;
  std::wstring message() const;

  std::atomic<bool> ready{false};
  // Set by a test after unbinding the view: every later call is counted in lateCalls.
  std::atomic<bool> retired{false};
  mutable std::atomic<int> lateCalls{0};
  std::atomic<long> backgroundSum{0};

  std::vector<std::string> calls() const;
  void clearCalls();

 private:
  void record(std::string name);

  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::vector<std::string> draws_;
  std::vector<osg::ref_ptr<osg::Geode>> layers_;
  std::map<osg::Geode*, std::vector<RIR::Vector3>> drawn_;
  osg::Matrixd model_;
  int modelSets_ = 0;
  std::wstring message_;
  // Held while a layer change runs, as the real view's lock is.
  std::mutex layerMutex_;
};
