#pragma once
// Where the scan and geometry layers' console output goes (PrintConsoleLine in LogSystem.h and
// the text below).
#include <string>

namespace RIR {

// Debug text for the console as it is (the caller ends its lines), such as a file's header
// dump or a ticker; it goes where INFO lines go.
void PrintConsoleText(const std::string& text);
// Where console lines and text go: standard output until an application installs a sink,
// which then gets each of them without its line end, with its level ("INFO", "WARN",
// "ERROR", ... and "TEXT" for PrintConsoleText). A sink may be called on any thread at once;
// null restores standard output. An application sends the debug lines to its log file and
// keeps its console for progress, warnings and results.
using ConsoleSink = void (*)(const char* level, const std::string& line);
void SetConsoleSink(ConsoleSink sink);

}  // namespace RIR
