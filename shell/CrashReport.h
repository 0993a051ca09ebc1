// The crash-report service: an outside service the shell starts at launch and
// hands every script exception. The service itself is an interface so the
// host can run with an offline default (JSON lines appended to a file in the
// writable folder) and tests with a recording fake.
//
// CrashReport is the one entry the shell uses: it starts the installed
// service once per process (later starts do nothing) and forwards reports.
// Main thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

class CrashReportService {
public:
    virtual ~CrashReportService() = default;
    virtual void start(const std::string& appId, bool debug) = 0;
    virtual void reportException(int category, const std::string& name, const std::string& reason,
                                 const std::string& stack) = 0;
};

// Appends one JSON object per line to "crash-reports.jsonl" in a folder (the
// writable folder when none is given): {"event":"start",...} once, then
// {"event":"exception","category":5,"name":...,"reason":...,"stack":...}.
// The application id is not written: it identifies the build to the remote
// service, which this default does not reach. Each report also writes one
// log line naming its category and name.
// Records go to "crash-reports.jsonl" one JSON object a line. A record's
// texts are cut to fixed sizes (the record then says "truncated": true),
// and a file that would pass kMaxFileBytes is moved to
// "crash-reports.1.jsonl" (replacing the older one) before a new one starts,
// so the reports of a script that throws every frame stay bounded.
class OfflineCrashReport : public CrashReportService {
public:
    static constexpr size_t kMaxNameBytes = 1024;
    static constexpr size_t kMaxReasonBytes = 16 * 1024;
    static constexpr size_t kMaxStackBytes = 32 * 1024;
    static constexpr size_t kMaxFileBytes = 1024 * 1024;

    explicit OfflineCrashReport(std::string directory = std::string());
    void start(const std::string& appId, bool debug) override;
    void reportException(int category, const std::string& name, const std::string& reason,
                         const std::string& stack) override;
    // The file the reports go to (known once started).
    const std::string& filePath() const { return _filePath; }

private:
    void appendLine(const std::string& line);

    std::string _directory;
    std::string _filePath;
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
};
