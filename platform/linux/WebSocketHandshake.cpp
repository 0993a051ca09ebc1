// Connecting a WebSocket session on the network thread: the URL's endpoint,
// DNS, TCP, TLS with the host name checked, and the HTTP upgrade with its
// key, subprotocols and answer checked (see WebSocketSession.h).
#include "platform/linux/WebSocketSession.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/address.hpp>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>

#include <chrono>
#include <cstring>
#include <string_view>

#include "base/Utils.h"
#include "network/ParsedUrl.h"
#include "platform/linux/CertificateAuthorities.h"

namespace {

// Largest handshake answer header accepted.
constexpr uint32_t kMaxHandshakeHeaderBytes = 16 * 1024;
// The fixed RFC 6455 suffix joined to the request key; the server's Sec-WebSocket-Accept must
// equal base64(SHA-1(key + suffix)), which onUpgradeAnswer recomputes.
constexpr const char* kAcceptGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// True for an IPv4 or IPv6 literal; start() then sends no SNI name, since TLS server name
// indication carries host names only.
bool isIpAddress(const std::string& host)
{
    boost::system::error_code ec;
    net::ip::make_address(host, ec);
    return !ec;
}

// Builds the Sec-WebSocket-Protocol value, e.g. {"chat", "v2"} gives "chat, v2"; an empty list
// gives "" and no header is set.
std::string joinProtocols(const std::vector<std::string>& protocols)
{
    std::string joined;
    for (const std::string& p : protocols) {
        if (!joined.empty())
            joined += ", ";
        joined += p;
    }
    return joined;
}

// Sized 4 characters per 3 input bytes rounded up, plus one for the NUL that EVP_EncodeBlock
// writes; 16 bytes give 25 slots and 24 characters, and the resize drops the NUL.
std::string base64(const unsigned char* bytes, size_t length)
{
    std::string out(4 * ((length + 2) / 3) + 1, '\0');
    int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]), bytes, static_cast<int>(length));
    out.resize(written > 0 ? static_cast<size_t>(written) : 0);
    return out;
}

// Wraps the same bytes without copying, so header values can go to the string_view helpers.
std::string_view textOf(beast::string_view view)
{
    return std::string_view(view.data(), view.size());
}

// Whether a comma-separated header value holds the token (any case).
bool hasToken(std::string_view list, const char* token)
{
    // Each item is trimmed of spaces and tabs before comparing, so "keep-alive, Upgrade" matches
    // "upgrade"; an empty list is false.
    while (!list.empty()) {
        size_t comma = list.find(',');
        std::string_view item = list.substr(0, comma);
        while (!item.empty() && (item.front() == ' ' || item.front() == '\t'))
            item.remove_prefix(1);
        while (!item.empty() && (item.back() == ' ' || item.back() == '\t'))
            item.remove_suffix(1);
        if (engine::equalsIgnoringAsciiCase(item, token))
            return true;
        // The last item has no comma after it and ends the scan.
        if (comma == std::string_view::npos)
            break;
        list.remove_prefix(comma + 1);
    }
    return false;
}

} // namespace

namespace wsclient {

bool parseEndpoint(const std::string& url, Endpoint* out)
{
    // Control characters, spaces and DEL would end up in the request line.
    for (unsigned char c : url)
        if (c <= 0x20 || c == 0x7F)
            return false;
    engine::network::ParsedUrl parts = engine::network::ParsedUrl::parse(url);
    if (!parts.valid || !parts.hasAuthority || parts.bareHost.empty())
        return false;
    if (parts.scheme != "ws" && parts.scheme != "wss")
        return false;
    out->secure = parts.scheme == "wss";
    out->host = parts.bareHost;
    out->hostHeader = parts.host;
    if (parts.port != 0)
        out->hostHeader += ":" + std::to_string(parts.port);
    // A string because the resolver takes a service name.
    out->port = std::to_string(parts.port != 0 ? parts.port : (out->secure ? 443 : 80));
    out->target = parts.path.empty() ? "/" : parts.path;
    if (!parts.query.empty())
        out->target += "?" + parts.query;
    return true;
}

// True for an HTTP token: non-empty, printable ASCII without spaces, and none of the separator
// characters listed.
bool isToken(const std::string& text)
{
    if (text.empty())
        return false;
    for (unsigned char c : text)
        if (c <= 0x20 || c >= 0x7F || std::strchr("()<>@,;:\\\"/[]?={}", c))
            return false;
    return true;
}

} // namespace wsclient

