// See ManifestText.h.
#include "hotupdate/ManifestText.h"

namespace engine {
namespace extension {

bool JsonTextSink::resize(size_t n)
{
    if (_text->bytes && n <= _text->capacity()) {
        // A short read, or a block handed on from an earlier text: the
        // text ends where the bytes do.
        _text->size = n;
        std::memset(_text->bytes.get() + n, 0, JsonText::kPadding);
        return true;
    }
    JsonText grown;
    if (!grown.allocate(n))
        return false;
    if (_text->bytes)
        std::memcpy(grown.bytes.get(), _text->bytes.get(), _text->size);
    *_text = std::move(grown);
    return true;
}

bool TextRead::start(FileUtils* files, const std::string& path)
{
    if (!files->isFileExist(path))
        return false;
    _text->size = 0;
    _started = files->startReading(path, &_sink, &_reading) == FileUtils::Status::OK;
    return _started;
}

bool TextRead::finish()
{
    if (_started && !_finished) {
        _finished = true;
        _whole = _reading.finish() == FileUtils::Status::OK && _text->size != 0;
    }
    return _whole;
}

bool FileWindow::open(FileUtils* files, const std::string& path, size_t capacity)
{
    if (files->openParts(path, &_parts) != FileUtils::Status::OK || _parts.size() == 0)
        return false;
    _capacity = std::min(capacity, _parts.size());
    _bytes.reset(new (std::nothrow) char[_capacity + JsonText::kPadding]);
    _held = 0;
    return _bytes != nullptr;
}

bool FileWindow::fill()
{
    while (_held < _capacity && !_parts.whole()) {
        const size_t got = _parts.read(_bytes.get() + _held, _capacity - _held);
        if (got == 0)
            return false;
        _held += got;
    }
    std::memset(_bytes.get() + _held, 0, JsonText::kPadding);
    return true;
}

bool FileWindow::slide(const char* p, const char** begin, const char** end, bool* last)
{
    _held = static_cast<size_t>(this->end() - p);
    std::memmove(_bytes.get(), p, _held);
    if (!fill())
        return false;
    *begin = this->begin();
    *end = this->end();
    *last = this->last();
    return true;
}

namespace {

// The value of four hex digits, or -1.
int hexValue(const char* p)
{
    int value = 0;
    for (int i = 0; i < 4; ++i) {
        const char c = p[i];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f')
            digit = (c | 0x20) - 'a' + 10;
        else
            return -1;
        value = value * 16 + digit;
    }
    return value;
}

} // namespace

void markLoneHighSurrogates(char* text, size_t size)
{
    // Backslashes stand only inside strings, each starting an escape: a
    // walk from one to the next past each escape sees every escape as the
    // parser does. The padding after the text ends every look ahead.
    char* const end = text + size;
    for (char* p = text; p < end;) {
        p = static_cast<char*>(std::memchr(p, '\\', static_cast<size_t>(end - p)));
        if (!p)
            return;
        const int unit = p[1] == 'u' ? hexValue(p + 2) : -1;
        if (unit < 0xD800 || unit > 0xDBFF) {
            p += 2;
            continue;
        }
        const int next = p[6] == '\\' && p[7] == 'u' ? hexValue(p + 8) : -1;
        if (next >= 0xDC00 && next <= 0xDFFF) {
            p += 12;
            continue;
        }
        // D8-DB to DC-DF.
        static const char kRaised[] = "cdef";
        p[3] = kRaised[(unit >> 8) - 0xD8];
        p += 6;
    }
}

bool readTextFile(FileUtils* files, const std::string& path, JsonText* text)
{
    TextRead read(text);
    return read.start(files, path) && read.finish();
}

} // namespace extension
} // namespace engine
