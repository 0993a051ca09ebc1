// The network benchmarks' HTTP peer: a small HTTP/1.1 server with
// keep-alive on 127.0.0.1, one thread over epoll, so that the clients, not
// the server, set the pace (a thread-per-connection server spends more on
// its threads than the clients do on their requests).
//
// Binds a free port and prints "PORT <n>" as its first line; ends when its
// standard input closes (its starter is gone). Routes:
//   /status/<code>   that status with the body "status <code> page"
//   /text/<bytes>    200 with a JSON text of that many bytes (at most 256 MiB)
//   /endless         200 with a chunked body that never ends, sent as fast as
//                    the client reads
//   /gzipbomb        200, gzip-encoded: 256 MiB of zeros in about 260 KB
//   /bytes/<n>       200 with n bytes (Content-Length), sent from one static
//                    block without copying (at most 1 GiB)
// Anything else is 404. Request bodies (Content-Length) are read and
// ignored; "Connection: close" closes after the answer.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>

#include <zlib.h>

namespace {

// Largest /text/ size served; a larger request falls through to 404.
constexpr size_t kMaxText = size_t(256) << 20;
// Buffered input past this size without a blank line ending a head makes serve report the
// connection unusable.
constexpr size_t kMaxRequestHead = 64 * 1024;

// Per-socket state, allocated on accept and stored as the epoll tag; in holds received bytes not
// yet parsed, out the pending answer and sent how much of out has gone.
struct Connection {
    int fd = -1;
    std::string in;
    std::string out;
    size_t sent = 0;
    size_t bodyLeft = 0; // request body bytes still to skip
    bool closeAfter = false;
    bool endless = false; // refill the output for ever
    size_t streamLeft = 0; // bytes of /bytes/<n> still to send after `out`
};

// The block /bytes/<n> is sent from.
const std::string& streamBlock()
{
    // Sent in pieces of at most 1 MiB, each send restarting at the block's beginning, so every
    // /bytes/ body is all 'b'.
    static const std::string block(1 << 20, 'b');
    return block;
}

const std::string& endlessChunk()
{
    // One chunk of 64 KiB: 65536 is 0x10000, so the chunk is "10000\r\n", the data and "\r\n".
    static const std::string chunk = [] {
        const std::string data(64 * 1024, 'y');
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", data.size());
        return std::string(size) + data + "\r\n";
    }();
    return chunk;
}

const std::string& gzipBomb()
{
    // Windowbits 31 selects gzip framing and memLevel 9 is the largest; 256 rounds of 1 MiB give
    // 256 MiB of input, finished on the last round.
    static const std::string bomb = [] {
        z_stream z{};
        deflateInit2(&z, 9, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY); // 31: gzip framing
        std::string zeros(1 << 20, '\0'), out;
        char buffer[1 << 16];
        for (int i = 0; i < 256; ++i) {
            z.next_in = reinterpret_cast<Bytef*>(&zeros[0]);
            z.avail_in = static_cast<uInt>(zeros.size());
            const int flush = i == 255 ? Z_FINISH : Z_NO_FLUSH;
            // Deflate is drained until it leaves part of the buffer unused, which means it has no
            // more output for this input.
            do {
                z.next_out = reinterpret_cast<Bytef*>(buffer);
                z.avail_out = sizeof buffer;
                deflate(&z, flush);
                out.append(buffer, sizeof buffer - z.avail_out);
            } while (z.avail_out == 0);
        }
        deflateEnd(&z);
        return out;
    }();
    return bomb;
}

// Texts by size, built on first request and kept for the process's life.
std::unordered_map<size_t, std::string> gTexts;

const std::string& textOf(size_t bytes)
{
    auto found = gTexts.find(bytes);
    if (found != gTexts.end())
        return found->second;
    // Repeats the object text until at least `bytes` long, then cuts to exactly that length and
    // closes with ']': 1 byte gives "]", 0 bytes an empty body.
    std::string text = "[";
    for (size_t i = 0; text.size() < bytes; ++i)
        text += "{\"id\":" + std::to_string(i) + ",\"name\":\"item\"},";
    text.resize(bytes);
    if (bytes > 0)
        text.back() = ']';
    return gTexts.emplace(bytes, std::move(text)).first->second;
}

// Walks the lines after the request line and matches `name` case-insensitively only when a colon
// follows it directly; leading spaces are skipped from the value and an absent header gives an
// empty string.
std::string headerValue(const std::string& head, const char* name)
{
    const size_t length = std::strlen(name);
    size_t at = head.find("\r\n");
    while (at != std::string::npos && at + 2 < head.size()) {
        const size_t start = at + 2;
        const size_t end = head.find("\r\n", start);
        if (end == std::string::npos)
            break;
        if (end - start > length && strncasecmp(head.c_str() + start, name, length) == 0 &&
            head[start + length] == ':') {
            size_t v = start + length + 1;
            while (v < end && head[v] == ' ')
                ++v;
            return head.substr(v, end - v);
        }
        at = end;
    }
    return std::string();
}

void answer(Connection& c, const std::string& head)
{
    const size_t space = head.find(' ');
    const size_t space2 = head.find(' ', space + 1);
    // The path is the text between the first two spaces; a head with no space gets an empty path
    // and so 404.
    const std::string path = space == std::string::npos ? "" : head.substr(space + 1, space2 - space - 1);
    int code = 404;
    std::string body = "unknown route";
    const std::string* large = nullptr;
    // Only the headers go out here; flush keeps refilling out with chunks because of the endless
    // flag.
    if (path == "/endless") {
        c.out += "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n";
        c.endless = true;
        return;
    }
    if (path == "/gzipbomb") {
        c.out += "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Encoding: gzip\r\nContent-Length: " +
                 std::to_string(gzipBomb().size()) + "\r\n\r\n";
        c.out += gzipBomb();
        return;
    }
    if (path.compare(0, 7, "/bytes/") == 0) {
        // Digits that do not parse give 0, a Content-Length of 0; sizes above 1 GiB match no later
        // prefix and get 404.
        const size_t bytes = std::strtoull(path.c_str() + 7, nullptr, 10);
        if (bytes <= (size_t(1) << 30)) {
            c.out += "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                     std::to_string(bytes) + "\r\n\r\n";
            c.streamLeft = bytes;
            return;
        }
    }
    if (path.compare(0, 8, "/status/") == 0) {
        code = std::atoi(path.c_str() + 8);
        // Codes outside 100 to 999 are answered as 400.
        if (code < 100 || code > 999)
            code = 400;
        body = "status " + std::to_string(code) + " page";
    } else if (path.compare(0, 6, "/text/") == 0) {
        const size_t bytes = std::strtoull(path.c_str() + 6, nullptr, 10);
        if (bytes <= kMaxText) {
            code = 200;
            large = &textOf(bytes);
        }
    }
    const std::string& payload = large ? *large : body;
    // Any code but 200 gets the reason "Status": /status/503 yields "HTTP/1.1 503 Status" with
    // Content-Length 15 and the body "status 503 page".
    c.out += "HTTP/1.1 " + std::to_string(code) + (code == 200 ? " OK" : " Status") +
             "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(payload.size()) + "\r\n\r\n";
    c.out += payload;
}

// Takes every complete request out of c.in; false when the connection is
// unusable.
bool serve(Connection& c)
{
    // Answers pipelined requests in order, skipping each request's body bytes first, across calls
    // if they arrive in pieces.
    while (true) {
        if (c.bodyLeft > 0) {
            const size_t skip = std::min(c.bodyLeft, c.in.size());
            c.in.erase(0, skip);
            c.bodyLeft -= skip;
            if (c.bodyLeft > 0)
                return true;
        }
        const size_t end = c.in.find("\r\n\r\n");
        if (end == std::string::npos)
            return c.in.size() <= kMaxRequestHead;
        const std::string head = c.in.substr(0, end);
        c.in.erase(0, end + 4);
        // No Content-Length header gives an empty string and so a body of 0.
        c.bodyLeft = std::strtoull(headerValue(head, "Content-Length").c_str(), nullptr, 10);
        if (strcasecmp(headerValue(head, "Connection").c_str(), "close") == 0)
            c.closeAfter = true;
        answer(c, head);
        // Parsing stops here so that no later answer lands in out ahead of the endless chunks or
        // the /bytes/ stream, which flush sends only after out; remaining requests stay in c.in
        // for a later call.
        if (c.closeAfter || c.endless || c.streamLeft > 0)
            return true;
    }
}

bool hasOutput(const Connection& c)
{
    return !c.out.empty() || c.streamLeft > 0;
}

// Writes what it can; false when the connection is done or broken.
bool flush(Connection& c)
{
    // With endless set, a fully sent out is swapped for a fresh chunk, so this loop ends only on
    // EAGAIN or a failed send.
    while (c.sent < c.out.size()) {
        const ssize_t n = ::send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        if (n <= 0)
            return false;
        c.sent += static_cast<size_t>(n);
        if (c.sent == c.out.size() && c.endless) {
            c.out = endlessChunk();
            c.sent = 0;
        }
    }
    c.out.clear();
    c.sent = 0;
    // The /bytes/ body goes out only once out is empty, so its headers precede it.
    while (c.streamLeft > 0) {
        const std::string& block = streamBlock();
        const ssize_t n = ::send(c.fd, block.data(), std::min(c.streamLeft, block.size()), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        if (n <= 0)
            return false;
        c.streamLeft -= static_cast<size_t>(n);
    }
    // After a complete answer, a Connection: close request reports done so main closes the socket.
    return !c.closeAfter;
}

} // namespace

int main()
{
    // The zeroed address leaves port 0, so bind takes a free port that getsockname then reads
    // back.
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int yes = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(listener, 4096) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        std::perror("loopback_http_server");
        return 1;
    }
    // The starter reads this first line from a pipe, hence the explicit flush.
    std::printf("PORT %d\n", ntohs(address.sin_port));
    std::fflush(stdout);