// Sets up the stream for the endpoint and starts DNS; each later stage is a callback that returns
// at once once _finished is set and holds a shared_ptr to the session so it outlives the pending
// operation.
void WebSocketClient::Session::start()
{
    if (_finished)
        return;
    if (_endpoint.secure) {
        _tls = std::make_unique<ssl::context>(ssl::context::tls_client);
        beast::error_code ec;
        _tls->set_default_verify_paths(ec);
        if (!_caFilePath.empty()) {
            std::string pem, error;
            if (!readCertificateAuthorities(_caFilePath, &pem, &error))
                return failWith(error);
            _tls->add_certificate_authority(net::buffer(pem), ec);
            if (ec)
                return failWith("cannot use the certificate authority file " + _caFilePath.substr(0, 256));
        }
        // With verification off, neither the chain nor the host name is checked.
        _tls->set_verify_mode(_verifyPeer ? ssl::verify_peer : ssl::verify_none);
        _secure = std::make_unique<SecureStream>(wsclient::NetworkThread::context(), *_tls);
        // The host name check uses _endpoint.host whether or not SNI was sent.
        if (!isIpAddress(_endpoint.host))
            SSL_set_tlsext_host_name(_secure->native_handle(), _endpoint.host.c_str());
        if (_verifyPeer)
            _secure->set_verify_callback(ssl::host_name_verification(_endpoint.host));
    } else {
        _plain = std::make_unique<PlainStream>(wsclient::NetworkThread::context());
    }
    auto self = shared_from_this();
    _resolver.async_resolve(_endpoint.host, _endpoint.port,
                            [self](const beast::error_code& ec, const tcp::resolver::results_type& results) {
                                self->onResolved(ec, results);
                            });
}

void WebSocketClient::Session::onResolved(const beast::error_code& ec, const tcp::resolver::results_type& results)
{
    if (_finished)
        return;
    if (ec)
        return fail("cannot resolve the host", ec);
    auto self = shared_from_this();
    // One deadline covers connect, the TLS handshake, the upgrade's write and the answer's read;
    // onUpgradeAnswer lifts it once the connection is open.
    lowest()->expires_after(std::chrono::seconds(kHandshakeTimeoutSeconds));
    // async_connect tries the resolved addresses in turn until one connects.
    lowest()->async_connect(results, [self](const beast::error_code& e, const tcp::endpoint&) { self->onConnected(e); });
}

void WebSocketClient::Session::onConnected(const beast::error_code& ec)
{
    if (_finished)
        return;
    if (ec)
        return fail("cannot connect", ec);
    // Messages are small and latency matters more than segment count.
    beast::error_code ignored;
    // A failure here only costs latency, so its error is ignored.
    lowest()->socket().set_option(tcp::no_delay(true), ignored);
    // Without TLS the connect's success code goes straight on to the upgrade.
    if (!_secure)
        return onTlsHandshake(ec);
    auto self = shared_from_this();
    _secure->async_handshake(ssl::stream_base::client, [self](const beast::error_code& e) { self->onTlsHandshake(e); });
}

void WebSocketClient::Session::onTlsHandshake(const beast::error_code& ec)
{
    if (_finished)
        return;
    if (ec)
        return fail("TLS handshake failed", ec);
    // Sixteen random bytes make the 24-character Sec-WebSocket-Key; failing to get them aborts
    // rather than send a predictable key.
    unsigned char nonce[16];
    if (RAND_bytes(nonce, sizeof nonce) != 1)
        return failWith("WebSocket handshake failed: no random bytes for the key");
    _key = base64(nonce, sizeof nonce);
    // Version 11 is HTTP/1.1, which the upgrade requires.
    _upgrade = http::request<http::empty_body>(http::verb::get, _endpoint.target, 11);
    _upgrade.set(http::field::host, _endpoint.hostHeader);
    _upgrade.set(http::field::upgrade, "websocket");
    _upgrade.set(http::field::connection, "Upgrade");
    _upgrade.set(http::field::sec_websocket_key, _key);
    _upgrade.set(http::field::sec_websocket_version, "13");
    std::string offered = joinProtocols(_protocols);
    if (!offered.empty())
        _upgrade.set(http::field::sec_websocket_protocol, offered);
    auto self = shared_from_this();
    // withStream hands the lambda whichever stream (TLS or plain) this session uses.
    withStream([&](auto& stream) {
        http::async_write(stream, _upgrade, [self](const beast::error_code& e, size_t) { self->onUpgradeSent(e); });
    });
}

