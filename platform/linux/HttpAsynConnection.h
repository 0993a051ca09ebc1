// HttpAsynConnection: the platform's URL loading for one HTTP exchange, over
// libcurl with the shared setup (CurlSetup). It runs the transfer to its end
// and collects what the last response (after redirects) brought: status code
// and text, header fields, body, or the failure's description. It runs
// either on the calling thread (startRequest: the thread's own libcurl multi
// handle keeps its open connections for its later exchanges) or on the
// process's transfer engine (startRequestAsync, HttpTransferEngine: two
// network threads, connections kept alive across exchanges), where it can be
// cancelled.
//
// Besides http and https it serves the application's own files, as the
// platform's URL loading does: a "file:" URL whose path lies in the bundle or
// the writable folder, or a relative URL, which names a resource through the
// file service's search paths (query and fragment dropped, no ".."
// segments). Every other scheme fails.
//
// The transfer:
// - times out when no byte has come or gone for `timeoutInterval` seconds
//   (connecting, waiting or receiving; checked about once a second): an idle
//   time-out, so a large body on a slow link arrives however long it takes
//   while its bytes keep coming (a body that never ends stops at
//   kMaxBodyBytes);
// - follows up to kMaxRedirects redirects, keeping only the last response;
// - fails when the body would outgrow kMaxBodyBytes or memory, and when the
//   header text of a response passes kMaxHeaderBytes;
// - decodes a body sent in a content coding (HttpContentDecoder: gzip,
//   deflate and br undone, other codings handed over as sent) and fails one whose
//   compressed stream stops before its end, or that decodes to far more than
//   came over the wire (a compression bomb ends early instead of filling
//   memory);
// - asks `accountBytes` before it keeps more header or body bytes, when set
//   (the owner's limit on what all exchanges hold at once), and gives them
//   back when it lets them go;
// - sends no "Expect" field; refuses header fields whose name is no token
//   or whose value holds CR, LF or NUL;
// - verifies the server (CurlSetup), optionally with one more root.
//
// A small body goes into one block of the C allocator, reserved at once
// from the announced length (within the bound on the body), else grown by
// realloc. A large one (announced, or grown, past kMemoryFileFrom) is
// written into a memory file (memfd) instead, which is mapped whole once the
// body is complete: writing into a file's pages needs no zeroed fresh pages
// and no page fault per page, both slow on a loaded machine, and mapping
// them at once costs one call. Whoever takes the body over gets it as
// engine::Data, uncopied (a mapped body comes with its unmapping).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/Data.h"

class HttpAsynConnection {
public:
    // The body as it arrives (see above). Not copyable.
    class BodyBuffer {
    public:
        BodyBuffer() = default;
        ~BodyBuffer();
        BodyBuffer(const BodyBuffer&) = delete;
        BodyBuffer& operator=(const BodyBuffer&) = delete;

        size_t size() const { return _size; }
        bool empty() const { return _size == 0; }
        // Room for at least `capacity` bytes; false when memory is short.
        bool reserve(size_t capacity);
        // False, keeping what was there, when memory is short.
        bool append(const char* bytes, size_t length);
        // Lets the body go (its block or its memory file).
        void clear();
        // Hands the bytes over (a block shrunk to them, or the memory file
        // mapped) and leaves this empty; false, with *out empty, when a
        // memory file can be neither mapped nor read back for want of memory.
        bool take(engine::Data* out);

    private:
        // Moves what the block holds into a new memory file; false (nothing
        // changed) when none can be made.
        bool moveToFile();
        bool grow(size_t capacity);
        bool writeToFile(const char* bytes, size_t length);

        char* _bytes = nullptr;
        size_t _size = 0;
        size_t _capacity = 0;
        // The memory file holding a large body, or -1.
        int _file = -1;
    };

    // Bodies of this size or more go into a memory file.
    static constexpr size_t kMemoryFileFrom = size_t(1) << 20;

    static constexpr long kMaxRedirects = 16;
    static constexpr int64_t kMaxBodyBytes = int64_t(1) << 30;
    static constexpr int64_t kMaxHeaderBytes = int64_t(1) << 20;
    // The failure text of a cancelled exchange.
    static constexpr const char* kCancelledText = "the exchange was cancelled";

