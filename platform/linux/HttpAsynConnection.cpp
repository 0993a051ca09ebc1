// The platform's URL loading over libcurl (see HttpAsynConnection.h).
#include "platform/linux/HttpAsynConnection.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <new>
#include <vector>

#include "base/Utils.h"
#include "platform/FileUtils.h"
#include "platform/linux/CertificateAuthorities.h"
#include "platform/linux/CurlSetup.h"
#include "platform/linux/FileUtilsApple.h"
#include "platform/linux/HttpContentDecoder.h"
#include "platform/linux/HttpTransferEngine.h"
#include "platform/linux/OpenSslExit.h"

namespace {

constexpr double kDefaultTimeoutSeconds = 60.0;
// Bytes libcurl reads, and hands to the body callback, at most at once.
constexpr long kReceiveBufferSize = 256 * 1024;
constexpr double kMaxTimeoutSeconds = 1e6;

// Each thread drives its transfers through one multi handle of its own,
// which keeps the thread's open connections: a thread's later exchanges with
// the same server reuse them. Every transfer gets a fresh easy handle (a
// reset handle would leak libcurl's cookie-engine setting).
struct ThreadMulti {
    CURLM* multi = nullptr;
    ~ThreadMulti()
    {
        if (multi)
            curl_multi_cleanup(multi);
    }
};

// The exchanges run on their caller's thread (the HTTP client's queue)
// that are under way, by their thread's multi handle (null when none could
// be made). Those threads run until the process ends and use OpenSSL from
// an exchange's start (reading its certificate authorities) to its end: at
// exit, before OpenSSL's clean-up frees what they use (OpenSslExit.h), each
// transfer is woken and ended where it is, the exit waits until no
// exchange runs, and later ones end at once.
struct OwnThreadTransfers {
    std::mutex mutex;
    std::condition_variable none;
    std::vector<CURLM*> running;
    bool ending = false;
};

OwnThreadTransfers& ownThreadTransfers()
{
    static auto* transfers = new OwnThreadTransfers(); // used until the process ends
    return *transfers;
}

void endOwnThreadTransfers()
{
    OwnThreadTransfers& transfers = ownThreadTransfers();
    std::unique_lock<std::mutex> lock(transfers.mutex);
    transfers.ending = true;
    for (CURLM* multi : transfers.running) {
        if (multi)
            curl_multi_wakeup(multi);
    }
    transfers.none.wait(lock, [&] { return transfers.running.empty(); });
}

bool ownThreadTransfersEnding()
{
    OwnThreadTransfers& transfers = ownThreadTransfers();
    std::lock_guard<std::mutex> lock(transfers.mutex);
    return transfers.ending;
}

// False when the process is ending: the transfer must not begin.
bool beginOwnThreadTransfer(CURLM* multi)
{
    OwnThreadTransfers& transfers = ownThreadTransfers();
    std::lock_guard<std::mutex> lock(transfers.mutex);
    if (transfers.ending)
        return false;
    transfers.running.push_back(multi);
    return true;
}

void endOwnThreadTransfer(CURLM* multi)
{
    OwnThreadTransfers& transfers = ownThreadTransfers();
    std::lock_guard<std::mutex> lock(transfers.mutex);
    auto& running = transfers.running;
    running.erase(std::find(running.begin(), running.end(), multi));
    if (running.empty())
        transfers.none.notify_all();
}

// The calling thread's multi handle, made on first use; null when it
// cannot be made.
CURLM* threadMulti()
{
    thread_local ThreadMulti current;
    if (!current.multi)
        current.multi = curl_multi_init();
    return current.multi;
}

CURLcode performOnThisThread(CURL* handle, CURLM* multi)
{
    if (!multi || curl_multi_add_handle(multi, handle) != CURLM_OK)
        return curl_easy_perform(handle);
    CURLcode result = CURLE_OK;
    bool done = false;
    while (!done) {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == handle) {
                result = message->data.result;
                done = true;
            }
        }
        if (!done && !running)
            break;
        if (!done && curl_multi_poll(multi, nullptr, 0, 1000, nullptr) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        if (!done && ownThreadTransfersEnding()) {
            result = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
    }
    curl_multi_remove_handle(multi, handle);
    return result;
}

struct EasyHandle {
    CURL* handle = nullptr;
    EasyHandle()
    {
        CurlSetup::globalInit();
        handle = curl_easy_init();
    }
    ~EasyHandle()
    {
        if (handle)
            curl_easy_cleanup(handle);
    }
};

// An HTTP token (RFC 9110), and none of the methods browsers refuse.
bool isSendableMethod(const std::string& method)
{
    // (Empty: GET.)
    if (!method.empty() && !engine::isHttpToken(method))
        return false;
    for (const char* refused : {"CONNECT", "TRACE", "TRACK"}) {
        if (engine::equalsIgnoringAsciiCase(method, refused))
            return false;
    }
    return true;
}

std::string trimBlanks(const std::string& text)
{
    size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos)
        return "";
    size_t end = text.find_last_not_of(" \t");
    return text.substr(begin, end - begin + 1);
}

// The URL's scheme in lower case ("" when it has none).
std::string schemeOf(const std::string& url)
{
    for (size_t i = 0; i < url.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(url[i]);
        if (c == ':')
            return i == 0 ? "" : url.substr(0, i);
        const bool valid = std::isalpha(c) || (i > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.'));
        if (!valid)
            return "";
    }
    return "";
}

bool hasParentSegment(const std::string& path)
{
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        if (path.compare(start, end - start, "..") == 0)
            return true;
        start = end + 1;
    }
    return false;
}

