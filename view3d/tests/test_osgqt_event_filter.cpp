/*
 * Checks that the event filter turns Qt mouse, wheel and key events into scene-graph events on an
 * osgGA::EventQueue. Each case builds a fresh Qt event and passes it to eventFilter with a
 * throwaway watched object. The queue is then drained into flat Queued records, which hold only
 * the fields that event type carries. The return value must say whether the event was consumed: a
 * translated event leaves exactly one queued event, a passed-on one leaves none, and a disabled
 * filter passes everything on. A separate test pins the Qt-to-scene-graph button table.
 */
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <osgGA/EventQueue>
#include <osgGA/GUIEventAdapter>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "view3d/osgQtEventFilter.h"

namespace {

using GEA = osgGA::GUIEventAdapter;

// What the queue received for one Qt event.
struct Queued {
  int type = -1;
  float x = 0, y = 0;
  // -1 marks a field that is not set; the checks compare button, key and scroll only when the
  // expected value is at least 0.
  int button = -1, key = -1, unmodified = -1, scroll = -1;
};

struct Case {
  std::string name;
  std::function<QEvent*()> make;
  bool translated;
  // Left default for cases that are passed on.
  Queued expected;  // compared when translated
};

QEvent* mouse(QEvent::Type type, QPointF at, Qt::MouseButton button) {
  // The point serves as local, scene and global position, and the button is both the cause and the
  // held set.
  return new QMouseEvent(type, at, at, at, button, button, Qt::NoModifier, Qt::MouseEventNotSynthesized);
}
QEvent* wheel(int delta) {
  // The vertical angle delta carries the wheel step; the pixel delta stays empty.
  return new QWheelEvent(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, delta), Qt::NoButton,
                         Qt::NoModifier, Qt::NoScrollPhase, false);
}
QEvent* keyPress(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  return new QKeyEvent(QEvent::KeyPress, key, modifiers);
}

Queued mouseAt(int type, float x, float y, int button) {
  Queued q;
  q.type = type;
  q.x = x;
  q.y = y;
  q.button = button;
  return q;
}
Queued keyOf(int type, int key, int unmodified) {
  Queued q;
  q.type = type;
  q.key = key;
  q.unmodified = unmodified;
  return q;
}
Queued scrollOf(int motion) {
  Queued q;
  q.type = GEA::SCROLL;
  q.scroll = motion;
  return q;
}

// takeEvents moves every pending event out, so each case starts on an empty queue; non-GUI events
// are dropped.
std::vector<Queued> drain(osgGA::EventQueue& queue) {
  osgGA::EventQueue::Events events;
  queue.takeEvents(events);
  std::vector<Queued> out;
  for (auto& e : events) {
    const GEA* ea = e->asGUIEventAdapter();
    if (!ea) continue;
    Queued q;
    q.type = ea->getEventType();
    // Only the fields the event type carries are copied, so the others keep -1 and are skipped by
    // the checks.
    if (q.type == GEA::PUSH || q.type == GEA::RELEASE || q.type == GEA::DOUBLECLICK ||
        q.type == GEA::MOVE || q.type == GEA::DRAG) {
      q.x = ea->getX();
      q.y = ea->getY();
      q.button = ea->getButton();
    } else if (q.type == GEA::KEYDOWN || q.type == GEA::KEYUP) {
      q.key = ea->getKey();
      q.unmodified = ea->getUnmodifiedKey();
    } else if (q.type == GEA::SCROLL) {
      q.scroll = ea->getScrollingMotion();
    }
    out.push_back(q);
  }
  return out;
}

// Qt button value -> scene-graph button, including the combined value 3.
TEST(EventFilterTables, MouseButtons) {
  EXPECT_EQ(osgQt::mouseButton(1), 1);
  EXPECT_EQ(osgQt::mouseButton(2), 3);
  // The combined value 3, the unlisted 8 and 0 all give 0.
  EXPECT_EQ(osgQt::mouseButton(3), 0);
  EXPECT_EQ(osgQt::mouseButton(4), 2);
  EXPECT_EQ(osgQt::mouseButton(8), 0);
  EXPECT_EQ(osgQt::mouseButton(0), 0);
}

