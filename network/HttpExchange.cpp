// The HTTP exchange over the platform's URL loading (see HttpExchange.h).
#include "network/HttpExchange.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/UrlEncoding.h"
#include "network/HttpClient.h"
#include "platform/linux/HttpAsynConnection.h"

namespace engine {
namespace network {

namespace {

// Maps each named type to its method token; any value without a case gets an empty token.
const char* methodText(HttpRequest::Type type)
{
    switch (type) {
        case HttpRequest::Type::GET: return "GET";
        case HttpRequest::Type::POST: return "POST";
        case HttpRequest::Type::PUT: return "PUT";
        case HttpRequest::Type::DELETE: return "DELETE";
        default: return "";
    }
}

// Builds the platform's request from the fields copied when the response was made, not from the
// live request, so a caller may change the request while this exchange runs.
HttpAsynConnection::Request platformRequest(const HttpRequest::Fields& sent)
{
    HttpAsynConnection::Request request;
    request.url = engine::percentEncodedUrl(sent.url);
    // With type UNKNOWN the caller's method text is sent as given, including when it is empty.
    request.httpMethod = sent.type == HttpRequest::Type::UNKNOWN ? sent.method : methodText(sent.type);
    request.timeoutInterval = static_cast<double>(sent.timeout);
    request.maxBodyBytes = sent.maxResponseBytes;
    request.refusal = sent.refusal;
    for (const std::string& line : sent.headers) {
        // The value keeps what follows the colon, a leading blank included.
        const size_t colon = line.find(':');
        // A line without a colon is used whole, as both name and value. For "X-Id: 7" the name is
        // "X-Id" and the value " 7".
        const std::string name = colon == std::string::npos ? line : line.substr(0, colon);
        // Reserved names are skipped whatever their case or surrounding blanks, so only the
        // framing the platform computes is sent.
        if (isReservedHeaderField(name))
            continue;
        // The value comes first and the field name second.
        request.setValueForHTTPHeaderField(colon == std::string::npos ? line : line.substr(colon + 1), name);
    }
    // The body goes out only for the exact texts "POST" and "PUT". The comparison is
    // case-sensitive, so "PATCH" or "post" given through UNKNOWN is sent without its body.
    if ((request.httpMethod == "POST" || request.httpMethod == "PUT") && sent.data) {
        // This shared_ptr shares ownership of the RequestBody but points at its bytes. The body
        // therefore stays alive for as long as the platform request keeps httpBody.
        request.httpBody = std::shared_ptr<const char>(sent.data, sent.data->data());
        request.httpBodyLength = sent.data->size();
    }
    return request;
}

void takeCookieIn(HttpClient* client, HttpAsynConnection* connection, const std::string& url)
{
    // The list may be null. In that case, or when no record matches the URL, no cookie is set. At
    // most one record is handed in.
    client->withCookieList([&](CookieFileStore* list) {
        const CookieRecord* record = list ? list->findForUrl(url) : nullptr;
        if (!record)
            return;
        HttpAsynConnection::Cookie cookie;
        cookie.domain = record->domain;
        cookie.hostOnly = !record->includeSubdomains;
        cookie.path = record->path;
        cookie.secure = record->secure;
        // The expiry text is read as a decimal number; text that is not numeric gives 0.
        cookie.expires = std::strtoll(record->expiry.c_str(), nullptr, 10);
        cookie.name = record->name;
        cookie.value = record->value;
        connection->setCookie(cookie);
    });
}

void takeCookiesOut(HttpClient* client, HttpAsynConnection* connection)
{
    // The cookies are copied out of the connection before the list callback runs, so the callback
    // only merges them.
    const std::vector<HttpAsynConnection::Cookie> cookies = connection->storedCookies();
    client->withCookieList([&](CookieFileStore* list) {
        if (!list)
            return;
        for (const HttpAsynConnection::Cookie& cookie : cookies) {
            CookieRecord record;
            record.domain = cookie.domain;
            record.includeSubdomains = !cookie.hostOnly;
            record.path = cookie.path;
            record.secure = cookie.secure;
            record.name = cookie.name;
            record.value = cookie.value;
            // An expiry of zero or less is stored as "0".
            record.expiry = std::to_string(cookie.expires > 0 ? cookie.expires : 0);
            list->merge(record);
        }
    });
}

std::string headerText(const HttpAsynConnection& connection)
{
    // For a 200 "OK" response with one field, the text is "HTTP/1.1 200 OK\nA: b". The pop_back
    // below drops the trailing "\n" left by the last line.
    std::string text =
        "HTTP/1.1 " + std::to_string(connection.responseCode) + " " + connection.statusString + "\n";
    for (const auto& field : connection.responseHeader)
        text += field.first + ": " + field.second + "\n";
    text.pop_back();
    return text;
}

// Sets the connection up for the response's request (cookies in, trusted
// certificate, the byte limit); whether cookies are in use.
bool prepareConnection(HttpClient* client, HttpResponse* response, HttpAsynConnection* connection)
{
    const HttpRequest::Fields& sent = response->sentRequest();
    // Cookies are used only when the client has a cookie file name. The same flag is later passed
    // to fillResponse, so cookies are read back only when they were also sent.
    const bool cookies = !client->getCookieFilename().empty();
    connection->srcURL = engine::percentEncodedUrl(sent.url);
    // The connection counts the bytes it holds against the client-wide limit through this static
    // function.
    connection->accountBytes = &HttpClient::accountResponseBytes;
    if (cookies)
        takeCookieIn(client, connection, connection->srcURL);
    // A request's own sslCaFile replaces the client's. caFilePath, checked next, replaces both.
    const std::string caFile = sent.sslCaFile.empty() ? client->getSslCaFilename() : sent.sslCaFile;
    if (!sent.caFilePath.empty())
        connection->caFilePath = sent.caFilePath;
    else if (!caFile.empty())
        connection->sslFile = caFile.substr(0, caFile.rfind('.'));
    return cookies;
}

// Fills the response from the ended exchange.
void fillResponse(HttpClient* client, HttpResponse* response, HttpAsynConnection* connection, bool cookies,
                  char* errorBuffer)
{
    // The code stays -1 whenever the exchange failed.
    int64_t code = -1;
    // The body is moved into the response's Data. If that move fails, the exchange is turned into
    // a failure.
    if (!connection->failed && !connection->responseData.take(response->getResponseData())) {
        connection->failed = true;
        connection->connError = "the response body does not fit in memory";
    }
    if (connection->failed) {
        // The copy is cut to kHttpErrorBufferSize - 1 bytes, and the last byte is always set to
        // zero, even for a longer description.
        std::strncpy(errorBuffer, connection->connError.c_str(), kHttpErrorBufferSize - 1);
        errorBuffer[kHttpErrorBufferSize - 1] = '\0';
    } else {
        code = connection->responseCode;
        if (cookies)
            takeCookiesOut(client, connection);
        const std::string header = headerText(*connection);
        response->getResponseHeader()->insert(response->getResponseHeader()->end(), header.begin(), header.end());
        // The bytes now live in the response, which gives them back.
        response->adoptHeldBytes(connection->heldBytes);
        // The count is cleared on the connection once it has been added to the response, so the
        // held bytes are counted against the response alone.
        connection->heldBytes = 0;
    }
    response->setResponseCode(code);
    response->setSucceed(!connection->failed);
    if (connection->failed) {
        response->setErrorBuffer("");
        response->setErrorBuffer(errorBuffer);
    }
}

} // namespace

// Runs on the calling thread: startRequest is followed directly by filling the response from the
// same stack connection.
void performHttpExchange(HttpClient* client, HttpResponse* response, char* errorBuffer)
{
    HttpAsynConnection connection;
    const bool cookies = prepareConnection(client, response, &connection);
    connection.startRequest(platformRequest(response->sentRequest()));
    fillResponse(client, response, &connection, cookies, errorBuffer);
}

std::function<void()> startHttpExchange(HttpClient* client, HttpResponse* response, std::function<void()> finished)
{
    auto connection = std::make_shared<HttpAsynConnection>();
    const bool cookies = prepareConnection(client, response, connection.get());
    // The engine holds the connection until `finished` has returned.
    HttpAsynConnection* running = connection.get();
    HttpAsynConnection::startRequestAsync(
        connection, platformRequest(response->sentRequest()),
        [client, response, running, cookies, finished = std::move(finished)] {
            // Each completion gets its own zeroed buffer, because no caller's buffer exists on the
            // network thread.
            char errorBuffer[kHttpErrorBufferSize] = {};
            fillResponse(client, response, running, cookies, errorBuffer);
            finished();
        });
    // Only a weak reference is captured, so the cancel function does not extend the connection's
    // life. After the engine releases the connection, calling it does nothing.
    std::weak_ptr<HttpAsynConnection> cancellable = connection;
    return [cancellable] {
        if (std::shared_ptr<HttpAsynConnection> c = cancellable.lock())
            c->cancel();
    };
}

} // namespace network
} // namespace engine
