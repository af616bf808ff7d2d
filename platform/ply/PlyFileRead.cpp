/*
 * Parses a PLY header into elements and properties, lets callers tie requests to properties, then
 * reads the body into the requested records. parse_header reads one character at a time, so it
 * stops right after end_header; read() measures the stream from there and bounds every element's
 * rows by the bytes that remain. Reader then serves bytes or blank-separated tokens from a chunked
 * buffer. Meanwhile ReadElement walks rows and properties in header order, turning each value into
 * native order and storing it in its request's slot or dropping it. Requests belong between
 * parse_header and read, since parse_header clears them.
 */
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <string_view>

#include "platform/ply/PlyFile.h"

namespace tinyply {

namespace {

constexpr bool kLittleEndianHost = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
constexpr size_t kChunk = 1 << 20;
// A longer token in a text body is no number of any type.
constexpr size_t kMaxToken = 512;
// A longer header line is no header.
constexpr size_t kMaxHeaderLine = 1 << 16;

// Accepts both the classic names and the sized ones such as int8 or float32; anything else maps to
// INVALID, which callers reject.
Type TypeFromName(const std::string& name) {
  static const std::pair<const char*, Type> kNames[] = {
      {"char", Type::INT8},      {"int8", Type::INT8},       {"uchar", Type::UINT8},
      {"uint8", Type::UINT8},    {"short", Type::INT16},     {"int16", Type::INT16},
      {"ushort", Type::UINT16},  {"uint16", Type::UINT16},   {"int", Type::INT32},
      {"int32", Type::INT32},    {"uint", Type::UINT32},     {"uint32", Type::UINT32},
      {"float", Type::FLOAT32},  {"float32", Type::FLOAT32}, {"double", Type::FLOAT64},
      {"float64", Type::FLOAT64}};
  for (const auto& n : kNames)
    if (name == n.first) return n.second;
  return Type::INVALID;
}

bool IsIntegerType(Type t) { return t != Type::FLOAT32 && t != Type::FLOAT64 && t != Type::INVALID; }

void SwapBytes(uint8_t* p, size_t size) { std::reverse(p, p + size); }

// Stores a parsed text value as an item of `type`; false when it does not fit the type.
bool StoreText(std::string_view token, Type type, uint8_t* dst) {
  const char* first = token.data();
  const char* last = first + token.size();
  // Integers are parsed as long long first and then range-checked against the target type; e.g.
  // "300" fits no UINT8 and yields false.
  if (IsIntegerType(type)) {
    long long v = 0;
    auto r = std::from_chars(first, last, v);
    // from_chars takes no leading '+' and no trailing text, so "1e3" parses only partly here and
    // goes on to the double path, which gives the whole number 1000.
    if (r.ec != std::errc() || r.ptr != last) {
      // Some writers print integers as "3.0".
      double d = 0;
      auto rd = std::from_chars(first, last, d);
      // Only whole numbers that a long long holds; a cast of any other is undefined.
      if (rd.ec != std::errc() || rd.ptr != last || !(d >= -9.0e18 && d <= 9.0e18) || d != std::trunc(d))
        return false;
      v = static_cast<long long>(d);
    }
    switch (type) {
      case Type::INT8: if (v < INT8_MIN || v > INT8_MAX) return false; *reinterpret_cast<int8_t*>(dst) = int8_t(v); break;
      case Type::UINT8: if (v < 0 || v > UINT8_MAX) return false; *dst = uint8_t(v); break;
      case Type::INT16: { if (v < INT16_MIN || v > INT16_MAX) return false; int16_t x = int16_t(v); std::memcpy(dst, &x, 2); break; }
      case Type::UINT16: { if (v < 0 || v > UINT16_MAX) return false; uint16_t x = uint16_t(v); std::memcpy(dst, &x, 2); break; }
      case Type::INT32: { if (v < INT32_MIN || v > INT32_MAX) return false; int32_t x = int32_t(v); std::memcpy(dst, &x, 4); break; }
      case Type::UINT32: { if (v < 0 || v > UINT32_MAX) return false; uint32_t x = uint32_t(v); std::memcpy(dst, &x, 4); break; }
      default: return false;
    }
    return true;
  }
  double d = 0;
  auto r = std::from_chars(first, last, d);
  // An out-of-range value is not rejected; strtod is asked for the value it gives instead.
  if (r.ec == std::errc::result_out_of_range) {
    d = std::strtod(std::string(token).c_str(), nullptr);  // +-HUGE_VAL or a denormal
  } else if (r.ec != std::errc() || r.ptr != last) {
    return false;
  }
  if (type == Type::FLOAT32) {
    // FLOAT32 stores the double rounded to float.
    const float f = static_cast<float>(d);
    std::memcpy(dst, &f, 4);
  } else {
    std::memcpy(dst, &d, 8);
  }
  return true;
}

// A list count, whatever its type, as a size; throws for a negative count.
size_t CountValue(const uint8_t* p, Type t) {
  // Unsigned counts are taken as they are and signed ones only when not negative; a float or
  // invalid count type falls through to the throw.
  switch (t) {
    case Type::UINT8: return *p;
    case Type::UINT16: { uint16_t v; std::memcpy(&v, p, 2); return v; }
    case Type::UINT32: { uint32_t v; std::memcpy(&v, p, 4); return v; }
    case Type::INT8: { int8_t v; std::memcpy(&v, p, 1); if (v < 0) break; return size_t(v); }
    case Type::INT16: { int16_t v; std::memcpy(&v, p, 2); if (v < 0) break; return size_t(v); }
    case Type::INT32: { int32_t v; std::memcpy(&v, p, 4); if (v < 0) break; return size_t(v); }
    default: break;
  }
  throw PlyError("ply: a list has a negative or unreadable entry count");
}

}  // namespace

// The body as bytes (binary) or tokens (text), read in chunks, never past the end.
class PlyFile::Reader {
 public:
  // The buffer holds a chunk (less for a small file) and a token that crosses its end.
  Reader(std::istream& in, size_t remaining) : mIn(in), mRemaining(remaining) {
    // The kMaxToken + 1 spare bytes leave room, once Refill moves a partly read token to the
    // front, for that token and the byte after it.
    mBuf.resize(std::min(remaining, kChunk) + kMaxToken + 1);
  }

