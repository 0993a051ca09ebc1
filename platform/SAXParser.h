// Event-stream (SAX) reading of an XML document held in memory.
//
// tinyxml2 parses the whole document; a visitor then walks it and reports
// element starts (with attributes), element ends and text to a delegate.
// Whitespace is preserved: blank text inside elements is reported too.
// The property-list reader of the script layer is built on these events.
#pragma once

#include <cstddef>
#include <cstdint>

namespace engine {

class SAXParser;

// Receiver of the parse events. `context` is the parser that reports them.
// `attributes` is a null-terminated array of C strings holding names and
// values alternately; it and every string handed over live only for the
// duration of the call.
class SAXDelegator {
public:
    virtual ~SAXDelegator() = default;
    virtual void onElementStart(SAXParser* context, const char* name, const char** attributes) = 0;
    virtual void onElementEnd(SAXParser* context, const char* name) = 0;
    virtual void onText(SAXParser* context, const char* text, int32_t length) = 0;
};

class SAXParser {
public:
    SAXParser();
    ~SAXParser();

    // The encoding is not used: documents are read as UTF-8.
    bool init(const char* encoding);
    void attachDelegate(SAXDelegator* delegate);

    // Parses `length` bytes of XML and reports them to the attached
    // delegate. False when no delegate is attached or the text is not
    // well-formed XML (then no event is reported).
    bool parseBuffer(const char* xmlData, size_t length);

private:
    friend class XmlSaxHander;
    SAXDelegator* _delegator;
};

} // namespace engine
