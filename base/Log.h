// The engine's log line and printf-style string formatting.
//
// Both format numbers in the "C" locale whatever the process locale is (a
// toolkit may switch LC_NUMERIC and turn "1.5" into "1,5"), so log lines and
// formatted strings read the same on every machine. Safe from any thread.
#pragma once

#include <cstdarg>
#include <string>

namespace engine {

// Longest text printLog writes before its newline; longer text is cut.
constexpr int kMaxLogLength = 16 * 1024 - 4;
// Longest text formatToString returns; longer text is cut.
constexpr size_t kMaxFormattedLength = 100 * 1024 - 1;

// Formats like printf, appends a newline and writes the line to standard
// output in one write, then flushes.
void printLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Formats like printf into a string of at most kMaxFormattedLength characters.
// Gives an empty string when the format cannot be applied.
std::string formatToString(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string formatToStringV(const char* format, va_list args);

} // namespace engine