    const int poller = epoll_create1(EPOLL_CLOEXEC);
    epoll_event event{};
    event.events = EPOLLIN;
    // Tags tell sources apart: null is the listener, &stdinMarker is standard input, any other is
    // a Connection.
    event.data.ptr = nullptr; // the listener
    epoll_ctl(poller, EPOLL_CTL_ADD, listener, &event);
    static int stdinMarker;
    event.data.ptr = &stdinMarker;
    epoll_ctl(poller, EPOLL_CTL_ADD, 0, &event);

    epoll_event ready[256];
    char buffer[64 * 1024];
    while (true) {
        const int count = epoll_wait(poller, ready, 256, -1);
        for (int i = 0; i < count; ++i) {
            void* tag = ready[i].data.ptr;
            if (tag == &stdinMarker) {
                // End of file or an error on standard input means the starter is gone, and the
                // server exits.
                if (read(0, buffer, sizeof buffer) <= 0)
                    return 0;
                continue;
            }
            if (!tag) {
                // Accepts until EAGAIN, since one wakeup can stand for many queued connections.
                while (true) {
                    const int fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                    if (fd < 0)
                        break;
                    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
                    auto* c = new Connection();
                    c->fd = fd;
                    epoll_event add{};
                    add.events = EPOLLIN | EPOLLRDHUP;
                    add.data.ptr = c;
                    epoll_ctl(poller, EPOLL_CTL_ADD, fd, &add);
                }
                continue;
            }
            auto* c = static_cast<Connection*>(tag);
            bool alive = true;
            // Reads until EAGAIN; end of file or an error marks the connection dead, but requests
            // already buffered are still served.
            if (ready[i].events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
                while (true) {
                    const ssize_t n = ::recv(c->fd, buffer, sizeof buffer, 0);
                    if (n > 0) {
                        c->in.append(buffer, static_cast<size_t>(n));
                        continue;
                    }
                    if (n < 0 && errno == EINTR)
                        continue;
                    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
                        alive = false;
                    break;
                }
                alive = serve(*c) && alive;
            }
            // A dead peer keeps its connection while output is still pending, so an answer is not
            // cut short.
            if (hasOutput(*c))
                alive = flush(*c) && (alive || hasOutput(*c));
            // Closed only when nothing is left to send.
            if (!alive && !hasOutput(*c)) {
                close(c->fd);
                delete c;
                continue;
            }
            epoll_event change{};
            // EPOLLOUT is asked for only while output is pending, so an idle connection wakes the
            // loop only on input.
            change.events = EPOLLIN | EPOLLRDHUP | (hasOutput(*c) ? static_cast<uint32_t>(EPOLLOUT) : 0u);
            change.data.ptr = c;
            epoll_ctl(poller, EPOLL_CTL_MOD, c->fd, &change);
        }
    }
}
