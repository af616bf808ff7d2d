// Shape primitives of the 3D view: arrows, axes, cylinders, spheres, cones, lines and planes.
#include <osg/LineWidth>
#include <osg/ShapeDrawable>

#include <algorithm>

#include "view3d/QNGLWidget.h"

namespace osgQt {

namespace {

// The shortest-arc rotation taking +Z onto the direction (none for a zero direction, which
// has no rotation and would give one of NaNs).
osg::Quat rotationFromZ(const osg::Vec3& direction) {
  osg::Quat q;
  // Unit length is not required: makeRotate works from directions.
  if (direction.length2() > 0) q.makeRotate(osg::Vec3(0, 0, 1), direction);
  return q;
}

// Besides turning blending on, the transparent bin draws these after opaque geometry, sorted back
// to front.
void setBlended(osg::StateSet* state) {
  state->setMode(GL_BLEND, osg::StateAttribute::ON);
  state->setRenderingHint(osg::StateSet::TRANSPARENT_BIN);
}

osg::ref_ptr<osg::ShapeDrawable> shapeDrawable(osg::Shape* shape, const osg::Vec4& color) {
  osg::ref_ptr<osg::ShapeDrawable> drawable = new osg::ShapeDrawable(shape);
  drawable->setColor(color);
  // Only a colour with alpha below 1 is blended; opaque shapes stay in the opaque bin.
  if (color.a() < 1) setBlended(drawable->getOrCreateStateSet());
  return drawable;
}

// A two-point line strip with one colour and one normal; never blended. At least one pixel
// wide: GL refuses a width of 0 or less (GL_INVALID_VALUE on every frame that draws the line).
osg::ref_ptr<osg::Geometry> lineGeometry(const osg::Vec3& from, const osg::Vec3& to, int width,
                                         const osg::Vec4& color) {
  osg::ref_ptr<osg::Geometry> line = new osg::Geometry;
  // A width of 0 or −3 becomes 1; 1.0 is the smallest width GL accepts here.
  line->getOrCreateStateSet()->setAttributeAndModes(new osg::LineWidth(float(std::max(width, 1))),
                                                   osg::StateAttribute::ON);
  auto* vertices = new osg::Vec3Array;
  vertices->push_back(from);
  vertices->push_back(to);
  line->setVertexArray(vertices);
  line->setColorArray(new osg::Vec4Array(1, &color), osg::Array::BIND_OVERALL);
  const osg::Vec3 up(0, 1, 0);
  // One normal for the whole line, bound overall like the colour, so lighting shades it evenly.
  line->setNormalArray(new osg::Vec3Array(1, &up), osg::Array::BIND_OVERALL);
  line->addPrimitiveSet(new osg::DrawArrays(GL_LINE_STRIP, 0, 2));
  return line;
}

}  // namespace

void QNGLWidget::drawRayWithArrowLocked(osg::Geode* geode, const osg::Vec3& origin,
                                        const osg::Vec3& direction, float length, int lineWidth,
                                        float arrowRadius, const osg::Vec4& color) {
  // Direction is not normalized, so its length scales the ray: direction (0,2,0) with length 5
  // ends 10 away.
  const osg::Vec3 end = origin + direction * length;
  osg::ref_ptr<osg::Geometry> line = lineGeometry(origin, end, lineWidth, color);
  // osg::Cone's centre is a quarter of its height above the base. With height 2r centred on the
  // end, the head's base is r/2 before the end and its tip 1.5r past it.
  osg::ref_ptr<osg::Cone> cone = new osg::Cone(end, arrowRadius, 2 * arrowRadius);
  // A zero direction leaves the cone pointing along +Z.
  cone->setRotation(rotationFromZ(direction));
  geode->addDrawable(line);
  geode->addDrawable(shapeDrawable(cone, color));  // only the head is blended
}

osg::ref_ptr<osg::Geode> QNGLWidget::drawRayWithArrow(osg::ref_ptr<osg::Geode> geode,
                                                      osg::Vec3 origin, osg::Vec3 direction,
                                                      float length, int lineWidth,
                                                      float arrowRadius, osg::Vec4 color) {
  // A null geode comes back unchanged, without taking the lock.
  if (!geode) return geode;
  // The geode may already be in the scene, so it is filled under viewMutex.
  std::lock_guard<std::mutex> lock(viewMutex);
  drawRayWithArrowLocked(geode, origin, direction, length, lineWidth, arrowRadius, color);
  return geode;
}

osg::ref_ptr<osg::Geode> QNGLWidget::drawRayWithArrow(osg::Vec3 origin, osg::Vec3 direction,
                                                      float length, int lineWidth,
                                                      float arrowRadius, osg::Vec4 color) {
  // Made and filled under one lock: a frame never shows the geode without its arrow.
  std::lock_guard<std::mutex> lock(viewMutex);
  osg::ref_ptr<osg::Geode> geode = addGeodeLocked();
  drawRayWithArrowLocked(geode, origin, direction, length, lineWidth, arrowRadius, color);
  return geode;
}

osg::ref_ptr<osg::Geode> QNGLWidget::drawAxis(osg::Vec3 origin, float length, float lineWidth,
                                              float arrowRadius) {
  // Truncated, so 1.9 gives 1; lineGeometry keeps at least 1.
  const int width = int(lineWidth);
  std::lock_guard<std::mutex> lock(viewMutex);
  osg::ref_ptr<osg::Geode> geode = addGeodeLocked();
  drawRayWithArrowLocked(geode, origin, osg::X_AXIS, length, width, arrowRadius, osg::Vec4(1, 0, 0, 1));
  drawRayWithArrowLocked(geode, origin, osg::Y_AXIS, length, width, arrowRadius, osg::Vec4(0, 1, 0, 1));
  drawRayWithArrowLocked(geode, origin, osg::Z_AXIS, length, width, arrowRadius, osg::Vec4(0, 0, 1, 1));
  return geode;
}

osg::ref_ptr<osg::Geode> QNGLWidget::addShapeGeode(osg::Drawable* drawable) {
  // Built before taking the lock; only the attachment and the list need viewMutex.
  osg::ref_ptr<osg::Geode> geode = new osg::Geode;
  geode->addDrawable(drawable);
  std::lock_guard<std::mutex> lock(viewMutex);
  // Without a model transform the geode is only listed, not drawn.
  if (modelTransform) modelTransform->addChild(geode);
  geodes.push_back(geode);
  return geode;
}

osg::ref_ptr<osg::Geode> QNGLWidget::drawCylinder(osg::Vec3 center, osg::Vec3 direction,
                                                  float height, float radius, osg::Vec4 color) {
  // osg::Cylinder is centred on its middle, so the height reaches half each way along the
  // direction.
  osg::ref_ptr<osg::Cylinder> cylinder = new osg::Cylinder(center, radius, height);
  cylinder->setRotation(rotationFromZ(direction));
  return addShapeGeode(shapeDrawable(cylinder, color));
}

osg::ref_ptr<osg::Geode> QNGLWidget::drawSphere(osg::Vec3 center, float radius, osg::Vec4 color) {
  return addShapeGeode(shapeDrawable(new osg::Sphere(center, radius), color));
}

osg::ref_ptr<osg::Geode> QNGLWidget::drawCone(osg::Vec3 apex, osg::Vec3 direction, float radius,
                                              float height, osg::Vec4 color) {
  // The point named apex is passed as osg::Cone's centre, which sits a quarter of the height above
  // the base.
  osg::ref_ptr<osg::Cone> cone = new osg::Cone(apex, radius, height);
  cone->setRotation(rotationFromZ(direction));
  return addShapeGeode(shapeDrawable(cone, color));
}

osg::ref_ptr<osg::Geode> QNGLWidget::drawLine(osg::Vec3 point1, osg::Vec3 point2, int lineWidth,
                                              osg::Vec4 color) {
  return addShapeGeode(lineGeometry(point1, point2, lineWidth, color));
}

osg::ref_ptr<osg::Geode> QNGLWidget::drawPlane(osg::Vec3 point, osg::Vec3 normal, float size,
                                               osg::Vec4 color) {
  // The two bounds differ on purpose: kept as the plane's callers have always seen it.
  auto isZero = [](float v) { return v > -0.000001f && v < 0.00001f; };
  osg::Vec3 p;
  // p is perpendicular to the normal in each branch, and the branch avoids the component near 0.
  // For normal (0,0,1) the middle branch gives p = (−1,0,0) and q = (0,−1,0).
  if (isZero(normal.z())) {
    p.set(-normal.y(), normal.x(), 0);
  } else if (isZero(normal.y())) {
    p.set(-normal.z(), 0, normal.x());
  } else {
    p.set(0, -normal.z(), normal.y());
  }
  p.normalize();  // only when its length is above 0
  // q has the normal's length, so a non-unit normal stretches the b side.
  const osg::Vec3 q = normal ^ p;
  // size is half the side: a size of 2 gives a 4×4 square centred on the point.
  const osg::Vec3 a = p * size, b = q * size;

  osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array;
  vertices->push_back(point + a + b);
  vertices->push_back(point + a - b);
  vertices->push_back(point - a - b);
  vertices->push_back(point - a + b);
  osg::ref_ptr<osg::Vec3Array> normals = new osg::Vec3Array;
  normals->assign(4, normal);
  osg::ref_ptr<osg::Vec4Array> colors = new osg::Vec4Array;
  colors->assign(4, color);
  osg::ref_ptr<osg::DrawElementsUInt> indices = new osg::DrawElementsUInt(GL_TRIANGLES);
  // Two triangles, 0-1-3 and 3-1-2, sharing the diagonal from +a−b to −a+b.
  for (unsigned i : {0u, 1u, 3u, 3u, 1u, 2u}) indices->push_back(i);
  osg::ref_ptr<osg::Geode> geode = drawMesh(vertices, indices, normals, colors, nullptr, nullptr,
                                            osg::PolygonMode::FILL);
  if (geode && color.a() < 1) {
    // The geode is already shown, so its state set is changed under viewMutex.
    std::lock_guard<std::mutex> lock(viewMutex);
    setBlended(geode->getOrCreateStateSet());
  }
  return geode;
}

}  // namespace osgQt
