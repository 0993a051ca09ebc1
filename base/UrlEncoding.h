// URL encoding as browsers do it before a URL goes on the wire, shared by
// every client that sends a URL the game wrote (XMLHttpRequest and the HTTP
// client, the downloader, WebSocket, Socket.IO): servers refuse raw spaces
// and raw UTF-8 in a request line, and libcurl refuses a URL with a space.
#pragma once

#include <string>

namespace engine {

// The URL with the bytes a browser percent-encodes as "%XX" (upper-case hex):
// - leading and trailing control characters and spaces are dropped, and
//   every tab, LF and CR removed, as browsers do before they read a URL;
// - user name and password take the userinfo set, the path the path set,
//   the query the query set (with "'" for the schemes http, https, ws, wss,
//   ftp and file, and for relative URLs), the fragment the fragment set, of
//   the URL standard; a path that does not start with "/" after a scheme of
//   another kind (mailto:, data:) only its control and non-ASCII bytes;
// - every byte outside printable ASCII is encoded, so text goes as its
//   UTF-8 bytes, each encoded;
// - "%" is never encoded: what is already percent-encoded stays as it is,
//   and encoding an encoded URL changes nothing;
// - the scheme, host and port are left as written (a non-ASCII host is
//   the transport's to convert).
// Any text is taken; a relative URL is encoded as one of http.
std::string percentEncodedUrl(const std::string& url);

} // namespace engine