  // Bytes of the body not yet consumed.
  size_t Remaining() const { return mRemaining; }

  // Makes n bytes available at Peek(); throws when the body is shorter.
  const uint8_t* Take(size_t n) {
    if (n > mRemaining) throw PlyError("ply: the body ends early");
    if (mEnd - mPos < n) Refill(n);
    // The pointer is valid only until the reader is next used, since Refill moves the buffer's
    // contents; callers copy from it at once.
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&mBuf[mPos]);
    mPos += n;
    mRemaining -= n;
    return p;
  }
  void Skip(size_t n) {
    while (n > 0) {
      // Steps of at most kChunk keep every Take within the buffer's size.
      const size_t step = std::min(n, kChunk);
      Take(step);
      n -= step;
    }
  }

  // The next blank-separated token of a text body; throws at the end.
  std::string_view Token() {
    for (;;) {
      while (mPos < mEnd && IsSpace(mBuf[mPos])) Consume(1);
      if (mPos < mEnd) break;
      if (mRemaining == 0 || !Refill(1)) throw PlyError("ply: the body ends early");
    }
    size_t len = 0;
    for (;;) {
      // Tokens are capped at kMaxToken characters, so the spare room always holds one.
      while (mPos + len < mEnd && !IsSpace(mBuf[mPos + len])) {
        if (++len > kMaxToken) throw PlyError("ply: a value in the body is too long");
      }
      // A token is complete once a blank follows it in the buffer or it reaches the body's end;
      // otherwise it hit the buffer's end, and Refill is asked for one byte more than the token to
      // see what follows.
      if (mPos + len < mEnd || len == mRemaining) break;
      if (!Refill(len + 1)) break;  // the token runs to the end of the file
    }
    // The view points into the buffer and lasts only until the reader is next used.
    std::string_view token(&mBuf[mPos], len);
    Consume(len);
    return token;
  }

