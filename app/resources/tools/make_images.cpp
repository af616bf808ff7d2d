// Draws the application's pictures into app/resources/images/. Run by hand when a picture
// changes (the pictures are kept in the tree; the build only packs them):
//   g++ -std=c++17 -fPIC make_images.cpp $(pkg-config --cflags --libs Qt5Gui) -o make_images
//   QT_QPA_PLATFORM=offscreen ./make_images ../images
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <functional>

namespace {

QString outDir;

// Writes the image into the folder main chose, with the given file name. QImage::save picks the
// format from the extension (.png for every caller here) and its result is ignored, so a picture
// that cannot be written is skipped without notice.
void save(const QImage& image, const QString& name) {
  image.save(QDir(outDir).filePath(name));
}

// Each picture starts fully transparent in premultiplied ARGB. Whatever the painter leaves
// untouched, such as the corners outside a round button, stays see-through in the saved PNG.
QImage canvas(int w, int h) {
  QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  return image;
}

using Glyph = std::function<void(QPainter&, QColor)>;

// A round button of 64 x 64 with a white glyph; the four modes differ in colour only.
void family(const QString& name, QColor base, const Glyph& glyph, bool disabledImage = true) {
  // One entry per saved file, its suffix appended to the family's name. For example, "New" gives
  // New.png, New_Hover.png, New_Press.png and New_Disable.png.
  struct Mode { const char* suffix; QColor colour; };
  // Hover is the base made 25% lighter (lighter(125)) and press the base darkened by a factor of
  // 1.4 (darker(140)). The disabled grey ignores the base, so every family's disabled image has
  // the same disc colour.
  const Mode modes[] = {{"", base},
                        {"_Hover", base.lighter(125)},
                        {"_Press", base.darker(140)},
                        {"_Disable", QColor(190, 190, 190)}};
  for (const Mode& m : modes) {
    // Skipping by suffix, not by position, leaves the other three modes unchanged when
    // disabledImage is false.
    if (!disabledImage && QString(m.suffix) == "_Disable") continue;
    QImage image = canvas(64, 64);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(m.colour);
    // A disc of diameter 60 inset by 2 on the 64 px canvas, which leaves room for the antialiased
    // edge.
    p.drawEllipse(QRectF(2, 2, 60, 60));
    // The glyph comes after the disc and is always white, so it reads on every mode's colour. Each
    // glyph sets its own pen and brush, because the disc's NoPen and fill brush are still active
    // on the painter.
    glyph(p, Qt::white);
    // end() before saving releases the image from the painter, so the file holds every stroke
    // drawn.
    p.end();
    save(image, name + m.suffix + ".png");
  }
}

// Round caps and joins soften the stroke ends to match the round buttons. The brush is cleared so
// that a following drawPolygon or drawArc draws an outline instead of filling with whatever brush
// was set before.
void thickPen(QPainter& p, QColor c, qreal width = 6) {
  p.setPen(QPen(c, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
}

// A plain picture of w x h drawn by the given function.
void picture(const QString& name, int w, int h, const std::function<void(QPainter&)>& draw) {
  QImage image = canvas(w, h);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  // The draw function sets its own pen, brush and font; antialiasing is the only painter state set
  // beforehand.
  draw(p);
  p.end();
  save(image, name);
}

void roundRect(QPainter& p, QRectF r, QColor fill, QColor border, qreal radius) {
  // A default-constructed QColor is invalid and means no border, which is how callers ask for a
  // fill-only shape; otherwise the border is 2 px wide.
  p.setPen(border.isValid() ? QPen(border, 2) : QPen(Qt::NoPen));
  p.setBrush(fill);
  p.drawRoundedRect(r, radius, radius);
}

// The size is set in pixels, not points, so the glyph height matches the canvas in pixels whatever
// the screen's resolution. The text is centred in r.
void text(QPainter& p, QRectF r, const QString& s, QColor c, int px, bool bold = true) {
  QFont f;
  f.setPixelSize(px);
  f.setBold(bold);
  p.setFont(f);
  p.setPen(c);
  p.drawText(r, Qt::AlignCenter, s);
}

}  // namespace

int main(int argc, char** argv) {
  // Fonts and text drawing need a QGuiApplication to exist first; with the offscreen platform no
  // display is needed.
  QGuiApplication app(argc, argv);
  // Without an argument the pictures go to the working directory.
  outDir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
  // mkpath also creates missing parent folders, and it succeeds when the folder already exists.
  QDir().mkpath(outDir);

  // Tool column families.
  family("New", QColor(52, 152, 219), [](QPainter& p, QColor c) {
    thickPen(p, c);
    // A plus centred at (32, 32), each arm reaching 14 px from the centre.
    p.drawLine(QPointF(32, 18), QPointF(32, 46));
    p.drawLine(QPointF(18, 32), QPointF(46, 32));
  });
  family("Open", QColor(230, 150, 30), [](QPainter& p, QColor c) {
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    // A folder shape: the tab runs from x 16 to 28 and slopes down to the body's top edge at y 26.
    p.drawPolygon(QPolygonF({QPointF(16, 22), QPointF(28, 22), QPointF(31, 26), QPointF(48, 26),
                             QPointF(48, 44), QPointF(16, 44)}));
  });
  family("Start", QColor(39, 174, 96), [](QPainter& p, QColor c) {
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    // A right-pointing triangle spanning y 17 to 47, so it is centred on y 32.
    p.drawPolygon(QPolygonF({QPointF(24, 17), QPointF(48, 32), QPointF(24, 47)}));
  });
  family("Pause", QColor(39, 174, 96), [](QPainter& p, QColor c) {
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawRect(QRectF(20, 18, 9, 28));
    p.drawRect(QRectF(35, 18, 9, 28));
  }, false);  // the pause icon has no disabled image of its own
  family("Stop", QColor(211, 84, 0), [](QPainter& p, QColor c) {
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawRect(QRectF(20, 20, 24, 24));
  });
  family("Rollback", QColor(142, 68, 173), [](QPainter& p, QColor c) {
    thickPen(p, c, 5);
    // Qt arc angles are in sixteenths of a degree. The arc starts at 90° (its top point, (32, 19))
    // and sweeps 270° counter-clockwise to 0°, leaving the top-right quarter open. The arrowhead
    // drawn next sits on the starting point and points left, the way the arc runs.
    p.drawArc(QRectF(19, 19, 26, 26), 90 * 16, 270 * 16);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawPolygon(QPolygonF({QPointF(32, 12), QPointF(32, 26), QPointF(23, 19)}));
  });
  family("Remove", QColor(192, 57, 43), [](QPainter& p, QColor c) {
    thickPen(p, c);
    // An X from 21 to 43 on both axes, symmetric about the centre 32.
    p.drawLine(QPointF(21, 21), QPointF(43, 43));
    p.drawLine(QPointF(43, 21), QPointF(21, 43));
  });
  family("Mesh", QColor(22, 160, 133), [](QPainter& p, QColor c) {
    thickPen(p, c, 3);
    // An outlined triangle with two inner edges: one from the apex straight down, one from near
    // the left edge's midpoint to the bottom-right corner.
    p.drawPolygon(QPolygonF({QPointF(32, 14), QPointF(49, 44), QPointF(15, 44)}));
    p.drawLine(QPointF(32, 14), QPointF(32, 44));
    p.drawLine(QPointF(23, 29), QPointF(49, 44));
  });
  family("Texture", QColor(243, 156, 18), [](QPainter& p, QColor c) {
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    // A 3 × 3 checkerboard where cells with an even x + y are filled. That gives five 9 px squares
    // at a 9.5 px pitch; for example, x = 1, y = 1 lands at (27.5, 27.5), the middle cell.
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 3; ++x)
        if ((x + y) % 2 == 0) p.drawRect(QRectF(18 + x * 9.5, 18 + y * 9.5, 9, 9));
  });
  family("Save", QColor(41, 128, 185), [](QPainter& p, QColor c) {
    thickPen(p, c, 5);
    // A down arrow: a shaft ending at y 38, two slanted strokes meeting at (32, 39), and a tray
    // line at y 46 below them.
    p.drawLine(QPointF(32, 16), QPointF(32, 38));
    p.drawLine(QPointF(23, 30), QPointF(32, 39));
    p.drawLine(QPointF(41, 30), QPointF(32, 39));
    p.drawLine(QPointF(19, 46), QPointF(45, 46));
  });

  // Scan view form.
  picture("plus.png", 24, 24, [](QPainter& p) {
    // White on a transparent canvas, so this plus shows only where the widget behind it is dark.
    thickPen(p, Qt::white, 3);
    p.drawLine(QPointF(12, 4), QPointF(12, 20));
    p.drawLine(QPointF(4, 12), QPointF(20, 12));
  });
  picture("cube.png", 65, 65, [](QPainter& p) {
    p.setPen(QPen(QColor(60, 60, 60), 2));
    p.setBrush(QColor(120, 170, 220));
    // The top face of an isometric cube comes first. The left and right faces follow in
    // successively darker blues and share the edge from (32, 30) to (32, 60).
    p.drawPolygon(QPolygonF({QPointF(32, 6), QPointF(58, 18), QPointF(32, 30), QPointF(6, 18)}));
    p.setBrush(QColor(80, 130, 190));
    p.drawPolygon(QPolygonF({QPointF(6, 18), QPointF(32, 30), QPointF(32, 60), QPointF(6, 47)}));
    p.setBrush(QColor(50, 100, 160));
    p.drawPolygon(QPolygonF({QPointF(58, 18), QPointF(32, 30), QPointF(32, 60), QPointF(58, 47)}));
  });
  picture("far_and_near.png", 50, 64, [](QPainter& p) {
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    // Two triangles pointing up and down, joined by a bar from y 20 to 44, forming a double-headed
    // vertical arrow.
    p.drawPolygon(QPolygonF({QPointF(25, 2), QPointF(40, 20), QPointF(10, 20)}));
    p.drawPolygon(QPolygonF({QPointF(25, 62), QPointF(40, 44), QPointF(10, 44)}));
    p.drawRect(QRectF(21, 20, 8, 24));
  });
  picture("rectangle_highlight.png", 120, 57, [](QPainter& p) {
    // The shape is inset by 1 px so the 2 px border is not clipped at the canvas edge.
    roundRect(p, QRectF(1, 1, 118, 55), QColor(0, 150, 60), QColor(255, 255, 255), 8);
  });
  picture("nonehighlight.png", 120, 57, [](QPainter& p) {
    roundRect(p, QRectF(1, 1, 118, 55), QColor(150, 150, 150), QColor(), 8);
  });
  // Wraps a glyph in a 41 px rounded square inset by 2 on the 45 px icons. The returned lambda
  // holds its own copies of fill and glyph, so it outlives the arguments it was built from.
  auto roundIcon = [](QColor fill, const std::function<void(QPainter&)>& glyph) {
    return [fill, glyph](QPainter& p) {
      roundRect(p, QRectF(2, 2, 41, 41), fill, QColor(), 10);
      glyph(p);
    };
  };
  auto refresh = [](QPainter& p) {
    thickPen(p, Qt::white, 4);
    // The arc starts at 30° and sweeps 300°, leaving a 60° gap on the right. The arrowhead drawn
    // next sits near the arc's start at the upper right.
    p.drawArc(QRectF(11, 11, 23, 23), 30 * 16, 300 * 16);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawPolygon(QPolygonF({QPointF(34, 8), QPointF(36, 20), QPointF(25, 15)}));
  };
  picture("device_refresh.png", 45, 45, roundIcon(QColor(52, 120, 200), refresh));
  // Same refresh glyph, with only the grey fill telling the locked state apart.
  picture("device_refresh_lock.png", 45, 45, roundIcon(QColor(170, 170, 170), refresh));
  auto rgb = [](QPainter& p) {
    p.setPen(Qt::NoPen);
    // Three translucent discs (alpha 220) overlap, so their colours blend where they meet.
    p.setBrush(QColor(255, 80, 80, 220));
    p.drawEllipse(QRectF(9, 9, 17, 17));
    p.setBrush(QColor(80, 220, 80, 220));
    p.drawEllipse(QRectF(19, 9, 17, 17));
    p.setBrush(QColor(80, 120, 255, 220));
    p.drawEllipse(QRectF(14, 19, 17, 17));
  };
  auto slash = [](QPainter& p) {
    thickPen(p, QColor(60, 60, 60), 3);
    p.drawLine(QPointF(9, 36), QPointF(36, 9));
  };
  picture("open_rgb.png", 45, 45, roundIcon(QColor(70, 70, 70), rgb));
  // The closed state draws the discs and then the slash over them; the locked one draws the slash
  // alone on grey.
  picture("close_rgb.png", 45, 45, roundIcon(QColor(230, 230, 230), [=](QPainter& p) { rgb(p); slash(p); }));
  picture("close_rgb_lock.png", 45, 45, roundIcon(QColor(170, 170, 170), slash));
  // Returns a painter function for a given sky colour: a filled rectangle with a white mountain
  // outline along its bottom edge.
  auto landscape = [](QColor sky) {
    return [sky](QPainter& p) {
      p.setPen(Qt::NoPen);
      p.setBrush(sky);
      p.drawRect(QRectF(9, 10, 27, 25));
      p.setBrush(Qt::white);
      p.drawPolygon(QPolygonF({QPointF(9, 35), QPointF(20, 20), QPointF(28, 29), QPointF(31, 25),
                               QPointF(36, 35)}));
    };
  };
  picture("background_open_rgb.png", 45, 45, roundIcon(QColor(70, 70, 70), landscape(QColor(90, 160, 230))));
  // Each picture builds its own landscape, with the factory captured by copy.
  picture("background_close_rgb.png", 45, 45,
          roundIcon(QColor(230, 230, 230), [=](QPainter& p) { landscape(QColor(150, 150, 150))(p); slash(p); }));
  picture("background_close_rgb_lock.png", 45, 45,
          roundIcon(QColor(170, 170, 170), [=](QPainter& p) { landscape(QColor(120, 120, 120))(p); }));
  picture("home.png", 45, 45, roundIcon(QColor(70, 70, 70), [](QPainter& p) {
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawPolygon(QPolygonF({QPointF(22.5, 9), QPointF(37, 22), QPointF(8, 22)}));
    p.drawRect(QRectF(13, 22, 19, 14));
  }));
  picture("Slider_Block.png", 15, 15, [](QPainter& p) {
    p.setPen(QPen(QColor(0, 106, 213), 2));
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(1, 1, 13, 13));
  });
  picture("Slider_Block_Disabled.png", 15, 15, [](QPainter& p) {
    p.setPen(QPen(QColor(150, 150, 150), 2));
    p.setBrush(QColor(220, 220, 220));
    p.drawEllipse(QRectF(1, 1, 13, 13));
  });
  picture("scroll_up.png", 12, 12, [](QPainter& p) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(72, 72, 72));
    p.drawPolygon(QPolygonF({QPointF(6, 2), QPointF(11, 9), QPointF(1, 9)}));
  });
  picture("scroll_down.png", 12, 12, [](QPainter& p) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(72, 72, 72));
    p.drawPolygon(QPolygonF({QPointF(6, 10), QPointF(11, 3), QPointF(1, 3)}));
  });
  picture("check.png", 24, 24, [](QPainter& p) {
    roundRect(p, QRectF(1, 1, 22, 22), QColor(0, 106, 213), QColor(), 4);
    thickPen(p, Qt::white, 3);
    p.drawPolyline(QPolygonF({QPointF(6, 12), QPointF(10, 17), QPointF(18, 7)}));
  });
  picture("uncheck.png", 24, 24, [](QPainter& p) {
    roundRect(p, QRectF(1.5, 1.5, 21, 21), Qt::white, QColor(150, 150, 150), 4);
  });
  // The message label's background, scaled to the label by the view.
  picture("Lable_Blue.png", 680, 53, [](QPainter& p) {
    roundRect(p, QRectF(1, 1, 678, 51), QColor(225, 236, 250), QColor(0, 85, 255), 12);
  });

  // Main window.
  struct Logo { const char* file; const char* word; QColor colour; };
  for (const Logo& l : {Logo{"Brennic_logo.png", "Brennic", QColor(0, 90, 170)},
                        Logo{"Halvard_logo.png", "Halvard", QColor(150, 40, 40)},
                        Logo{"Virodi_logo.png", "Virodi", QColor(30, 130, 70)},
                        Logo{"Morrow_logo.png", "Morrow", QColor(90, 60, 150)}}) {
    // Each logo is just its word in bold 40 px text, centred on a 220 × 75 canvas. The lambda
    // captures l by reference, and picture calls it at once, while l still names the current
    // entry.
    picture(l.file, 220, 75, [&](QPainter& p) { text(p, QRectF(0, 0, 220, 75), l.word, l.colour, 40); });
  }
  picture("rectangle_enable.png", 160, 50, [](QPainter& p) {
    roundRect(p, QRectF(1, 1, 158, 48), QColor(255, 255, 255), QColor(0, 106, 213), 8);
  });
  picture("rectangle_disable.png", 160, 50, [](QPainter& p) {
    roundRect(p, QRectF(1, 1, 158, 48), QColor(215, 215, 215), QColor(), 8);
  });
  auto arrow = [](QColor c, bool end) {
    return [c, end](QPainter& p) {
      p.setPen(Qt::NoPen);
      p.setBrush(c);
      // The end variant is a bar only, 44 px long, reaching near the right edge. The other variant
      // stops the bar at x 34, where its arrowhead begins, with the tip at (48, 25).
      p.drawRect(QRectF(2, 21, end ? 44 : 34, 8));
      if (!end) p.drawPolygon(QPolygonF({QPointF(34, 10), QPointF(48, 25), QPointF(34, 40)}));
    };
  };
  picture("Arrow_enable.png", 50, 50, arrow(QColor(0, 106, 213), false));
  picture("Arrow_enable_end.png", 50, 50, arrow(QColor(0, 106, 213), true));
  picture("Arrow_disable.png", 50, 50, arrow(QColor(180, 180, 180), false));
  picture("toolbar_background.png", 64, 75, [](QPainter& p) {
    // A vertical gradient over the full 75 px height, from near-white at the top to light grey at
    // the bottom.
    QLinearGradient g(0, 0, 0, 75);
    g.setColorAt(0, QColor(250, 250, 250));
    g.setColorAt(1, QColor(215, 215, 215));
    p.fillRect(QRectF(0, 0, 64, 75), g);
  });
  // A 16 px tile filled to every edge with a light-to-dark blue gradient, leaving no transparent
  // margin.
  picture("progress_bar.png", 16, 16, [](QPainter& p) {
    QLinearGradient g(0, 0, 0, 16);
    g.setColorAt(0, QColor(90, 180, 255));
    g.setColorAt(1, QColor(0, 106, 213));
    p.fillRect(QRectF(0, 0, 16, 16), g);
  });

  // Dialogs.
  auto openButton = [](QColor fill) {
    // The same folder outline as the Open family, filled white on a rounded square; the three
    // states differ in fill only.
    return [fill](QPainter& p) {
      roundRect(p, QRectF(1, 1, 46, 46), fill, QColor(), 8);
      p.setPen(Qt::NoPen);
      p.setBrush(Qt::white);
      p.drawPolygon(QPolygonF({QPointF(10, 16), QPointF(20, 16), QPointF(23, 20), QPointF(38, 20),
                               QPointF(38, 34), QPointF(10, 34)}));
    };
  };
  picture("button_open.png", 48, 48, openButton(QColor(41, 120, 204)));
  picture("button_open_hover.png", 48, 48, openButton(QColor(80, 150, 230)));
  picture("button_open_press.png", 48, 48, openButton(QColor(25, 80, 150)));
  struct Ok { const char* file; QColor colour; };
  for (const Ok& o : {Ok{"okbtn.png", QColor(41, 120, 204)}, Ok{"okbtn_hover.png", QColor(80, 150, 230)},
                      Ok{"okbtn_press.png", QColor(25, 80, 150)}, Ok{"okbtn_disable.png", QColor(180, 180, 180)}}) {
    // A radius of 19 on a 38 px high rectangle makes both ends fully round, a pill shape.
    picture(o.file, 155, 40, [&](QPainter& p) { roundRect(p, QRectF(1, 1, 153, 38), o.colour, QColor(), 19); });
  }
  // The second square is translucent (alpha 200), so the overlap with the first stays visible.
  picture("Feature_Splice.png", 64, 64, [](QPainter& p) {
    p.setPen(QPen(QColor(60, 60, 60), 2));
    p.setBrush(QColor(120, 170, 220));
    p.drawRect(QRectF(6, 14, 30, 30));
    p.setBrush(QColor(220, 170, 120, 200));
    p.drawRect(QRectF(26, 24, 30, 30));
  });
  picture("Feature_Point_Splice.png", 64, 64, [](QPainter& p) {
    p.setPen(QPen(QColor(60, 60, 60), 2));
    p.setBrush(QColor(235, 235, 235));
    p.drawRect(QRectF(6, 6, 52, 52));
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    for (QPointF c : {QPointF(18, 18), QPointF(44, 22), QPointF(24, 44), QPointF(46, 46)}) p.drawEllipse(c, 5, 5);
  });
  auto eye = [](bool open) {
    return [open](QPainter& p) {
      thickPen(p, QColor(72, 72, 72), 2);
      // The eye outline is two quadratic curves between (2, 12) and (22, 12), bulging up and down
      // through control points at y 2 and y 22.
      QPainterPath path;
      path.moveTo(2, 12);
      path.quadTo(12, 2, 22, 12);
      path.quadTo(12, 22, 2, 12);
      p.drawPath(path);
      if (open) {
        // The pupil is filled in the outline's grey; the 2 px pen from thickPen is still set, so
        // the pupil gets an outline too.
        p.setBrush(QColor(72, 72, 72));
        p.drawEllipse(QPointF(12, 12), 3.5, 3.5);
      } else {
        // The closed eye crosses the outline with a diagonal stroke; the brush is still NoBrush
        // from thickPen.
        p.drawLine(QPointF(4, 20), QPointF(20, 4));
      }
    };
  };
  picture("eye_open.png", 24, 24, eye(true));
  picture("eye_close.png", 24, 24, eye(false));
  picture("error.png", 32, 32, [](QPainter& p) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(210, 50, 40));
    p.drawEllipse(QRectF(1, 1, 30, 30));
    // thickPen replaces the disc's NoPen and clears its brush, so the cross is stroked, not
    // filled.
    thickPen(p, Qt::white, 4);
    p.drawLine(QPointF(10, 10), QPointF(22, 22));
    p.drawLine(QPointF(22, 10), QPointF(10, 22));
  });
  picture("correct.png", 32, 32, [](QPainter& p) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(40, 170, 80));
    p.drawEllipse(QRectF(1, 1, 30, 30));
    thickPen(p, Qt::white, 4);
    p.drawPolyline(QPolygonF({QPointF(8, 16), QPointF(14, 22), QPointF(24, 10)}));
  });
  {
    // RGB32 carries no alpha and is not filled beforehand; the gradient below paints every pixel,
    // so nothing of the uninitialised image data is left.
    QImage about(433, 461, QImage::Format_RGB32);
    QPainter p(&about);
    QLinearGradient g(0, 0, 0, 461);
    g.setColorAt(0, QColor(235, 242, 250));
    g.setColorAt(1, QColor(190, 210, 235));
    p.fillRect(about.rect(), g);
    p.end();
    // The one JPEG output, saved at quality 85. It is written here directly, because save() offers
    // neither a format nor a quality argument.
    about.save(QDir(outDir).filePath("AboutDlg.jpg"), "JPG", 85);
  }
  // Returns 0 whether or not each picture was written.
  return 0;
}
