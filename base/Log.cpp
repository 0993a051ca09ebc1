// Log line and string formatting in the "C" numeric locale.
#include "base/Log.h"

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <new>

namespace engine {
namespace {

// Switches the calling thread to the "C" locale for as long as it lives.
// uselocale() is per thread, so other threads keep their own locale.
class CLocaleScope {
public:
    CLocaleScope() {
        static locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
        if (cLocale != static_cast<locale_t>(0))
            _previous = uselocale(cLocale);
    }
    ~CLocaleScope() {
        if (_previous != static_cast<locale_t>(0))
            uselocale(_previous);
    }
    CLocaleScope(const CLocaleScope&) = delete;
    CLocaleScope& operator=(const CLocaleScope&) = delete;

private:
    locale_t _previous = static_cast<locale_t>(0);
};

constexpr uint64_t kLogBufferStart = 16 * 1024;
// The buffer may not outgrow a 32-bit size; an error that persists up to there
// ends the call without output.
constexpr uint64_t kLogBufferLimit = UINT32_MAX;

} // namespace

void printLog(const char* format, ...) {
    if (format == nullptr)
        return;
    CLocaleScope cLocale;

    va_list args;
    va_start(args, format);
    uint64_t bufferSize = kLogBufferStart;
    char* buffer = nullptr;
    int length = -1;
    while (bufferSize <= kLogBufferLimit) {
        buffer = static_cast<char*>(std::malloc(bufferSize));
        if (buffer == nullptr)
            break;
        // A va_list may be walked only once: each attempt walks its own copy.
        va_list attempt;
        va_copy(attempt, args);
        length = std::vsnprintf(buffer, bufferSize - 3, format, attempt);
        va_end(attempt);
        if (length >= 0)
            break;
        std::free(buffer);
        buffer = nullptr;
        bufferSize *= 2;
    }
    va_end(args);
    if (buffer == nullptr)
        return;

    size_t textLength = std::strlen(buffer);
    buffer[textLength] = '\n';
    std::fwrite(buffer, 1, textLength + 1, stdout);
    std::fflush(stdout);
    std::free(buffer);
}

std::string formatToStringV(const char* format, va_list args) {
    if (format == nullptr)
        return std::string();
    CLocaleScope cLocale;

    // Most results are short: try a small stack buffer first and size the
    // string exactly only when the text is longer.
    char small[512];
    va_list attempt;
    va_copy(attempt, args);
    int length = std::vsnprintf(small, sizeof small, format, attempt);
    va_end(attempt);
    if (length < 0)
        return std::string();
    if (static_cast<size_t>(length) < sizeof small)
        return std::string(small, static_cast<size_t>(length));

    size_t kept = static_cast<size_t>(length) < kMaxFormattedLength ? static_cast<size_t>(length)
                                                                     : kMaxFormattedLength;
    std::string result;
    try {
        result.resize(kept);
    } catch (const std::bad_alloc&) {
        return std::string();
    }
    va_copy(attempt, args);
    length = std::vsnprintf(&result[0], kept + 1, format, attempt);
    va_end(attempt);
    if (length < 0)
        return std::string();
    return result;
}

std::string formatToString(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string result = formatToStringV(format, args);
    va_end(args);
    return result;
}

} // namespace engine
