// engine::network::HttpResponse: the outcome of one exchange of a request:
// whether an HTTP response arrived (whatever its status), the status code
// (-1 when none arrived), the header text ("HTTP/1.1 <code> <text>" and one
// "Name: value" line per field, without a final line break), the body and,
// on failure, a description of it.
//
// Made on the main thread when the request is handed to the HTTP client; it
// holds the request and a copy of the request's fields as they were then.
// The exchange fills it on a network thread; the main thread reads it in the
// request's response callback.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/Data.h"
#include "base/Ref.h"
#include "network/HttpRequest.h"

namespace engine {
namespace network {

class HttpResponse : public Ref {
public:
    // Holds the request (one reference) until the response is destroyed.
    explicit HttpResponse(HttpRequest* request);
    ~HttpResponse() override;

    HttpRequest* getHttpRequest() const { return _request; }
    // The request's fields when the response was made: what the exchange sends.
    const HttpRequest::Fields& sentRequest() const { return _sent; }

    bool isSucceed() const { return _succeed; }
    void setSucceed(bool succeed) { _succeed = succeed; }
    // The body, in one block that can be taken over without a copy.
    engine::Data* getResponseData() { return &_responseData; }
    std::vector<char>* getResponseHeader() { return &_responseHeader; }
    int64_t getResponseCode() const { return _responseCode; }
    void setResponseCode(int64_t code) { _responseCode = code; }
    const std::string& getErrorBuffer() const { return _errorBuffer; }
    void setErrorBuffer(const char* text) { _errorBuffer = text ? text : ""; }

    // Bytes of header and body this response holds against the client's
    // limit on responses in flight (HttpClient::accountResponseBytes); the
    // response gives them back when it is destroyed.
    void adoptHeldBytes(int64_t bytes) { _heldBytes += bytes; }

private:
    HttpRequest* _request;
    HttpRequest::Fields _sent;
    bool _succeed = false;
    engine::Data _responseData;
    std::vector<char> _responseHeader;
    int64_t _responseCode = -1;
    std::string _errorBuffer;
    int64_t _heldBytes = 0;
};

} // namespace network
} // namespace engine
