// Test peers: Node servers from tests/peers/ started on 127.0.0.1 with a
// port the system picks (the peer prints "PORT <n>"), ended when the test is
// done; plus small helpers to run a tool to completion and to hold a port
// that refuses connections. No shell is involved.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

extern char** environ;

namespace peer {

inline std::string peersDir() { return std::string(ENGINE_SOURCE_DIR) + "/tests/peers"; }

// Runs argv[0] (searched on PATH) with the arguments; its exit status, or -1.
inline int run(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A Node script of tests/peers/<folder>/ running as a server.
class Process {
public:
    Process(const std::string& folder, const std::string& script, const std::vector<std::string>& extra = {})
    {
        std::string dir = peersDir() + "/" + folder;
        std::vector<std::string> argv = {"node", dir + "/" + script};
        argv.insert(argv.end(), extra.begin(), extra.end());
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);

        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
        int rc = posix_spawnp(&_pid, "node", &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        _stdin = in[1];
        _stdout = out[0];
        if (rc != 0) {
            _pid = 0;
            return;
        }
        _port = readPort(20000);
    }

    ~Process()
    {
        if (_stdin >= 0)
            close(_stdin);
        if (_pid > 0) {
            kill(_pid, SIGCONT);
            kill(_pid, SIGTERM);
            int status = 0;
            waitpid(_pid, &status, 0);
        }
        if (_stdout >= 0)
            close(_stdout);
    }

    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // 0 when the peer did not start.
    int port() const { return _port; }
    // Freezes the peer (its connections stay open, nothing comes from them)
    // and lets it go on.
    void freeze() { if (_pid > 0) kill(_pid, SIGSTOP); }
    void thaw() { if (_pid > 0) kill(_pid, SIGCONT); }
    std::string url(const std::string& scheme, const std::string& path) const
    {
        return scheme + "://127.0.0.1:" + std::to_string(_port) + path;
    }

private:
    int readPort(int timeoutMs)
    {
        std::string line;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{_stdout, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            char c;
            if (read(_stdout, &c, 1) != 1)
                return 0;
            if (c == '\n') {
                if (line.compare(0, 5, "PORT ") == 0)
                    return std::stoi(line.substr(5));
                line.clear();
            } else {
                line += c;
            }
        }
        return 0;
    }

    pid_t _pid = 0;
    int _stdin = -1;
    int _stdout = -1;
    int _port = 0;
};

// A port on 127.0.0.1 that is bound but not listening: connections to it
// are refused for as long as this object lives.
class RefusingPort {
public:
    RefusingPort()
    {
        _fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (bind(_fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
            getsockname(_fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
            _port = ntohs(address.sin_port);
    }
    ~RefusingPort() { close(_fd); }
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    int port() const { return _port; }

private:
    int _fd = -1;
    int _port = 0;
};

// A self-signed certificate for 127.0.0.1 made with openssl in dir; false
// when openssl failed.
inline bool makeCertificate(const std::string& dir, std::string* cert, std::string* key)
{
    *cert = dir + "/cert.pem";
    *key = dir + "/key.pem";
    return run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                "-keyout", *key, "-out", *cert, "-days", "1", "-subj", "/CN=127.0.0.1", "-addext",
                "subjectAltName=IP:127.0.0.1"}) == 0;
}

// A test certificate authority and a certificate for 127.0.0.1 that it
// signed, made with openssl in dir: the authority as PEM (ca.pem) and DER
// (ca.der), the server's certificate and key as PEM. False when openssl
// failed.
inline bool makeSignedCertificate(const std::string& dir, std::string* cert, std::string* key)
{
    const std::string ca = dir + "/ca.pem", caKey = dir + "/ca-key.pem", request = dir + "/server.csr";
    const std::string extensions = dir + "/server.ext";
    *cert = dir + "/server.pem";
    *key = dir + "/server-key.pem";
    FILE* ext = std::fopen(extensions.c_str(), "w");
    if (!ext)
        return false;
    std::fputs("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n", ext);
    std::fclose(ext);
    return run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                "-keyout", caKey, "-out", ca, "-days", "1", "-subj", "/CN=Test CA"}) == 0 &&
           run({"openssl", "x509", "-in", ca, "-outform", "DER", "-out", dir + "/ca.der"}) == 0 &&
           run({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                *key, "-out", request, "-subj", "/CN=127.0.0.1"}) == 0 &&
           run({"openssl", "x509", "-req", "-in", request, "-CA", ca, "-CAkey", caKey, "-CAcreateserial", "-out",
                *cert, "-days", "1", "-extfile", extensions}) == 0;
}

} // namespace peer
