/*
 * Translates Qt input events of the 3D view into calls on a scene-graph event queue. Three hash
 * tables, built once, map Qt key codes to scene-graph key symbols: key picks the translated key,
 * unmodifiedKey derives the second code from the modifier and keypad tables and Shift, and
 * mouseButton remaps button numbers. EventFilter finds a queue (the explicit one, else the watched
 * QNGLWidget's window), posts mouse, key and wheel events stamped with the queue's clock, asks the
 * widget to repaint and returns true. Untranslated events, and every event while disabled or
 * without a queue, go on to QObject::eventFilter.
 */
#include "view3d/osgQtEventFilter.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QWidget>
#include <osgGA/EventQueue>
#include <osgGA/GUIEventAdapter>
#include <osgViewer/GraphicsWindow>

#include <memory>

#include "view3d/QNGLWidget.h"

namespace osgQt {

namespace {
using Table = QHash<int, int>;
// Built in this order at static initialisation; keys copies the modifier table.
const std::unique_ptr<Table> modifierKeys(initializeModifierKeys());
const std::unique_ptr<Table> keypadKeys(initializeKeypadKeys());
const std::unique_ptr<Table> keys(initializeKeys());

// QHash::value with a default: a missing code yields unknownKey and adds no entry.
int lookup(const Table& table, int code) { return table.value(code, unknownKey); }
}  // namespace

QHash<int, int>* initializeModifierKeys() {
  auto* t = new Table;
  t->insert(Qt::Key_Shift, 0xFFE1);
  t->insert(Qt::Key_Control, 0xFFE3);
  t->insert(Qt::Key_CapsLock, 0xFFE5);
  t->insert(Qt::Key_Meta, 0xFFE7);
  t->insert(Qt::Key_Alt, 0xFFE9);
  t->insert(Qt::Key_Super_L, 0xFFEB);
  t->insert(Qt::Key_Super_R, 0xFFEC);
  t->insert(Qt::Key_Hyper_L, 0xFFED);
  t->insert(Qt::Key_Hyper_R, 0xFFEE);
  return t;
}

QHash<int, int>* initializeKeypadKeys() {
  auto* t = new Table;
  const int pairs[][2] = {
      {0x20, 0xFF80},   {0xFF09, 0xFF89}, {0xFF0D, 0xFF8D}, {0xFFBE, 0xFF91}, {0xFFBF, 0xFF92},
      {0xFFC0, 0xFF93}, {0xFFC1, 0xFF94}, {0xFF50, 0xFF95}, {0xFF51, 0xFF96}, {0xFF52, 0xFF97},
      {0xFF53, 0xFF98}, {0xFF54, 0xFF99}, {0xFF55, 0xFF9A}, {0xFF56, 0xFF9B}, {0xFF57, 0xFF9C},
      {0xFF58, 0xFF9D}, {0xFF63, 0xFF9E}, {0xFFFF, 0xFF9F}, {0x3D, 0xFFBD},   {0x2A, 0xFFAA},
      {0x2B, 0xFFAB},   {0x2D, 0xFFAD},   {0x2F, 0xFFAF}};
  for (const auto& p : pairs) t->insert(p[0], p[1]);
  // Keypad digits, by translated code: '7' (0x37) becomes 0xFFB7.
  for (int d = 0; d <= 9; ++d) t->insert(0x30 + d, 0xFFB0 + d);
  return t;
}

QHash<int, int>* initializeKeys() {
  auto* t = new Table;
  // Printable codes outside the letter range map to themselves.
  for (int c = 0x20; c <= 0x40; ++c) t->insert(c, c);
  for (int c = 0x5B; c <= 0x60; ++c) t->insert(c, c);
  for (int c = 0x7B; c <= 0x7E; ++c) t->insert(c, c);
  // Qt reports letters as upper-case codes; they become lower case here ('A' 0x41 -> 0x61), and
  // unmodifiedKey restores the capital when Shift is held.
  for (int c = 0x41; c <= 0x5A; ++c) t->insert(c, c + 0x20);
  // Relies on Qt's Key_F1 to Key_F35 being consecutive: F1 -> 0xFFBE, F35 -> 0xFFBE + 34.
  for (int f = 0; f < 35; ++f) t->insert(Qt::Key_F1 + f, 0xFFBE + f);
  const int named[][2] = {
      {Qt::Key_Backspace, 0xFF08}, {Qt::Key_Tab, 0xFF09},      {Qt::Key_Clear, 0xFF0B},
      {Qt::Key_Return, 0xFF0D},    {Qt::Key_Enter, 0xFF0D},    {Qt::Key_Pause, 0xFF13},
      {Qt::Key_ScrollLock, 0xFF14}, {Qt::Key_SysReq, 0xFF15},  {Qt::Key_Delete, 0xFFFF},
      {Qt::Key_Home, 0xFF50},      {Qt::Key_Left, 0xFF51},     {Qt::Key_Up, 0xFF52},
      {Qt::Key_Right, 0xFF53},     {Qt::Key_Down, 0xFF54},     {Qt::Key_Back, 0xFF55},
      {Qt::Key_PageUp, 0xFF55},    {Qt::Key_Forward, 0xFF56},  {Qt::Key_PageDown, 0xFF56},
      {Qt::Key_End, 0xFF57},       {Qt::Key_Select, 0xFF60},   {Qt::Key_Print, 0xFF61},
      {Qt::Key_Execute, 0xFF62},   {Qt::Key_Insert, 0xFF63},   {Qt::Key_Undo, 0xFF65},
      {Qt::Key_Redo, 0xFF66},      {Qt::Key_Menu, 0xFF67},     {Qt::Key_Search, 0xFF68},
      {Qt::Key_Find, 0xFF68},      {Qt::Key_Stop, 0xFF69},     {Qt::Key_Cancel, 0xFF69},
      {Qt::Key_Help, 0xFF6A},      {Qt::Key_Mode_switch, 0xFF7E}, {Qt::Key_NumLock, 0xFF7F}};
  for (const auto& p : named) t->insert(p[0], p[1]);
  // Copied last so that key() also translates the modifier keys instead of returning unknownKey
  // for them.
  for (auto it = modifierKeys->cbegin(); it != modifierKeys->cend(); ++it) {
    t->insert(it.key(), it.value());
  }
  return t;
}

int key(const QKeyEvent* event) { return lookup(*keys, event->key()); }

int unmodifiedKey(const QKeyEvent* event, int k) {
  // The modifier table is looked up by the event's Qt key, the keypad table below by the
  // translated k.
  const int modifier = lookup(*modifierKeys, event->key());
  if (modifier != unknownKey) return modifier;
  if (event->modifiers() & Qt::KeypadModifier) {
    // Example: keypad 5 with KeypadModifier has k = 0x35 and gives 0xFFB5; without the modifier
    // flag k is returned unchanged.
    const int keypad = lookup(*keypadKeys, k);
    if (keypad != unknownKey) return keypad;
  }
  // Only lower-case letters are raised: Shift+A has k = 0x61 and gives 0x41.
  if (k >= 0x61 && k <= 0x7A && (event->modifiers() & Qt::ShiftModifier)) return k - 0x20;
  return k;
}

int mouseButton(int qtButton) {
  // Qt's LeftButton, RightButton and MiddleButton values: right becomes 3, middle 2; any other
  // value, including several buttons together, gives 0.
  switch (qtButton) {
    case 1: return 1;
    case 2: return 3;
    case 4: return 2;
    default: return 0;
  }
}

EventFilter::EventFilter(QObject* parent, osgGA::EventQueue* queue)
    : QObject(parent), queue_(queue) {}

osgGA::EventQueue* EventFilter::queueOf(QObject* watched) const {
  // An explicit queue wins; otherwise only a QNGLWidget that already has a graphics window
  // supplies one.
  if (queue_) return queue_;
  auto* view = qobject_cast<QNGLWidget*>(watched);
  if (!view || !view->getGraphicsWindow()) return nullptr;
  return view->getGraphicsWindow()->getEventQueue();
}

bool EventFilter::eventFilter(QObject* watched, QEvent* event) {
  if (!enabled_) return QObject::eventFilter(watched, event);
  osgGA::EventQueue* queue = queueOf(watched);
  if (!queue) return QObject::eventFilter(watched, event);
  // Read once, so every event posted below shares one timestamp from the queue's own clock.
  const double time = queue->getTime();

  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick: {
      auto* e = static_cast<QMouseEvent*>(event);
      const float x = e->x(), y = e->y();
      const int button = mouseButton(int(e->button()));
      if (event->type() == QEvent::MouseButtonPress) {
        queue->mouseButtonPress(x, y, button, time);
      } else if (event->type() == QEvent::MouseButtonRelease) {
        queue->mouseButtonRelease(x, y, button, time);
      } else {
        queue->mouseDoubleButtonPress(x, y, button, time);
      }
      break;
    }
    case QEvent::MouseMove: {
      auto* e = static_cast<QMouseEvent*>(event);
      queue->mouseMotion(e->x(), e->y(), time);
      break;
    }
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
      auto* e = static_cast<QKeyEvent*>(event);
      const int k = key(e);
      // Keys without a translation are not consumed, so Qt's own handling still sees them.
      if (k == unknownKey) return QObject::eventFilter(watched, event);
      if (event->type() == QEvent::KeyPress) {
        queue->keyPress(k, time, unmodifiedKey(e, k));
      } else {
        queue->keyRelease(k, time, unmodifiedKey(e, k));
      }
      break;
    }
    case QEvent::Wheel: {
      auto* e = static_cast<QWheelEvent*>(event);
      const QPoint d = e->angleDelta();
      // Vertical scrolling wins; the horizontal delta counts only when the vertical is 0, and a
      // total of 0 is posted as SCROLL_DOWN.
      const int delta = d.y() != 0 ? d.y() : d.x();
      queue->mouseScroll(delta > 0 ? osgGA::GUIEventAdapter::SCROLL_UP
                                   : osgGA::GUIEventAdapter::SCROLL_DOWN,
                         time);
      break;
    }
    default:
      return QObject::eventFilter(watched, event);
  }
  // The repaint is asked for on every consumed event, so the frame after an input is drawn without
  // waiting for another trigger.
  if (auto* widget = qobject_cast<QWidget*>(watched)) widget->update();
  return true;
}

}  // namespace osgQt