std::string realPath(const std::string& path)
{
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved)
        return "";
    std::string out(resolved);
    std::free(resolved);
    return out;
}

bool isUnder(const std::string& path, const std::string& root)
{
    if (root.empty())
        return false;
    const std::string prefix = root.back() == '/' ? root : root + "/";
    return path.compare(0, prefix.size(), prefix) == 0;
}

// The bundle's "<name>.der"; the name stays inside the bundle.
bool readBundleCertificate(const std::string& name, std::vector<unsigned char>* bytes, std::string* error)
{
    const std::string file = name + ".der";
    *error = "the trusted certificate \"" + file.substr(0, 128) + "\" could not be read from the application bundle";
    auto* files = dynamic_cast<engine::FileUtilsApple*>(engine::FileUtils::getInstance());
    if (!files || name.empty() || name[0] == '/' || name.find('\0') != std::string::npos ||
        name.find('\\') != std::string::npos || hasParentSegment(name))
        return false;
    const std::string bundle = realPath(files->getBundlePath());
    const std::string path = realPath(bundle + "/" + file);
    if (path.empty() || !isUnder(path, bundle))
        return false;
    std::ifstream in(path, std::ios::binary);
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return in.good() || in.eof();
}

std::string netscapeLine(const HttpAsynConnection::Cookie& cookie)
{
    std::string domain = cookie.domain;
    if (!cookie.hostOnly && !domain.empty() && domain[0] != '.')
        domain.insert(0, ".");
    return domain + '\t' + (cookie.hostOnly ? "FALSE" : "TRUE") + '\t' + cookie.path + '\t' +
           (cookie.secure ? "TRUE" : "FALSE") + '\t' + std::to_string(cookie.expires) + '\t' + cookie.name + '\t' +
           cookie.value;
}

// One line of libcurl's cookie list (Netscape format); false when malformed.
bool parseNetscapeLine(const std::string& line, HttpAsynConnection::Cookie* cookie)
{
    std::vector<std::string> fields;
    size_t start = 0;
    while (true) {
        size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos)
            break;
        start = tab + 1;
    }
    if (fields.size() != 7)
        return false;
    std::string domain = fields[0];
    static const std::string kHttpOnlyPrefix = "#HttpOnly_";
    if (domain.compare(0, kHttpOnlyPrefix.size(), kHttpOnlyPrefix) == 0)
        domain.erase(0, kHttpOnlyPrefix.size());
    cookie->hostOnly = fields[1] != "TRUE";
    if (!domain.empty() && domain[0] == '.')
        domain.erase(0, 1);
    cookie->domain = domain;
    cookie->path = fields[2];
    cookie->secure = fields[3] == "TRUE";
    cookie->expires = std::strtoll(fields[4].c_str(), nullptr, 10);
    cookie->name = fields[5];
    cookie->value = fields[6];
    return true;
}

} // namespace

void HttpAsynConnection::Request::setValueForHTTPHeaderField(const std::string& value, const std::string& field)
{
    for (auto& entry : headerFields) {
        if (engine::equalsIgnoringAsciiCase(entry.first, field)) {
            entry.second = value;
            return;
        }
    }
    headerFields.emplace_back(field, value);
}

// The running transfer's libcurl state; its callbacks reach the connection
// through it.
struct HttpAsynConnection::Transfer {
    HttpAsynConnection* connection = nullptr;
    CURL* handle = nullptr;
    struct curl_slist* headers = nullptr;
    int64_t headerBytes = 0;
    // The current response's header section has ended (its blank line came).
    bool headerEnded = false;
    // The current response's Content-Encoding and Transfer-Encoding fields,
    // each joined; its body is decoded by `decoder`, made when the body's
    // first bytes come (or at its end, for a body of none).
    std::string contentCoding;
    std::string transferCoding;
    std::unique_ptr<HttpContentDecoder> decoder;
    // Coded bytes the decoder holds waiting, as accounted with the owner.
    int64_t waitingHeld = 0;
    // The current response's length as its Content-Length fields give it
    // (empty: none yet).
    std::string contentLength;
    // Redirects are followed as browsers follow them (onBeforeRequest): the
    // method of the request going out, the status of the response before it
    // (0 once taken into account), the origin ("scheme://host:port") of the
    // first request, the caller's header fields and which of them the
    // request going out leaves out.
    std::string method;
    long lastStatus = 0;
    std::string firstOrigin;
    std::vector<std::pair<std::string, std::string>> fields;
    bool userExpect = false;
    bool withoutBody = false;
    bool withoutHost = false;
    bool withoutBodyFields = false;
    // Header lists given to libcurl before the one in use, kept until the
    // transfer ends.
    std::vector<struct curl_slist*> oldHeaders;
    // This exchange's own bound on the body (at most kMaxBodyBytes).
    int64_t maxBodyBytes = kMaxBodyBytes;
    std::string abortReason;
    char errorText[CURL_ERROR_SIZE] = {};
    // The idle time-out: bytes of any kind seen so far, and when that last
    // changed.
    long idleMs = 0;
    int64_t bytesSeen = -1;
    std::chrono::steady_clock::time_point lastBytes = std::chrono::steady_clock::now();

    Transfer() = default;
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;
    ~Transfer()
    {
        if (handle)
            curl_easy_cleanup(handle);
        curl_slist_free_all(headers);
        for (struct curl_slist* list : oldHeaders)
            curl_slist_free_all(list);
    }

