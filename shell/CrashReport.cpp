// Crash-report service front and its offline default (see CrashReport.h).
#include "shell/CrashReport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include <rapidjson/document.h>

#include "base/JsonParse.h"
#include "base/Log.h"
#include "hotupdate/HotUpdateFiles.h"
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

// A line of the file worth keeping: one whole JSON object. A line a kill cut
// short, a zero-filled tail a power cut left or anything else is not.
bool isRecordLine(const std::string& line)
{
    if (line.empty() || std::memchr(line.data(), '\0', line.size()) != nullptr)
        return false;
    rapidjson::Document doc;
    return engine::parseJsonBounded(doc, line) && doc.IsObject();
}

const char kExceptionHead[] = "{\"event\":\"exception\",\"time\":";
const char kCountField[] = ",\"count\":";
const char kLastTimeField[] = ",\"lastTime\":";

} // namespace

// One line of the file. A record of this launch's exceptions is kept as its
// parts, so that its count and last time can change; any other (the start
// records, the records of earlier launches) as its text.
struct OfflineCrashReport::Record {
    std::string text;
    // "category":...,"name":...,"reason":...,"stack":...[,"truncated":true]:
    // what tells one exception from another. Empty for a line kept as text.
    std::string body;
    long long time = 0;
    long long lastTime = 0;
    uint64_t count = 0;

    std::string line() const
    {
        if (body.empty())
            return text;
        return kExceptionHead + std::to_string(time) + "," + body + kCountField + std::to_string(count) +
               kLastTimeField + std::to_string(lastTime) + "}";
    }
    // The line's size, its newline included.
    size_t bytes() const
    {
        if (body.empty())
            return text.size() + 1;
        return sizeof kExceptionHead - 1 + std::to_string(time).size() + 1 + body.size() + sizeof kCountField - 1 +
               std::to_string(count).size() + sizeof kLastTimeField - 1 + std::to_string(lastTime).size() + 2;
    }
};

// The largest record (every text at its limit, each byte escaped as \u00XX)
// must fit in what a trim keeps, or a trim could not keep the newest.
static_assert(6 * (OfflineCrashReport::kMaxNameBytes + OfflineCrashReport::kMaxReasonBytes +
                   OfflineCrashReport::kMaxStackBytes) + 256 <=
                  OfflineCrashReport::kMaxFileBytes / 2,
              "a record must fit in half the file");

OfflineCrashReport::OfflineCrashReport(std::string directory, Clock clock)
    : _directory(std::move(directory)), _clock(clock ? std::move(clock) : Clock(unixMillis))
{
}

OfflineCrashReport::~OfflineCrashReport() = default;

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
    readFile();
    if (_filePath.empty())
        return;
    Record record;
    record.text = std::string("{\"event\":\"start\",\"time\":") + std::to_string(_clock()) +
                  ",\"debug\":" + (debug ? "true" : "false") + "}";
    add(std::move(record));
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
    std::string body = "\"category\":" + std::to_string(category) + ",\"name\":" + jsonString(shortName) +
                       ",\"reason\":" + jsonString(shortReason) + ",\"stack\":" + jsonString(shortStack) +
                       (truncated ? ",\"truncated\":true" : "");
    const long long now = _clock();

    auto known = _exceptions.find(body);
    if (known == _exceptions.end()) {
        Record record;
        record.body = std::move(body);
        record.time = record.lastTime = now;
        record.count = 1;
        add(std::move(record));
        return;
    }
    // A repeat: the record becomes the newest, and the file hears of it when
    // its count has doubled (or at the next rewrite or flush).
    auto record = known->second;
    _bytes -= record->bytes();
    ++record->count;
    record->lastTime = std::max(record->lastTime, now);
    _bytes += record->bytes();
    _records.splice(_records.end(), _records, record);
    _countsBehind = true;
    if (_bytes > kMaxFileBytes)
        keepUnderCap();
    else if ((record->count & (record->count - 1)) == 0)
        rewrite();
}

void OfflineCrashReport::flush()
{
    if (!_filePath.empty() && (_countsBehind || _fileStale))
        rewrite();
}

