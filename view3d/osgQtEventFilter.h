#pragma once

#include <QHash>
#include <QObject>

class QEvent;
class QKeyEvent;

namespace osgGA {
class EventQueue;
}

namespace osgQt {

// Key tables from Qt keys to scene-graph key symbols, filled once at start-up, read-only after.
// A code that a table lacks reads as unknownKey.
constexpr int unknownKey = 0;
QHash<int, int>* initializeModifierKeys();
QHash<int, int>* initializeKeypadKeys();
QHash<int, int>* initializeKeys();

// The scene-graph key of the event's Qt key; 0 when it has none.
int key(const QKeyEvent* event);
// The second key code handed to the scene graph with the translated key k: the modifier's own
// code, the keypad variant, the upper-case letter with Shift, or k.
int unmodifiedKey(const QKeyEvent* event, int k);
// The scene-graph button number of a Qt button value (1 -> 1, 2 -> 3, 4 -> 2, else 0).
int mouseButton(int qtButton);

// Turns the mouse, wheel and key events of the 3D view widget into events of its embedded
// window's event queue and asks the widget to repaint. Install it only on a QNGLWidget (or give
// the queue explicitly, as tests do). Disabled, it passes everything on. GUI thread only.
class EventFilter : public QObject {
  Q_OBJECT
 public:
  explicit EventFilter(QObject* parent = nullptr, osgGA::EventQueue* queue = nullptr);

  void setEnabled(bool enabled) { enabled_ = enabled; }
  bool isEnabled() const { return enabled_; }

  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  osgGA::EventQueue* queueOf(QObject* watched) const;

  bool enabled_ = true;
  osgGA::EventQueue* queue_;  // test seam; null: the watched widget's own queue
};

}  // namespace osgQt
