/*
 * Stands in for the scan view in tests by turning each view call into a text entry and keeping the
 * state a test checks afterwards. Set-up calls pass through record into calls_, while layer and
 * drawing calls go to draws_ and also update the live layers, the points per layer, the model
 * matrix and its set count, or the overlay text. One mutex_ guards all of these, and each getter
 * returns a copy taken under it, so a test can read while another thread is still calling the
 * view. A separate layerMutex_ is held only while a changeLayers callback runs.
 */
#include "processor/testing/RecordingView.h"

#include <algorithm>

#include "geometry/foundation/PointCloud.h"

void RecordingView::record(std::string name) {
  // The retired check comes before the lock, so every method that goes through record, such as
  // home or setDepthView, is counted as a late use.
  if (retired) ++lateCalls;
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.push_back(std::move(name));
}

bool RecordingView::isInitialized() const {
  if (retired) ++lateCalls;
  // This reads only the atomic flag and takes no lock.
  return ready.load();
}
void RecordingView::setDepthView(bool on) { record(on ? "setDepthView(1)" : "setDepthView(0)"); }
void RecordingView::setTouchEnable(bool on) {
  record(on ? "setTouchEnable(1)" : "setTouchEnable(0)");
}
void RecordingView::home() { record("home"); }
void RecordingView::hideBackgroundImage() { record("hideBackgroundImage"); }
void RecordingView::requestRedraw() { record("requestRedraw"); }
void RecordingView::showBackgroundImage(const unsigned char* bytes, int width, int height, int,
                                        bool rotated) {
  backgroundSum += bytes[0];  // the pixels are read during the call, as the view copies them
  // The format argument is not recorded, and rotated prints as 0 or 1, for example
  // "showBackgroundImage(640,480,1)".
  record("showBackgroundImage(" + std::to_string(width) + "," + std::to_string(height) + "," +
         std::to_string(rotated) + ")");
}
void RecordingView::setCameraInfo(float fx, float cx, float fy, float cy, float width,
                                  float height) {
  std::string text;
  // Each value is truncated toward zero by the cast to long. Only the first value finds text empty
  // and opens the call, and each later one gets a comma, so fx 525.9 and cx 319.5 begin
  // "setCameraInfo(525,319,".
  for (float v : {fx, cx, fy, cy, width, height})
    text += (text.empty() ? "setCameraInfo(" : ",") + std::to_string(static_cast<long>(v));
  record(text + ")");
}

std::vector<std::string> RecordingView::calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

void RecordingView::clearCalls() {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.clear();
}