    // The header list of the request going out, made from `fields`.
    struct curl_slist* headerList() const;
    // A Content-Length field's value, checked against what the response's
    // earlier ones said; false (with abortReason) when the response's
    // length is not one decimal number.
    bool takeContentLength(const std::string& value);
    // libcurl's call before each request it sends, the first and those of
    // the redirects it follows.
    static int onBeforeRequest(void* context, char*, char*, int, int);

    static size_t onHeaderLine(char* bytes, size_t size, size_t count, void* context);
    static size_t onBodyBytes(char* bytes, size_t size, size_t count, void* context);
    // Keeps decoded body bytes; false (with abortReason) when they cannot be.
    bool keepBody(const char* bytes, size_t length);
    HttpContentDecoder& bodyDecoder();
    // Accounts the bytes the decoder holds waiting now; false (with
    // abortReason) when the owner refuses them.
    bool accountWaiting();
    static int onProgress(void* context, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent);
};

int HttpAsynConnection::Transfer::onProgress(void* context, curl_off_t, curl_off_t received, curl_off_t,
                                             curl_off_t sent)
{
    auto* transfer = static_cast<Transfer*>(context);
    const int64_t seen = static_cast<int64_t>(received) + static_cast<int64_t>(sent) + transfer->headerBytes;
    const auto now = std::chrono::steady_clock::now();
    if (seen != transfer->bytesSeen) {
        transfer->bytesSeen = seen;
        transfer->lastBytes = now;
        return 0;
    }
    const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(now - transfer->lastBytes).count();
    if (idle < transfer->idleMs)
        return 0;
    transfer->abortReason = "the exchange timed out: nothing came or went for " + std::to_string(idle) + " ms";
    return 1;
}

// "scheme://host:port" of a URL, in lower case and with the scheme's port
// when it names none; empty when it cannot be read.
std::string originOf(const char* url)
{
    CURLU* parsed = curl_url();
    std::string origin;
    char* scheme = nullptr;
    char* host = nullptr;
    char* port = nullptr;
    if (parsed && curl_url_set(parsed, CURLUPART_URL, url, CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK)
        origin = engine::asciiLowercase(std::string(scheme) + "://" + host + ":" + port);
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
    curl_url_cleanup(parsed);
    return origin;
}

// The fields that describe a request's body, which a request turned into a
// GET by a redirect leaves out with the body, as browsers do.
bool isBodyField(const std::string& name)
{
    for (const char* field : {"Content-Type", "Content-Encoding", "Content-Language", "Content-Location"}) {
        if (engine::equalsIgnoringAsciiCase(name, field))
            return true;
    }
    return false;
}

struct curl_slist* HttpAsynConnection::Transfer::headerList() const
{
    struct curl_slist* list = nullptr;
    bool typed = false;
    if (!userExpect)
        list = curl_slist_append(list, "Expect:");
    for (const auto& field : fields) {
        if ((withoutHost && engine::equalsIgnoringAsciiCase(field.first, "Host")) ||
            (withoutBodyFields && isBodyField(field.first)))
            continue;
        typed = typed || engine::equalsIgnoringAsciiCase(field.first, "Content-Type");
        list = curl_slist_append(list, CurlSetup::headerLine(field.first, field.second).c_str());
    }
    // A POST or PUT without a body goes without libcurl's form type: it
    // describes no body.
    if (withoutBody && !typed)
        list = curl_slist_append(list, "Content-Type:");
    return list;
}

bool HttpAsynConnection::Transfer::takeContentLength(const std::string& value)
{
    size_t start = 0;
    while (start <= value.size()) {
        size_t end = value.find(',', start);
        if (end == std::string::npos)
            end = value.size();
        std::string length = trimBlanks(value.substr(start, end - start));
        if (length.empty() || length.find_first_not_of("0123456789") != std::string::npos) {
            abortReason = "the response's Content-Length is no length (\"" + value.substr(0, 64) + "\")";
            return false;
        }
        length.erase(0, std::min(length.find_first_not_of('0'), length.size() - 1));
        if (contentLength.empty()) {
            contentLength = length;
        } else if (length != contentLength) {
            abortReason = "the response gives its body two lengths (Content-Length " + contentLength.substr(0, 32) +
                          " and " + length.substr(0, 32) + ")";
            return false;
        }
        start = end + 1;
    }
    return true;
}

int HttpAsynConnection::Transfer::onBeforeRequest(void* context, char*, char*, int, int)
{
    auto* transfer = static_cast<Transfer*>(context);
    CURL* handle = transfer->handle;
    // A redirect followed: a POST becomes a GET after 301 and 302, any
    // method but GET and HEAD after 303, and the body goes with the fields
    // that describe it (libcurl drops the body; its method and the fields
    // are ours to change).
    const long status = transfer->lastStatus;
    transfer->lastStatus = 0;
    const std::string& method = transfer->method;
    const bool toGet = ((status == 301 || status == 302) && method == "POST") ||
                       (status == 303 && method != "GET" && method != "HEAD");
    if (toGet) {
        if (method != "POST")
            curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, nullptr);
        transfer->method = "GET";
        transfer->withoutBody = false;
        transfer->withoutBodyFields = true;
    }
    // A Host field the caller set goes to the origin it was set for only.
    char* url = nullptr;
    curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &url);
    const bool otherOrigin = !url || originOf(url) != transfer->firstOrigin;
    if (toGet || otherOrigin != transfer->withoutHost) {
        transfer->withoutHost = otherOrigin;
        transfer->oldHeaders.push_back(transfer->headers);
        transfer->headers = transfer->headerList();
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, transfer->headers);
    }
    return CURL_PREREQFUNC_OK;
}