TEST(EventFilter, TranslatesQtEventsIntoTheQueue) {
  // Positions round to the nearest pixel (10.4 to 10, 20.6 to 21); a zero wheel delta scrolls
  // down; Back and PageUp, Search and Find, Stop and Cancel each expect one shared code.
  const std::vector<Case> cases = {
      {"left press rounds", [] { return mouse(QEvent::MouseButtonPress, {10.4, 20.6}, Qt::LeftButton); },
       true, mouseAt(GEA::PUSH, 10, 21, GEA::LEFT_MOUSE_BUTTON)},
      {"right press", [] { return mouse(QEvent::MouseButtonPress, {1, 2}, Qt::RightButton); }, true,
       mouseAt(GEA::PUSH, 1, 2, GEA::RIGHT_MOUSE_BUTTON)},
      {"middle release", [] { return mouse(QEvent::MouseButtonRelease, {3, 4}, Qt::MiddleButton); },
       true, mouseAt(GEA::RELEASE, 3, 4, GEA::MIDDLE_MOUSE_BUTTON)},
      {"double click", [] { return mouse(QEvent::MouseButtonDblClick, {5, 6}, Qt::LeftButton); },
       true, mouseAt(GEA::DOUBLECLICK, 5, 6, GEA::LEFT_MOUSE_BUTTON)},
      {"wheel up", [] { return wheel(120); }, true, scrollOf(GEA::SCROLL_UP)},
      {"wheel down", [] { return wheel(-120); }, true, scrollOf(GEA::SCROLL_DOWN)},
      {"wheel zero scrolls down", [] { return wheel(0); }, true, scrollOf(GEA::SCROLL_DOWN)},
      {"A", [] { return keyPress(Qt::Key_A); }, true, keyOf(GEA::KEYDOWN, 0x61, 0x61)},
      {"Shift+A", [] { return keyPress(Qt::Key_A, Qt::ShiftModifier); }, true,
       keyOf(GEA::KEYDOWN, 0x61, 0x41)},
      {"keypad 5", [] { return keyPress(Qt::Key_5, Qt::KeypadModifier); }, true,
       keyOf(GEA::KEYDOWN, 0x35, 0xFFB5)},
      {"keypad Enter", [] { return keyPress(Qt::Key_Enter, Qt::KeypadModifier); }, true,
       keyOf(GEA::KEYDOWN, 0xFF0D, 0xFF8D)},
      {"Shift", [] { return keyPress(Qt::Key_Shift, Qt::ShiftModifier); }, true,
       keyOf(GEA::KEYDOWN, 0xFFE1, 0xFFE1)},
      {"F35", [] { return keyPress(Qt::Key_F35); }, true, keyOf(GEA::KEYDOWN, 0xFFE0, 0xFFE0)},
      {"Super_L is not a function key", [] { return keyPress(Qt::Key_Super_L); }, true,
       keyOf(GEA::KEYDOWN, 0xFFEB, 0xFFEB)},
      {"Back", [] { return keyPress(Qt::Key_Back); }, true, keyOf(GEA::KEYDOWN, 0xFF55, 0xFF55)},
      {"PageUp", [] { return keyPress(Qt::Key_PageUp); }, true, keyOf(GEA::KEYDOWN, 0xFF55, 0xFF55)},
      {"Search", [] { return keyPress(Qt::Key_Search); }, true, keyOf(GEA::KEYDOWN, 0xFF68, 0xFF68)},
      {"Find", [] { return keyPress(Qt::Key_Find); }, true, keyOf(GEA::KEYDOWN, 0xFF68, 0xFF68)},
      {"Stop", [] { return keyPress(Qt::Key_Stop); }, true, keyOf(GEA::KEYDOWN, 0xFF69, 0xFF69)},
      {"Cancel release", [] { return new QKeyEvent(QEvent::KeyRelease, Qt::Key_Cancel, Qt::NoModifier); },
       true, keyOf(GEA::KEYUP, 0xFF69, 0xFF69)},
      {"Escape is passed on", [] { return keyPress(Qt::Key_Escape); }, false, {}},
      {"Backtab is passed on", [] { return keyPress(Qt::Key_Backtab); }, false, {}},
      {"focus event is passed on", [] { return new QEvent(QEvent::FocusIn); }, false, {}},
  };
  osg::ref_ptr<osgGA::EventQueue> queue = new osgGA::EventQueue;
  QObject watched;
  osgQt::EventFilter filter(nullptr, queue.get());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<QEvent> event(c.make());
    // true means the filter consumed the event, and false lets Qt deliver it on.
    EXPECT_EQ(filter.eventFilter(&watched, event.get()), c.translated);
    const std::vector<Queued> got = drain(*queue);
    if (!c.translated) {
      EXPECT_TRUE(got.empty());
      continue;
    }
    // Exactly one queued event per translated Qt event; ASSERT stops the test at the first
    // miscount.
    ASSERT_EQ(got.size(), 1u);
    const Queued& e = c.expected;
    EXPECT_EQ(got[0].type, e.type);
    if (e.button >= 0) {
      EXPECT_FLOAT_EQ(got[0].x, e.x);
      EXPECT_FLOAT_EQ(got[0].y, e.y);
      EXPECT_EQ(got[0].button, e.button);
    }
    if (e.key >= 0) {
      EXPECT_EQ(got[0].key, e.key);
      EXPECT_EQ(got[0].unmodified, e.unmodified);
    }
    if (e.scroll >= 0) {
      EXPECT_EQ(got[0].scroll, e.scroll);
    }
  }
}

TEST(EventFilter, DisabledPassesEverythingOn) {
  osg::ref_ptr<osgGA::EventQueue> queue = new osgGA::EventQueue;
  QObject watched;
  osgQt::EventFilter filter(nullptr, queue.get());
  // Disabled, the filter returns false and queues nothing, even for events it would otherwise
  // translate.
  filter.setEnabled(false);
  std::unique_ptr<QEvent> press(mouse(QEvent::MouseButtonPress, {1, 1}, Qt::LeftButton));
  std::unique_ptr<QEvent> key(keyPress(Qt::Key_A));
  EXPECT_FALSE(filter.eventFilter(&watched, press.get()));
  EXPECT_FALSE(filter.eventFilter(&watched, key.get()));
  EXPECT_TRUE(drain(*queue).empty());
}

}  // namespace
