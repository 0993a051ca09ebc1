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

bool readTextFile(FileUtils* files, const std::string& path, JsonText* text)
{
    TextRead read(text);
    return read.start(files, path) && read.finish();
}

} // namespace extension
} // namespace engine
