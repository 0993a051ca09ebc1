// JSON from outside the program (bundle files, settings, servers, scripts'
// text): parsed without recursion and refused when nested deeper than a
// limit, so that hostile text can neither overflow the stack while it is
// parsed nor later, when code walks the document recursively.
#pragma once

#include <cstddef>
#include <string>

#include <rapidjson/document.h>

namespace engine {

// Deepest nesting of arrays and objects accepted by default.
constexpr size_t kMaxJsonDepth = 512;

// Parses `length` bytes into `doc`. False when the text is not JSON or is
// nested deeper than `maxDepth`; `error` (when given) then says why, with
// the byte offset.
bool parseJsonBounded(rapidjson::Document& doc, const char* text, size_t length, std::string* error = nullptr,
                      size_t maxDepth = kMaxJsonDepth);

inline bool parseJsonBounded(rapidjson::Document& doc, const std::string& text, std::string* error = nullptr,
                             size_t maxDepth = kMaxJsonDepth)
{
    return parseJsonBounded(doc, text.data(), text.size(), error, maxDepth);
}

} // namespace engine