void RecordingView::setBackgroundImageColor(const osg::Vec4& tint) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Alpha is ignored, and each channel is scaled to tenths and rounded half away from zero, so
  // (0.25, 1.0, 0.04) gives "tint(3,10,0)". The entry goes to draws_, not calls_.
  draws_.push_back("tint(" + std::to_string(std::lround(tint.r() * 10)) + "," +
                   std::to_string(std::lround(tint.g() * 10)) + "," +
                   std::to_string(std::lround(tint.b() * 10)) + ")");
}
osg::ref_ptr<osg::Geode> RecordingView::addGeode() {
  if (retired) ++lateCalls;
  // The geode is made outside the lock. layers_ holds a ref_ptr, so the layer stays alive while it
  // is listed even if the caller drops its handle.
  osg::ref_ptr<osg::Geode> layer = new osg::Geode;
  std::lock_guard<std::mutex> lock(mutex_);
  draws_.push_back("addGeode");
  layers_.push_back(layer);
  return layer;
}
void RecordingView::removeGeode(osg::ref_ptr<osg::Geode> layer) {
  if (retired) ++lateCalls;
  std::lock_guard<std::mutex> lock(mutex_);
  draws_.push_back("removeGeode");
  // Every entry equal to this layer is removed, and an unknown layer leaves the list unchanged but
  // is still logged. Erasing from drawn_ makes drawnPoints return empty for the removed layer.
  layers_.erase(std::remove(layers_.begin(), layers_.end(), layer), layers_.end());
  drawn_.erase(layer.get());
}
void RecordingView::drawRIRPointCloud(osg::Geode* layer, const RIR::PointCloud* cloud,
                                      bool showColour, bool lighting) {
  if (retired) ++lateCalls;
  std::vector<RIR::Vector3> points;
  // A null cloud counts as zero points, so it logs "draw(0,...)" and stores an empty list. The
  // points are copied before the lock is taken, so the cloud is read outside mutex_.
  const int n = cloud ? cloud->GetPointCount() : 0;
  points.reserve(n);
  for (int i = 0; i < n; ++i) points.push_back(cloud->GetPointCoord(i));
  std::lock_guard<std::mutex> lock(mutex_);
  draws_.push_back("draw(" + std::to_string(n) + "," + std::to_string(showColour) + "," +
                   std::to_string(lighting) + ")");
  // This replaces whatever was drawn into the layer before, whether it came from a cloud or from
  // marks.
  drawn_[layer] = std::move(points);
}
void RecordingView::drawRIRTriMesh(osg::Geode*, const RIR::TriMesh*, osg::Texture2D*,
                                   bool showColour) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only the colour flag is kept; the layer, mesh and texture leave no trace in the view's state.
  draws_.push_back("drawMesh(" + std::to_string(showColour) + ")");
}
void RecordingView::drawMarks(osg::Geode* layer, const std::vector<RIR::Vector3>* marks) {
  std::lock_guard<std::mutex> lock(mutex_);
  draws_.push_back("drawMarks(" + std::to_string(marks ? marks->size() : 0) + ")");
  // Null marks log "drawMarks(0)" and overwrite the layer's earlier points with an empty list.
  drawn_[layer] = marks ? *marks : std::vector<RIR::Vector3>();
}
void RecordingView::changeLayers(const std::function<void()>& change) {
  // This uses layerMutex_ rather than mutex_, so change can call addGeode or the draw methods.
  // Since std::mutex is not recursive, change must not call changeLayers again.
  std::lock_guard<std::mutex> lock(layerMutex_);
  change();
}
void RecordingView::setModelMatrix(const osg::Matrixd& matrix) {
  std::lock_guard<std::mutex> lock(mutex_);
  model_ = matrix;
  // Every set is counted, including repeats of the same matrix, so a test can tell whether the
  // matrix was set at all.
  ++modelSets_;
}
void RecordingView::showAxis(bool show) {
  std::lock_guard<std::mutex> lock(mutex_);
  draws_.push_back(show ? "showAxis(1)" : "showAxis(0)");
}
void RecordingView::showMessage(const std::vector<std::wstring>& lines) {
  std::lock_guard<std::mutex> lock(mutex_);
  message_.clear();
  // Lines are joined with a newline between them and none at the end, so {"a","b"} becomes "a\nb"
  // and an empty list clears the text. While message_ is still empty no separator is added, so
  // {"", "b"} gives "b".
  for (const std::wstring& line : lines) message_ += (message_.empty() ? L"" : L"\n") + line;
}
void RecordingView::screenCapture(const std::string& path, int maxWidth) {
  std::lock_guard<std::mutex> lock(mutex_);
  draws_.push_back("capture(" + path + "," + std::to_string(maxWidth) + ")");
}

std::vector<std::string> RecordingView::draws() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return draws_;
}
void RecordingView::clearDraws() {
  std::lock_guard<std::mutex> lock(mutex_);
  draws_.clear();
}
std::vector<osg::Geode*> RecordingView::layers() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<osg::Geode*> out;
  // These are raw pointers, and layers_ keeps each one referenced only until removeGeode drops it.
  for (const auto& layer : layers_) out.push_back(layer.get());
  return out;
}
std::vector<RIR::Vector3> RecordingView::drawnPoints(osg::Geode* layer) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = drawn_.find(layer);
  // An unknown layer, or one that has been removed, yields an empty list.
  return it == drawn_.end() ? std::vector<RIR::Vector3>() : it->second;
}
osg::Matrixd RecordingView::modelMatrix() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return model_;
}
int RecordingView::modelMatrixSets() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return modelSets_;
}
std::wstring RecordingView::message() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return message_;
}