    // A request as the platform takes it.
    struct Request {
        std::string url;
        // Empty: GET. Any other token is sent as given; a method that is no
        // token, and CONNECT, TRACE and TRACK, fail the exchange.
        std::string httpMethod;
        // In setting order; setting a field again (any case) replaces it.
        std::vector<std::pair<std::string, std::string>> headerFields;
        // Shared with the caller's record of the request, never changed.
        std::shared_ptr<const char> httpBody;
        size_t httpBodyLength = 0;
        double timeoutInterval = 60.0;
        // A smaller bound than kMaxBodyBytes for this body; 0: that one.
        int64_t maxBodyBytes = 0;
        // Not empty: the exchange fails at once with this description,
        // sending nothing.
        std::string refusal;

        void setValueForHTTPHeaderField(const std::string& value, const std::string& field);
    };

    // A cookie of the shared cookie storage.
    struct Cookie {
        std::string domain;
        bool hostOnly = true;
        std::string path;
        bool secure = false;
        // Seconds since 1970; 0 for a cookie without an expiry date.
        int64_t expires = 0;
        std::string name;
        std::string value;
    };

    bool finish = false;
    std::string srcURL;
    // Name, without extension, of a certificate in the application bundle
    // ("<sslFile>.der") trusted as one more root for this exchange; empty:
    // the system CAs only. A certificate that cannot be read fails the
    // exchange.
    std::string sslFile;
    // A file of certificate authorities read at this path (PEM, or one DER
    // certificate; CertificateAuthorities.h), trusted as more roots for this
    // exchange; it takes the place of sslFile.
    std::string caFilePath;

    // Of the last response received; fields in arrival order, a repeated
    // field's values joined with ", ".
    std::vector<std::pair<std::string, std::string>> responseHeader;
    BodyBuffer responseData;
    int64_t getDataTime = 0;
    int64_t responseCode = 0;
    std::string statusString;
    // The status is outside 200-299.
    bool responseError = false;
    // Set when the exchange failed (no response, or an unusable one).
    bool failed = false;
    std::string connError;

    // Asked with n > 0 before n more bytes are kept (false refuses them and
    // fails the exchange), called with n < 0 when bytes are let go. Any
    // thread. Unset: no limit of the owner's.
    std::function<bool(int64_t)> accountBytes;
    // Bytes accounted and not given back yet; whoever takes responseData and
    // responseHeader over takes these too (and sets this to 0). What is left
    // is given back when the connection is destroyed.
    int64_t heldBytes = 0;

    HttpAsynConnection();
    ~HttpAsynConnection();
    HttpAsynConnection(const HttpAsynConnection&) = delete;
    HttpAsynConnection& operator=(const HttpAsynConnection&) = delete;

    // Puts the cookie into the shared cookie storage, from which matching
    // requests take it.
    void setCookie(const Cookie& cookie);
    // Runs the exchange to its end on the calling thread.
    void startRequest(const Request& request);
    // Starts the exchange on the transfer engine and returns at once.
    // `finished` runs once, on a thread of the engine, when the exchange has
    // ended (cancelled or not); the fields above are complete by then. The
    // engine holds the connection until then.
    static void startRequestAsync(const std::shared_ptr<HttpAsynConnection>& connection, Request request,
                                  std::function<void()> finished);
    // Any thread: ends an exchange started by startRequestAsync early. Its
    // connection to the server is closed, the bytes it received are let go,
    // and it fails with kCancelledText (also when it had just succeeded).
    void cancel();
    bool isCancelled() const { return _cancelled.load(std::memory_order_acquire); }
    // Every cookie of the shared cookie storage.
    std::vector<Cookie> storedCookies();

    // The status text of a code: the standard reason phrase, else the text
    // of its class ("client error", ...); "OK" for 200.
    static std::string localizedStringForStatusCode(int64_t code);

private:
    struct Transfer;
    class EngineJob;
    enum class Route { Refused, Local, Remote };

    void resetOutcome();
    Route routeOf(const Request& request);
    void runTransfer(const Request& request);
    // Sets the transfer up (kept in _transfer); null, after fail, when it
    // cannot run. The request must outlive the transfer.
    void* beginTransfer(const Request& request);
    void endTransfer(int result);
    void loadLocalFile(const Request& request);
    void fail(const std::string& description);
    // Accounts n more bytes; false when refused.
    bool hold(int64_t n);
    void giveBack(int64_t n);
    // The end of an exchange run by the engine.
    void complete();

    std::vector<std::string> _pendingCookies;
    std::unique_ptr<Transfer> _transfer;
    std::atomic<bool> _cancelled{false};
    // Of an exchange run by the engine: its request (the body is sent from
    // here), its job (for cancel) and its end.
    Request _asyncRequest;
    std::weak_ptr<void> _job;
    std::function<void()> _finished;
};
