// XMLHttpRequest: the native half of the scripts' XMLHttpRequest class. It
// keeps a request's state (ready state, headers, method, URL, time-out),
// hands the request to the HTTP client as an immediate request and, when
// the response comes back on the main thread, stores status, status text,
// response headers and body and signals the script through seven callbacks
// named after the script events.
//
// A reduced form of the browser model: only the ready states UNSENT, OPENED
// and DONE occur. open() starts afresh from any state, as browsers do: it
// ends what the object was doing (the exchanges of a send under way are
// cancelled and their responses ignored, with no event for them), clears the
// request headers, the response and its status, and leaves the object
// OPENED ("onreadystatechange" only when it was not OPENED already); called
// from a handler, it ends the request there, and the events left of it are
// not called (a retry sent from "onerror" or "ontimeout" is not ended by
// that request's "onloadend", nor its state undone). send()
// acts only on an opened request that has not ended: after a load, an error,
// an abort or a time-out it sends nothing until the next open(), so a call
// the object refused never lets it send an older request again. A second
// send while one is in flight starts a second exchange; every response that
// arrives is taken as the answer of the current request unless the object
// was aborted or went back to UNSENT (time-out, abort), when it is ignored.
// The response of a send that an abort, a time-out or an open ended is
// ignored also when it arrives after the object was opened and sent again:
// it never answers the later request (nor disarms its time-out). An abort
// disarms the time-out of the sends it ends.
//
// An abort, a time-out and the object's end also cancel the exchanges they
// end (HttpClient::cancelRequest): their connections close and what they
// received is let go at once, instead of running on to their end for
// responses nobody reads.
//
// The request's own time-out (10 s unless the script sets `timeout`, then
// two seconds longer than that) is an idle one: the exchange fails when no
// byte has come for that long, never while its body still flows. Only the
// script's `timeout` bounds the whole request.
//
// The body is taken over from the response without a copy: for the text
// types its bytes are the response text (until the script's string of them
// is made and kept, which then holds the text alone); for the binary
// response types the script's ArrayBuffer is made over these same bytes.
//
// The request's copy of the body is let go when the request ends (load,
// error, abort, time-out): a later send() without a body sends none.
//
// Request headers are refused as browsers refuse them (see
// setRequestHeader). When the object goes away it clears its request's response callback, so a late
// response never reaches it. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "base/Data.h"
#include "base/Ref.h"

namespace engine {
namespace network {
class HttpClient;
class HttpRequest;
class HttpResponse;
} // namespace network
} // namespace engine

class XMLHttpRequest : public engine::Ref {
public:
    enum class ResponseType : uint8_t { STRING = 0, ARRAY_BUFFER = 1, DOCUMENT = 3, JSON = 4 };
    enum class ReadyState : uint8_t { UNSENT = 0, OPENED = 1, DONE = 4 };

    using Callback = std::function<void()>;

    // Called when they are set, each for the script event of its name.
    Callback onloadstart;
    Callback onload;
    Callback onloadend;
    Callback onreadystatechange;
    Callback onabort;
    Callback onerror;
    Callback ontimeout;
    // Called when everything the object sent has ended without an
    // "onloadend" of its own still to come: a response is ignored (the
    // object was aborted or timed out) and no other exchange is still
    // running, and at every open(), which ends all sends made before it.
    Callback onsendsdropped;

    // Why setRequestHeader stored nothing.
    enum class HeaderRefusal : uint8_t {
        NONE,
        // A field the client sets itself (engine::network::isReservedHeaderField).
        RESERVED,
        // The name is no HTTP token (RFC 9110 tchar): a blank, a colon, a
        // semicolon, a control or a byte outside ASCII in it, or none at all.
        NAME,
        // The value, once trimmed of blanks, tabs and line breaks at both
        // ends, holds CR, LF or NUL, or a character above U+00FF.
        VALUE,
    };

    XMLHttpRequest();
    ~XMLHttpRequest() override;

    // From any state (see above); true.
    bool openRequest(const std::string& method, const std::string& url);
    // Whether send() acts now: opened, and the request has not ended.
    bool canSend() const { return _readyState == ReadyState::OPENED && !_ended; }
    // The bytes become the request's body when they are not empty and the
    // method is POST or PUT (either case); then sendRequest. When the body's
    // copy cannot be made (out of memory), the send is refused (below) and
    // false is answered. These three do nothing when canSend() is false.
    bool sendBody(const unsigned char* bytes, size_t length);
    void sendRequest();
    // A send of a body that cannot be sent: nothing goes out, and the request
    // ends as one whose exchange failed at once: "onloadstart", then
    // "onerror" and "onloadend" when its failure is delivered (`reason` is
    // the failure's description), as for any network error. Never silence.
    void refuseSend(const std::string& reason);
    // The script's abort: acts only after a send since the last open.
    void cancel();

