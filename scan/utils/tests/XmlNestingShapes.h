#pragma once

#include <string>
#include <vector>

namespace qn_test {

// Texts around nested elements that TinyXML reads otherwise than a plain count of tags: each
// hid the elements after it from the count the settings and calibration readers once made,
// while TinyXML parsed them by recursion (60,000 levels overflowed its stack).
struct XmlNestingShape {
  const char* label;
  const char* before;  // inside the root, ahead of the nested elements
  const char* after;   // after their end tags, ahead of the root's
};

inline const std::vector<XmlNestingShape>& HiddenNestingShapes() {
  static const std::vector<XmlNestingShape> shapes = {
      // An unknown node ends at the first '>', quotes or not.
      {"quote in an unknown node", "<1 \"> ", ""},
      // The declaration's version is quoted: its '>' ends nothing.
      {"'>' in a declaration's version", "<?xml version=\"> <x k=\" ?>", ""},
      // A comment's end is looked for after "<!--".
      {"comment begun by \"<!-->\"", "<!--> <x k=\" -->", ""},
      // TinyXML steps over a UTF-8 lead byte's whole sequence, whatever the bytes are.
      {"UTF-8 lead byte before an attribute's quote", "<x k=\"\xe0\" j=\">", "</x>"},
      {"UTF-8 lead byte before a '<' in text", "<x>\xe0<y k=\"</x>", ""},
      // A numeric entity runs to the next ';' and only its last digits are checked.
      {"hexadecimal entity over a '<'", "<x>&#x<y k=\"x1;</x>", ""},
      {"decimal entity over a '<'", "<x>&#<y k=\"#1;</x>", ""},
  };
  return shapes;
}

// "<?xml version="1.0"?><root>", the shape's `before`, `levels` nested elements <a> and their end
// tags, its `after` and "</root>".
inline std::string NestedXml(const std::string& root, const XmlNestingShape& shape, int levels) {
  std::string text = "<?xml version=\"1.0\"?><" + root + ">" + shape.before;
  text.reserve(text.size() + 7 * static_cast<size_t>(levels) + 64);
  for (int i = 0; i < levels; ++i) text += "<a>";
  for (int i = 0; i < levels; ++i) text += "</a>";
  return text + shape.after + "</" + root + ">";
}

}  // namespace qn_test