// An exchange as the transfer engine runs it. It holds the connection until
// the exchange has ended; the connection knows it only weakly (for cancel).
class HttpAsynConnection::EngineJob : public HttpTransferEngine::Job {
public:
    explicit EngineJob(std::shared_ptr<HttpAsynConnection> connection) : _connection(std::move(connection)) {}

    CURL* begin() override
    {
        HttpAsynConnection* c = _connection.get();
        if (c->isCancelled()) {
            c->complete();
            return nullptr;
        }
        switch (c->routeOf(c->_asyncRequest)) {
            case Route::Refused:
                c->complete();
                return nullptr;
            case Route::Local: {
                std::shared_ptr<HttpAsynConnection> held = _connection;
                HttpTransferEngine::shared().runBlocking([held] {
                    if (!held->isCancelled())
                        held->loadLocalFile(held->_asyncRequest);
                    held->complete();
                });
                return nullptr;
            }
            case Route::Remote:
                break;
        }
        auto* handle = static_cast<CURL*>(c->beginTransfer(c->_asyncRequest));
        if (!handle) {
            c->_transfer.reset();
            c->complete();
        }
        return handle;
    }

    void end(CURLcode result) override
    {
        HttpAsynConnection* c = _connection.get();
        c->endTransfer(result);
        c->_transfer.reset();
        c->complete();
    }

    // "scheme://host:port" of an http or https URL (lower case, without
    // user information); empty for anything else, and for a refused one
    // (it begins, and fails, at once).
    std::string server() const override
    {
        const std::string& url = _connection->_asyncRequest.url;
        if (!engine::isHttpUrl(url) || !_connection->_asyncRequest.refusal.empty())
            return std::string();
        const size_t start = url.find("://") + 3;
        size_t end = url.find_first_of("/?#", start);
        if (end == std::string::npos)
            end = url.size();
        std::string authority = engine::asciiLowercase(url.substr(start, end - start));
        const size_t at = authority.rfind('@');
        if (at != std::string::npos)
            authority.erase(0, at + 1);
        return engine::asciiLowercase(url.substr(0, start)) + authority;
    }

private:
    std::shared_ptr<HttpAsynConnection> _connection;
};

size_t HttpAsynConnection::Transfer::onHeaderLine(char* bytes, size_t size, size_t count, void* context)
{
    auto* transfer = static_cast<Transfer*>(context);
    HttpAsynConnection* c = transfer->connection;
    const size_t length = size * count;
    if (c->isCancelled()) {
        transfer->abortReason = kCancelledText;
        return 0;
    }
    std::string line(bytes, length);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    if (line.compare(0, 5, "HTTP/") == 0) {
        // A new response (a redirect, an interim or a proxy's answer came
        // before): only the last one is kept.
        c->responseHeader.clear();
        c->responseData.clear();
        c->getDataTime = 0;
        c->giveBack(c->heldBytes);
        transfer->headerBytes = 0;
        transfer->headerEnded = false;
        transfer->contentCoding.clear();
        transfer->transferCoding.clear();
        transfer->contentLength.clear();
        transfer->decoder.reset();
        transfer->waitingHeld = 0;
        const size_t blank = line.find(' ');
        transfer->lastStatus = blank == std::string::npos ? 0 : std::strtol(line.c_str() + blank + 1, nullptr, 10);
    }
    transfer->headerBytes += static_cast<int64_t>(length);
    if (transfer->headerBytes > kMaxHeaderBytes) {
        transfer->abortReason = "the response header is too large";
        return 0;
    }
    if (!c->hold(static_cast<int64_t>(length))) {
        transfer->abortReason = "the responses in flight hold more than the client accepts";
        return 0;
    }
    if (line.empty())
        transfer->headerEnded = true;
    if (line.empty() || line.compare(0, 5, "HTTP/") == 0)
        return length;
    if ((line[0] == ' ' || line[0] == '\t') && !c->responseHeader.empty()) {
        std::string& last = c->responseHeader.back().second;
        const std::string more = trimBlanks(line);
        if (!more.empty())
            last += (last.empty() ? "" : " ") + more;
        return length;
    }
    const size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0)
        return length;
    const std::string name = line.substr(0, colon);
    const std::string value = trimBlanks(line.substr(colon + 1));
    if (engine::equalsIgnoringAsciiCase(name, "Content-Encoding"))
        transfer->contentCoding += (transfer->contentCoding.empty() ? "" : ", ") + value;
    else if (engine::equalsIgnoringAsciiCase(name, "Transfer-Encoding"))
        transfer->transferCoding += (transfer->transferCoding.empty() ? "" : ", ") + value;
    else if (engine::equalsIgnoringAsciiCase(name, "Content-Length") && !transfer->takeContentLength(value))
        return 0;
    // A response framed two ways (or by lengths that differ, above) leaves
    // no way to tell where it ends, and what follows it on the connection
    // could be read as the next response: it fails, and libcurl closes the
    // connection of a transfer that fails.
    if (!transfer->contentLength.empty() && !transfer->transferCoding.empty()) {
        transfer->abortReason = "the response gives both a Content-Length and a Transfer-Encoding";
        return 0;
    }
    for (auto& field : c->responseHeader) {
        if (engine::equalsIgnoringAsciiCase(field.first, name)) {
            field.second += ", " + value;
            return length;
        }
    }
    c->responseHeader.emplace_back(name, value);
    return length;
}