void OfflineCrashReport::add(Record record)
{
    _bytes += record.bytes();
    _records.push_back(std::move(record));
    if (!_records.back().body.empty())
        _exceptions.emplace(_records.back().body, std::prev(_records.end()));
    if (_bytes > kMaxFileBytes)
        keepUnderCap();
    else if (_fileStale)
        rewrite();
    else
        appendLine(_records.back().line());
}

void OfflineCrashReport::keepUnderCap()
{
    // The newest record always fits (see the assertion above).
    while (_records.size() > 1 && _bytes > kMaxFileBytes / 2) {
        const Record& oldest = _records.front();
        _bytes -= oldest.bytes();
        if (!oldest.body.empty())
            _exceptions.erase(oldest.body);
        _records.pop_front();
    }
    rewrite();
}

void OfflineCrashReport::readFile()
{
    _records.clear();
    _exceptions.clear();
    _bytes = 0;
    _countsBehind = false;
    _fileStale = false;

    // What a rewrite that was cut short left beside the file.
    const size_t slash = _filePath.rfind('/');
    engine::extension::removeRegularFile(_filePath.substr(0, slash + 1) + "." + _filePath.substr(slash + 1) +
                                         ".writing");

    // Non-blocking: whatever sits at the name, opening it never waits.
    int fd = ::open(_filePath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT) {
            engine::printLog("crash report: cannot read %s: %s; it is replaced", _filePath.c_str(),
                             std::strerror(errno));
            _fileStale = true;
        }
        return;
    }
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        engine::printLog("crash report: %s is not a file; no reports are kept", _filePath.c_str());
        ::close(fd);
        _filePath.clear();
        return;
    }
    // Only the newest part of a file larger than the cap (an older program's
    // or a damaged one) is read.
    const off_t size = info.st_size;
    off_t from = size > static_cast<off_t>(kMaxFileBytes) ? size - static_cast<off_t>(kMaxFileBytes) : 0;
    std::string text(static_cast<size_t>(size - from), '\0');
    size_t got = 0;
    while (got < text.size()) {
        ssize_t n = ::pread(fd, &text[got], text.size() - got, from + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    text.resize(got);

    size_t start = 0;
    if (from > 0) {
        // The first line is likely a part of one.
        const size_t end = text.find('\n');
        start = end == std::string::npos ? text.size() : end + 1;
        _fileStale = true;
    }
    size_t dropped = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            // The last line lost its end (its newline at least).
            end = text.size();
            _fileStale = true;
        }
        Record record;
        record.text.assign(text, start, end - start);
        if (isRecordLine(record.text)) {
            _bytes += record.bytes();
            _records.push_back(std::move(record));
        } else {
            ++dropped;
            _fileStale = true;
        }
        start = end + 1;
    }
    if (dropped > 0)
        engine::printLog("crash report: %zu damaged lines of %s dropped", dropped, _filePath.c_str());
}

void OfflineCrashReport::appendLine(const std::string& line)
{
    const std::string bytes = line + '\n';
    int fd = ::open(_filePath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    size_t done = 0;
    int error = fd < 0 ? errno : 0;
    while (fd >= 0 && done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = n < 0 ? errno : ENOSPC;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (fd >= 0 && ::close(fd) != 0 && error == 0)
        error = errno;
    if (error != 0) {
        // The next change writes the file whole, which drops a part of a
        // line this left (as the next launch would).
        engine::printLog("crash report: cannot write %s: %s", _filePath.c_str(), std::strerror(error));
        _fileStale = true;
    }
}

void OfflineCrashReport::rewrite()
{
    std::string text;
    text.reserve(_bytes);
    for (const Record& record : _records) {
        text += record.line();
        text += '\n';
    }
    if (!engine::extension::writeFileWhole(_filePath, {text}, true)) {
        engine::printLog("crash report: cannot write %s: %s", _filePath.c_str(), std::strerror(errno));
        _fileStale = true;
        return;
    }
    _countsBehind = false;
    _fileStale = false;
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

void CrashReport::flush()
{
    if (installedService())
        installedService()->flush();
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
