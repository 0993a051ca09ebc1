// A URL split into its parts, as the Socket.IO client reads the URLs scripts
// give it (scheme, user and password, host, port, path, query, fragment), and
// the authority rebuilt from them. No default port is filled in: a URL
// without one has port 0 and no port in its authority.
//
// The split follows three ECMAScript regular expressions, each applied as a
// full match:
//   1. ([a-zA-Z][a-zA-Z0-9+.-]*):([^?#]*)(?:\?([^#]*))?(?:#(.*))?
//   2. //([^/]*)(/.*)?                       (on the hierarchical part)
//   3. (?:([^@:]*)(?::([^@]*))?@)?(\[[^\]]*\]|[^\[:]*)(?::(\d*))?   (authority)
// They are matched by hand-written code that yields exactly what a
// backtracking engine yields, in linear time and without recursion, so no
// input can blow the stack (libstdc++'s std::regex recurses per character).
#pragma once

#include <cstdint>
#include <string>

namespace engine {
namespace network {

struct ParsedUrl {
    bool valid = false;
    bool secure = false;
    std::string scheme;
    std::string user;
    std::string password;
    std::string host;
    std::string bareHost;
    bool hasAuthority = false;
    uint16_t port = 0;
    std::string authority;
    std::string pathQueryFragment;
    std::string path;
    std::string query;
    std::string fragment;

    // The parts of url; the empty record (valid false) when it does not parse.
    static ParsedUrl parse(const std::string& url);
};

} // namespace network
} // namespace engine
