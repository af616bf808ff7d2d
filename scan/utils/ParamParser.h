#pragma once

#include <map>
#include <string>

namespace QN {

// Key/value table of parameter texts. A text is read line by line: tabs become blanks,
// leading blanks go, empty lines and lines starting with '/', '-', '[' or ']' are ignored;
// otherwise the first blank-separated piece (lower-cased) is the key and the second its value,
// and anything after it is ignored. Loads never clear the table: later sources override
// earlier ones, and within one source the last line wins. Names match without regard to ASCII
// case. Not locked: fill and read on one thread (the const getters may run side by side).
class ParamParser {
 public:
  ParamParser() = default;
  ~ParamParser() = default;

  // Reads a parameter file. Plain: read as text, carriage returns stay in the last piece.
  // Scrambled: the bytes are XORed with the repeating key, cut at the first NUL and read with
  // carriage returns as blanks. False when the file cannot be opened, and in the scrambled
  // mode for a null or empty key; the table is then unchanged. Nothing is logged.
  bool loadFromFile(const char* path, bool scrambled, const char* key);
  // Reads a parameter text; lines end at "\n" (a carriage return stays in the line). Always
  // true.
  bool loadFromString(const std::string& text);

  // The stored value, else the default pointer itself. The pointer dies when a later load
  // replaces that key or the parser is destroyed.
  const char* getString(const char* name, const char* defaultValue) const;
  // atoi / atof of the stored value (0 for a word), else the default.
  int getInt(const char* name, int defaultValue) const;
  double getDouble(const char* name, double defaultValue) const;
  // atoi of the stored value > 0, else the default when the name is missing.
  bool getBool(const char* name, bool defaultValue) const;

 private:
  void ReadLine(std::string line, bool scrambled);
  const std::string* Find(const char* name) const;

  std::map<std::string, std::string> mTable;
};

}  // namespace QN
