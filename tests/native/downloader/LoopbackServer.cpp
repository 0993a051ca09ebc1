// The downloader tests' HTTP peer (see the header).
#include "LoopbackServer.h"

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

extern char** environ;

namespace downloadtest {

namespace {

size_t appendBody(char* data, size_t size, size_t count, void* out)
{
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// stdoutFd -1: standard output and error go to /dev/null.
pid_t spawn(const std::vector<std::string>& argv, int stdoutFd)
{
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdoutFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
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
    int fds[2];
    if (pipe(fds) != 0)
        return;
    std::vector<std::string> argv = {"/usr/bin/python3", std::string(ENGINE_FIXTURES_DIR) + "/network/download_server.py",
                                     "--root", root};
    if (_tls) {
        argv.push_back("--tls");
        argv.push_back(cert);
        argv.push_back(key);
    }
    _pid = spawn(argv, fds[1]);
    close(fds[1]);
    std::string line;
    char c;
    while (_pid > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
        line += c;
    close(fds[0]);
    if (sscanf(line.c_str(), "PORT %d", &_port) != 1)
        _port = 0;
}

LoopbackServer::~LoopbackServer()
{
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

int runProgram(const std::vector<std::string>& argv)
{
    pid_t pid = spawn(argv, -1);
    int status = -1;
    if (pid > 0)
        waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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
