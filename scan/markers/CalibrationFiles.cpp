#include <cjson/cJSON.h>
#include <sys/stat.h>
#include <tinyxml.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "geometry/foundation/SaveFile.h"
#include "scan/markers/CameraUtils.h"
#include "scan/utils/ConsoleLine.h"
#include "scan/utils/QuenbyUtils.h"
#include "scan/utils/RegularFile.h"

namespace QN {

namespace {

// A stereo calibration file is about 2 KB; OpenCV's readers parse by recursion per nesting
// level and assume text, so a damaged file nested 100,000 deep or holding NUL bytes crashed
// inside OpenCV, where no exception reaches us. The files nest three levels deep.
constexpr size_t kMaxCaliFileBytes = size_t(1) << 20;
constexpr int kMaxCaliNesting = 32;

std::string NestedTooDeep() {
  return "is nested deeper than " + std::to_string(kMaxCaliNesting) + " levels";
}

// An upper bound of the nesting of a YAML or JSON text: open flow brackets, plus the block
// levels that the indentation opens, plus the "- " items that start a line. Comments and
// quoted texts (with their backslash escapes) count nothing. A JSON string runs on over a raw
// line end (cJSON reads it so, and a reset there hid the brackets after the string's end); a
// YAML file reaches OpenCV only with every quoted text ending on its line, so there a line end
// closes the text, which can only count more. Stops past `limit`.
int CaliYamlNesting(const std::string& text, int limit, bool json) {
  std::vector<size_t> indents;  // the indentation of each open block level
  int flow = 0, deepest = 0;
  char quote = 0;
  size_t i = 0;
  const size_t n = text.size();
  while (i < n && deepest <= limit) {
    const size_t lineEnd = std::min(text.find('\n', i), n);
    if (!json) quote = 0;
    size_t indent = i;
    while (indent < lineEnd && (text[indent] == ' ' || text[indent] == '\t')) ++indent;
    int dashes = 0;
    size_t k = indent;
    while (k + 1 < lineEnd && text[k] == '-' && (text[k + 1] == ' ' || text[k + 1] == '\t')) {
      ++dashes;
      k += 2;
      while (k < lineEnd && text[k] == ' ') ++k;
    }
    const bool blank = indent == lineEnd || text[indent] == '#' || text[indent] == '\r';
    if (!blank && flow == 0) {
      const size_t column = indent - i;
      while (!indents.empty() && indents.back() > column) indents.pop_back();
      if (indents.empty() || indents.back() < column) indents.push_back(column);
    }
    for (size_t c = indent; c < lineEnd; ++c) {
      const char ch = text[c];
      if (quote) {
        if (ch == '\\' && quote == '"') {
          ++c;  // an escaped character never ends the text
        } else if (ch == quote) {
          quote = 0;
        }
      } else if (ch == '"' || ch == '\'') {
        quote = ch;
      } else if (ch == '#') {
        break;
      } else if (ch == '[' || ch == '{') {
        deepest = std::max(deepest, static_cast<int>(indents.size()) + dashes + ++flow);
      } else if ((ch == ']' || ch == '}') && flow > 0) {
        --flow;
      }
    }
    deepest = std::max(deepest, static_cast<int>(indents.size()) + dashes + flow);
    i = lineEnd + 1;
  }
  return deepest;
}

// OpenCV's YAML reader loops for ever on some damaged texts (fuzzing found four shapes in as
// many runs), so a YAML file reaches it only in the shape OpenCV writes: "%YAML" first, an
// optional "---" line, comment lines, and "key: value" lines, where the value is empty, a
// "!!opencv-matrix" tag, a quoted text, a plain word or number, or a "[ ... ]" list of numbers
// that may run over several lines. The keys are in blocks: the first at column 0, a deeper one
// only under a key without a value (or with the tag), and one that leaves a block back at the
// column of a block still open (the reader never returned from a file whose first key was
// indented and a later one was not). Empty when the text has that shape; else why not.
const char* CaliYamlShapeProblem(const std::string& text) {
  auto isKeyChar = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  auto isWordChar = [&](char c) { return isKeyChar(c) || c == '.' || c == '-' || c == '+'; };
  auto isListChar = [&](char c) { return isWordChar(c) || c == ',' || c == ' ' || c == '\t' || c == '\r'; };
  bool inList = false, sawDirective = false;
  std::vector<size_t> blocks{0};  // the column of each open block
  bool opensBlock = false;        // the last key line may start a deeper block
  const char* blockProblem = nullptr;  // told when the lines themselves have none
  for (size_t at = 0; at < text.size();) {
    const size_t end = std::min(text.find('\n', at), text.size());
    std::string_view line(text.data() + at, end - at);
    at = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    if (inList) {
      const size_t close = line.find(']');
      const std::string_view items = line.substr(0, close);
      if (!std::all_of(items.begin(), items.end(), isListChar)) return "holds a list that is not of numbers";
      if (close != std::string_view::npos) {
        if (close + 1 != line.size()) return "holds text after a list";
        inList = false;
      }
      continue;
    }
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos || line[first] == '#') continue;
    if (!sawDirective) {
      if (line.compare(0, 5, "%YAML") != 0) return "does not start with %YAML";
      sawDirective = true;
      continue;
    }
    if (line == "---") continue;
    size_t k = first;
    while (k < line.size() && isKeyChar(line[k])) ++k;
    if (k == first || line.compare(k, 1, ":") != 0) return "holds a line that is no \"key: value\"";
    if (first > blocks.back()) {
      if (!opensBlock && !blockProblem) blockProblem = "holds a key indented deeper than its block";
      blocks.push_back(first);
    }
    while (first < blocks.back()) blocks.pop_back();
    if (first != blocks.back() && !blockProblem) blockProblem = "holds a key not aligned with its block";
    std::string_view value = line.substr(k + 1);
    const size_t v = value.find_first_not_of(" \t");
    value = v == std::string_view::npos ? std::string_view() : value.substr(v);
    opensBlock = value.empty() || value == "!!opencv-matrix";
    if (opensBlock) continue;
    if (value.front() == '"') {
      if (value.size() < 2 || value.back() != '"' || value.substr(1, value.size() - 2).find('"') != std::string_view::npos)
        return "holds a quoted text that does not end on its line";
      continue;
    }
    if (value.front() == '[') {
      const size_t close = value.find(']');
      const std::string_view items = value.substr(1, close == std::string_view::npos ? value.npos : close - 1);
      if (!std::all_of(items.begin(), items.end(), isListChar)) return "holds a list that is not of numbers";
      if (close == std::string_view::npos) inList = true;
      else if (close + 1 != value.size()) return "holds text after a list";
      continue;
    }
    if (!std::all_of(value.begin(), value.end(), isWordChar)) return "holds a value that is no word or number";
  }
  if (inList) return "holds a list without its end";
  return blockProblem;
}

// OpenCV's XML reader recurses per element as TinyXML does, but does not read every text as
// TinyXML does: in <x k="\xe0">...">, TinyXML takes the quote after the UTF-8 lead byte into the
// value, and in <x k="&#x">...x1;"> the entity runs to the ';', while OpenCV ends the value at
// that quote; it read the 100,000 elements TinyXML took for the value and overflowed its stack.
// So an XML file reaches OpenCV only in the shape OpenCV writes, which both read alike:
// "<?xml ...?>" first, one root element among comments and white space, ASCII names, attribute
// values quoted and without '<', '>' or '&', end tags naming their element, text without '<',
// entities named (&lt; &gt; &amp; &quot; &apos;) or of digits, whole UTF-8 sequences and no
// other control bytes, and comments without "--" inside; nested at most kMaxCaliNesting deep.
// Empty when the text has that shape; else why not.
std::string CaliXmlShapeProblem(const std::string& text) {
  const std::string_view t(text);
  size_t i = 0;
  auto at = [&](size_t k) -> unsigned char { return k < t.size() ? static_cast<unsigned char>(t[k]) : 0; };
  auto isSpace = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  auto isLetter = [](unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; };
  auto isDigit = [](unsigned char c) { return c >= '0' && c <= '9'; };
  auto skipSpace = [&] {
    while (isSpace(at(i))) ++i;
  };
  auto name = [&]() -> std::string_view {
    const size_t from = i;
    if (!isLetter(at(i)) && at(i) != '_') return {};
    while (isLetter(at(i)) || isDigit(at(i)) || at(i) == '_' || at(i) == '-' || at(i) == '.' || at(i) == ':') ++i;
    return t.substr(from, i - from);
  };
  // One character of a text or an attribute value at i, stepped over; false when it is none.
  auto character = [&](bool inValue) {
    const unsigned char c = at(i);
    if (c == '&') {
      const size_t end = t.find(';', i);
      if (inValue || end == std::string_view::npos || end - i > 12) return false;
      const std::string_view entity = t.substr(i + 1, end - i - 1);
      const bool named = entity == "lt" || entity == "gt" || entity == "amp" || entity == "quot" || entity == "apos";
      const bool hex = entity.size() > 2 && entity[1] == 'x';
      const bool numeric = entity.size() > 1 && entity[0] == '#' &&
                           std::all_of(entity.begin() + (hex ? 2 : 1), entity.end(), [&](char d) {
                             return isDigit(d) || (hex && (d | 0x20) >= 'a' && (d | 0x20) <= 'f');
                           });
      i = end + 1;
      return named || numeric;
    }
    if (c >= 0x80) {
      const int follow = c >= 0xC2 && c <= 0xDF ? 1 : c >= 0xE0 && c <= 0xEF ? 2 : c >= 0xF0 && c <= 0xF4 ? 3 : -1;
      if (follow < 0) return false;
      for (int k = 1; k <= follow; ++k)
        if ((at(i + k) & 0xC0) != 0x80) return false;
      i += 1 + follow;
      return true;
    }
    if (c == '<' || c == 0x7F || (c < 0x20 && !isSpace(c)) || (inValue && c == '>')) return false;
    ++i;
    return true;
  };
  // name="value" pairs up to what closes the tag.
  auto attributes = [&] {
    while (isSpace(at(i))) {
      skipSpace();
      if (!isLetter(at(i)) && at(i) != '_') return true;
      name();
      skipSpace();
      if (at(i) != '=') return false;
      ++i;
      skipSpace();
      const unsigned char quote = at(i);
      if (quote != '"' && quote != '\'') return false;
      for (++i; at(i) != quote; )
        if (at(i) == 0 || !character(true)) return false;
      ++i;
    }
    return true;
  };
  // Comments and white space.
  auto misc = [&]() -> const char* {
    for (;;) {
      skipSpace();
      if (t.compare(i, 4, "<!--") != 0) return nullptr;
      const size_t dashes = t.find("--", i + 4);
      if (dashes == std::string_view::npos || at(dashes + 2) != '>') return "a comment holding \"--\" or without its end";
      i = dashes + 3;
    }
  };
  auto problem = [](const char* what) { return std::string("is no XML in the shape OpenCV writes: ") + what; };

  if (t.compare(0, 5, "<?xml") != 0) return problem("no \"<?xml\" first");
  i = 5;
  if (!attributes() || (skipSpace(), t.compare(i, 2, "?>") != 0)) return problem("a declaration out of shape");
  i += 2;
  std::vector<std::string_view> open;  // the names of the elements open at i
  bool rooted = false;
  for (;;) {
    if (open.empty()) {
      if (const char* what = misc()) return problem(what);
      if (at(i) == 0) return rooted ? std::string() : problem("no root element");
      if (rooted || at(i) != '<') return problem("more than comments outside the root element");
    }
    if (t.compare(i, 4, "<!--") == 0) {
      if (const char* what = misc()) return problem(what);
    } else if (t.compare(i, 2, "</") == 0) {
      i += 2;
      if (open.empty() || name() != open.back()) return problem("an end tag naming no open element");
      skipSpace();
      if (at(i) != '>') return problem("an end tag out of shape");
      ++i;
      open.pop_back();
      rooted = true;
    } else if (at(i) == '<') {
      ++i;
      const std::string_view element = name();
      if (element.empty() || !attributes()) return problem("a tag out of shape");
      skipSpace();
      if (t.compare(i, 2, "/>") == 0) {
        i += 2;
        rooted = true;
      } else if (at(i) == '>') {
        ++i;
        open.push_back(element);
        if (open.size() > static_cast<size_t>(kMaxCaliNesting)) return NestedTooDeep();
      } else {
        return problem("a tag out of shape");
      }
    } else if (at(i) == 0) {
      return problem("an element without its end");
    } else if (!character(false)) {
      return problem("text holding a control byte, an entity out of shape or broken UTF-8");
    }
  }
}

// OpenCV's XML reader also crashed on files that are not well-formed (a text ending inside a
// tag or inside its declaration, found by fuzzing within minutes), so an XML file reaches it
// only after a strict parser has read it whole. TinyXML recurses per element: the nesting as
// it reads the text is counted first.
std::string CaliXmlProblem(const std::string& text) {
  if (XmlNestingDepth(text.data(), text.size(), kMaxCaliNesting) > kMaxCaliNesting)
    return NestedTooDeep();
  // TinyXML steps over a multi-byte UTF-8 sequence by its lead byte's length, past the
  // terminating NUL when a file ends inside one; the padding keeps it in the buffer.
  const std::string padded = text + std::string(4, '\0');
  TiXmlDocument document;
  document.Parse(padded.c_str(), nullptr, TIXML_ENCODING_UTF8);
  if (document.Error()) return std::string("is no well-formed XML: ") + document.ErrorDesc();
  if (!document.RootElement()) return "is no well-formed XML: no root element";
  return CaliXmlShapeProblem(text);
}

// The same for JSON: the whole text must be one object, with nothing but white space after it.
// cJSON gives up past 1000 levels, so its recursion cannot exhaust the stack.
const char* CaliJsonProblem(const std::string& text) {
  // The terminating NUL is part of the buffer: cJSON finds the end of the text by it.
  std::unique_ptr<cJSON, void (*)(cJSON*)> root(
      cJSON_ParseWithLengthOpts(text.c_str(), text.size() + 1, nullptr, true), cJSON_Delete);
  if (!root || !cJSON_IsObject(root.get())) return "is no well-formed JSON object";
  return nullptr;
}

// Empty when the file may go to OpenCV; else why not. code: -2 for a file that cannot be
// opened (or is no regular file), -100 for one that is damaged.
std::string CheckCaliFile(const char* path, int& code) {
  std::string text;
  const RegularFileRead read = ReadRegularFile(path, kMaxCaliFileBytes, text);
  code = read == RegularFileRead::kCannotOpen || read == RegularFileRead::kNotRegular ? -2 : -100;
  if (read != RegularFileRead::kOk) return RegularFileReadText(read);
  if (text.find('\0') != std::string::npos) return "holds NUL bytes";
  const size_t first = text.find_first_not_of(" \t\r\n");
  const bool xml = first != std::string::npos && text[first] == '<';
  const bool json = first != std::string::npos && text[first] == '{';
  if (xml) return CaliXmlProblem(text);
  if (CaliYamlNesting(text, kMaxCaliNesting, json) > kMaxCaliNesting) return NestedTooDeep();
  if (const char* problem = json ? CaliJsonProblem(text) : CaliYamlShapeProblem(text)) return problem;
  return std::string();
}

// OpenCV allocates a matrix from its header's "rows" and "cols" before it reads the data, so a
// header of a few bytes could claim gigabytes (a damaged file took 2.5 minutes and 2 GB). A
// stored matrix is read only when its data holds exactly the values its header declares; an
// absent one reads as the default.
bool CalibrationMatrixFitsItsData(const cv::FileNode& node) {
  if (node.empty() || node.isNone()) return true;
  if (!node.isMap()) return false;
  const cv::FileNode rows = node["rows"], cols = node["cols"], dt = node["dt"];
  if (!rows.isInt() || !cols.isInt() || !dt.isString()) return false;
  const int r = static_cast<int>(rows), c = static_cast<int>(cols);
  if (r < 0 || c < 0) return false;
  // The type is "[channels]depth", e.g. "d" or "3f".
  const std::string type = static_cast<std::string>(dt);
  long channels = 1;
  if (!type.empty() && std::isdigit(static_cast<unsigned char>(type[0]))) {
    channels = std::strtol(type.c_str(), nullptr, 10);
    if (channels < 1 || channels > 4) return false;
  }
  const unsigned long long declared =
      static_cast<unsigned long long>(r) * static_cast<unsigned long long>(c) * channels;
  return declared == node["data"].size();
}

void ReadCalibrationMatrix(const cv::FileNode& node, cv::Mat& matrix) {
  if (!CalibrationMatrixFitsItsData(node)) {
    throw std::runtime_error("calibration matrix " + node.name() + ": size does not match its data");
  }
  cv::read(node, matrix, cv::Mat());
}

}  // namespace

