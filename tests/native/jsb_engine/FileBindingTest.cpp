// jsb.FileUtils against what a hostile script or an odd file can bring: a
// resizable buffer that a conversion of another argument shrinks or grows,
// a sparse file larger than any script array, and FIFOs and other files
// that are not regular.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "EngineBindingTestSupport.h"

namespace {

std::string fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The pattern the scripts below fill their buffers with: byte i is i * 7 + 3.
std::string pattern(size_t n)
{
    std::string bytes(n, '\0');
    for (size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<char>(i * 7 + 3);
    return bytes;
}

class FileBindingTest : public EngineBindingTest {
protected:
    void SetUp() override
    {
        EngineBindingTest::SetUp();
        ASSERT_EQ(js("fu = jsb.FileUtils.getInstance(); root = " + quoted(writable + "/") +
                     "; typeof new ArrayBuffer(8, {maxByteLength: 16}).resize"),
                  "function")
            << "this engine has no resizable ArrayBuffer";
    }

    static std::string quoted(const std::string& text) { return "'" + text + "'"; }
};

// The rule: the bytes lent to the native call are taken after every other
// argument has been converted, so the call writes what the script's array
// holds at that moment, whatever a toString did to its buffer meanwhile.
TEST_F(FileBindingTest, WriteDataToFileWritesWhatTheArrayHoldsOnceThePathIsConverted)
{
    struct Case {
        const char* name;
        const char* make;     // sets `ab` (the buffer) and `data` (the argument), filled with the pattern
        const char* meanwhile; // run by the path's conversion
        size_t written;       // bytes of the pattern the file then holds
    };
    const Case cases[] = {
        {"shrunk to nothing", "ab = new ArrayBuffer(100, {maxByteLength: 200}); data = new Uint8Array(ab)",
         "ab.resize(0)", 0},
        {"halved", "ab = new ArrayBuffer(5000, {maxByteLength: 5000}); data = new Uint8Array(ab)",
         "ab.resize(2500)", 2500},
        {"the buffer itself, halved", "ab = new ArrayBuffer(5000, {maxByteLength: 5000}); data = ab",
         "ab.resize(2500)", 2500},
        {"grown", "ab = new ArrayBuffer(100, {maxByteLength: 300}); data = new Uint8Array(ab)",
         "ab.resize(300); for (var i = 100; i < 300; i++) data[i] = i * 7 + 3", 300},
        {"a fixed view left outside its buffer",
         "ab = new ArrayBuffer(100, {maxByteLength: 200}); data = new Uint8Array(ab, 0, 100)", "ab.resize(50)", 0},
        {"transferred away", "ab = new ArrayBuffer(100, {maxByteLength: 200}); data = new Uint8Array(ab)",
         "ab.transfer()", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = writable + "/lent.bin";
        std::filesystem::remove(path);
        js(std::string(c.make) + "; { var all = new Uint8Array(ab); for (var i = 0; i < all.length; i++) all[i] = i * 7 + 3; }");
        // An array converts through its elements' toString.
        std::string answer = js(std::string("fu.writeDataToFile(data, [{toString() { ") + c.meanwhile +
                                "; return root + 'lent.bin'; }}])");
        EXPECT_EQ(answer, "true");
        EXPECT_EQ(fileBytes(path), pattern(c.written));
        // What the script sees afterwards is what was written.
        EXPECT_EQ(js("data.byteLength"), std::to_string(c.written));
    }
}

// A sparse file one byte larger than the largest script array: refused
// before it is read (null and a log line), not read whole and then handed
// to the engine, which would end the process.
TEST_F(FileBindingTest, AFileLargerThanAScriptArrayGivesNull)
{
    const std::string path = writable + "/huge.bin";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(se::Object::kMaxArrayBufferBytes + 1)), 0);
    close(fd);

    ::testing::internal::CaptureStdout();
    EXPECT_EQ(js("fu.getDataFromFile(root + 'huge.bin')"), "null");
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("getDataFromFile: " + path + " holds 4294967297 bytes, more than a script array holds"),
              std::string::npos)
        << log;
    EXPECT_EQ(js("fu.getFileSize(root + 'huge.bin')"), "4294967297");
}

