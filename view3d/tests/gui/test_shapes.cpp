/*
 * Checks the scene geometry built by the widget's drawing calls by reading it back from the scene
 * graph: vertices, triangle indices, line widths, cone and cylinder rotations and blending state.
 * Each test gets a freshly shown 320x240 widget from the fixture. Small helpers test whether a
 * geode hangs under the model transform, whether a state set blends, and what line width a
 * drawable carries. The last test also counts geodes through removal and clearing, and draws one
 * frame to confirm that no GL error is left.
 */
#include <gtest/gtest.h>

#include <osg/LineWidth>
#include <osg/ShapeDrawable>

#include "view3d/tests/support/ViewTestSupport.h"

using view3d_test::drawFrame;
using view3d_test::glErrors;
using view3d_test::makeShownWidget;

namespace {

class Shapes : public ::testing::Test {
 protected:
  void SetUp() override { widget = makeShownWidget(320, 240); }
  // Owned by the fixture, so the widget and its GL context go away with each test.
  std::unique_ptr<osgQt::QNGLWidget> widget;
};

// True only for a geode with exactly one parent, that parent being the model transform; a geode
// also added elsewhere fails.
bool registered(osgQt::QNGLWidget& widget, osg::Geode* geode) {
  return geode->getNumParents() == 1 && geode->getParent(0) == widget.getModelTransform().get();
}

// Both conditions must hold: GL_BLEND on and the transparent render bin; a null state set counts
// as not blended.
bool blended(const osg::StateSet* state) {
  return state && state->getMode(GL_BLEND) == osg::StateAttribute::ON &&
         state->getRenderingHint() == osg::StateSet::TRANSPARENT_BIN;
}

float lineWidthOf(const osg::Drawable* line) {
  auto* width = dynamic_cast<const osg::LineWidth*>(
      line->getStateSet()->getAttribute(osg::StateAttribute::LINEWIDTH));
  // -1 when no LineWidth attribute is set, a value that no expected width equals.
  return width ? width->getWidth() : -1;
}

const osg::Vec3Array* verticesOf(const osg::Drawable* d) {
  // Unchecked cast: callers pass only geometries whose vertex array is a Vec3Array.
  return static_cast<const osg::Vec3Array*>(d->asGeometry()->getVertexArray());
}

TEST_F(Shapes, PlaneVerticesAndAxes) {
  osg::ref_ptr<osg::Geode> plane = widget->drawPlane(osg::Vec3(0, 0, 0), osg::Vec3(0, 0, 1), 1, osg::Vec4(0, 1, 0, 1));
  ASSERT_TRUE(plane);
  EXPECT_TRUE(registered(*widget, plane));
  osg::Geometry* g = plane->getDrawable(0)->asGeometry();
  const osg::Vec3Array& v = *verticesOf(g);
  // With normal +Z and size 1 the corners lie at ±1 in z = 0, and indices 0,1,3 then 3,1,2 split
  // the quad into two triangles along the 1-3 diagonal.
  ASSERT_EQ(v.size(), 4u);
  EXPECT_EQ(v[0], osg::Vec3(-1, -1, 0));
  EXPECT_EQ(v[1], osg::Vec3(-1, 1, 0));
  EXPECT_EQ(v[2], osg::Vec3(1, 1, 0));
  EXPECT_EQ(v[3], osg::Vec3(1, -1, 0));
  auto* triangles = dynamic_cast<osg::DrawElementsUInt*>(g->getPrimitiveSet(0));
  ASSERT_NE(triangles, nullptr);
  EXPECT_EQ(std::vector<unsigned>(triangles->begin(), triangles->end()),
            (std::vector<unsigned>{0, 1, 3, 3, 1, 2}));
  // Alpha 1 leaves the plane opaque.
  EXPECT_FALSE(blended(plane->getStateSet()));

  // The first axis p follows from which component counts as zero (the bounds -0.000001 and
  // 0.00001 differ); vertex 0 is P + s * p + s * (n x p).
  struct Case {
    osg::Vec3 n, p;
  };
  // Both expected axes are perpendicular to their normal: (-0.9,0,0.3)·(0.3,0.000005,0.9) =
  // -0.27+0.27 = 0, and (0,-0.9,-0.000005)·(0.3,-0.000005,0.9) = 0.0000045-0.0000045 = 0. The
  // cases differ only in the sign of the tiny y component.
  const osg::Vec3 p1 = osg::Vec3(-0.9f, 0, 0.3f) / osg::Vec3(-0.9f, 0, 0.3f).length();
  const osg::Vec3 p2 = osg::Vec3(0, -0.9f, -0.000005f) / osg::Vec3(0, -0.9f, -0.000005f).length();
  const Case cases[] = {{{1, 0, 0}, {0, 1, 0}},
                        {{0.3f, 0.000005f, 0.9f}, p1},
                        {{0.3f, -0.000005f, 0.9f}, p2}};
  for (const Case& c : cases) {
    // x+y labels the cases apart: 1, about 0.300005 and about 0.299995.
    SCOPED_TRACE(c.n.x() + c.n.y());
    osg::ref_ptr<osg::Geode> geode = widget->drawPlane(osg::Vec3(1, 2, 3), c.n, 2, osg::Vec4(1, 1, 1, 0.5f));
    const osg::Vec3 q = c.n ^ c.p;
    // Centre (1,2,3) and size 2: vertex 0 is the centre plus 2p plus 2(n×p).
    const osg::Vec3 expected = osg::Vec3(1, 2, 3) + c.p * 2 + q * 2;
    EXPECT_LT(((*verticesOf(geode->getDrawable(0)))[0] - expected).length(), 1e-5);
    EXPECT_TRUE(blended(geode->getStateSet()));  // alpha 0.5 blends the plane's geode
  }
  EXPECT_EQ(glErrors(*widget), 0);
}

TEST_F(Shapes, RayWithArrowIsNotNormalised) {
  osg::ref_ptr<osg::Geode> ray = widget->drawRayWithArrow(osg::Vec3(1, 1, 1), osg::Vec3(0, 0, 2), 10, 3, 0.5f, osg::Vec4(1, 0, 0, 0.5f));
  EXPECT_TRUE(registered(*widget, ray));
  // Drawable 0 is the empty model geometry of addGeode; then the line and the cone head.
  ASSERT_EQ(ray->getNumDrawables(), 3u);
  const osg::Vec3Array& line = *verticesOf(ray->getDrawable(1));
  EXPECT_EQ(line[0], osg::Vec3(1, 1, 1));
  // Length 10 times the unnormalised direction (0,0,2) puts the end at (1,1,21), not at the
  // (1,1,11) a unit direction would give.
  EXPECT_EQ(line[1], osg::Vec3(1, 1, 21));
  EXPECT_FLOAT_EQ(lineWidthOf(ray->getDrawable(1)), 3);
  auto* head = dynamic_cast<osg::ShapeDrawable*>(ray->getDrawable(2));
  ASSERT_NE(head, nullptr);
  auto* cone = dynamic_cast<osg::Cone*>(head->getShape());
  ASSERT_NE(cone, nullptr);
  EXPECT_EQ(cone->getCenter(), osg::Vec3(1, 1, 21));
  EXPECT_FLOAT_EQ(cone->getRadius(), 0.5f);
  EXPECT_FLOAT_EQ(cone->getHeight(), 1.0f);
  // A head along +Z, the cone's own axis, needs no rotation.
  EXPECT_TRUE(cone->getRotation().zeroRotation());
  EXPECT_TRUE(blended(head->getStateSet()));              // the head blends
  EXPECT_FALSE(blended(ray->getDrawable(1)->getStateSet()));  // the line never does

  // On an existing geode: the same geode back, a turned head for another direction.
  osg::ref_ptr<osg::Geode> own = new osg::Geode;
  // The overload that takes a geode adds to it and returns the same pointer, with no model
  // geometry at drawable 0.
  EXPECT_EQ(widget->drawRayWithArrow(own, osg::Vec3(), osg::Vec3(1, 0, 0), 4, 1, 1, osg::Vec4(0, 1, 0, 1)), own);
  ASSERT_EQ(own->getNumDrawables(), 2u);
  auto* turned = dynamic_cast<osg::Cone*>(static_cast<osg::ShapeDrawable*>(own->getDrawable(1))->getShape());
  // The rotation must carry the cone's +Z axis onto the direction +X.
  EXPECT_LT((turned->getRotation() * osg::Vec3(0, 0, 1) - osg::Vec3(1, 0, 0)).length(), 1e-6);
  // A caller's geode is not attached to the model transform.
  EXPECT_FALSE(registered(*widget, own));
}

TEST_F(Shapes, SolidsLinesAndAxisCross) {
  const osg::Vec4 half(0.2f, 0.4f, 0.6f, 0.5f), solid(0.2f, 0.4f, 0.6f, 1);
  osg::ref_ptr<osg::Geode> sphere = widget->drawSphere(osg::Vec3(1, 2, 3), 4, half);
  osg::ref_ptr<osg::Geode> opaque = widget->drawSphere(osg::Vec3(1, 2, 3), 4, solid);
  osg::ref_ptr<osg::Geode> cylinder = widget->drawCylinder(osg::Vec3(), osg::Vec3(0, 3, 0), 5, 1, solid);
  osg::ref_ptr<osg::Geode> cone = widget->drawCone(osg::Vec3(7, 0, 0), osg::Vec3(0, 0, -1), 2, 8, half);
  osg::ref_ptr<osg::Geode> line = widget->drawLine(osg::Vec3(), osg::Vec3(1, 0, 0), 4, half);
  for (osg::Geode* g : {sphere.get(), opaque.get(), cylinder.get(), cone.get(), line.get()}) {
    EXPECT_TRUE(registered(*widget, g));
  }
  // The sphere's blending sits on its drawable's state set; alpha 1 leaves the opaque sphere
  // unblended.
  EXPECT_TRUE(blended(sphere->getDrawable(0)->getStateSet()));
  EXPECT_FALSE(blended(opaque->getDrawable(0)->getStateSet()));
  // The line stays unblended even at alpha 0.5.
  EXPECT_FALSE(blended(line->getDrawable(0)->getStateSet()));
  EXPECT_FLOAT_EQ(lineWidthOf(line->getDrawable(0)), 4);
  auto* cyl = dynamic_cast<osg::Cylinder*>(static_cast<osg::ShapeDrawable*>(cylinder->getDrawable(0))->getShape());
  ASSERT_NE(cyl, nullptr);
  // The cylinder's +Z axis is turned onto its direction +Y.
  EXPECT_LT((cyl->getRotation() * osg::Vec3(0, 0, 1) - osg::Vec3(0, 1, 0)).length(), 1e-6);
  auto* head = dynamic_cast<osg::Cone*>(static_cast<osg::ShapeDrawable*>(cone->getDrawable(0))->getShape());
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(head->getCenter(), osg::Vec3(7, 0, 0));  // the point passed as apex is the centre

  // Width 2.9 draws lines of width 2; red, green, blue along x, y, z.
  osg::ref_ptr<osg::Geode> axis = widget->drawAxis(osg::Vec3(), 10, 2.9f, 1);
  ASSERT_EQ(axis->getNumDrawables(), 7u);
  const osg::Vec3 ends[] = {{10, 0, 0}, {0, 10, 0}, {0, 0, 10}};
  for (int k = 0; k < 3; ++k) {
    // The axis lines sit at drawables 1, 3 and 5.
    const osg::Drawable* l = axis->getDrawable(1 + 2 * k);
    EXPECT_FLOAT_EQ(lineWidthOf(l), 2);
    EXPECT_EQ((*verticesOf(l))[1], ends[k]);
    const osg::Vec4 c = (*static_cast<const osg::Vec4Array*>(l->asGeometry()->getColorArray()))[0];
    // Each colour is its end divided by the length 10: (1,0,0), (0,1,0), (0,0,1).
    EXPECT_EQ(osg::Vec3(c.r(), c.g(), c.b()), ends[k] / 10);
  }
  // Six geodes: the two spheres, the cylinder, the cone, the line and the axis cross.
  EXPECT_EQ(widget->geodeCount(), 6);
  widget->removeGeode(cone);
  EXPECT_EQ(widget->geodeCount(), 5);
  widget->home();
  drawFrame(*widget);
  EXPECT_EQ(glErrors(*widget), 0);
  widget->removeAllNode();
  EXPECT_EQ(widget->geodeCount(), 0);
  // Clearing empties the geode count and the model transform's children alike.
  EXPECT_EQ(widget->getModelTransform()->getNumChildren(), 0u);
}

}  // namespace
