// engine::network::HttpRequest: one HTTP request as its caller describes it
// (method, URL, body, a free tag, header lines, time-out) and the callback
// that receives its response on the main thread.
//
// A request is changed on the main thread only. When it is handed to the
// HTTP client, the client copies what the exchange needs (HttpRequest::Fields)
// on the main thread, so a caller may change or send the request again while
// an earlier exchange of it is still running. The body is the exception: it
// is copied once, when it is set, into a block that nothing changes after
// (RequestBody), which they share: a body of megabytes copied at each step
// cost several times the copy a script pays to keep its bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/Ref.h"

namespace engine {
namespace network {

class HttpClient;
class HttpResponse;

// Header fields the client sets itself, from the body it sends and the
// connection it keeps: Content-Length, Transfer-Encoding, Connection,
// Keep-Alive, Expect, TE, Trailer and Upgrade (any case, blanks around the
// name ignored). A caller's are never sent, as the platform's URL loading
// reserves them: a body goes framed by its real length. Ported web code
// sets Content-Length to a text's length in UTF-16 units; sent, it cut the
// body short, and the server read the rest as the connection's next request.
bool isReservedHeaderField(const std::string& name);

// A request body: bytes copied in once and never changed after, shared by
// the request, each exchange's record of it and the platform's request, and
// freed by whichever lets go last (on any thread). A large one (from
// kLargeFrom) is copied into a block whose pages are present: one made ready
// ahead by a helper thread or left by an earlier large body, else a fresh
// block of large pages made present in one call before the copy
// (engine::allocateLargeBlock). Fresh memory filled page by page costs a
// page fault for each 4 KiB, tens of microseconds each on a loaded virtual
// machine, which made the copy of an 8 MiB body on the main thread several
// times the script's own copy of it (whose engine copies into the memory of
// arrays it collected).
class RequestBody {
public:
    // A copy of the bytes; null for none (length 0) or when the memory
    // cannot be had.
    static std::shared_ptr<const RequestBody> copyOf(const char* bytes, size_t length);
    ~RequestBody();
    RequestBody(const RequestBody&) = delete;
    RequestBody& operator=(const RequestBody&) = delete;

    const char* data() const { return _bytes; }
    size_t size() const { return _size; }

    static constexpr size_t kLargeFrom = size_t(1) << 20;

private:
    RequestBody(char* bytes, size_t size, size_t blockSize) : _bytes(bytes), _size(size), _blockSize(blockSize) {}
    char* _bytes;
    size_t _size;
    // A large block's size as made (0: a block of the C allocator).
    size_t _blockSize;
};

class HttpRequest : public Ref {
public:
    enum class Type : int32_t {
        GET = 0,
        POST = 1,
        PUT = 2,
        DELETE = 3,
        UNKNOWN = 4, // names no method: the method text below, else GET
    };

    using ResponseCallback = std::function<void(HttpClient*, HttpResponse*)>;
    // Null for none.
    using Body = std::shared_ptr<const RequestBody>;

    // What an exchange reads of a request.
    struct Fields {
        Type type = Type::UNKNOWN;
        // The method token sent with type UNKNOWN ("PATCH", "HEAD", ...);
        // empty: GET.
        std::string method;
        std::string url;
        Body data;
        // "Name: value" lines in sending order.
        std::vector<std::string> headers;
        // Seconds without progress after which the exchange gives up.
        float timeout = 10.0f;
        // A certificate trusted as one more root by this request alone, named
        // as HttpClient::setSslCaFile names one; it takes the place of the
        // client's for this request. Empty: the client's setting.
        std::string sslCaFile;
        // A file of certificate authorities (PEM, or one DER certificate),
        // read at this path as it is, trusted by this request alone beside
        // the system's; it takes the place of sslCaFile. A file that cannot
        // be read fails the exchange.
        std::string caFilePath;
        // The largest response body taken; a larger one fails the exchange.
        // 0: the client's own bound.
        int64_t maxResponseBytes = 0;
        // The caller's number for this hand-over, which its response keeps
        // (the exchange never reads it): tells apart the responses of
        // successive sends of one request.
        uint64_t sendNumber = 0;
        // Not empty: the hand-over fails at once with this description and
        // nothing goes out (a body the caller could not send).
        std::string refusal;
    };

    HttpRequest() = default;
    ~HttpRequest() override = default;

    void setRequestType(Type type) { _fields.type = type; }
    Type getRequestType() const { return _fields.type; }
    void setMethod(const std::string& method) { _fields.method = method; }
    const std::string& getMethod() const { return _fields.method; }
    void setUrl(const std::string& url) { _fields.url = url; }
    const std::string& getUrl() const { return _fields.url; }
    // The body becomes a copy of the bytes (none when there are none). False
    // when the copy could not be made: the request then has no body.
    bool setRequestData(const char* bytes, size_t length)
    {
        _fields.data = RequestBody::copyOf(bytes, length);
        return length == 0 || _fields.data;
    }
    const Body& getRequestData() const { return _fields.data; }
    void setTag(const std::string& tag) { _tag = tag; }
    const std::string& getTag() const { return _tag; }
    // May be empty: the request is still performed and its response dropped.
    void setResponseCallback(ResponseCallback callback) { _callback = std::move(callback); }
    const ResponseCallback& getResponseCallback() const { return _callback; }
    void setHeaders(const std::vector<std::string>& headers) { _fields.headers = headers; }
    const std::vector<std::string>& getHeaders() const { return _fields.headers; }
    void setTimeout(float seconds) { _fields.timeout = seconds; }
    float getTimeout() const { return _fields.timeout; }
    void setSendNumber(uint64_t number) { _fields.sendNumber = number; }
    void setSslCaFile(const std::string& filename) { _fields.sslCaFile = filename; }
    void setCaFilePath(const std::string& path) { _fields.caFilePath = path; }
    void setMaxResponseBytes(int64_t bytes) { _fields.maxResponseBytes = bytes; }
    void setRefusal(const std::string& description) { _fields.refusal = description; }
    const std::string& getSslCaFile() const { return _fields.sslCaFile; }

    const Fields& fields() const { return _fields; }

private:
    Fields _fields;
    std::string _tag;
    ResponseCallback _callback;
};

} // namespace network
} // namespace engine
