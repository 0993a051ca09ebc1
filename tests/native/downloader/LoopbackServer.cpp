// The downloader tests' HTTP peer (see the header).
#include "LoopbackServer.h"

#include "../support/RunTool.h"

#include <curl/curl.h>
#include <dirent.h>
#include <fcntl.h>
#include <rapidjson/document.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <strings.h>


namespace downloadtest {

namespace {

size_t appendBody(char* data, size_t size, size_t count, void* out)
{
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

} // namespace

std::string LoggedRequest::header(const std::string& name) const
{
    for (const auto& h : headers)
        if (strcasecmp(h.first.c_str(), name.c_str()) == 0)
            return h.second;
    return std::string();
}

LoopbackServer::LoopbackServer(const std::string& root, const std::string& cert, const std::string& key)
    : _tls(!cert.empty())
{
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
        return;
    std::vector<std::string> argv = {"/usr/bin/python3", std::string(ENGINE_FIXTURES_DIR) + "/network/download_server.py",
                                     "--root", root, "--watch-stdin"};
    if (_tls) {
        argv.push_back("--tls");
        argv.push_back(cert);
        argv.push_back(key);
    }
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    if (posix_spawn(&_pid, args[0], &actions, nullptr, args.data(), environ) != 0)
        _pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    _stdin = in[1];
    std::string line;
    char c;
    while (_pid > 0 && read(out[0], &c, 1) == 1 && c != '\n')
        line += c;
    close(out[0]);
    if (sscanf(line.c_str(), "PORT %d", &_port) != 1)
        _port = 0;
}

LoopbackServer::~LoopbackServer()
{
    if (_stdin >= 0)
        close(_stdin);
    if (_pid > 0) {
        kill(_pid, SIGTERM);
        waitpid(_pid, nullptr, 0);
    }
}

std::string LoopbackServer::url(const std::string& name) const
{
    return std::string(_tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(_port) + "/files/" + name;
}

std::string LoopbackServer::control(const std::string& path) const
{
    std::string body;
    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_URL, ("http://127.0.0.1:" + std::to_string(_port) + path).c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, appendBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT, 10L);
    curl_easy_perform(easy);
    curl_easy_cleanup(easy);
    return body;
}

std::vector<LoggedRequest> LoopbackServer::log() const
{
    std::vector<LoggedRequest> out;
    rapidjson::Document doc;
    doc.Parse(control("/log").c_str());
    if (!doc.IsArray())
        return out;
    for (const auto& entry : doc.GetArray()) {
        LoggedRequest r;
        r.path = entry["path"].GetString();
        r.query = entry["query"].GetString();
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

void LoopbackServer::clearLog() const { control("/log/clear"); }
void LoopbackServer::release(const std::string& gate) const { control("/release/" + gate); }

bool runsCleanly(const std::vector<std::string>& argv)
{
    int status = -1;
    testsupport::runTool(argv, &status);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::vector<std::string> listFolder(const std::string& path)
{
    std::vector<std::string> names;
    if (DIR* dir = opendir(path.c_str())) {
        while (dirent* entry = readdir(dir)) {
            if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
                names.push_back(entry->d_name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string patternBytes(size_t length, unsigned seed)
{
    std::string bytes(length, '\0');
    unsigned x = seed * 2654435761u + 1;
    for (size_t i = 0; i < length; ++i) {
        x = x * 1103515245u + 12345u;
        bytes[i] = static_cast<char>(x >> 16);
    }
    return bytes;
}

} // namespace downloadtest
