// SAX events from a tinyxml2 document walk (see SAXParser.h).
#include "platform/SAXParser.h"

#include <tinyxml2.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace engine {

namespace {

bool isBlank(char c)
{
    // tinyxml2's notion of whitespace (isspace in the "C" locale).
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// tinyxml2 9 drops text made only of whitespace even when whitespace is
// preserved, so "<string> </string>" would lose its value and indentation
// would never be reported. Such runs inside elements are rewrapped as CDATA
// sections, which it keeps as text with the same bytes. The scan follows
// tinyxml2's own reading of markup; anything it cannot follow is left as it
// is for tinyxml2 to reject. False when nothing needed wrapping.
bool wrapBlankText(const char* data, size_t length, std::string& out)
{
    auto startsWith = [&](size_t at, const char* prefix) {
        size_t n = std::strlen(prefix);
        return length - at >= n && std::memcmp(data + at, prefix, n) == 0;
    };
    auto skipPast = [&](size_t from, const char* terminator) {
        size_t n = std::strlen(terminator);
        for (size_t at = from; length - at >= n; ++at) {
            if (std::memcmp(data + at, terminator, n) == 0) {
                return at + n;
            }
        }
        return std::string::npos;
    };

    size_t at = 0;
    size_t copied = 0;
    long depth = 0;
    while (at < length) {
        if (data[at] != '<') {
            size_t end = at;
            bool blank = true;
            for (; end < length && data[end] != '<'; ++end) {
                blank = blank && isBlank(data[end]);
            }
            if (blank && depth > 0 && end < length) {
                out.append(data + copied, at - copied);
                out += "<![CDATA[";
                out.append(data + at, end - at);
                out += "]]>";
                copied = end;
            }
            at = end;
            continue;
        }
        size_t next;
        if (startsWith(at, "<!--")) {
            next = skipPast(at + 4, "-->");
        } else if (startsWith(at, "<![CDATA[")) {
            next = skipPast(at + 9, "]]>");
        } else if (startsWith(at, "<?")) {
            next = skipPast(at + 2, "?>");
        } else if (startsWith(at, "<!")) {
            next = skipPast(at + 2, ">");
        } else if (startsWith(at, "</")) {
            next = skipPast(at + 2, ">");
            --depth;
        } else {
            // A start tag ends at the first '>' outside a quoted attribute value.
            char quote = 0;
            size_t end = at + 1;
            for (; end < length; ++end) {
                char c = data[end];
                if (quote != 0) {
                    quote = c == quote ? 0 : quote;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '>') {
                    break;
                }
            }
            next = end < length ? end + 1 : std::string::npos;
            if (next != std::string::npos && data[end - 1] != '/') {
                ++depth;
            }
        }
        if (next == std::string::npos) {
            break;
        }
        at = next;
    }
    if (copied == 0) {
        return false;
    }
    out.append(data + copied, length - copied);
    return true;
}

} // namespace

// Turns the nodes of a parsed document into delegate calls. Every visit
// answers true so that the walk always covers the whole document.
class XmlSaxHander : public tinyxml2::XMLVisitor {
public:
    explicit XmlSaxHander(SAXParser* parser) : _parser(parser) {}

    bool VisitEnter(const tinyxml2::XMLElement& element, const tinyxml2::XMLAttribute* firstAttribute) override
    {
        std::vector<const char*> attributes;
        for (const tinyxml2::XMLAttribute* a = firstAttribute; a != nullptr; a = a->Next()) {
            attributes.push_back(a->Name());
            attributes.push_back(a->Value());
        }
        attributes.push_back(nullptr);
        _parser->_delegator->onElementStart(_parser, element.Value(), attributes.data());
        return true;
    }

    bool VisitExit(const tinyxml2::XMLElement& element) override
    {
        _parser->_delegator->onElementEnd(_parser, element.Value());
        return true;
    }

    bool Visit(const tinyxml2::XMLText& text) override
    {
        // The delegate takes a 32-bit length; a larger text arrives in pieces
        // rather than being cut.
        const char* bytes = text.Value();
        size_t remaining = std::strlen(bytes);
        constexpr size_t kMaxPiece = static_cast<size_t>(std::numeric_limits<int32_t>::max());
        do {
            size_t piece = remaining < kMaxPiece ? remaining : kMaxPiece;
            _parser->_delegator->onText(_parser, bytes, static_cast<int32_t>(piece));
            bytes += piece;
            remaining -= piece;
        } while (remaining > 0);
        return true;
    }

private:
    SAXParser* _parser;
};

SAXParser::SAXParser() : _delegator(nullptr) {}

SAXParser::~SAXParser() = default;

bool SAXParser::init(const char* /*encoding*/)
{
    return true;
}

void SAXParser::attachDelegate(SAXDelegator* delegate)
{
    _delegator = delegate;
}

bool SAXParser::parseBuffer(const char* xmlData, size_t length)
{
    if (_delegator == nullptr || xmlData == nullptr) {
        return false;
    }
    // Whitespace between elements is kept: it is reported as text.
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    std::string wrapped;
    if (wrapBlankText(xmlData, length, wrapped)) {
        xmlData = wrapped.data();
        length = wrapped.size();
    }
    if (document.Parse(xmlData, length) != tinyxml2::XML_SUCCESS) {
        return false;
    }
    XmlSaxHander handler(this);
    return document.Accept(&handler);
}

} // namespace engine