// Sparse files whose text is longer than the longest script string (each
// NUL byte is one unit): one unit over it, and over 4 GiB. Their units are
// counted before any string is made, the count stops at the first unit
// past the limit, and the script gets "" and a log line, not a process
// that reads the whole file into gigabytes of string pieces first.
TEST_F(FileBindingTest, AFileWhoseTextIsLongerThanAScriptStringGivesTheEmptyString)
{
    for (uint64_t size : {uint64_t(1) << 31, (uint64_t(1) << 32) + 1}) {
        SCOPED_TRACE(size);
        const std::string path = writable + "/long.txt";
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
        close(fd);

        ::testing::internal::CaptureStdout();
        EXPECT_EQ(js("var t = fu.getStringFromFile(root + 'long.txt'); typeof t + ' ' + t.length"), "string 0");
        const std::string log = ::testing::internal::GetCapturedStdout();
        EXPECT_NE(log.find("getStringFromFile: " + path + " holds " + std::to_string(size) +
                           " bytes of text, more than a script string holds (2147483647 units)"),
                  std::string::npos)
            << log;
        std::filesystem::remove(path);
    }
}

// An argument whose conversion runs the script (an array's text is its
// elements' toString; a map's values are read through getters) that
// replaces the file service: the old service is gone by the time the call
// would reach it, so the call refuses as for an object already gone, and
// writes nothing (meant for the sanitizer build, where the freed service
// would be read).
TEST_F(FileBindingTest, AnArgumentThatReplacesTheServiceLeavesTheCallRefused)
{
    ASSERT_TRUE(eval("function replaced(text) { return [{ toString: function () {"
                     "  jsb.FileUtils.setDelegate(null); return text; } }]; }"
                     "var long = new Array(70000).join('t');"));
    struct Case {
        const char* call;    // on fu; its value is undefined when refused
        const char* binding; // js_engine_FileUtils_...
    };
    const Case cases[] = {
        {"getStringFromFile(replaced(root + 'a.txt'))", "getStringFromFile"},
        {"getDataFromFile(replaced(root + 'a.txt'))", "getDataFromFile"},
        {"renameFile(replaced(root + 'a.txt'), root + 'b.txt')", "renameFile"},
        {"getValueMapFromData(replaced('<plist/>'), 8)", "getValueMapFromData"},
        {"listFilesRecursively(replaced(root), null)", "listFilesRecursively"},
        {"isFileExist(replaced(root + 'a.txt'))", "isFileExist"},
        {"writeStringToFile('text', replaced(root + 'w.txt'))", "writeStringToFile"},
        {"writeStringToFile(long, replaced(root + 'w.txt'))", "writeStringToFile"},
        {"writeValueMapToFile({ get k() { jsb.FileUtils.setDelegate(null); return 1; } }, root + 'w.txt')",
         "writeValueMapToFile"},
    };
    std::ofstream(writable + "/a.txt") << "text";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        std::string e;
        EXPECT_EQ(jsErr(std::string("fu = jsb.FileUtils.getInstance(); String(fu.") + c.call + ")", &e), "undefined");
        EXPECT_NE(e.find(std::string("js_engine_FileUtils_") + c.binding + " : Invalid Native Object"),
                  std::string::npos)
            << e;
        EXPECT_FALSE(std::filesystem::exists(writable + "/w.txt"));
    }
    // The service that took over serves the calls.
    EXPECT_EQ(js("fu = jsb.FileUtils.getInstance(); fu.renameFile(root + 'a.txt', root + 'b.txt');"
                 "fu.getStringFromFile(root + 'b.txt')"),
              "text");
}

// The engine's own limit is the one the makers check: a block of exactly
// that size becomes an array (it is never touched, so costs no memory), one
// byte more is refused before the engine sees it and freed once.
TEST_F(FileBindingTest, TheLargestArrayIsTheEnginesLargest)
{
    const size_t largest = se::Object::kMaxArrayBufferBytes;
    void* block = malloc(largest);
    ASSERT_NE(block, nullptr);
    {
        se::ObjectHolder array(se::Object::createTypedArrayWithBlock(se::Object::TypedArrayType::UINT8_ARRAY, block, largest));
        EXPECT_TRUE(array);
    }
    engine->collectGarbage();

    void* over = malloc(largest + 1);
    ASSERT_NE(over, nullptr);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(se::Object::createTypedArrayWithBlock(se::Object::TypedArrayType::UINT8_ARRAY, over, largest + 1),
              nullptr);
    EXPECT_EQ(se::Object::makeArrayBufferObject(nullptr, largest + 1), nullptr);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("4294967297 bytes do not fit in a script array"), std::string::npos) << err;
    // The engine itself refuses a buffer one byte larger.
    EXPECT_EQ(js("try { new ArrayBuffer(" + std::to_string(largest + 1) + "); 'made' } catch (e) { e.name }"),
              "RangeError");
}

