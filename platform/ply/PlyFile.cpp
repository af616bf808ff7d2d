/*
 * Turns the declared elements into a PLY file. add_properties_to_element checks each call and
 * records, for every property, the caller's array, its item type and where its items sit in a row.
 * write() then emits the header from those records, followed by one of two bodies. The binary body
 * merges neighbouring scalars over one array into runs and appends each row's bytes little-endian.
 * The text body formats each value with to_chars. Both gather output in a string and hand it to
 * the stream in blocks near kBlock bytes, stopping once the stream fails.
 */
#include "platform/ply/PlyFile.h"

#include <charconv>
#include <cstring>

namespace tinyply {

namespace {

// Decided at compile time: on a little-endian host items are copied as they stand, otherwise each
// one is byte-reversed.
constexpr bool kLittleEndianHost = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

// Output is gathered in blocks of this size before it reaches the stream.
constexpr size_t kBlock = 1 << 20;

bool IsListCountType(Type t) { return t == Type::UINT8 || t == Type::UINT16 || t == Type::UINT32; }

// Appends `bytes` of native-order items of `itemSize` in little-endian order.
void AppendLittleEndian(std::string& buf, const uint8_t* src, size_t bytes, size_t itemSize) {
  const size_t at = buf.size();
  buf.resize(at + bytes);
  char* dst = &buf[at];
  // Single bytes have no order, so they are copied as they are on any host.
  if (kLittleEndianHost || itemSize == 1) {
    std::memcpy(dst, src, bytes);
    return;
  }
  // On a big-endian host each item is reversed while copying; e.g. the 4-byte item 0A 0B 0C 0D is
  // appended as 0D 0C 0B 0A.
  for (size_t i = 0; i < bytes; i += itemSize)
    for (size_t b = 0; b < itemSize; ++b) dst[i + b] = static_cast<char>(src[i + itemSize - 1 - b]);
}

void AppendListCount(std::string& buf, Type countType, size_t count) {
  // The count is stored natively in the count type's width, then converted like any other item, so
  // it too comes out little-endian.
  uint8_t raw[4];
  const size_t size = TypeSize(countType);
  if (size == 1) {
    raw[0] = static_cast<uint8_t>(count);
  } else if (size == 2) {
    const uint16_t v = static_cast<uint16_t>(count);
    std::memcpy(raw, &v, 2);
  } else {
    const uint32_t v = static_cast<uint32_t>(count);
    std::memcpy(raw, &v, 4);
  }
  AppendLittleEndian(buf, raw, size, size);
}

template <typename T>
T Load(const uint8_t* p) {
  // Copying through memcpy lets p sit at any alignment within the caller's array.
  T v;
  std::memcpy(&v, p, sizeof(T));
  return v;
}

// One value as text followed by a blank. Floats use "%g" with six significant digits; to_chars
// does that in the C locale, so a process locale with a decimal comma cannot change the file.
void AppendText(std::string& buf, Type type, const uint8_t* p) {
  char text[64];
  std::to_chars_result r{text, std::errc()};
  switch (type) {
    // 8-bit values are widened so they print as numbers, not characters; an INVALID type leaves
    // text empty and appends only the blank.
    case Type::INT8: r = std::to_chars(text, text + sizeof(text), int(Load<int8_t>(p))); break;
    case Type::UINT8: r = std::to_chars(text, text + sizeof(text), unsigned(Load<uint8_t>(p))); break;
    case Type::INT16: r = std::to_chars(text, text + sizeof(text), Load<int16_t>(p)); break;
    case Type::UINT16: r = std::to_chars(text, text + sizeof(text), Load<uint16_t>(p)); break;
    case Type::INT32: r = std::to_chars(text, text + sizeof(text), Load<int32_t>(p)); break;
    case Type::UINT32: r = std::to_chars(text, text + sizeof(text), Load<uint32_t>(p)); break;
    case Type::FLOAT32:
      // A float is widened to double and printed with six significant digits in general form; e.g.
      // 0.1f gives "0.1" and 1234567.0f gives "1.23457e+06".
      r = std::to_chars(text, text + sizeof(text), double(Load<float>(p)), std::chars_format::general, 6);
      break;
    case Type::FLOAT64:
      r = std::to_chars(text, text + sizeof(text), Load<double>(p), std::chars_format::general, 6);
      break;
    case Type::INVALID: break;
  }
  buf.append(text, r.ptr);
  buf.push_back(' ');
}

void Flush(std::ostream& out, std::string& buf) {
  // Writes without checking the stream; the body loops test it after each flush.
  out.write(buf.data(), static_cast<std::streamsize>(buf.size()));
  buf.clear();
}

}  // namespace

size_t TypeSize(Type type) {
  switch (type) {
    case Type::INT8:
    case Type::UINT8: return 1;
    case Type::INT16:
    case Type::UINT16: return 2;
    case Type::INT32:
    case Type::UINT32:
    case Type::FLOAT32: return 4;
    case Type::FLOAT64: return 8;
    case Type::INVALID: break;
  }
  return 0;
}

const char* TypeName(Type type) {
  switch (type) {
    case Type::INT8: return "char";
    case Type::UINT8: return "uchar";
    case Type::INT16: return "short";
    case Type::UINT16: return "ushort";
    case Type::INT32: return "int";
    case Type::UINT32: return "uint";
    case Type::FLOAT32: return "float";
    case Type::FLOAT64: return "double";
    case Type::INVALID: break;
  }
  return "";
}

void PlyFile::add_properties_to_element(const std::string& element,
                                        const std::vector<std::string>& names, Type type,
                                        size_t count, const uint8_t* data, Type listType,
                                        size_t listCount) {
  if (element.empty()) throw PlyError("ply: an element needs a name");
  if (names.empty()) throw PlyError("ply: element " + element + " got no property names");
  if (type == Type::INVALID) throw PlyError("ply: element " + element + " got an invalid item type");
  const bool isList = listType != Type::INVALID;
  // A list takes exactly one name, an unsigned count type and a nonzero entry count.
  if (isList && (!IsListCountType(listType) || listCount == 0 || names.size() != 1))
    throw PlyError("ply: list property of " + element + " needs one name, an unsigned count type and a count");
  if (!isList && listCount != 0)
    throw PlyError("ply: scalar properties of " + element + " cannot have a list count");

  Element* target = nullptr;
  for (Element& e : mElements)
    if (e.name == element) target = &e;
  if (!target) {
    // A new element takes count rows; an existing one keeps its rows and ignores count.
    mElements.push_back(Element{element, count, {}});
    target = &mElements.back();
  }
  // An element with zero rows may come with null data, since the body loops never touch it.
  if (target->rows > 0 && !data) throw PlyError("ply: element " + element + " got no data");
  // A clash with any existing property name throws before a single new property is added.
  for (const Property& p : target->properties)
    for (const std::string& n : names)
      if (p.name == n) throw PlyError("ply: element " + element + " already has property " + n);

  for (size_t i = 0; i < names.size(); ++i) {
    Property p;
    p.name = names[i];
    p.type = type;
    p.listType = listType;
    p.listCount = listCount;
    p.data = data;
    // Scalars share one interleaved array: names {x, y, z} get rowItems 3 and firstItem 0, 1, 2,
    // so y of row r sits at data + (3r + 1) items. A list owns its array, listCount items per row
    // from item 0.
    p.rowItems = isList ? listCount : names.size();
    p.firstItem = isList ? 0 : i;
    target->properties.push_back(p);
  }
}

void PlyFile::WriteHeader(std::ostream& out, bool binary) const {
  std::string h = "ply\n";
  h += binary ? "format binary_little_endian 1.0\n" : "format ascii 1.0\n";
  for (const std::string& c : mComments) h += "comment " + c + "\n";
  for (const Element& e : mElements) {
    h += "element " + e.name + " " + std::to_string(e.rows) + "\n";
    for (const Property& p : e.properties) {
      // On the writing side a nonzero listCount marks a list.
      if (p.listCount > 0)
        h += std::string("property list ") + TypeName(p.listType) + " " + TypeName(p.type) + " " + p.name + "\n";
      else
        h += std::string("property ") + TypeName(p.type) + " " + p.name + "\n";
    }
  }
  h += "end_header\n";
  out.write(h.data(), static_cast<std::streamsize>(h.size()));
}

void PlyFile::WriteBinaryBody(std::ostream& out) const {
  // Neighbouring scalars over one array (x, y, z) are copied as one run per row.
  struct Run {
    const uint8_t* data;
    size_t rowBytes, offset, bytes, itemSize;
    Type listType;
    size_t listCount;
  };
  // The spare room lets the row that crosses kBlock be appended before the flush without
  // regrowing, unless that row exceeds 4096 bytes.
  std::string buf;
  buf.reserve(kBlock + 4096);
  for (const Element& e : mElements) {
    std::vector<Run> runs;
    for (const Property& p : e.properties) {
      const size_t size = TypeSize(p.type);
      const size_t itemBytes = p.listCount > 0 ? size * p.listCount : size;
      Run* last = runs.empty() ? nullptr : &runs.back();
      // A scalar joins the previous run when it reads the same array, has the same item size and
      // starts where that run ends; e.g. float x, y, z over one array become one run of 12 bytes
      // at offset 0, copied once per row.
      if (p.listCount == 0 && last && last->listCount == 0 && last->data == p.data &&
          last->itemSize == size && last->offset + last->bytes == p.firstItem * size) {
        last->bytes += size;
        continue;
      }
      // Otherwise a new run starts; a list's run covers its listCount entries and carries the
      // count type, so the count precedes them.
      runs.push_back(Run{p.data, p.rowItems * size, p.firstItem * size, itemBytes, size,
                         p.listType, p.listCount});
    }
    for (size_t r = 0; r < e.rows; ++r) {
      for (const Run& run : runs) {
        if (run.listCount > 0) AppendListCount(buf, run.listType, run.listCount);
        AppendLittleEndian(buf, run.data + r * run.rowBytes + run.offset, run.bytes, run.itemSize);
      }
      // Flushing only at row ends keeps each block a whole number of rows; a failed stream stops
      // the body at once.
      if (buf.size() >= kBlock) {
        Flush(out, buf);
        if (!out) return;
      }
    }
  }
  Flush(out, buf);
}

void PlyFile::WriteAsciiBody(std::ostream& out) const {
  std::string buf;
  buf.reserve(kBlock + 4096);
  for (const Element& e : mElements) {
    for (size_t r = 0; r < e.rows; ++r) {
      for (const Property& p : e.properties) {
        const size_t size = TypeSize(p.type);
        // Row r starts r * rowItems items into the array, for scalars and lists alike.
        const uint8_t* row = p.data + r * p.rowItems * size;
        if (p.listCount == 0) {
          AppendText(buf, p.type, row + p.firstItem * size);
          continue;
        }
        buf += std::to_string(p.listCount);
        buf.push_back(' ');
        for (size_t k = 0; k < p.listCount; ++k) AppendText(buf, p.type, row + k * size);
      }
      // Each row ends with a blank and then the newline, e.g. "1 2 3 " and a line break.
      buf.push_back('\n');
      if (buf.size() >= kBlock) {
        Flush(out, buf);
        if (!out) return;
      }
    }
  }
  Flush(out, buf);
}

void PlyFile::write(std::ostream& out, bool binary) const {
  WriteHeader(out, binary);
  // A header that failed to reach the stream leaves the body unwritten.
  if (!out) return;
  if (binary)
    WriteBinaryBody(out);
  else
    WriteAsciiBody(out);
}

}  // namespace tinyply
