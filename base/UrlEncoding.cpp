// URL encoding as browsers do it (see UrlEncoding.h).
#include "base/UrlEncoding.h"

#include <cstring>

#include "base/Utils.h"

namespace engine {

namespace {

enum class EncodeSet { ControlOnly, Userinfo, Path, Query, SpecialQuery, Fragment };

// Bytes below 0x20 or above 0x7E, which covers controls, DEL and every byte of a multibyte UTF-8
// character, are always encoded. This early return also keeps a zero byte from reaching strchr,
// which would match the string's terminator.
bool encodes(unsigned char c, EncodeSet set)
{
    if (c < 0x20 || c > 0x7E)
        return true;
    const char* more = "";
    switch (set) {
        case EncodeSet::ControlOnly: return false;
        case EncodeSet::Userinfo: more = " \"#<>?^`{}/:;=@[\\]|"; break;
        case EncodeSet::Path: more = " \"#<>?^`{}"; break;
        case EncodeSet::Query: more = " \"#<>"; break;
        case EncodeSet::SpecialQuery: more = " \"#<>'"; break;
        case EncodeSet::Fragment: more = " \"<>`"; break;
    }
    return std::strchr(more, c) != nullptr;
}

void append(std::string* out, const std::string& text, size_t from, size_t to, EncodeSet set)
{
    static const char kHex[] = "0123456789ABCDEF";
    for (size_t i = from; i < to; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (encodes(c, set)) {
            out->push_back('%');
            // Each byte becomes a percent sign and two uppercase hex digits: a space becomes %20,
            // and each UTF-8 byte of a character is encoded on its own.
            out->push_back(kHex[c >> 4]);
            out->push_back(kHex[c & 15]);
        } else {
            out->push_back(static_cast<char>(c));
        }
    }
}

bool isAsciiAlpha(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The position of the colon that ends the URL's scheme, or npos when it has
// none (a relative URL).
size_t schemeEnd(const std::string& url)
{
    // "mailto:x" gives 6; "1ab:x" gives npos, since a scheme must begin with a letter.
    if (url.empty() || !isAsciiAlpha(url[0]))
        return std::string::npos;
    for (size_t i = 1; i < url.size(); ++i) {
        const char c = url[i];
        if (c == ':')
            return i;
        // Any other character before the colon means no scheme: "a b:c" gives npos and is read as
        // relative.
        if (!isAsciiAlpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.')
            return std::string::npos;
    }
    return std::string::npos;
}

bool isSpecialScheme(const std::string& scheme)
{
    for (const char* special : {"http", "https", "ws", "wss", "ftp", "file"}) {
        if (scheme == special)
            return true;
    }
    return false;
}

// Browsers drop a URL's leading and trailing controls and spaces and every
// tab and line break inside it before reading it.
std::string cleaned(const std::string& url)
{
    size_t begin = 0;
    size_t end = url.size();
    // Values up to 0x20 cover every control and the space.
    while (begin < end && static_cast<unsigned char>(url[begin]) <= 0x20)
        ++begin;
    while (end > begin && static_cast<unsigned char>(url[end - 1]) <= 0x20)
        --end;
    std::string out;
    out.reserve(end - begin);
    for (size_t i = begin; i < end; ++i) {
        if (url[i] != '\t' && url[i] != '\n' && url[i] != '\r')
            out.push_back(url[i]);
    }
    return out;
}

} // namespace

std::string percentEncodedUrl(const std::string& url)
{
    const std::string in = cleaned(url);
    std::string out;
    out.reserve(in.size() + in.size() / 4);
    size_t pos = 0;
    // A URL without a scheme is treated as special.
    bool special = true;
    bool opaque = false;
    const size_t colon = schemeEnd(in);
    if (colon != std::string::npos) {
        // The scheme and its colon are copied unchanged; only the lowercased copy decides whether
        // the scheme is special.
        special = isSpecialScheme(asciiLowercase(in.substr(0, colon)));
        out.append(in, 0, colon + 1);
        pos = colon + 1;
    }
    // Host and port are copied without encoding; only user information is encoded.
    if (in.compare(pos, 2, "//") == 0) {
        out += "//";
        pos += 2;
        size_t end = in.find_first_of("/?#", pos);
        if (end == std::string::npos)
            end = in.size();
        // The last "@" ends the user information; earlier ones belong to it.
        const size_t at = in.substr(pos, end - pos).rfind('@');
        if (at != std::string::npos) {
            const size_t userEnd = pos + at;
            // The first colon splits username from password; later colons are encoded as %3A. A
            // colon past userEnd (a port) selects the else branch.
            const size_t split = in.find(':', pos);
            if (split < userEnd) {
                append(&out, in, pos, split, EncodeSet::Userinfo);
                out += ':';
                append(&out, in, split + 1, userEnd, EncodeSet::Userinfo);
            } else {
                append(&out, in, pos, userEnd, EncodeSet::Userinfo);
            }
            out += '@';
            pos = userEnd + 1;
        }
        out.append(in, pos, end - pos);
        pos = end;
    } else if (colon != std::string::npos && !special && (pos >= in.size() || in[pos] != '/')) {
        opaque = true;
    }
    size_t pathEnd = in.find_first_of("?#", pos);
    if (pathEnd == std::string::npos)
        pathEnd = in.size();
    append(&out, in, pos, pathEnd, opaque ? EncodeSet::ControlOnly : EncodeSet::Path);
    pos = pathEnd;
    if (pos < in.size() && in[pos] == '?') {
        size_t queryEnd = in.find('#', pos);
        if (queryEnd == std::string::npos)
            queryEnd = in.size();
        out += '?';
        // The only difference for special schemes: a single quote is also encoded.
        append(&out, in, pos + 1, queryEnd, special ? EncodeSet::SpecialQuery : EncodeSet::Query);
        pos = queryEnd;
    }
    // Whatever remains here begins with "#", so the fragment is the text after it.
    if (pos < in.size()) {
        out += '#';
        append(&out, in, pos + 1, in.size(), EncodeSet::Fragment);
    }
    return out;
}

} // namespace engine