// Opens the other end of a FIFO, again and again, once the deadline has
// passed without the call returning: a call that waits on the FIFO then
// returns (and the test fails) instead of hanging the suite.
class FifoWatchdog {
public:
    explicit FifoWatchdog(std::string path) : _path(std::move(path)), _thread([this] { run(); }) {}
    ~FifoWatchdog()
    {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _done = true;
        }
        _wake.notify_all();
        _thread.join();
    }
    bool fired() const { return _fired; }

private:
    void run()
    {
        std::unique_lock<std::mutex> lock(_mutex);
        if (_wake.wait_for(lock, std::chrono::seconds(60), [this] { return _done; }))
            return;
        _fired = true;
        while (!_done) {
            // Both ends at once, without waiting; closing them gives a waiting
            // reader its end of file.
            int fd = ::open(_path.c_str(), O_RDWR | O_NONBLOCK);
            if (fd >= 0) {
                char sink[4096];
                while (read(fd, sink, sizeof(sink)) > 0) {
                }
                close(fd);
            }
            _wake.wait_for(lock, std::chrono::milliseconds(50), [this] { return _done; });
        }
    }

    std::string _path;
    std::mutex _mutex;
    std::condition_variable _wake;
    bool _done = false;
    std::atomic<bool> _fired{false};
    std::thread _thread;
};

TEST_F(FileBindingTest, FifosAndOtherFilesThatAreNotRegularAreRefusedAtOnce)
{
    // A write that reached a FIFO whose reader went would raise SIGPIPE.
    struct sigaction ignore = {}, previous = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &previous);

    const std::string fifo = writable + "/pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    const std::string dir = writable + "/dir";
    std::filesystem::create_directory(dir);

    struct Case {
        const char* call;
        const char* answer;
    };
    const Case cases[] = {
        {"fu.getDataFromFile(P)", "null"},
        {"JSON.stringify(fu.getStringFromFile(P))", "\"\""},
        {"fu.writeStringToFile('text', P)", "false"},
        {"fu.writeStringToFile('x'.repeat(100000), P)", "false"},
        {"fu.writeDataToFile(new Uint8Array([1, 2, 3]), P)", "false"},
        {"JSON.stringify(fu.getValueMapFromFile(P))", "{}"},
        {"JSON.stringify(fu.getValueVectorFromFile(P))", "[]"},
        {"fu.loadFilenameLookup(P)", "undefined"},
        {"fu.writeToFile({a: 1}, P)", "false"},
        {"fu.writeValueMapToFile({a: 1}, P)", "false"},
        {"fu.writeValueVectorToFile([1], P)", "false"},
    };
    for (const std::string& path : {fifo, dir}) {
        for (const Case& c : cases) {
            std::string call = c.call;
            call.replace(call.find('P'), 1, quoted(path));
            SCOPED_TRACE(call);
            FifoWatchdog watchdog(fifo);
            ::testing::internal::CaptureStdout();
            EXPECT_EQ(js(call), c.answer);
            const std::string log = ::testing::internal::GetCapturedStdout();
            EXPECT_FALSE(watchdog.fired()) << "the call waited on the FIFO";
            EXPECT_NE(log.find(path + " is not a regular file"), std::string::npos) << log;
        }
    }

    // With a reader at its other end, a writer's open would succeed: the
    // FIFO is still refused, and the reader gets nothing.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    {
        FifoWatchdog watchdog(fifo);
        EXPECT_EQ(js("fu.writeStringToFile('text', " + quoted(fifo) + ")"), "false");
        EXPECT_FALSE(watchdog.fired());
    }
    char byte;
    EXPECT_EQ(read(reader, &byte, 1), 0);
    close(reader);

    // The zip reader hands its path to minizip, which opens it itself.
    {
        FifoWatchdog watchdog(fifo);
        int64_t size = -1;
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(engine::FileUtils::getInstance()->readZipMember(fifo, "member", &size), nullptr);
        const std::string log = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(size, 0);
        EXPECT_FALSE(watchdog.fired());
        EXPECT_NE(log.find(fifo + " is not a regular file"), std::string::npos) << log;
    }

    // A device is no regular file either.
    EXPECT_EQ(js("fu.getDataFromFile('/dev/zero')"), "null");
    EXPECT_EQ(js("fu.writeStringToFile('text', '/dev/null')"), "false");

    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
    sigaction(SIGPIPE, &previous, nullptr);
}

} // namespace
