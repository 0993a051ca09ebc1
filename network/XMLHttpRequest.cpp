// The native XMLHttpRequest (see XMLHttpRequest.h).
#include "network/XMLHttpRequest.h"

#include <cctype>
#include <cstdio>
#include <new>
#include <sstream>
#include <vector>

#include "base/Scheduler.h"
#include "base/Utils.h"
#include "network/HttpClient.h"
#include "platform/Application.h"

using engine::network::HttpClient;
using engine::network::HttpRequest;
using engine::network::HttpResponse;

namespace {

constexpr const char* kTimeoutKey = "XMLHttpRequest";

std::string uppercased(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The methods whose name is matched in any case and sent upper-cased; other
// method tokens go out as given.
std::string normalizedMethod(const std::string& method)
{
    const std::string upper = uppercased(method);
    for (const char* known : {"DELETE", "GET", "HEAD", "OPTIONS", "POST", "PUT"}) {
        if (upper == known)
            return upper;
    }
    return method;
}

float gDefaultRequestTimeout = 10.0f;

// A header value as browsers keep it: without blanks, tabs and line breaks
// at either end.
std::string trimmedHeaderValue(const std::string& value)
{
    const char* kBlanks = " \t\r\n";
    const size_t start = value.find_first_not_of(kBlanks);
    if (start == std::string::npos)
        return std::string();
    return value.substr(start, value.find_last_not_of(kBlanks) - start + 1);
}

// Whether browsers send a (trimmed) value: no CR, LF or NUL in it, and no
// character above U+00FF (the value is UTF-8: a lead byte from 0xC4 on
// starts one).
bool isAcceptedHeaderValue(const std::string& value)
{
    for (char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '\r' || byte == '\n' || byte == '\0' || byte >= 0xC4)
            return false;
    }
    return true;
}

} // namespace

float XMLHttpRequest::defaultRequestTimeout()
{
    return gDefaultRequestTimeout;
}

void XMLHttpRequest::setDefaultRequestTimeout(float seconds)
{
    gDefaultRequestTimeout = seconds;
}

XMLHttpRequest::XMLHttpRequest()
{
    _request = new (std::nothrow) HttpRequest();
    if (_request) {
        _request->setRequestType(HttpRequest::Type::UNKNOWN);
        _request->setTimeout(gDefaultRequestTimeout);
    }
}

const engine::Data& XMLHttpRequest::getResponseData() const
{
    static const engine::Data kNone;
    return _responseData ? *_responseData : kNone;
}

XMLHttpRequest::~XMLHttpRequest()
{
    if (std::shared_ptr<engine::Scheduler> scheduler = engine::Application::scheduler())
        scheduler->removeTimersOfTarget(this);
    if (_request) {
        // The request may still be running: nobody will read its response,
        // which must not reach us either.
        cancelExchanges();
        _request->setResponseCallback(nullptr);
        _request->dropRef();
    }
}

void XMLHttpRequest::cancelExchanges()
{
    HttpClient* client = HttpClient::shared();
    if (client && _request && _exchangesRunning > 0)
        client->cancelRequest(_request);
}

void XMLHttpRequest::releaseBody()
{
    if (_request)
        _request->setRequestData(nullptr, 0);
}

void XMLHttpRequest::setResponseText(engine::Data text)
{
    _responseText = std::move(text);
    ++_responseTextVersion;
}

void XMLHttpRequest::call(const Callback& callback)
{
    // A copy: the handler may replace or clear the callbacks.
    const Callback copy = callback;
    if (copy)
        copy();
}

void XMLHttpRequest::dropSends()
{
    _endedSends = _sends;
    cancelExchanges();
    releaseBody();
    if (std::shared_ptr<engine::Scheduler> scheduler = engine::Application::scheduler())
        scheduler->removeTimersOfTarget(this);
}