 private:
  static bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
  void Consume(size_t n) {
    mPos += n;
    mRemaining -= n;
  }
  // Keeps the unread bytes and reads more, until `need` bytes are there or the body ends.
  bool Refill(size_t need) {
    const size_t have = mEnd - mPos;
    // Unread bytes move to the front so all free space lies after them.
    if (have > 0) std::memmove(&mBuf[0], &mBuf[mPos], have);
    mPos = 0;
    mEnd = have;
    // mRemaining counts unconsumed bytes, buffered ones included, so mRemaining - have is what the
    // stream still owes; e.g. 100 remaining with 30 buffered reads at most 70.
    const size_t want = std::min(mBuf.size() - have, mRemaining - std::min(mRemaining, have));
    if (want > 0) {
      mIn.read(&mBuf[mEnd], static_cast<std::streamsize>(want));
      mEnd += static_cast<size_t>(mIn.gcount());
    }
    // When the stream falls short of the size read() measured, mRemaining shrinks to what is
    // buffered, so later calls see the true end.
    if (mEnd - mPos < std::min(need, mRemaining)) {
      // The stream gave less than its size said: the rest is not there.
      mRemaining = mEnd - mPos;
      if (need > mRemaining) throw PlyError("ply: the body ends early");
    }
    return mEnd - mPos >= need;
  }

  std::istream& mIn;
  std::vector<char> mBuf;
  size_t mPos = 0, mEnd = 0;
  size_t mRemaining;
};

bool PlyFile::parse_header(std::istream& in) {
  // Everything is reset, requests included, so one PlyFile can parse a new header; earlier
  // requests must be made again.
  mElements.clear();
  mComments.clear();
  mInfo.clear();
  mRequests.clear();
  mHeaderRead = false;
  bool sawFormat = false;
  std::string line;
  // Reading one character at a time leaves the stream just after the end_header line, where read()
  // takes the body to begin.
  auto nextLine = [&]() -> bool {
    line.clear();
    char c;
    while (in.get(c)) {
      if (c == '\n') return true;
      if (line.size() >= kMaxHeaderLine) throw PlyError("ply: a header line is too long");
      line.push_back(c);
    }
    // A last line without a newline still counts; no characters at the end of input means no line.
    return !line.empty();
  };
  auto words = [](const std::string& text) {
    std::istringstream s(text);
    std::vector<std::string> w;
    std::string word;
    while (s >> word) w.push_back(word);
    return w;
  };
  if (!nextLine()) throw PlyError("ply: the file is empty");
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line != "ply") throw PlyError("ply: the file does not start with \"ply\"");
  for (;;) {
    if (!nextLine()) throw PlyError("ply: the header has no end_header line");
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::vector<std::string> w = words(line);
    if (w.empty()) continue;
    const std::string& key = w[0];
    if (key == "format") {
      // Only version 1.0 is accepted; a later format line overrides an earlier one.
      if (w.size() != 3 || w[2] != "1.0") throw PlyError("ply: unknown format line: " + line);
      if (w[1] == "ascii") mFormat = Format::Ascii;
      else if (w[1] == "binary_little_endian") mFormat = Format::BinaryLittle;
      else if (w[1] == "binary_big_endian") mFormat = Format::BinaryBig;
      else throw PlyError("ply: unknown format: " + w[1]);
      sawFormat = true;
    } else if (key == "comment") {
      // Keeps the text after the keyword and one separator; e.g. "comment made by hand" keeps
      // "made by hand", and a bare "comment" keeps an empty string.
      mComments.push_back(line.size() > 8 ? line.substr(line.find("comment") + 8) : std::string());
    } else if (key == "obj_info") {
      mInfo.push_back(line.size() > 9 ? line.substr(line.find("obj_info") + 9) : std::string());
    } else if (key == "element") {
      if (w.size() != 3) throw PlyError("ply: bad element line: " + line);
      unsigned long long rows = 0;
      // The count must be a whole unsigned decimal with nothing after it; a sign, as in "-1",
      // fails the parse.
      auto r = std::from_chars(w[2].data(), w[2].data() + w[2].size(), rows);
      if (r.ec != std::errc() || r.ptr != w[2].data() + w[2].size() ||
          rows > std::numeric_limits<size_t>::max())
        throw PlyError("ply: bad element count: " + line);
      for (const Element& e : mElements)
        if (e.name == w[1]) throw PlyError("ply: element " + w[1] + " appears twice");
      mElements.push_back(Element{w[1], size_t(rows), {}});
    } else if (key == "property") {
      // Properties belong to the element declared last before them.
      if (mElements.empty()) throw PlyError("ply: a property before any element");
      Property p;
      if (w.size() == 5 && w[1] == "list") {
        p.listType = TypeFromName(w[2]);
        p.type = TypeFromName(w[3]);
        p.name = w[4];
        // Signed count types pass here; a negative count is caught only when its row is read.
        if (p.listType == Type::INVALID || p.listType == Type::FLOAT32 || p.listType == Type::FLOAT64 ||
            p.type == Type::INVALID)
          throw PlyError("ply: bad list property: " + line);
      } else if (w.size() == 3) {
        p.type = TypeFromName(w[1]);
        p.name = w[2];
        if (p.type == Type::INVALID) throw PlyError("ply: unknown property type: " + line);
      } else {
        throw PlyError("ply: bad property line: " + line);
      }
      for (const Property& q : mElements.back().properties)
        if (q.name == p.name) throw PlyError("ply: property " + p.name + " appears twice");
      mElements.back().properties.push_back(p);
    } else if (key == "end_header") {
      break;
    } else {
      throw PlyError("ply: unknown header line: " + line);
    }
  }
  if (!sawFormat) throw PlyError("ply: the header has no format line");
  mHeaderRead = true;
  return true;
}

