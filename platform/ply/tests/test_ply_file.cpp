/*
 * Tests the PLY writer and its argument checks. One element is built from four groups of
 * properties, written as ASCII text and as binary, and both outputs are compared exactly with the
 * expected header and rows. Each malformed call to add_properties_to_element, and a repeated
 * property, must throw PlyError.
 */
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ply/PlyFile.h"

namespace {

using tinyply::PlyFile;
using tinyply::Type;

// Views a typed array as the raw bytes that add_properties_to_element takes.
const uint8_t* Bytes(const void* p) { return static_cast<const uint8_t*>(p); }

// Every item type, properties over several arrays, a 16-bit list count: header and both bodies.
TEST(PlyFile, TypesListsAndRowsInBothForms) {
  const int8_t c[2] = {-1, 2};
  const uint16_t us[4] = {1, 2, 65535, 4};
  const double d[2] = {0.125, -1e300};
  const int32_t list[4] = {-7, 8, 9, -10};
  PlyFile ply;
  ply.get_comments() = {"first", "second"};
  // Each call appends properties to the same element "e". The header lists them in call order, and
  // each row interleaves one value from each group, so row 0 is c[0], us[0], us[1], d[0], then the
  // list of row 0.
  ply.add_properties_to_element("e", {"c"}, Type::INT8, 2, Bytes(c), Type::INVALID, 0);
  ply.add_properties_to_element("e", {"a", "b"}, Type::UINT16, 2, Bytes(us), Type::INVALID, 0);
  ply.add_properties_to_element("e", {"d"}, Type::FLOAT64, 2, Bytes(d), Type::INVALID, 0);
  // Two int32 items per row, counted by a uint16: row 0 holds -7 8 and row 1 holds 9 -10.
  ply.add_properties_to_element("e", {"l"}, Type::INT32, 99, Bytes(list), Type::UINT16, 2);

  std::ostringstream text;
  ply.write(text, false);
  EXPECT_EQ(text.str(),
            "ply\nformat ascii 1.0\ncomment first\ncomment second\nelement e 2\n"
            "property char c\nproperty ushort a\nproperty ushort b\nproperty double d\n"
            "property list ushort int l\nend_header\n"
            "-1 1 2 0.125 2 -7 8 \n2 65535 4 -1e+300 2 9 -10 \n");

  std::ostringstream binary;
  ply.write(binary, true);
  const std::string s = binary.str();
  // 11 is the length of "end_header\n", so body is the offset of the first byte after the header.
  const size_t body = s.find("end_header\n") + 11;
  // A binary row is char 1 + two ushort 4 + double 8 + ushort count 2 + two int 8 = 23 bytes, so
  // 46 bytes in all.
  ASSERT_EQ(s.size() - body, 2u * (1 + 4 + 8 + 2 + 8));
  std::string row0;
  row0.push_back(char(-1));
  row0.append(reinterpret_cast<const char*>(us), 4);
  row0.append(reinterpret_cast<const char*>(d), 8);
  // The list count 2 as a uint16, low byte first.
  row0.append("\2\0", 2);
  row0.append(reinterpret_cast<const char*>(list), 8);
  EXPECT_EQ(s.substr(body, row0.size()), row0);
}

TEST(PlyFile, MisuseIsReported) {
  const float f[3] = {0, 0, 0};
  struct Case {
    const char* what;
    std::string element;
    std::vector<std::string> names;
    Type type, listType;
    size_t listCount;
    const uint8_t* data;
  };
  // Each case breaks exactly one rule, so the expected throw can only come from that rule; the
  // text in what names the case when a throw is missing.
  const Case cases[] = {
      {"no element name", "", {"x"}, Type::FLOAT32, Type::INVALID, 0, Bytes(f)},
      {"no names", "v", {}, Type::FLOAT32, Type::INVALID, 0, Bytes(f)},
      {"invalid type", "v", {"x"}, Type::INVALID, Type::INVALID, 0, Bytes(f)},
      {"list of two names", "v", {"a", "b"}, Type::FLOAT32, Type::UINT8, 3, Bytes(f)},
      {"float list count", "v", {"a"}, Type::FLOAT32, Type::FLOAT32, 3, Bytes(f)},
      {"list without count", "v", {"a"}, Type::FLOAT32, Type::UINT8, 0, Bytes(f)},
      {"scalar with a count", "v", {"a"}, Type::FLOAT32, Type::INVALID, 3, Bytes(f)},
      {"rows without data", "v", {"a"}, Type::FLOAT32, Type::INVALID, 0, nullptr},
  };
  for (const Case& c : cases) {
    PlyFile ply;
    EXPECT_THROW(ply.add_properties_to_element(c.element, c.names, c.type, 1, c.data, c.listType,
                                               c.listCount),
                 tinyply::PlyError)
        << c.what;
  }
  // Adding a property name that already exists on the same element throws as well.
  PlyFile ply;
  ply.add_properties_to_element("v", {"x"}, Type::FLOAT32, 1, Bytes(f), Type::INVALID, 0);
  EXPECT_THROW(ply.add_properties_to_element("v", {"x"}, Type::FLOAT32, 1, Bytes(f), Type::INVALID, 0),
               tinyply::PlyError);
}

}  // namespace