bool XMLHttpRequest::openRequest(const std::string& method, const std::string& url)
{
    ++_opens;
    // What the object was doing ends here, silently, as in browsers: no
    // send made so far will be heard of again (a second send still in
    // flight after the first one's load included, and the request whose
    // handler calls this).
    dropSends();
    call(onsendsdropped);
    _method = method;
    _url = url;
    const std::string sent = normalizedMethod(method);
    HttpRequest::Type type = HttpRequest::Type::UNKNOWN;
    if (sent == "GET")
        type = HttpRequest::Type::GET;
    else if (sent == "POST")
        type = HttpRequest::Type::POST;
    else if (sent == "PUT")
        type = HttpRequest::Type::PUT;
    else if (sent == "DELETE")
        type = HttpRequest::Type::DELETE;
    if (_request) {
        _request->setRequestType(type);
        _request->setMethod(type == HttpRequest::Type::UNKNOWN ? sent : std::string());
        _request->setUrl(url);
    }
    _requestHeaders.clear();
    _responseHeaders.clear();
    setResponseText(engine::Data());
    if (_responseData) {
        _responseData.reset();
        ++_responseDataVersion;
    }
    _status = 0;
    _statusText.clear();
    _aborted = false;
    _sending = false;
    _ended = false;
    if (_readyState != ReadyState::OPENED) {
        _readyState = ReadyState::OPENED;
        call(onreadystatechange);
    }
    return true;
}

bool XMLHttpRequest::sendBody(const unsigned char* bytes, size_t length)
{
    if (!canSend())
        return true;
    const std::string method = normalizedMethod(_method);
    if (length != 0 && _request && (method == "POST" || method == "PUT") &&
        !_request->setRequestData(reinterpret_cast<const char*>(bytes), length)) {
        refuseSend("nothing was sent: the body (" + std::to_string(length) + " bytes) does not fit in memory");
        return false;
    }
    sendRequest();
    return true;
}

void XMLHttpRequest::refuseSend(const std::string& reason)
{
    if (_request)
        _request->setRefusal(reason);
    sendRequest();
    if (_request)
        _request->setRefusal(std::string());
}

void XMLHttpRequest::sendRequest()
{
    if (!canSend())
        return;
    std::shared_ptr<engine::Scheduler> scheduler = engine::Application::scheduler();
    if (_timeout != 0 && scheduler) {
        scheduler->addTimer([this](float) { onTimeout(); }, this, static_cast<float>(_timeout) / 1000.0f, 0, 0,
                            false, kTimeoutKey);
    }
    applyRequestHeaders();
    HttpClient* client = HttpClient::shared();
    if (_request && client) {
        _request->setResponseCallback([this](HttpClient* c, HttpResponse* r) { onResponse(c, r); });
        _request->setSendNumber(++_sends);
        client->runRequestNow(_request);
        ++_exchangesRunning;
    }
    // (Not when its handler opened the object again: that open has no send.)
    if (callBeforeOpen(onloadstart, _opens))
        _sending = true;
}

bool XMLHttpRequest::callBeforeOpen(const Callback& callback, uint64_t opens)
{
    call(callback);
    return _opens == opens;
}

void XMLHttpRequest::onTimeout()
{
    holdRef();
    const uint64_t opens = _opens;
    _endedSends = _sends;
    _ended = true;
    cancelExchanges();
    releaseBody();
    if (callBeforeOpen(ontimeout, opens)) {
        _readyState = ReadyState::UNSENT;
        call(onloadend);
    }
    dropRefLater();
}

void XMLHttpRequest::cancel()
{
    if (!_sending)
        return;
    holdRef();
    const uint64_t opens = _opens;
    _aborted = true;
    _ended = true;
    // The ended sends' time-out goes too: it would end a later send early
    // (their responses, ignored, no longer disarm it).
    dropSends();
    bool current = true;
    if (_readyState != ReadyState::DONE) {
        _readyState = ReadyState::DONE;
        current = callBeforeOpen(onreadystatechange, opens);
    }
    if (current && callBeforeOpen(onabort, opens) && callBeforeOpen(onloadend, opens))
        _readyState = ReadyState::UNSENT;
    dropRefLater();
}

XMLHttpRequest::HeaderRefusal XMLHttpRequest::setRequestHeader(const std::string& name, const std::string& value)
{
    if (engine::network::isReservedHeaderField(name))
        return HeaderRefusal::RESERVED;
    if (!engine::isHttpToken(name))
        return HeaderRefusal::NAME;
    const std::string trimmed = trimmedHeaderValue(value);
    if (!isAcceptedHeaderValue(trimmed))
        return HeaderRefusal::VALUE;
    auto it = _requestHeaders.find(name);
    if (it != _requestHeaders.end())
        it->second += "," + trimmed;
    else
        _requestHeaders.emplace(name, trimmed);
    return HeaderRefusal::NONE;
}

void XMLHttpRequest::applyRequestHeaders()
{
    // Always replaced, by no lines too: the headers of an earlier open must
    // not go out again.
    std::vector<std::string> lines;
    for (const auto& header : _requestHeaders)
        lines.push_back(header.first + ": " + header.second);
    if (_request)
        _request->setHeaders(lines);
}