    // Joins a repeated name's values with ","; the value is stored trimmed of
    // blanks, tabs and line breaks at both ends, as browsers store it. A
    // field the client sets itself, a name that is no token and a value
    // browsers refuse are not stored (the answer says why): the body goes
    // framed by its real length, and nothing a server would read as another
    // field, or as the end of the header, goes out.
    HeaderRefusal setRequestHeader(const std::string& name, const std::string& value);
    // By name in any case; empty when absent.
    std::string getResponseHeader(const std::string& name) const;
    // "name: value\n" per field, names in lower case.
    std::string getAllResponseHeaders() const;
    // The MIME type override, else the response's Content-Type, else "text".
    std::string contentTypeOrText() const;

    void applyRequestHeaders();
    void parseHeaderLine(const std::string& line);
    void onResponse(engine::network::HttpClient* client, engine::network::HttpResponse* response);

    ReadyState getReadyState() const { return _readyState; }
    uint16_t getStatus() const { return _status; }
    const std::string& getStatusText() const { return _statusText; }
    // The response text, UTF-8 as it came (for the text types; empty for
    // the others and once let go).
    const char* responseTextBytes() const { return reinterpret_cast<const char*>(_responseText.bytes()); }
    size_t responseTextLength() const { return static_cast<size_t>(_responseText.byteCount()); }
    // Changes whenever the response text does (never 0), so that a copy
    // made from it (the script's string) is made once per text.
    uint64_t getResponseTextVersion() const { return _responseTextVersion; }
    // Lets the text's bytes go while its version stays: the copy made for
    // this version (the script's string, kept with the script object) is
    // the text from now on.
    void releaseResponseText() { _responseText.reset(); }
    // The body for ARRAY_BUFFER and DOCUMENT (empty for the text types).
    const engine::Data& getResponseData() const;
    // The same bytes, shared (null when there are none): an ArrayBuffer made
    // over them keeps them alive.
    const std::shared_ptr<engine::Data>& getResponseBody() const { return _responseData; }
    // Changes whenever the body does (never 0).
    uint64_t getResponseDataVersion() const { return _responseDataVersion; }
    ResponseType getResponseType() const { return _responseType; }
    void setResponseType(ResponseType type) { _responseType = type; }
    // Milliseconds; 0: no time-out.
    uint64_t getTimeout() const { return _timeout; }
    // Sets the time-out in milliseconds and the request's own time-out to
    // two seconds longer.
    void setTimeout(uint64_t milliseconds);
    void setMimeTypeOverride(const std::string& type) { _mimeTypeOverride = type; }
    const std::string& getUrl() const { return _url; }
    const std::string& getMethod() const { return _method; }
    engine::network::HttpRequest* getRequest() const { return _request; }

    // Roots the script side holds on its object for this request (the
    // binding counts them here; the object is main-thread only).
    uint32_t scriptRoots = 0;
    // The response text version whose script string the script object
    // keeps (0: none).
    uint64_t scriptTextVersion = 0;
    // The same for the body and its ArrayBuffer.
    uint64_t scriptDataVersion = 0;

    // The platform time-out (seconds) of requests whose script sets no
    // `timeout`: 10. Tests shorten it to see the idle rule at work.
    static float defaultRequestTimeout();
    static void setDefaultRequestTimeout(float seconds);

private:
    void call(const Callback& callback);
    // Calls the callback; false when it opened the object again: the events
    // left of the request it ended are not called (a handler that sends the
    // next request must not see them, nor have them undo what it set up).
    bool callBeforeOpen(const Callback& callback, uint64_t opens);
    void onTimeout();
    // Cancels the exchanges still running for the sends made so far.
    void cancelExchanges();
    // Ends every send made so far without an event: their exchanges are
    // cancelled, their time-out disarmed, their responses ignored.
    void dropSends();
    // The request ends (load, error, abort, time-out): its copy of the body
    // goes now, not when the collector finalizes a script object the game
    // dropped. Exchanges still running keep their own hold on it.
    void releaseBody();
    void setResponseText(engine::Data text);

    std::map<std::string, std::string> _responseHeaders;
    std::map<std::string, std::string> _requestHeaders;
    std::string _url;
    std::string _method;
    engine::Data _responseText;
    std::string _statusText;
    std::string _mimeTypeOverride;
    std::shared_ptr<engine::Data> _responseData;
    engine::network::HttpRequest* _request = nullptr;
    uint64_t _timeout = 0;
    uint16_t _status = 0;
    ResponseType _responseType = ResponseType::STRING;
    ReadyState _readyState = ReadyState::UNSENT;
    bool _aborted = false;
    // A send since the last open (abort acts only then).
    bool _sending = false;
    // The opened request has ended (load, error, abort, time-out).
    bool _ended = false;
    // Exchanges handed to the client whose responses have not come back.
    uint32_t _exchangesRunning = 0;
    // Sends so far; those numbered up to _endedSends were ended by an abort,
    // a time-out or an open, and their responses are ignored.
    uint64_t _sends = 0;
    uint64_t _endedSends = 0;
    // open() calls so far.
    uint64_t _opens = 0;
    uint64_t _responseTextVersion = 1;
    uint64_t _responseDataVersion = 1;
};
