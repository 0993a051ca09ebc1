// The HTTP client's own record of cookies, kept beside the shared cookie
// storage so that it can be written to a Netscape cookie file (the format
// curl and browsers read: domain, include-subdomains flag, path, secure
// flag, expiry, name, value, separated by TABs).
//
// Records are keyed by (domain, path, name). Lookups follow the cookie rules
// of RFC 6265: the domain matches the URL's host (exactly, or as a parent
// domain when subdomains are included), the path matches the URL's path,
// secure cookies only go to https URLs, and expired cookies are skipped.
// Records whose fields hold a TAB, CR, LF or NUL are refused, so that every
// written line reads back as the record it came from.
//
// No lock of its own: the HTTP client serializes its use.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace engine {
namespace network {

struct CookieRecord {
    std::string domain;
    bool includeSubdomains = true;
    std::string path;
    bool secure = false;
    std::string name;
    std::string value;
    // Whole seconds since 1970 as decimal text; "0" for a session cookie.
    std::string expiry = "0";
};

class CookieFileStore {
public:
    explicit CookieFileStore(std::string fileName) : _fileName(std::move(fileName)) {}

    // The first record, in list order, that may be sent with a request to
    // the URL at the time `now` (seconds since 1970); null when none.
    const CookieRecord* findForUrl(const std::string& url, int64_t now) const;
    const CookieRecord* findForUrl(const std::string& url) const;
    // Replaces the record with the same (domain, path, name) or appends it.
    // False, and nothing changes, for a record that cannot be written back:
    // empty domain, a TAB/CR/LF/NUL in a field, an expiry that is no
    // decimal number.
    bool merge(const CookieRecord& record);
    // Writes every record that has not expired to the file, replacing it as
    // a whole (written beside it, then renamed). False when it cannot.
    bool writeFile() const;

    const std::vector<CookieRecord>& cookies() const { return _cookies; }
    const std::string& fileName() const { return _fileName; }

private:
    std::string _fileName;
    std::vector<CookieRecord> _cookies;
};

} // namespace network
} // namespace engine