std::string XMLHttpRequest::getResponseHeader(const std::string& name) const
{
    auto it = _responseHeaders.find(engine::asciiLowercase(name));
    return it == _responseHeaders.end() ? std::string() : it->second;
}

std::string XMLHttpRequest::getAllResponseHeaders() const
{
    std::string text;
    for (const auto& header : _responseHeaders)
        text += header.first + ": " + header.second + "\n";
    return text;
}

std::string XMLHttpRequest::contentTypeOrText() const
{
    if (!_mimeTypeOverride.empty())
        return _mimeTypeOverride;
    const std::string contentType = getResponseHeader("Content-Type");
    return contentType.empty() ? "text" : contentType;
}

void XMLHttpRequest::setTimeout(uint64_t milliseconds)
{
    _timeout = milliseconds;
    if (_request)
        _request->setTimeout(static_cast<float>(milliseconds) / 1000.0f + 2.0f);
}

void XMLHttpRequest::parseHeaderLine(const std::string& line)
{
    const size_t colon = line.find(':');
    if (colon != std::string::npos) {
        std::string value = line.substr(colon + 1);
        if (!value.empty() && value.back() == '\n')
            value.pop_back();
        if (!value.empty() && value.front() == ' ')
            value.erase(0, 1);
        _responseHeaders[engine::asciiLowercase(line.substr(0, colon))] = value;
        return;
    }
    // The status line: the word two after the protocol word is the status
    // text (only the first word of a longer one).
    std::istringstream words(line);
    std::vector<std::string> list;
    for (std::string word; words >> word;)
        list.push_back(word);
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].find("HTTP") == std::string::npos)
            continue;
        _statusText = i + 2 < list.size() ? list[i + 2] : std::string();
        i += 2;
    }
}

void XMLHttpRequest::onResponse(HttpClient*, HttpResponse* response)
{
    if (_exchangesRunning > 0)
        --_exchangesRunning;
    // A send that an abort or a time-out ended: its response answers nothing.
    const bool ended = response->sentRequest().sendNumber <= _endedSends;
    if (!ended) {
        if (std::shared_ptr<engine::Scheduler> scheduler = engine::Application::scheduler())
            scheduler->removeTimersOfTarget(this);
    }
    if (ended || _aborted || _readyState == ReadyState::UNSENT) {
        if (_exchangesRunning == 0)
            call(onsendsdropped);
        return;
    }
    holdRef();
    releaseBody();
    const HttpRequest* request = response->getHttpRequest();
    if (!request->getTag().empty())
        std::printf("XMLHttpRequest::onResponse, %s completed\n", request->getTag().c_str());
    // (Also when the text was let go: the script's copy goes out of date.)
    setResponseText(engine::Data());
    if (_responseData) {
        _responseData.reset();
        ++_responseDataVersion;
    }

    if (!response->isSucceed()) {
        std::printf("Response failed, error buffer: %s\n", response->getErrorBuffer().c_str());
        std::fflush(stdout);
        if (response->getResponseCode() == 0 || response->getResponseCode() == -1) {
            _ended = true;
            _status = 0;
            _statusText.clear();
            if (callBeforeOpen(onerror, _opens))
                call(onloadend);
            dropRefLater();
            return;
        }
    }

    // Only this response's fields: none of an earlier response stays.
    _responseHeaders.clear();
    const std::vector<char>& header = *response->getResponseHeader();
    std::string text(header.begin(), header.end());
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start)
            parseHeaderLine(text.substr(start, end - start));
        start = end + 1;
    }

    engine::Data& body = *response->getResponseData();
    if (_responseType == ResponseType::STRING || _responseType == ResponseType::JSON) {
        // The bytes as they came are the text: no copy.
        setResponseText(std::move(body));
    } else if (!body.hasNoBytes()) {
        _responseData = std::make_shared<engine::Data>(std::move(body));
        ++_responseDataVersion;
    }
    _status = static_cast<uint16_t>(response->getResponseCode());
    _ended = true;

    const uint64_t opens = _opens;
    bool current = true;
    if (_readyState != ReadyState::DONE) {
        _readyState = ReadyState::DONE;
        current = callBeforeOpen(onreadystatechange, opens);
    }
    if (current && callBeforeOpen(onload, opens))
        call(onloadend);
    dropRefLater();
}
