/*
 * Parses parameter text into a case-folded key/value map, from a string, a plain file or a file
 * XORed with a key. Every source is cut into lines that go through ReadLine, the only writer of
 * the table. The typed getters look names up through Find and convert the stored text on each
 * call.
 */
#include "scan/utils/ParamParser.h"

#include <cstdlib>
#include <fstream>
#include <memory>
#include <vector>

#include "scan/utils/Encrypt.h"
#include "scan/utils/FileUtils.h"
#include "scan/utils/Utils.h"

namespace QN {

void ParamParser::ReadLine(std::string line, bool scrambled) {
  if (scrambled) Utils::SearchAndReplace(line, "\r", " ");
  Utils::SearchAndReplace(line, "\t", " ");
  const size_t first = line.find_first_not_of(' ');
  if (first == std::string::npos) return;
  const char lead = line[first];
  if (lead == '/' || lead == '-' || lead == '[' || lead == ']') return;
  std::vector<std::string> pieces;
  Utils::Split(line.substr(first), " ", pieces, true);
  // A key with no value is dropped and leaves any earlier value of that key in place.
  if (pieces.size() < 2) return;
  mTable[Utils::ToLower(pieces[0])] = pieces[1];
}

bool ParamParser::loadFromString(const std::string& text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    ReadLine(text.substr(start, end - start), false);
    // A text ending in \n produces no extra empty line, and a last line without \n is still read.
    start = end + 1;
  }
  return true;
}

bool ParamParser::loadFromFile(const char* path, bool scrambled, const char* key) {
  if (!path) return false;
  if (!scrambled) {
    std::ifstream in(path);
    if (!in.is_open()) return false;
    std::string line;
    while (std::getline(in, line)) ReadLine(line, false);
    return true;
  }
  // An empty key would repeat nothing (and divide by zero).
  if (!key || !*key) return false;
  int size = 0;
  // The loaded buffer is owned by the unique_ptr and freed with delete[] on every return path.
  std::unique_ptr<char[]> bytes(FileUtils::LoadByteData(path, size));
  if (!bytes) return false;
  // An empty file counts as loaded, with nothing read.
  if (size == 0) return true;
  std::vector<char> plain(static_cast<size_t>(size));
  Encrypt::XOR(bytes.get(), static_cast<unsigned int>(size), key, plain.data());
  size_t length = 0;
  while (length < plain.size() && plain[length] != '\0') ++length;
  std::vector<std::string> lines;
  Utils::Split(std::string(plain.data(), length), "\n", lines, true);
  for (const std::string& line : lines) ReadLine(line, true);
  return true;
}

const std::string* ParamParser::Find(const char* name) const {
  if (!name) return nullptr;
  std::string key = name;
  Utils::ToLower(key);
  auto it = mTable.find(key);
  return it == mTable.end() ? nullptr : &it->second;
}

const char* ParamParser::getString(const char* name, const char* defaultValue) const {
  const std::string* v = Find(name);
  return v ? v->c_str() : defaultValue;
}

int ParamParser::getInt(const char* name, int defaultValue) const {
  const std::string* v = Find(name);
  return v ? std::atoi(v->c_str()) : defaultValue;
}

double ParamParser::getDouble(const char* name, double defaultValue) const {
  const std::string* v = Find(name);
  return v ? std::atof(v->c_str()) : defaultValue;
}

bool ParamParser::getBool(const char* name, bool defaultValue) const {
  const std::string* v = Find(name);
  // A word such as true reads as 0 and gives false, not the default.
  return v ? std::atoi(v->c_str()) > 0 : defaultValue;
}

}  // namespace QN