size_t HttpAsynConnection::Transfer::onBodyBytes(char* bytes, size_t size, size_t count, void* context)
{
    auto* transfer = static_cast<Transfer*>(context);
    const size_t length = size * count;
    if (transfer->connection->isCancelled()) {
        transfer->abortReason = kCancelledText;
        return 0;
    }
    HttpContentDecoder& decoder = transfer->bodyDecoder();
    const bool kept = decoder.write(
        bytes, length, [transfer](const char* decoded, size_t n) { return transfer->keepBody(decoded, n); });
    if (!kept) {
        if (transfer->abortReason.empty())
            transfer->abortReason = "the response body " + decoder.error();
        return 0;
    }
    return transfer->accountWaiting() ? length : 0;
}

HttpContentDecoder& HttpAsynConnection::Transfer::bodyDecoder()
{
    if (!decoder)
        decoder = std::make_unique<HttpContentDecoder>(contentCoding, transferCoding);
    return *decoder;
}

bool HttpAsynConnection::Transfer::accountWaiting()
{
    // (The response itself is cleared with a new one, and gives back all it held.)
    const int64_t now = decoder ? decoder->waitingBytes() : 0;
    if (now > waitingHeld && !connection->hold(now - waitingHeld)) {
        abortReason = "the responses in flight hold more than the client accepts";
        return false;
    }
    if (now < waitingHeld)
        connection->giveBack(waitingHeld - now);
    waitingHeld = now;
    return true;
}

bool HttpAsynConnection::Transfer::keepBody(const char* bytes, size_t length)
{
    HttpAsynConnection* c = connection;
    const int64_t decoded = static_cast<int64_t>(c->responseData.size()) + static_cast<int64_t>(length);
    if (decoded > maxBodyBytes) {
        abortReason = "the response body is larger than the client accepts";
        return false;
    }
    if (!c->hold(static_cast<int64_t>(length))) {
        abortReason = "the responses in flight hold more than the client accepts";
        return false;
    }
    if (c->responseData.empty() && !decoder->decodes()) {
        // The whole announced body at once: no growing on the way. Only
        // address space until the bytes come, so a length that lies costs
        // nothing; a block that cannot be had just grows as bytes come.
        curl_off_t announced = -1;
        curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
        if (announced > 0 && announced <= maxBodyBytes)
            c->responseData.reserve(static_cast<size_t>(announced));
    }
    if (!c->responseData.append(bytes, length)) {
        abortReason = "the response body does not fit in memory";
        return false;
    }
    ++c->getDataTime;
    return true;
}

HttpAsynConnection::BodyBuffer::~BodyBuffer()
{
    clear();
}

bool HttpAsynConnection::BodyBuffer::reserve(size_t capacity)
{
    if (_file >= 0 || capacity <= _capacity)
        return true;
    // A body that cannot have a memory file stays in a block.
    if (capacity >= kMemoryFileFrom && moveToFile())
        return true;
    return grow(capacity);
}

bool HttpAsynConnection::BodyBuffer::grow(size_t capacity)
{
    auto* grown = static_cast<char*>(std::realloc(_bytes, capacity));
    if (!grown)
        return false;
    _bytes = grown;
    _capacity = capacity;
    return true;
}

bool HttpAsynConnection::BodyBuffer::moveToFile()
{
    const int file = memfd_create("http-body", MFD_CLOEXEC);
    if (file < 0)
        return false;
    _file = file;
    if (_size > 0 && !writeToFile(_bytes, _size)) {
        close(_file);
        _file = -1;
        return false;
    }
    std::free(_bytes);
    _bytes = nullptr;
    _capacity = 0;
    return true;
}

