#include "scan/utils/RegularFile.h"

#include <tinyxml.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "XmlNestingShapes.h"

namespace {

using qn_test::NestedXml;
using qn_test::XmlNestingShape;

// The settings reader's limit.
constexpr int kLimit = 64;

int Count(const std::string& text) { return QN::XmlNestingDepth(text.data(), text.size(), kLimit); }

int ElementDepth(const TiXmlNode* node) {
  int deepest = 0;
  for (const TiXmlNode* child = node->FirstChild(); child; child = child->NextSibling())
    if (child->ToElement()) deepest = std::max(deepest, 1 + ElementDepth(child));
  return deepest;
}

// The depth of the elements TinyXML builds, as the readers parse (padded, UTF-8); -1 when it
// reports an error.
int TinyXmlDepth(const std::string& text) {
  const std::string padded = text + std::string(4, '\0');
  TiXmlDocument document;
  document.Parse(padded.c_str(), nullptr, TIXML_ENCODING_UTF8);
  return document.Error() ? -1 : ElementDepth(&document);
}

// What a sound file may hold around its elements; none of it opens a level.
const std::vector<XmlNestingShape>& SoundShapes() {
  static const std::vector<XmlNestingShape> shapes = {
      {"tags in a comment", "<!-- <x><x k=\"> -->", ""},
      {"tags in CDATA", "<t><![CDATA[<x><x k=\">]]></t>", ""},
      {"document type and processing instruction", "<!DOCTYPE c><?pi x?>", ""},
      {"'>', '/>' and tags in attribute values", "<e k=\"a>b/>\" j='<x>'/>", ""},
      {"quotes in text", "<t>\"it's\" <e/> 'x</t>", ""},
      {"entities", "<t>&lt;x&gt; &#60; &#x3c; &amp; &quot;</t>", ""},
      {"UTF-8 names, values and text", "<\xc3\xa9t k=\"\xe6\x89\xab\">caf\xc3\xa9</\xc3\xa9t>", ""},
      {"white space inside tags", "<e\n k = '1' ></e\t>", ""},
  };
  return shapes;
}

std::vector<XmlNestingShape> AllShapes() {
  std::vector<XmlNestingShape> all = qn_test::HiddenNestingShapes();
  all.insert(all.end(), SoundShapes().begin(), SoundShapes().end());
  return all;
}

// The count agrees with the elements TinyXML builds, level for level, around every construct
// that it reads in its own way.
TEST(XmlNestingDepth, CountsTheNestingAsTinyXmlReadsIt) {
  for (const XmlNestingShape& shape : AllShapes()) {
    SCOPED_TRACE(shape.label);
    for (int levels : {0, 1, 5}) {
      const std::string text = NestedXml("c", shape, levels);
      const int parsed = TinyXmlDepth(text);
      ASSERT_GE(parsed, levels + 1);
      EXPECT_EQ(Count(text), parsed) << levels << " levels";
    }
  }
}

// Every shape is taken up to the limit and refused one level past it, and the 60,000 levels
// that crashed each start are refused.
TEST(XmlNestingDepth, RefusesNestingPastTheLimitWhateverHidesIt) {
  for (const XmlNestingShape& shape : AllShapes()) {
    SCOPED_TRACE(shape.label);
    const int own = TinyXmlDepth(NestedXml("c", shape, 5)) - 5;  // the root's and the shape's
    EXPECT_EQ(Count(NestedXml("c", shape, kLimit - own)), kLimit);
    EXPECT_GT(Count(NestedXml("c", shape, kLimit - own + 1)), kLimit);
    EXPECT_GT(Count(NestedXml("c", shape, 60000)), kLimit);
  }
}

// Where TinyXML stops reading (an error, or text after the root), every element start left
// counts a level: should it read on after all, nothing after that place hides.
TEST(XmlNestingDepth, ElementsPastWhereTinyXmlStopsAllCount) {
  const XmlNestingShape stops[] = {
      {"a quote in an unquoted value", "<a k=v\"></a>", ""},
      {"an entity without its ';'", "<t>&#x<a k=\"", ""},
  };
  for (const XmlNestingShape& shape : stops) {
    SCOPED_TRACE(shape.label);
    EXPECT_EQ(TinyXmlDepth(NestedXml("c", shape, 5)), -1);
    EXPECT_GT(Count(NestedXml("c", shape, kLimit)), kLimit);
  }
  std::string after = "<c/> text";
  for (int i = 0; i <= kLimit; ++i) after += "<a>";
  EXPECT_EQ(TinyXmlDepth(after), 1);
  EXPECT_GT(Count(after), kLimit);
  // A sound file that only ends without a line end or with white space is no such place.
  EXPECT_EQ(Count("<c><a/></c>"), 2);
  EXPECT_EQ(Count("\xef\xbb\xbf <c><a/></c>\n\n"), 2);
}

}  // namespace
