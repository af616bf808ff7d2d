#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

// Our own small PLY kit, in the shape the model-file code expects of one: elements made of
// named properties over caller-owned arrays, written as "ascii 1.0" or "binary_little_endian
// 1.0". Only the writer half is here.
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

class PlyFile {
 public:
  PlyFile() = default;
  PlyFile(const PlyFile&) = delete;
  PlyFile& operator=(const PlyFile&) = delete;

  // Header comments, written in list order, each as "comment <text>".
  std::vector<std::string>& get_comments() { return mComments; }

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

 private:
  struct Property {
    std::string name;
    Type type = Type::INVALID;
    Type listType = Type::INVALID;
    size_t listCount = 0;  // 0: a scalar
    const uint8_t* data = nullptr;
    size_t rowItems = 1;   // items of `type` per row in `data`
    size_t firstItem = 0;  // this property's first item within a row of `data`
  };
  struct Element {
    std::string name;
    size_t rows = 0;
    std::vector<Property> properties;
  };

  void WriteHeader(std::ostream& out, bool binary) const;
  void WriteBinaryBody(std::ostream& out) const;
  void WriteAsciiBody(std::ostream& out) const;

  std::vector<std::string> mComments;
  std::vector<Element> mElements;
};

}  // namespace tinyply