int CameraUtils::LoadCaliParam(cv::Mat& cameraMatrixL, cv::Mat& distCoeffL, cv::Mat& cameraMatrixR,
                               cv::Mat& distCoeffR, cv::Mat& rotation, cv::Mat& translation,
                               int& width, int& height, const char* path) {
  if (!path) return -1;
  int refused = 0;
  const std::string why = CheckCaliFile(path, refused);
  if (!why.empty()) {
    // A missing file is the usual case before a first calibration; it stays silent.
    if (access(path, F_OK) == 0) QN_LOG_ERROR("calibration file %s %s, not read", path, why.c_str());
    return refused;
  }
  try {
    // The checked file is opened again by name: OpenCV picks the format from the name and
    // the first bytes, as it always did.
    cv::FileStorage fs(path, cv::FileStorage::READ);
    // An unopened storage reads as empty; calibrating with that would fail much later.
    if (!fs.isOpened()) return -2;
    std::string w, h;
    cv::read(fs["width"], w, std::string());
    cv::read(fs["height"], h, std::string());
    ReadCalibrationMatrix(fs["cameraMatrixL"], cameraMatrixL);
    ReadCalibrationMatrix(fs["distCoeffL"], distCoeffL);
    ReadCalibrationMatrix(fs["cameraMatrixR"], cameraMatrixR);
    ReadCalibrationMatrix(fs["distCoeffR"], distCoeffR);
    ReadCalibrationMatrix(fs["steroRotation"], rotation);
    ReadCalibrationMatrix(fs["steroTranslation"], translation);
    width = std::atoi(w.c_str());
    height = std::atoi(h.c_str());
    fs.release();
    if (cameraMatrixL.empty() || cameraMatrixR.empty() || rotation.empty() || translation.empty())
      return -2;
    return 0;
  } catch (const std::exception&) {
    return -100;
  } catch (...) {
    return -100;
  }
}

bool CameraUtils::SaveRTMatrix(const char* path, const st_rt_matrix& record) {
  if (!path) return false;
  return RIR::SaveFileContent(path, &record, sizeof record);
}

void CameraUtils::SetWorkingFolder(const std::string& folder) {
  QuenbyUtils::sExtrinsicPath = folder;
}

const std::string& CameraUtils::WorkingFolder() { return QuenbyUtils::sExtrinsicPath; }

bool CameraUtils::UseUserWorkingFolder() {
  const char* home = std::getenv("HOME");
  if (!home || !*home) {
    QN_LOG_ERROR("calibration folder: no home folder");
    return false;
  }
  std::string dir = std::string(home) + "/tessarydata";
  ::mkdir(dir.c_str(), 0755);
  dir += "/calibration";
  struct stat st {};
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
    QN_LOG_ERROR("calibration folder %s cannot be made", dir.c_str());
    return false;
  }
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    QN_LOG_ERROR("calibration folder %s is not a folder", dir.c_str());
    return false;
  }
  SetWorkingFolder(dir);
  return true;
}

}  // namespace QN
