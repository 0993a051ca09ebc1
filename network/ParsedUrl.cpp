// URL splitting for the network clients (see ParsedUrl.h for the patterns).
#include "network/ParsedUrl.h"

#include "base/Utils.h"

#include <cctype>

namespace engine {
namespace network {

namespace {

// ECMAScript's "." stops at line terminators; the bytes of U+2028/U+2029
// never make a whole character in byte-wise matching.
bool hasLineTerminator(const std::string& text, size_t from)
{
    // Looks for '\n' or '\r' anywhere from `from` onward.
    return text.find_first_of("\n\r", from) != std::string::npos;
}

// The characters allowed after the first letter of a scheme.
bool isSchemeChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '.' || c == '-';
}

// Holds the four groups of the whole-URL pattern.
struct Pattern1 {
    std::string scheme, hier, query, fragment;
};

// ([a-zA-Z][a-zA-Z0-9+.-]*):([^?#]*)(?:\?([^#]*))?(?:#(.*))?
bool matchWhole(const std::string& s, Pattern1* out)
{
    // A scheme must begin with an ASCII letter.
    if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0])))
        return false;
    size_t i = 1;
    while (i < s.size() && isSchemeChar(s[i]))
        ++i;
    // When the scheme characters are not followed by ':', the text does not match.
    if (i >= s.size() || s[i] != ':')
        return false;
    out->scheme = s.substr(0, i);
    size_t hierEnd = s.find_first_of("?#", i + 1);
    if (hierEnd == std::string::npos)
        hierEnd = s.size();
    out->hier = s.substr(i + 1, hierEnd - i - 1);
    size_t pos = hierEnd;
    if (pos < s.size() && s[pos] == '?') {
        size_t queryEnd = s.find('#', pos + 1);
        if (queryEnd == std::string::npos)
            queryEnd = s.size();
        out->query = s.substr(pos + 1, queryEnd - pos - 1);
        pos = queryEnd;
    }
    // Only a '#' can stop the scan here, so what remains is the fragment.
    if (pos < s.size()) {  // s[pos] is '#'
        // The fragment group ends the pattern, so any line terminator inside it fails the whole
        // match.
        if (hasLineTerminator(s, pos + 1))
            return false;
        out->fragment = s.substr(pos + 1);
    }
    return true;
}

// //([^/]*)(/.*)?
bool matchHierarchical(const std::string& s, std::string* authority, std::string* path)
{
    if (s.compare(0, 2, "//") != 0)
        return false;
    size_t slash = s.find('/', 2);
    // With no slash, the whole rest is authority and the path is empty. [^/]* also takes line
    // terminators, so none are checked here.
    if (slash == std::string::npos) {
        *authority = s.substr(2);
        path->clear();
        return true;
    }
    // The path group cannot span a line terminator, and the match must reach the end of the text.
    if (hasLineTerminator(s, slash))
        return false;
    *authority = s.substr(2, slash - 2);
    *path = s.substr(slash);
    return true;
}

// (\[[^\]]*\]|[^\[:]*)(?::(\d*))? from `from` to the end.
bool matchHostPort(const std::string& s, size_t from, std::string* host, std::string* port)
{
    size_t hostEnd;
    // A bracketed host keeps its brackets: "[::1]:8080" gives host "[::1]" and port "8080".
    if (from < s.size() && s[from] == '[') {
        size_t close = s.find(']', from + 1);
        if (close == std::string::npos)
            return false;
        hostEnd = close + 1;
    } else {
        // An unbracketed host ends at the first '[' or ':'.
        hostEnd = s.find_first_of("[:", from);
        if (hostEnd == std::string::npos)
            hostEnd = s.size();
    }
    std::string digits;
    if (hostEnd < s.size()) {
        // Anything after the host other than ':' fails the match; for example "a[b" fails.
        if (s[hostEnd] != ':')
            return false;
        // The port must be all digits but may be empty, so "h:" gives port "".
        for (size_t i = hostEnd + 1; i < s.size(); ++i)
            if (s[i] < '0' || s[i] > '9')
                return false;
        digits = s.substr(hostEnd + 1);
    }
    *host = s.substr(from, hostEnd - from);
    *port = digits;
    return true;
}

// Holds the user, password, host and port groups of the authority.
struct Pattern3 {
    std::string user, password, host, port;
};