void WebSocketClient::Session::onUpgradeSent(const beast::error_code& ec)
{
    if (_finished)
        return;
    if (ec)
        return fail("WebSocket handshake failed", ec);
    // A fresh parser each time; an answer header over 16 KiB ends the read with an error.
    _answer.emplace();
    _answer->header_limit(kMaxHandshakeHeaderBytes);
    auto self = shared_from_this();
    // Bytes after the answer's header (frames the server sent at once) stay
    // in the input buffer for the frame reader.
    withStream([&](auto& stream) {
        http::async_read_header(stream, _in, *_answer,
                                [self](const beast::error_code& e, size_t) { self->onUpgradeAnswer(e); });
    });
}

void WebSocketClient::Session::onUpgradeAnswer(const beast::error_code& ec)
{
    if (_finished)
        return;
    if (ec)
        return fail("WebSocket handshake failed", ec);
    const auto& answer = _answer->get();
    // Only 101 Switching Protocols opens the connection; any other status fails with that number.
    if (answer.result_int() != 101)
        return failWith("WebSocket handshake failed: the server answered HTTP " +
                        std::to_string(answer.result_int()));
    // Upgrade must be exactly "websocket" in any case, while Connection only has to list the
    // upgrade token among others.
    if (!engine::equalsIgnoringAsciiCase(textOf(answer[http::field::upgrade]), "websocket") ||
        !hasToken(textOf(answer[http::field::connection]), "upgrade"))
        return failWith("WebSocket handshake failed: the answer is no WebSocket upgrade");
    unsigned char digest[SHA_DIGEST_LENGTH];
    const std::string keyed = _key + kAcceptGuid;
    SHA1(reinterpret_cast<const unsigned char*>(keyed.data()), keyed.size(), digest);
    // Compared byte for byte, since base64 is case-sensitive.
    if (answer[http::field::sec_websocket_accept] != base64(digest, sizeof digest))
        return failWith("WebSocket handshake failed: the server's accept key is wrong");
    // Any extension is refused because the frame reader rejects the reserved bits extensions would
    // use.
    if (!answer[http::field::sec_websocket_extensions].empty())
        return failWith("WebSocket handshake failed: the server chose an extension, and none was offered");
    // An empty answer means no subprotocol; otherwise it must equal one offered exactly.
    std::string chosen(answer[http::field::sec_websocket_protocol]);
    if (!chosen.empty()) {
        bool offered = false;
        for (const std::string& p : _protocols)
            offered = offered || p == chosen;
        if (!offered)
            return failWith("the server chose the subprotocol \"" + chosen + "\", which was not offered");
    }
    // The handshake's request and parser are no longer needed once open.
    _answer.reset();
    _upgrade = http::request<http::empty_body>();
    // An open connection may stay idle.
    lowest()->expires_never();
    _open = true;
    // A plain socket is released from Asio and its descriptor handed to the main loop; the flags
    // under _outMutex are set before the hand-off so the send side sees an open connection with a
    // direct descriptor.
    if (_plain) {
        // The main loop reads and writes a plain socket itself: a message
        // and its answer then cost no thread hop. Released, the socket
        // leaves the network thread's epoll set for good.
        beast::error_code released;
        const int fd = _plain->socket().release(released);
        if (released)
            return fail("cannot hand the connection over", released);
        _handedOff = true;
        {
            std::lock_guard<std::mutex> lock(_outMutex);
            _acceptingData = true;
            _directFd = fd;
        }
        auto self = shared_from_this();
        // chosen is copied into the task; the Open report is queued on the main thread by
        // adoptOnMain.
        RunLoop::main().dispatchAsync([self, fd, chosen] { self->adoptOnMain(fd, chosen); });
        return;
    }
    {
        std::lock_guard<std::mutex> lock(_outMutex);
        _acceptingData = true;
    }
    // Over TLS the session stays on the network thread: Open is queued first, then frames that
    // arrived with the answer are parsed, everything goes to the main thread in one delivery, and
    // reading resumes unless paused.
    queueReport(Report{Report::Open, chosen});
    parseInput();
    flushReports();
    if (!_finished && !_readPaused.load())
        readNext();
}

