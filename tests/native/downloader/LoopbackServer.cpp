// The downloader tests' HTTP peer (see the header).
#include "LoopbackServer.h"

#include "../support/RunTool.h"

#include <curl/curl.h>
#include <dirent.h>
#include <rapidjson/document.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <strings.h>

namespace downloadtest {

namespace {

// This is the libcurl write callback. It appends each chunk to the std::string given as WRITEDATA
// and reports all size*count bytes as taken, since a smaller return makes libcurl abort the
// transfer.
size_t appendBody(char* data, size_t size, size_t count, void* out)
{
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// An empty cert means plain http with no TLS arguments. With a cert, the key is appended
// unchecked, so both must be given together.
std::vector<std::string> serverOptions(const std::string& root, const std::string& cert, const std::string& key)
{
    std::vector<std::string> options = {"--root", root};
    if (!cert.empty()) {
        options.push_back("--tls");
        options.push_back(cert);
        options.push_back(key);
    }
    return options;
}

} // namespace

std::string LoggedRequest::header(const std::string& name) const
{
    // Names match case-insensitively and the first match wins. A missing header and one with an
    // empty value both yield an empty string.
    for (const auto& h : headers)
        if (strcasecmp(h.first.c_str(), name.c_str()) == 0)
            return h.second;
    return std::string();
}

// _tls is declared before _server, so it is set first. The script path comes from the
// ENGINE_FIXTURES_DIR macro.
LoopbackServer::LoopbackServer(const std::string& root, const std::string& cert, const std::string& key)
    : _tls(!cert.empty()),
      _server(serverOptions(root, cert, key), std::string(ENGINE_FIXTURES_DIR) + "/network/download_server.py")
{
}

LoopbackServer::~LoopbackServer() = default;

std::string LoopbackServer::url(const std::string& name) const
{
    // The scheme follows _tls, and the name is appended after /files/ as given, without escaping.
    return _server.url("/files/" + name, _tls ? "https" : "http");
}

std::string LoopbackServer::control(const std::string& path) const
{
    std::string body;
    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_URL, _server.url(path).c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, appendBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
    // The ten-second limit covers the whole transfer, so a server that stops answering stalls a
    // test for no longer than that.
    curl_easy_setopt(easy, CURLOPT_TIMEOUT, 10L);
    // The result is not checked, so a failed or timed-out request returns whatever body arrived,
    // possibly empty.
    curl_easy_perform(easy);
    curl_easy_cleanup(easy);
    return body;
}

std::vector<LoggedRequest> LoopbackServer::log() const
{
    std::vector<LoggedRequest> out;
    rapidjson::Document doc;
    doc.Parse(control("/log").c_str());
    // A body that is not a JSON array, including the empty body a failed request leaves, gives an
    // empty log.
    if (!doc.IsArray())
        return out;
    for (const auto& entry : doc.GetArray()) {
        LoggedRequest r;
        r.path = entry["path"].GetString();
        r.query = entry["query"].GetString();
        // Range and If-Range are copied only when they are strings; otherwise they stay empty.
        if (entry["range"].IsString())
            r.range = entry["range"].GetString();
        if (entry["ifRange"].IsString())
            r.ifRange = entry["ifRange"].GetString();
        for (const auto& h : entry["headers"].GetObject())
            r.headers.emplace_back(h.name.GetString(), h.value.GetString());
        out.push_back(r);
    }
    return out;
}

// Both control requests discard the response body.
void LoopbackServer::clearLog() const { control("/log/clear"); }
void LoopbackServer::release(const std::string& gate) const { control("/release/" + gate); }

bool runsCleanly(const std::vector<std::string>& argv)
{
    int status = -1;
    testsupport::runTool(argv, &status);
    // A tool killed by a signal, or one exiting with any non-zero code, counts as failing.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void writeFile(const std::string& path, const std::string& bytes)
{
    // trunc replaces any earlier contents and binary keeps the bytes unchanged. Write errors are
    // not reported.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::vector<std::string> listFolder(const std::string& path)
{
    std::vector<std::string> names;
    // A folder that cannot be opened yields an empty list.
    if (DIR* dir = opendir(path.c_str())) {
        while (dirent* entry = readdir(dir)) {
            if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
                names.push_back(entry->d_name);
        }
        closedir(dir);
    }
    // readdir order is unspecified, so the names are sorted bytewise to make results comparable.
    std::sort(names.begin(), names.end());
    return names;
}

std::string patternBytes(size_t length, unsigned seed)
{
    std::string bytes(length, '\0');
    // The seed is mixed into the starting state, so for seed 0 the state starts at 1.
    unsigned x = seed * 2654435761u + 1;
    for (size_t i = 0; i < length; ++i) {
        x = x * 1103515245u + 12345u;
        // Each byte is bits 16 to 23 of the state after one multiply-add step. With seed 0, the
        // first state is 1103527590, whose bits from 16 up are 16838, so the byte is 198.
        bytes[i] = static_cast<char>(x >> 16);
    }
    return bytes;
}

} // namespace downloadtest