// (?:([^@:]*)(?::([^@]*))?@)?(\[[^\]]*\]|[^\[:]*)(?::(\d*))?
bool matchAuthority(const std::string& s, Pattern3* out)
{
    // The user-information group is tried first; when what follows it
    // cannot match, the group is left out and the whole text is host:port.
    size_t userEnd = s.find_first_of("@:");
    // When the first ':' comes before any '@', the password runs to the next '@'. For "u:p@h:80",
    // the user is "u", the password "p", the host "h" and the port "80".
    if (userEnd != std::string::npos) {
        std::string user = s.substr(0, userEnd), password;
        size_t at = std::string::npos;
        if (s[userEnd] == '@') {
            at = userEnd;
        } else {
            size_t passwordEnd = s.find('@', userEnd + 1);
            if (passwordEnd != std::string::npos) {
                password = s.substr(userEnd + 1, passwordEnd - userEnd - 1);
                at = passwordEnd;
            }
        }
        // For "h:80" no '@' follows the ':', so `at` stays unset and the whole text is read as
        // host and port.
        if (at != std::string::npos && matchHostPort(s, at + 1, &out->host, &out->port)) {
            out->user = user;
            out->password = password;
            return true;
        }
    }
    out->user.clear();
    out->password.clear();
    return matchHostPort(s, 0, &out->host, &out->port);
}

} // namespace

ParsedUrl ParsedUrl::parse(const std::string& url)
{
    // An empty URL gives a default ParsedUrl with valid unset.
    if (url.empty())
        return ParsedUrl();
    std::string text = url;
    // A "://" anywhere in the text counts as a scheme given. Otherwise a scheme and "//" are put
    // in front, so "example.com:80/a" is read as host, port and path. The scheme taken from that
    // prefix is not kept, and secure stays false.
    bool schemeGiven = text.find("://") != std::string::npos;
    if (!schemeGiven)
        text.insert(0, "abc://");

    Pattern1 whole;
    if (!matchWhole(text, &whole))
        return ParsedUrl();

    ParsedUrl result;
    if (schemeGiven) {
        // The scheme is compared in lowercase, so "HTTPS" also sets secure.
        result.scheme = asciiLowercase(whole.scheme);
        result.secure = result.scheme == "https" || result.scheme == "wss";
    }

    std::string authorityText, path;
    // Only a hier that begins with "//" has an authority. For "mailto:x@y" the path is "x@y" and
    // hasAuthority is not set.
    if (matchHierarchical(whole.hier, &authorityText, &path)) {
        Pattern3 parts;
        if (!matchAuthority(authorityText, &parts))
            return ParsedUrl();
        if (!parts.port.empty()) {
            // Wraps like a 16-bit store of the whole number would.
            uint32_t value = 0;
            for (char c : parts.port)
                value = (value * 10 + static_cast<uint32_t>(c - '0')) & 0xFFFFu;
            result.port = static_cast<uint16_t>(value);
        }
        result.hasAuthority = true;
        result.user = parts.user;
        result.password = parts.password;
        result.host = parts.host;
        result.path = path;
    } else {
        result.path = whole.hier;
    }
    result.query = whole.query;
    result.fragment = whole.fragment;
    result.valid = true;

    // The user-information text is rebuilt from its parts. "u:@h" has an empty password and
    // becomes "u@h".
    if (!result.user.empty() || !result.password.empty()) {
        result.authority = result.user;
        if (!result.password.empty())
            result.authority += ":" + result.password;
        result.authority += "@";
    }
    result.authority += result.host;
    // A port of 0 is left out of the text, so "h:0" gives the authority "h".
    if (result.port != 0)
        result.authority += ":" + std::to_string(result.port);

    result.pathQueryFragment = result.path;
    // An empty query or fragment is dropped together with its mark, so "/a?" gives "/a".
    if (!result.query.empty())
        result.pathQueryFragment += "?" + result.query;
    if (!result.fragment.empty())
        result.pathQueryFragment += "#" + result.fragment;

    result.bareHost = result.host;
    // The first and last characters are removed, so "[::1]" becomes "::1".
    if (!result.bareHost.empty() && result.bareHost[0] == '[')
        result.bareHost = result.bareHost.substr(1, result.bareHost.size() >= 2 ? result.bareHost.size() - 2 : 0);
    return result;
}

} // namespace network
} // namespace engine
