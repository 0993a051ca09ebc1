// The downloader tests' HTTP peer: tests/fixtures/network/download_server.py
// started on 127.0.0.1 (a free port) over a folder of files (it ends with
// this process), with what the tests need to steer it (request log, gates).
#pragma once

#include <string>
#include <vector>

#include "../network/NetworkTestSupport.h"

namespace downloadtest {

// One /files request the server saw.
struct LoggedRequest {
    std::string path;
    std::string query;
    std::string range;   // empty when absent
    std::string ifRange; // empty when absent
    std::string header(const std::string& name) const;
    std::vector<std::pair<std::string, std::string>> headers;
};

class LoopbackServer {
public:
    // Serves root; with cert and key it speaks https.
    explicit LoopbackServer(const std::string& root, const std::string& cert = "", const std::string& key = "");
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    bool running() const { return _server.port() > 0; }
    int port() const { return _server.port(); }
    // "http://127.0.0.1:<port>/files/<name>" (https with TLS).
    std::string url(const std::string& name) const;
    std::vector<LoggedRequest> log() const;
    void clearLog() const;
    void release(const std::string& gate) const;

private:
    std::string control(const std::string& path) const;
    bool _tls;
    nettest::FixtureServer _server;
};

// Runs a tool (no shell); true when it exits with status 0.
bool runsCleanly(const std::vector<std::string>& argv);

using nettest::readFile;
void writeFile(const std::string& path, const std::string& bytes);
// Names in a folder (hidden ones too), sorted.
std::vector<std::string> listFolder(const std::string& path);
// Bytes that differ from position to position.
std::string patternBytes(size_t length, unsigned seed);

} // namespace downloadtest
