// Bounded JSON parsing (see JsonParse.h).
#include "base/JsonParse.h"

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

namespace engine {
namespace {

// Counts the nesting while the reader walks the text and stops it past the
// limit; everything else is accepted as it comes.
struct DepthCheck : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, DepthCheck> {
    explicit DepthCheck(size_t limit) : limit(limit) {}
    bool Default() { return true; }
    bool StartObject() { return ++depth <= limit; }
    bool EndObject(rapidjson::SizeType) { return --depth, true; }
    bool StartArray() { return ++depth <= limit; }
    bool EndArray(rapidjson::SizeType) { return --depth, true; }

    size_t limit;
    size_t depth = 0;
};

} // namespace

bool parseJsonBounded(rapidjson::Document& doc, const char* text, size_t length, std::string* error,
                      size_t maxDepth)
{
    // A first pass measures the nesting without building anything.
    {
        rapidjson::MemoryStream stream(text, length);
        rapidjson::Reader reader;
        DepthCheck check(maxDepth);
        rapidjson::ParseResult result = reader.Parse<rapidjson::kParseIterativeFlag>(stream, check);
        if (!result) {
            if (error) {
                *error = check.depth > maxDepth
                             ? "nested deeper than " + std::to_string(maxDepth) + " levels at offset " +
                                   std::to_string(result.Offset())
                             : std::string(rapidjson::GetParseError_En(result.Code())) + " at offset " +
                                   std::to_string(result.Offset());
            }
            doc.SetNull();
            return false;
        }
    }
    doc.Parse<rapidjson::kParseIterativeFlag>(text, length);
    if (doc.HasParseError()) {
        if (error)
            *error = std::string(rapidjson::GetParseError_En(doc.GetParseError())) + " at offset " +
                     std::to_string(doc.GetErrorOffset());
        return false;
    }
    return true;
}

} // namespace engine