std::vector<PlyElement> PlyFile::get_elements() const {
  std::vector<PlyElement> out;
  for (const Element& e : mElements) {
    PlyElement pe{e.name, e.rows, {}};
    for (const Property& p : e.properties)
      pe.properties.push_back(PlyProperty{p.name, p.type, p.listType != Type::INVALID, p.listType});
    out.push_back(pe);
  }
  return out;
}

std::shared_ptr<PlyData> PlyFile::request_properties_from_element(
    const std::string& element, const std::vector<std::string>& names, uint32_t listHint) {
  if (mElements.empty()) throw PlyError("ply: the header has no elements");
  Element* e = nullptr;
  for (Element& x : mElements)
    if (x.name == element) e = &x;
  if (!e) throw PlyError("ply: the element " + element + " is not in the file");
  if (names.empty()) throw PlyError("ply: nothing was requested of " + element);
  // Every name is checked before any is marked, so a failed request leaves no trace.
  std::vector<Property*> found;
  for (const std::string& n : names) {
    Property* p = nullptr;
    for (Property& q : e->properties)
      if (q.name == n) p = &q;
    if (!p) throw PlyError("ply: the property " + n + " is not in element " + element);
    if (p->request >= 0) throw PlyError("ply: the property " + n + " was already requested");
    for (Property* f : found)
      if (f == p) throw PlyError("ply: the property " + n + " is requested twice");
    found.push_back(p);
  }
  // The first name decides whether the request is a list; the loop below rejects any mix, e.g. a
  // scalar named before a list.
  const bool isList = found[0]->listType != Type::INVALID;
  if (isList && found.size() != 1)
    throw PlyError("ply: a list property must be requested alone in " + element);
  for (Property* p : found) {
    if (p->type != found[0]->type) throw PlyError("ply: requested properties of " + element + " differ in type");
    if ((p->listType != Type::INVALID) != isList)
      throw PlyError("ply: lists and scalars of " + element + " cannot share a request");
  }
  Request r;
  r.data = std::make_shared<PlyData>();
  r.data->t = found[0]->type;
  r.data->count = e->rows;
  r.isList = isList;
  // A scalar request holds one item per name per row; a list holds listHint entries per row, and 0
  // means rows of any length appended one after another.
  r.rowItems = isList ? listHint : found.size();
  const int index = static_cast<int>(mRequests.size());
  for (size_t i = 0; i < found.size(); ++i) {
    found[i]->request = index;
    found[i]->requestItem = i;
  }
  mRequests.push_back(r);
  return r.data;
}

