// A small, fast HTTP/1.1 server for benchmarks: serves the regular files
// below a folder at /files/<path> on 127.0.0.1 (a free port), GET only, with
// keep-alive, from one epoll thread that reads each file once and keeps it in
// memory. Quick enough that the clients, not the server, set the pace.
// Everything else answers 404. Not for tests: it checks nothing a real
// server would.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <unordered_map>

class LoopbackFileServer {
public:
    // Binding to port 0 lets the kernel pick a free loopback port, and getsockname reads back
    // which one. If socket setup fails, the constructor returns early: port() stays 0 and no
    // thread starts, so the destructor only closes what was opened.
    explicit LoopbackFileServer(const std::string& root) : _root(root)
    {
        _listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(_listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(_listener, 1024) != 0 ||
            ::getsockname(_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        _port = ntohs(address.sin_port);
        _epoll = ::epoll_create1(EPOLL_CLOEXEC);
        _wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        watch(_listener);
        watch(_wake);
        _thread = std::thread([this] { run(); });
    }
    // Writing to the eventfd wakes the thread from epoll_wait so it sees _stop at once instead of
    // after its 1 s timeout. Connections are closed only after join, so the thread never touches a
    // closed descriptor.
    ~LoopbackFileServer()
    {
        if (_thread.joinable()) {
            _stop = true;
            uint64_t one = 1;
            (void)::write(_wake, &one, sizeof one);
            _thread.join();
        }
        for (auto& connection : _connections)
            ::close(connection.first);
        for (int fd : {_listener, _epoll, _wake})
            if (fd >= 0)
                ::close(fd);
    }
    LoopbackFileServer(const LoopbackFileServer&) = delete;
    LoopbackFileServer& operator=(const LoopbackFileServer&) = delete;

    int port() const { return _port; }

private:
    // in holds received bytes that may end mid-request, and out holds queued responses, of which
    // sent bytes have been written. waitingToWrite records whether EPOLLOUT is registered, so
    // epoll_ctl is called only when that changes.
    struct Connection {
        std::string in;
        std::string out;
        size_t sent = 0;
        bool waitingToWrite = false;
    };

    void watch(int fd)
    {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = fd;
        ::epoll_ctl(_epoll, EPOLL_CTL_ADD, fd, &event);
    }

    // Each file is read whole on first request and kept for the server's life, so later edits on
    // disk are not seen. Pointers into the map stay valid as it grows because unordered_map does
    // not move its elements.
    const std::string* file(const std::string& path)
    {
        auto found = _files.find(path);
        if (found != _files.end())
            return &found->second;
        std::ifstream in(_root + "/" + path, std::ios::binary);
        if (!in || path.find("..") != std::string::npos)
            return nullptr;
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return &_files.emplace(path, std::move(bytes)).first->second;
    }

    // For example, target "/files/a/b.png" serves root + "/a/b.png". Any other target, or a file
    // that cannot be read, gets a 404 whose 12-byte body is "no such file".
    void answer(Connection& c, const std::string& target)
    {
        const std::string prefix = "/files/";
        const std::string* body =
            target.compare(0, prefix.size(), prefix) == 0 ? file(target.substr(prefix.size())) : nullptr;
        static const std::string missing = "no such file";
        const std::string& bytes = body ? *body : missing;
        c.out += std::string(body ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 404 Not Found\r\n") +
                 "Content-Length: " + std::to_string(bytes.size()) + "\r\n\r\n";
        c.out += bytes;
    }

    // Answers false when the peer closed or a read failed, so run closes the connection. Reading
    // continues until EAGAIN, so everything already arrived is buffered first.
    bool serve(int fd, Connection& c)
    {
        char buffer[16384];
        for (;;) {
            ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) {
                c.in.append(buffer, static_cast<size_t>(n));
                continue;
            }
            if (n == 0)
                return false;
            if (errno == EAGAIN)
                break;
            return false;
        }
        size_t end;
        // Each complete header block is one request, so pipelined requests are answered in order.
        // The target sits between the first two spaces of the request line, and a query is
        // dropped: "GET /files/x?v=2 HTTP/1.1" yields "/files/x".
        while ((end = c.in.find("\r\n\r\n")) != std::string::npos) {
            const size_t space = c.in.find(' ');
            const size_t second = c.in.find(' ', space + 1);
            std::string target = c.in.substr(space + 1, second - space - 1);
            const size_t query = target.find('?');
            if (query != std::string::npos)
                target.resize(query);
            answer(c, target);
            c.in.erase(0, end + 4);
        }
        // Writes until the socket would block. The rest waits for EPOLLOUT.
        while (c.sent < c.out.size()) {
            ssize_t n = ::write(fd, c.out.data() + c.sent, c.out.size() - c.sent);
            if (n <= 0)
                break;
            c.sent += static_cast<size_t>(n);
        }
        if (c.sent == c.out.size()) {
            c.out.clear();
            c.sent = 0;
        }
        // A large body goes out as the socket drains.
        const bool pending = !c.out.empty();
        if (pending != c.waitingToWrite) {
            epoll_event event{};
            event.events = pending ? (EPOLLIN | EPOLLOUT) : EPOLLIN;
            event.data.fd = fd;
            ::epoll_ctl(_epoll, EPOLL_CTL_MOD, fd, &event);
            c.waitingToWrite = pending;
        }
        return true;
    }

    void run()
    {
        epoll_event events[256];
        while (!_stop) {
            int n = ::epoll_wait(_epoll, events, 256, 1000);
            for (int i = 0; i < n; ++i) {
                const int fd = events[i].data.fd;
                if (fd == _wake)
                    continue;
                // Accepts until accept4 fails, which on this non-blocking listener includes having
                // no more pending connections. TCP_NODELAY sends small responses without Nagle's
                // delay. operator[] creates an empty Connection for the client.
                if (fd == _listener) {
                    int client;
                    while ((client = ::accept4(_listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0) {
                        int one = 1;
                        ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                        _connections[client];
                        watch(client);
                    }
                    continue;
                }
                auto found = _connections.find(fd);
                // Events for descriptors not in the map are skipped.
                if (found != _connections.end() && !serve(fd, found->second)) {
                    ::close(fd);
                    _connections.erase(found);
                }
            }
        }
    }

    std::string _root;
    int _listener = -1;
    int _epoll = -1;
    int _wake = -1;
    int _port = 0;
    // Atomic because the destructor sets it from another thread while run reads it.
    std::atomic<bool> _stop{false};
    std::unordered_map<int, Connection> _connections;
    std::unordered_map<std::string, std::string> _files;
    std::thread _thread;
};