bool HttpAsynConnection::BodyBuffer::writeToFile(const char* bytes, size_t length)
{
    while (length > 0) {
        const ssize_t wrote = ::write(_file, bytes, length);
        if (wrote < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes += wrote;
        length -= static_cast<size_t>(wrote);
    }
    return true;
}

bool HttpAsynConnection::BodyBuffer::append(const char* bytes, size_t length)
{
    if (length == 0)
        return true;
    if (_file < 0 && _size + length > _capacity) {
        constexpr size_t kFirstBlock = 64 * 1024;
        const size_t wanted = std::max({_size + length, _capacity * 2, kFirstBlock});
        const bool roomMade = (_size + length >= kMemoryFileFrom && moveToFile()) || grow(wanted) ||
                              grow(_size + length);
        if (!roomMade)
            return false;
    }
    if (_file >= 0) {
        // Bytes of a write that fails part-way lie beyond _size: never mapped.
        if (!writeToFile(bytes, length))
            return false;
    } else {
        std::memcpy(_bytes + _size, bytes, length);
    }
    _size += length;
    return true;
}

void HttpAsynConnection::BodyBuffer::clear()
{
    std::free(_bytes);
    _bytes = nullptr;
    if (_file >= 0)
        close(_file);
    _file = -1;
    _size = 0;
    _capacity = 0;
}

namespace {

void unmapBody(unsigned char* bytes, int64_t size)
{
    munmap(bytes, static_cast<size_t>(size));
}

} // namespace

bool HttpAsynConnection::BodyBuffer::take(engine::Data* out)
{
    out->reset();
    bool ok = true;
    if (_file >= 0 && _size > 0) {
        // Mapped as it is, each page made present when the script first
        // reads it. Making them all present here (10-58 ms for 100 MiB) is
        // paid whether or not a script ever reads the body, and a script
        // that reads it all pays about as much for its first reads after
        // that as without it.
        void* mapped = mmap(nullptr, _size, PROT_READ | PROT_WRITE, MAP_SHARED, _file, 0);
        if (mapped != MAP_FAILED) {
            out->adoptBuffer(static_cast<unsigned char*>(mapped), static_cast<int64_t>(_size), unmapBody);
        } else if (auto* block = static_cast<unsigned char*>(std::malloc(_size))) {
            // No address space for a mapping: read it back into a block.
            size_t done = 0;
            while (done < _size) {
                const ssize_t got = pread(_file, block + done, _size - done, static_cast<off_t>(done));
                if (got < 0 && errno == EINTR)
                    continue;
                if (got <= 0)
                    break;
                done += static_cast<size_t>(got);
            }
            if (done == _size)
                out->adoptBuffer(block, static_cast<int64_t>(_size));
            else
                std::free(block);
            ok = done == _size;
        } else {
            ok = false;
        }
    } else if (_size > 0) {
        if (_size < _capacity) {
            if (auto* shrunk = static_cast<char*>(std::realloc(_bytes, _size)))
                _bytes = shrunk;
        }
        out->adoptBuffer(reinterpret_cast<unsigned char*>(_bytes), static_cast<int64_t>(_size));
        _bytes = nullptr;
    }
    clear();
    return ok;
}

HttpAsynConnection::HttpAsynConnection() = default;

HttpAsynConnection::~HttpAsynConnection()
{
    _transfer.reset();
    giveBack(heldBytes);
}

bool HttpAsynConnection::hold(int64_t n)
{
    if (n <= 0)
        return true;
    if (accountBytes && !accountBytes(n))
        return false;
    heldBytes += n;
    return true;
}

void HttpAsynConnection::giveBack(int64_t n)
{
    if (n <= 0)
        return;
    heldBytes -= n;
    if (accountBytes)
        accountBytes(-n);
}

void HttpAsynConnection::setCookie(const Cookie& cookie)
{
    _pendingCookies.push_back(netscapeLine(cookie));
}

void HttpAsynConnection::fail(const std::string& description)
{
    failed = true;
    connError = description;
}

void HttpAsynConnection::resetOutcome()
{
    finish = false;
    failed = false;
    connError.clear();
    responseError = false;
    responseHeader.clear();
    responseData.clear();
    giveBack(heldBytes);
    getDataTime = 0;
    responseCode = 0;
    statusString.clear();
}

HttpAsynConnection::Route HttpAsynConnection::routeOf(const Request& request)
{
    const std::string scheme = engine::asciiLowercase(schemeOf(request.url));
    if (!request.refusal.empty()) {
        fail(request.refusal);
        return Route::Refused;
    }
    if (request.url.empty()) {
        fail("unsupported URL: the URL is empty");
        return Route::Refused;
    }
    if (scheme.empty() || scheme == "file")
        return Route::Local;
    if (!engine::isHttpUrl(request.url)) {
        fail(CurlSetup::schemeRefusal(request.url));
        return Route::Refused;
    }
    return Route::Remote;
}

void HttpAsynConnection::startRequest(const Request& request)
{
    resetOutcome();
    switch (routeOf(request)) {
        case Route::Refused: break;
        case Route::Local: loadLocalFile(request); break;
        case Route::Remote: runTransfer(request); break;
    }
    _pendingCookies.clear();
    finish = true;
}

void HttpAsynConnection::startRequestAsync(const std::shared_ptr<HttpAsynConnection>& connection, Request request,
                                           std::function<void()> finished)
{
    connection->resetOutcome();
    connection->_asyncRequest = std::move(request);
    connection->_finished = std::move(finished);
    auto job = std::make_shared<EngineJob>(connection);
    connection->_job = job;
    HttpTransferEngine::startJob(std::move(job));
}

void HttpAsynConnection::cancel()
{
    _cancelled.store(true, std::memory_order_release);
    std::shared_ptr<void> job = _job.lock();
    if (job)
        HttpTransferEngine::cancelJob(std::static_pointer_cast<EngineJob>(job));
}

void HttpAsynConnection::complete()
{
    if (isCancelled()) {
        // Nobody reads what a cancelled exchange brought: let it go now.
        responseHeader.clear();
        responseData.clear();
        giveBack(heldBytes);
        fail(kCancelledText);
    }
    _pendingCookies.clear();
    finish = true;
    std::function<void()> finished = std::move(_finished);
    _finished = nullptr;
    if (finished)
        finished();
}

void HttpAsynConnection::runTransfer(const Request& request)
{
    static std::once_flag stopAtExit;
    std::call_once(stopAtExit, [] { stopBeforeOpenSslCleanup(&endOwnThreadTransfers); });
    CurlSetup::globalInit();
    CURLM* multi = threadMulti();
    if (!beginOwnThreadTransfer(multi)) {
        fail("the process is ending");
        return;
    }
    if (auto* handle = static_cast<CURL*>(beginTransfer(request)))
        endTransfer(performOnThisThread(handle, multi));
    _transfer.reset();
    endOwnThreadTransfer(multi);
}

void* HttpAsynConnection::beginTransfer(const Request& request)
{
    if (!isSendableMethod(request.httpMethod)) {
        fail("refused method \"" + request.httpMethod.substr(0, 64) +
             "\": a method is a token, and CONNECT, TRACE and TRACK are not sent");
        return nullptr;
    }
    bool userExpect = false;
    for (const auto& field : request.headerFields) {
        // A name that is no token would reach the wire as something else:
        // libcurl reads "Name;" as a field of its own to send empty (and
        // drops its own Content-Length for "Content-Length;"), a blank
        // first continues the field before.
        if (!engine::isHttpToken(field.first) || CurlSetup::hasLineBreakOrNul(field.second)) {
            fail("refused header field \"" + field.first.substr(0, 64) +
                 "\": a field name must be a token and a value may not hold CR, LF or NUL");
            return nullptr;
        }
        userExpect = userExpect || engine::equalsIgnoringAsciiCase(field.first, "Expect");
    }

    std::vector<unsigned char> anchor;
    if (!sslFile.empty()) {
        std::string error;
        if (!readBundleCertificate(sslFile, &anchor, &error)) {
            fail(error);
            return nullptr;
        }
    }

    CurlSetup::globalInit();
    _transfer = std::make_unique<Transfer>();
    Transfer* transfer = _transfer.get();
    transfer->connection = this;
    transfer->handle = curl_easy_init();
    CURL* handle = transfer->handle;
    if (!handle) {
        fail("the URL loading could not be started");
        return nullptr;
    }
    if (!sslFile.empty()) {
        std::string error;
        if (!CurlSetup::addTrustAnchorDer(handle, anchor.data(), anchor.size(), &error)) {
            fail(error);
            return nullptr;
        }
    } else if (!caFilePath.empty()) {
        std::string pem, error;
        if (!readCertificateAuthorities(caFilePath, &pem, &error) || !CurlSetup::addTrustAnchorsPem(handle, pem, &error)) {
            fail(error);
            return nullptr;
        }
    }
    CurlSetup::applyDefaults(handle);
    for (const std::string& line : _pendingCookies)
        curl_easy_setopt(handle, CURLOPT_COOKIELIST, line.c_str());

    if (request.maxBodyBytes > 0)
        transfer->maxBodyBytes = std::min(request.maxBodyBytes, kMaxBodyBytes);
    curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, transfer->errorText);
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &Transfer::onHeaderLine);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, transfer);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &Transfer::onBodyBytes);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, transfer);
    // A large body comes in large reads and leaves in large writes into its
    // memory file (libcurl's 16 KiB made a write per 16 KiB); only what a
    // read fills of the buffer is ever touched.
    curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
    curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(transfer->maxBodyBytes));

    double timeout = request.timeoutInterval;
    if (!(timeout > 0.0) || !std::isfinite(timeout))
        timeout = kDefaultTimeoutSeconds;
    timeout = std::min(timeout, kMaxTimeoutSeconds);
    // Idle only: the exchange fails when no byte has come or gone for that
    // long (onProgress), and has no bound on the whole, which a large body
    // on a slow link would pass while its bytes still flow. libcurl's own
    // low-speed check, which averages over seconds, is kept only for the
    // once-a-second turn it gives a transfer that receives nothing.
    const long idleMs = std::max(1L, static_cast<long>(timeout * 1000.0));
    transfer->idleMs = idleMs;
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, idleMs);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &Transfer::onProgress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, transfer);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(kMaxTimeoutSeconds));

    const std::string& method = request.httpMethod;
    const bool hasBody = request.httpBody && request.httpBodyLength != 0;
    const bool bodyMethod = method == "POST" || method == "PUT";
    if (method.empty() || method == "GET") {
        curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    } else if (method == "POST") {
        curl_easy_setopt(handle, CURLOPT_POST, 1L);
    } else if (method == "HEAD") {
        curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
    } else {
        curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    if (hasBody) {
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.httpBodyLength));
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.httpBody.get());
    } else if (bodyMethod) {
        // "Content-Length: 0", as browsers send for a POST or PUT without a
        // body (servers answer 411 to one without a length).
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, "");
    }
    // libcurl sends another method with a body as a POST under that name,
    // which 301 and 302 would turn into a body-less request under the same
    // name: it keeps its body (only a POST becomes a GET, onBeforeRequest).
    if (method != "POST" && (hasBody || bodyMethod))
        curl_easy_setopt(handle, CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_301 | CURL_REDIR_POST_302));

    transfer->method = method.empty() ? "GET" : method;
    transfer->firstOrigin = originOf(request.url.c_str());
    transfer->fields = request.headerFields;
    transfer->userExpect = userExpect;
    transfer->withoutBody = bodyMethod && !hasBody;
    transfer->headers = transfer->headerList();
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, transfer->headers);
    curl_easy_setopt(handle, CURLOPT_PREREQFUNCTION, &Transfer::onBeforeRequest);
    curl_easy_setopt(handle, CURLOPT_PREREQDATA, transfer);
    return handle;
}