void PlyFile::ReadElement(Reader& in, const Element& e) {
  if (e.properties.empty()) return;  // nothing to read, however many rows it claims
  const bool binary = mFormat != Format::Ascii;
  // Swapping is needed when file and host order differ: a big-endian file on a little-endian host
  // or the reverse; text bodies never use it.
  const bool swap = (mFormat == Format::BinaryBig) == kLittleEndianHost;
  // Scratch space for counts and unrequested values; 8 bytes hold the largest item, a FLOAT64.
  uint8_t item[8];
  // One value of a property into dst, in native byte order.
  const auto readItem = [&](const Property& p, size_t size, uint8_t* dst) {
    if (binary) {
      std::memcpy(dst, in.Take(size), size);
      if (swap) SwapBytes(dst, size);
      return;
    }
    // Text is parsed into the property's own type, so a value outside that type's range throws.
    const std::string_view token = in.Token();
    if (!StoreText(token, p.type, dst))
      throw PlyError("ply: \"" + std::string(token) + "\" is no " + TypeName(p.type) + " value of " + p.name);
  };
  for (size_t row = 0; row < e.rows; ++row) {
    for (const Property& p : e.properties) {
      const size_t size = TypeSize(p.type);
      Request* req = p.request >= 0 ? &mRequests[size_t(p.request)] : nullptr;
      if (p.listType == Type::INVALID) {
        // A requested scalar goes to its slot in the interleaved row; e.g. for a float request {x,
        // y, z}, y of row 2 lands at (2*3 + 1)*4 = 28 bytes. An unrequested one goes into item and
        // is dropped.
        readItem(p, size, req ? req->data->buffer.data() + (row * req->rowItems + p.requestItem) * size : item);
        continue;
      }
      // A list: its count, then its entries.
      size_t count;
      if (binary) {
        const size_t cs = TypeSize(p.listType);
        std::memcpy(item, in.Take(cs), cs);
        if (swap) SwapBytes(item, cs);
        count = CountValue(item, p.listType);
        // Each binary entry takes size bytes, so a count needing more than remains is refused
        // before any space is allocated.
        if (count > in.Remaining() / size) throw PlyError("ply: a list of " + p.name + " is longer than the file");
      } else {
        const std::string_view token = in.Token();
        // A text count is parsed as UINT32 whatever count type the header names.
        if (!StoreText(token, Type::UINT32, item)) throw PlyError("ply: bad list count \"" + std::string(token) + "\"");
        count = CountValue(item, Type::UINT32);
        // Each text entry needs at least one character, which bounds the count by the bytes left.
        if (count > in.Remaining()) throw PlyError("ply: a list of " + p.name + " is longer than the file");
      }
      uint8_t* dst = nullptr;
      if (req) {
        if (req->rowItems > 0 && count != req->rowItems)
          throw PlyError("ply: row " + std::to_string(row) + " of " + p.name + " has " + std::to_string(count) +
                         " entries where " + std::to_string(req->rowItems) + " were expected");
        std::vector<uint8_t>& buffer = req->data->buffer;
        // With a hint the row's slot in the presized buffer is known; without one the buffer grows
        // by each row's entries.
        if (req->rowItems > 0) {
          dst = buffer.data() + row * req->rowItems * size;
        } else {
          const size_t at = buffer.size();
          buffer.resize(at + count * size);
          dst = buffer.data() + at;
        }
      }
      // Unrequested entries are still read or parsed one by one into item, to move past them.
      for (size_t k = 0; k < count; ++k) readItem(p, size, dst ? dst + k * size : item);
    }
  }
}

void PlyFile::read(std::istream& in) {
  if (!mHeaderRead) throw PlyError("ply: read before the header was parsed");
  // The body's size comes from seeking to the end and back, so the stream must be seekable; a
  // failed tell or seek throws below.
  const std::streampos start = in.tellg();
  in.seekg(0, std::ios::end);
  const std::streampos end = in.tellg();
  in.seekg(start);
  if (start < 0 || end < start || !in) throw PlyError("ply: the size of the input cannot be told");
  size_t remaining = static_cast<size_t>(end - start);

  // Hostile counts: no element may claim more rows than its smallest rows could fill.
  const bool binary = mFormat != Format::Ascii;
  size_t left = remaining;
  for (const Element& e : mElements) {
    if (e.properties.empty()) continue;
    size_t minRow = 0;
    for (const Property& p : e.properties)
      minRow += binary ? TypeSize(p.listType != Type::INVALID ? p.listType : p.type) : 1;
    // Dividing rather than multiplying keeps a huge row count from overflowing, and left shrinks
    // so all elements together must fit.
    if (e.rows > left / minRow)
      throw PlyError("ply: element " + e.name + " claims " + std::to_string(e.rows) +
                     " rows, more than the file can hold");
    left -= e.rows * minRow;
  }
  // Records are emptied first; fixed-size ones are sized for every row up front, while lists of
  // any length start empty and grow.
  for (Request& r : mRequests) {
    r.data->buffer.clear();
    if (r.rowItems > 0) r.data->buffer.resize(r.data->count * r.rowItems * TypeSize(r.data->t));
  }
  // The reader spans the whole measured body, and elements are read in header order.
  Reader reader(in, remaining);
  for (const Element& e : mElements) ReadElement(reader, e);
}

}  // namespace tinyply
