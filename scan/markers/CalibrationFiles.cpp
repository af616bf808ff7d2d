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
// quoted texts (with their backslash escapes) count nothing. Stops past `limit`.
int CaliYamlNesting(const std::string& text, int limit) {
  std::vector<size_t> indents;  // the indentation of each open block level
  int flow = 0, deepest = 0;
  size_t i = 0;
  const size_t n = text.size();
  while (i < n && deepest <= limit) {
    const size_t lineEnd = std::min(text.find('\n', i), n);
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
    char quote = 0;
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

// OpenCV's XML reader crashed on files that are not well-formed (a text ending inside a tag or
// inside its declaration, found by fuzzing within minutes), so an XML file reaches it only
// after a strict parser has read it whole. TinyXML recurses per element: the nesting is
// counted first.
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
  return std::string();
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
  if (CaliYamlNesting(text, kMaxCaliNesting) > kMaxCaliNesting) return NestedTooDeep();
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
