// The crash-report service: an outside service the shell starts at launch and
// hands every script exception. The service itself is an interface so the
// host can run with an offline default (JSON lines in a bounded file in the
// writable folder) and tests with a recording fake.
//
// CrashReport is the one entry the shell uses: it starts the installed
// service once per process (later starts do nothing) and forwards reports.
// Main thread only.
#pragma once

#include <functional>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class CrashReportService {
public:
    virtual ~CrashReportService() = default;
    virtual void start(const std::string& appId, bool debug) = 0;
    virtual void reportException(int category, const std::string& name, const std::string& reason,
                                 const std::string& stack) = 0;
    // Writes out what the service still holds in memory. The shell calls it
    // when the application goes to the background or ends: after that the
    // process may be killed without notice.
    virtual void flush() {}
};

// Keeps the reports in "crash-reports.jsonl" in a folder (the writable
// folder when none is given), one JSON object a line: {"event":"start",...}
// at each launch, and one {"event":"exception","time":...,"category":5,
// "name":...,"reason":...,"stack":...,"count":...,"lastTime":...} for each
// distinct exception of a launch. The application id is not written: it
// identifies the build to the remote service, which this default does not
// reach. Each report also writes one log line naming its category and name.
//
// The file stays small whatever a game throws:
// - A repeat of an exception (same category, name, reason and stack) is not
//   written again: its record's "count" grows and "lastTime" follows it
//   ("time" stays that of the first). The first report goes to the file at
//   once; the counts are written out each time one doubles, on flush(), and
//   with any rewrite of the file, so a process killed without notice leaves
//   at least half of each count.
// - The file never passes kMaxFileBytes: when a record would take it past
//   that, the records whose last report is oldest are dropped until what is
//   left fills at most half of it (so a stream of distinct reports rewrites
//   the file once per half a file, not at every report).
// Every rewrite goes to a file beside it that is synchronised and renamed
// over it, so the file is the old one or the new one, whole. A launch keeps
// the records of earlier launches and drops what a killed one left unfinished
// (a cut last line, a zero-filled tail) or anything else that is not a JSON
// object.
// A record's texts are cut to fixed sizes (the record then says
// "truncated": true).
class OfflineCrashReport : public CrashReportService {
public:
    static constexpr size_t kMaxNameBytes = 1024;
    static constexpr size_t kMaxReasonBytes = 16 * 1024;
    static constexpr size_t kMaxStackBytes = 32 * 1024;
    // Fixed, not a setting: the file is the runtime's own record of
    // failures, not a game's data, and a few hundred distinct exceptions fit.
    static constexpr size_t kMaxFileBytes = 1024 * 1024;

    // Milliseconds since the epoch; the system clock unless a test gives one.
    using Clock = std::function<long long()>;

    explicit OfflineCrashReport(std::string directory = std::string(), Clock clock = Clock());
    ~OfflineCrashReport() override;
    void start(const std::string& appId, bool debug) override;
    void reportException(int category, const std::string& name, const std::string& reason,
                         const std::string& stack) override;
    void flush() override;
    // The file the reports go to (known once started).
    const std::string& filePath() const { return _filePath; }

private:
    struct Record;

    void readFile();
    void add(Record record);
    void keepUnderCap();
    void appendLine(const std::string& line);
    void rewrite();

    std::string _directory;
    Clock _clock;
    std::string _filePath;
    // Every record of the file, the one whose last report is oldest first.
    std::list<Record> _records;
    // This launch's exception records by what identifies them.
    std::unordered_map<std::string_view, std::list<Record>::iterator> _exceptions;
    size_t _bytes = 0;          // the records' lines, newlines included
    bool _countsBehind = false; // a count or last time the file does not show yet
    bool _fileStale = false;    // the file lacks records or holds a line cut short
};

// Keeps every call for tests to inspect.
class RecordingCrashReport : public CrashReportService {
public:
    struct Report {
        int category;
        std::string name;
        std::string reason;
        std::string stack;
    };
    void start(const std::string& appId, bool debug) override;
    void reportException(int category, const std::string& name, const std::string& reason,
                         const std::string& stack) override;

    int starts = 0;
    std::string appId;
    bool debug = false;
    std::vector<Report> reports;
};

class CrashReport {
public:
    // Replaces the service (the offline default is made on first use) and
    // forgets whether one was started.
    static void setService(std::unique_ptr<CrashReportService> service);
    static CrashReportService* service();

    // Starts the service; only the first call in the process reaches it.
    static void start(const std::string& appId, bool debug);
    static bool isStarted();
    static void reportException(int category, const std::string& name, const std::string& reason,
                                const std::string& stack);
    // Has a started service write out what it holds (see
    // CrashReportService::flush).
    static void flush();
};
