#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

// Our own small PLY kit, in the shape the model-file code expects of one. Writing: elements
// made of named properties over caller-owned arrays, written as "ascii 1.0" or
// "binary_little_endian 1.0". Reading: a header is parsed, properties are requested by name,
// and one read fills every request; files are untrusted, so every count is checked against
// the bytes that remain before anything is allocated, and every read against the end.
namespace tinyply {

// Item types, named in the header as char, uchar, short, ushort, int, uint, float, double.
enum class Type : uint8_t { INVALID, INT8, UINT8, INT16, UINT16, INT32, UINT32, FLOAT32, FLOAT64 };

// Bytes of one item; 0 for INVALID.
size_t TypeSize(Type type);
// The header name of a type ("uchar", "float", ...); empty for INVALID.
const char* TypeName(Type type);

// Every misuse of the kit is reported as this, with a message saying what was wrong.
class PlyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What the header says of one property.
struct PlyProperty {
  std::string name;
  Type propertyType = Type::INVALID;
  bool isList = false;
  Type listType = Type::INVALID;  // the count type of a list
};

struct PlyElement {
  std::string name;
  size_t size = 0;  // rows
  std::vector<PlyProperty> properties;
};

// The values of one request: `count` rows of the requested properties, interleaved in request
// order (a list: `hint` entries per row, its count dropped; without a hint all entries of all
// rows one after another), in the file's item type, native byte order.
struct PlyData {
  Type t = Type::INVALID;
  size_t count = 0;
  std::vector<uint8_t> buffer;
};

class PlyFile {
 public:
  PlyFile() = default;
  PlyFile(const PlyFile&) = delete;
  PlyFile& operator=(const PlyFile&) = delete;

  // Header comments, written in list order, each as "comment <text>".
  std::vector<std::string>& get_comments() { return mComments; }
  const std::vector<std::string>& get_comments() const { return mComments; }

  // Declares properties of an element over `data`, which is read only by write() and must
  // stay alive until then.
  // - Scalar properties (listType INVALID, listCount 0): one or more names; row r holds
  //   names.size() items of `type` at data + r * names.size() items.
  // - A list property (listType UINT8/UINT16/UINT32, listCount > 0): exactly one name; every
  //   row holds listCount items of `type` at data + r * listCount items.
  // The first call for an element creates it with `count` rows; later calls add properties
  // and keep its row count (`count` is then not used). Throws PlyError on bad arguments.
  void add_properties_to_element(const std::string& element, const std::vector<std::string>& names,
                                 Type type, size_t count, const uint8_t* data, Type listType,
                                 size_t listCount);

  // Header and body. Binary rows are packed little-endian; ASCII rows hold every value
  // followed by one blank (floats as "%g" in the C locale, whatever the process locale),
  // a list as its count and then its entries. The stream's state tells whether it worked.
  void write(std::ostream& out, bool binary) const;

  // Reads the header up to "end_header" (format ascii, binary_little_endian or
  // binary_big_endian 1.0; comment, obj_info, element and property lines; a "\r" before a line
  // end is tolerated). Throws PlyError on a malformed header. Returns true.
  bool parse_header(std::istream& in);
  bool is_binary_file() const { return mFormat != Format::Ascii; }
  const std::vector<std::string>& get_info() const { return mInfo; }
  std::vector<PlyElement> get_elements() const;

  // Asks for properties of an element, all of one item type; a list alone, with listHint
  // entries per row (0: any number). Throws PlyError, marking nothing, when the element or a
  // property is missing, a property was requested before, or the properties do not fit
  // together. The record is filled by read().
  std::shared_ptr<PlyData> request_properties_from_element(const std::string& element,
                                                           const std::vector<std::string>& names,
                                                           uint32_t listHint = 0);
  // Reads the body after parse_header: fills the requested records, skips the rest. Throws
  // PlyError for a truncated or malformed body, a count too large for the bytes that remain,
  // or a list row whose length differs from its request's hint.
  void read(std::istream& in);

 private:
  enum class Format { Ascii, BinaryLittle, BinaryBig };

  struct Property {
    std::string name;
    Type type = Type::INVALID;
    Type listType = Type::INVALID;
    size_t listCount = 0;  // writing: entries per row (0: a scalar)
    const uint8_t* data = nullptr;
    size_t rowItems = 1;   // items of `type` per row in `data`
    size_t firstItem = 0;  // this property's first item within a row of `data`
    // Reading: the request this property belongs to (-1: skipped) and its place in a row.
    int request = -1;
    size_t requestItem = 0;
  };
  struct Request {
    std::shared_ptr<PlyData> data;
    size_t rowItems = 0;  // items per row (the hint for a list; 0: a list of any length)
    bool isList = false;
  };
  struct Element {
    std::string name;
    size_t rows = 0;
    std::vector<Property> properties;
  };

  void WriteHeader(std::ostream& out, bool binary) const;
  void WriteBinaryBody(std::ostream& out) const;
  void WriteAsciiBody(std::ostream& out) const;

  class Reader;
  void ReadElement(Reader& in, const Element& e);

  std::vector<std::string> mComments;
  std::vector<std::string> mInfo;
  std::vector<Element> mElements;
  std::vector<Request> mRequests;
  Format mFormat = Format::Ascii;
  bool mHeaderRead = false;
};

}  // namespace tinyply
