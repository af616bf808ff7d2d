#pragma once

#include <osg/Vec4f>

// Colours of the live preview and its materials (red, green, blue, alpha).
namespace processor_detail {

// Front and back faces of the summary, pending, trail, final-cloud and mesh materials.
inline const osg::Vec4f ColorFrontSum(0.09f, 0.37f, 0.52f, 1.0f);
inline const osg::Vec4f ColorBackSum(0.2f, 0.2f, 0.1f, 1.0f);
// Current frame while scanning; results 0, 4 and unknown.
inline const osg::Vec4f ColorFrontCur(0.2f, 0.55f, 0.2f, 1.0f);
inline const osg::Vec4f ColorBackCur(0.2f, 0.2f, 0.1f, 1.0f);
// Current frame after a failed registration (results 3, 5 to 10).
inline const osg::Vec4f ColorError(0.6f, 0.1f, 0.1f, 1.0f);
// Current frame dropped by registration (results 1, 2).
inline const osg::Vec4f ColorDrop(0.5f, 0.5f, 0.1f, 1.0f);
// Current frame in statuses 1 and 2.
inline const osg::Vec4f ColorFrontPreview(0.09f, 0.37f, 0.62f, 1.0f);
// Marker material: front, back and ambient.
inline const osg::Vec4f ColorFrontMark(0.7f, 0.7f, 0.7f, 1.0f);
// Ambient of all other materials.
inline const osg::Vec4f ColorAmbient(0.2f, 0.2f, 0.2f, 1.0f);

}  // namespace processor_detail
