// Crash-report service front and its offline default (see CrashReport.h).
#include "shell/CrashReport.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "base/Log.h"
#include "platform/FileUtils.h"

namespace {

std::unique_ptr<CrashReportService>& installedService()
{
    static auto* service = new std::unique_ptr<CrashReportService>();
    return *service;
}

bool& startedFlag()
{
    static bool started = false;
    return started;
}

// JSON string literal of UTF-8 text (control characters escaped).
std::string jsonString(const std::string& text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
    return out;
}

// The text cut to at most `limit` bytes, never inside a UTF-8 sequence.
std::string cut(const std::string& text, size_t limit, bool* truncated)
{
    if (text.size() <= limit)
        return text;
    *truncated = true;
    size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

long long unixMillis()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

} // namespace

OfflineCrashReport::OfflineCrashReport(std::string directory) : _directory(std::move(directory)) {}

void OfflineCrashReport::start(const std::string&, bool debug)
{
    std::string dir = _directory;
    if (dir.empty()) {
        engine::FileUtils* files = engine::FileUtils::getInstance();
        dir = files ? files->getWritablePath() : std::string();
    }
    if (!dir.empty() && dir.back() != '/')
        dir += '/';
    _filePath = dir + "crash-reports.jsonl";
    appendLine(std::string("{\"event\":\"start\",\"time\":") + std::to_string(unixMillis()) +
               ",\"debug\":" + (debug ? "true" : "false") + "}");
}

void OfflineCrashReport::reportException(int category, const std::string& name, const std::string& reason,
                                         const std::string& stack)
{
    engine::printLog("crash report: category %d %s", category, name.c_str());
    if (_filePath.empty())
        return;
    bool truncated = false;
    const std::string shortName = cut(name, kMaxNameBytes, &truncated);
    const std::string shortReason = cut(reason, kMaxReasonBytes, &truncated);
    const std::string shortStack = cut(stack, kMaxStackBytes, &truncated);
    appendLine("{\"event\":\"exception\",\"time\":" + std::to_string(unixMillis()) +
               ",\"category\":" + std::to_string(category) + ",\"name\":" + jsonString(shortName) +
               ",\"reason\":" + jsonString(shortReason) + ",\"stack\":" + jsonString(shortStack) +
               (truncated ? ",\"truncated\":true}" : "}"));
}

void OfflineCrashReport::appendLine(const std::string& line)
{
    struct stat info;
    if (stat(_filePath.c_str(), &info) == 0 && static_cast<size_t>(info.st_size) + line.size() + 1 > kMaxFileBytes) {
        std::string older = _filePath;
        older.replace(older.size() - std::strlen(".jsonl"), std::string::npos, ".1.jsonl");
        if (std::rename(_filePath.c_str(), older.c_str()) != 0) {
            engine::printLog("crash report: cannot move %s aside; report dropped", _filePath.c_str());
            return;
        }
    }
    std::ofstream out(_filePath, std::ios::app | std::ios::binary);
    if (out)
        out << line << '\n';
    if (!out)
        engine::printLog("crash report: cannot write %s", _filePath.c_str());
}

void RecordingCrashReport::start(const std::string& id, bool debugMode)
{
    ++starts;
    appId = id;
    debug = debugMode;
}

void RecordingCrashReport::reportException(int category, const std::string& name, const std::string& reason,
                                           const std::string& stack)
{
    reports.push_back({category, name, reason, stack});
}

void CrashReport::setService(std::unique_ptr<CrashReportService> service)
{
    installedService() = std::move(service);
    startedFlag() = false;
}

CrashReportService* CrashReport::service()
{
    if (!installedService())
        installedService().reset(new OfflineCrashReport());
    return installedService().get();
}

void CrashReport::start(const std::string& appId, bool debug)
{
    if (startedFlag())
        return;
    startedFlag() = true;
    service()->start(appId, debug);
}

bool CrashReport::isStarted()
{
    return startedFlag();
}

void CrashReport::reportException(int category, const std::string& name, const std::string& reason,
                                  const std::string& stack)
{
    service()->reportException(category, name, reason, stack);
}