void HttpAsynConnection::endTransfer(int resultCode)
{
    const auto result = static_cast<CURLcode>(resultCode);
    Transfer* transfer = _transfer.get();
    CURL* handle = transfer->handle;
    long code = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
    if (result != CURLE_OK) {
        if (!transfer->abortReason.empty())
            fail(transfer->abortReason);
        else if (result == CURLE_FILESIZE_EXCEEDED)
            fail("the response body is larger than the client accepts");
        else if (CurlSetup::refusedForCodings(result, transfer->errorText))
            fail("the response body " + HttpContentDecoder::tooManyCodings());
        else
            fail(CurlSetup::failureText(handle, result, transfer->errorText));
        return;
    }
    if (code <= 0) {
        fail("no HTTP response was received");
        return;
    }
    // libcurl takes a connection that closes after the status line, or
    // among the header fields, for a response without a body: what came is
    // only the start of a response, whatever it says.
    if (!transfer->headerEnded) {
        fail("the connection closed inside the response's header");
        return;
    }
    // A compressed stream shows where it ends: a body that stops before
    // that is cut, whatever the connection said. What waited for the whole
    // body's length is decoded now.
    HttpContentDecoder& decoder = transfer->bodyDecoder();
    const bool whole =
        decoder.finish([transfer](const char* decoded, size_t n) { return transfer->keepBody(decoded, n); });
    transfer->accountWaiting();
    if (!whole) {
        fail(transfer->abortReason.empty() ? "the response body " + decoder.error() : transfer->abortReason);
        return;
    }
    responseCode = code;
    statusString = localizedStringForStatusCode(code);
    responseError = code < 200 || code > 299;
}

void HttpAsynConnection::loadLocalFile(const Request& request)
{
    std::string url = request.url;
    url = url.substr(0, url.find('#'));
    url = url.substr(0, url.find('?'));
    const bool fileUrl = engine::asciiLowercase(schemeOf(url)) == "file";
    std::string path = fileUrl ? url.substr(5) : url;
    if (fileUrl && path.compare(0, 2, "//") == 0) {
        const size_t slash = path.find('/', 2);
        const std::string host =
            engine::asciiLowercase(path.substr(2, slash == std::string::npos ? std::string::npos : slash - 2));
        if (!host.empty() && host != "localhost") {
            fail("unsupported URL: file URLs on other hosts cannot be loaded");
            return;
        }
        path = slash == std::string::npos ? "" : path.substr(slash);
    }
    path = engine::percentDecoded(path);
    if (path.empty() || path.find('\0') != std::string::npos || path.find('\\') != std::string::npos ||
        hasParentSegment(path) || (fileUrl != (path[0] == '/'))) {
        fail("unsupported URL: \"" + request.url.substr(0, 128) + "\" names no file of the application");
        return;
    }

    engine::FileUtils* files = engine::FileUtils::getInstance();
    auto* platformFiles = dynamic_cast<engine::FileUtilsApple*>(files);
    const std::string bundle = realPath(platformFiles ? platformFiles->getBundlePath() : "");
    const std::string writable = realPath(files->getWritablePath());
    // Resolved (a relative URL through the search paths) and opened in one
    // step of the file service: a hot update that puts its release in place
    // between the two makes them again, so the file read is the release in
    // force, whole, never a file of the one before nor none at all. Its
    // size is the open file's.
    int fd = -1;
    struct stat info;
    std::string refusal;
    files->openResolved(path, [&](const std::string& resolved) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
        refusal.clear();
        std::string full = resolved;
        if (fileUrl) {
            // Only the application's own folders: its bundle and writable folder.
            full = realPath(resolved);
            if (!full.empty() && !isUnder(full, bundle) && !isUnder(full, writable)) {
                refusal = "unsupported URL: \"" + request.url.substr(0, 128) +
                          "\" lies outside the application's bundle and writable folder";
                return false;
            }
        }
        // Not waiting on a FIFO: only a regular file is kept.
        if (!full.empty())
            fd = ::open(full.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd >= 0 && (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))) {
            ::close(fd);
            fd = -1;
        }
        if (fd < 0)
            refusal = "the file \"" + path.substr(0, 128) + "\" does not exist";
        return fd >= 0;
    });
    if (fd < 0) {
        fail(refusal);
        return;
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    if (info.st_size > kMaxBodyBytes) {
        fail("the file \"" + path.substr(0, 128) + "\" is larger than the client accepts");
        return;
    }
    if (!hold(static_cast<int64_t>(info.st_size))) {
        fail("the responses in flight hold more than the client accepts");
        return;
    }
    if (!responseData.reserve(static_cast<size_t>(info.st_size))) {
        fail("the file \"" + path.substr(0, 128) + "\" does not fit in memory");
        return;
    }
    char chunk[65536];
    bool kept = true;
    bool readError = false;
    // A file that grew since it was measured: only what was accounted.
    size_t left = static_cast<size_t>(info.st_size);
    while (left > 0) {
        const ssize_t got = ::read(fd, chunk, std::min(left, sizeof(chunk)));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            readError = true;
        if (got <= 0)
            break;
        left -= static_cast<size_t>(got);
        if (!responseData.append(chunk, static_cast<size_t>(got))) {
            kept = false;
            break;
        }
    }
    if (!kept) {
        responseData.clear();
        fail("the file \"" + path.substr(0, 128) + "\" does not fit in memory");
        return;
    }
    if (readError) {
        responseData.clear();
        fail("the file \"" + path.substr(0, 128) + "\" could not be read");
        return;
    }
    getDataTime = responseData.empty() ? 0 : 1;
    responseCode = 200;
    statusString = localizedStringForStatusCode(200);
    responseHeader.emplace_back("Content-Length", std::to_string(responseData.size()));
}

std::vector<HttpAsynConnection::Cookie> HttpAsynConnection::storedCookies()
{
    std::vector<Cookie> out;
    EasyHandle easy;
    CURL* handle = easy.handle;
    CURLSH* share = CurlSetup::share();
    if (!handle || !share)
        return out;
    curl_easy_setopt(handle, CURLOPT_SHARE, share);
    struct curl_slist* list = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_COOKIELIST, &list) != CURLE_OK)
        return out;
    for (struct curl_slist* item = list; item; item = item->next) {
        Cookie cookie;
        if (item->data && parseNetscapeLine(item->data, &cookie))
            out.push_back(cookie);
    }
    curl_slist_free_all(list);
    return out;
}
