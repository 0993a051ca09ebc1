// HttpAsynConnection: the platform's URL loading for one HTTP exchange, over
// libcurl with the shared setup (CurlSetup). It runs the transfer to its end
// on the calling thread and collects what the last response (after
// redirects) brought: status code and text, header fields, body, or the
// failure's description.
//
// Besides http and https it serves the application's own files, as the
// platform's URL loading does: a "file:" URL whose path lies in the bundle or
// the writable folder, or a relative URL, which names a resource through the
// file service's search paths (query and fragment dropped, no ".."
// segments). Every other scheme fails.
//
// The transfer:
// - times out after `timeoutInterval` seconds without progress (connecting,
//   waiting, or receiving less than a byte a second), and in any case after
//   kWholeExchangeTimeoutFactor times that long (an endless body ends too);
// - follows up to kMaxRedirects redirects, keeping only the last response;
// - fails when the body would outgrow kMaxBodyBytes or memory;
// - sends no "Expect" field; refuses header fields with CR, LF or NUL;
// - verifies the server (CurlSetup), optionally with one more root.
// Each thread keeps one libcurl multi handle, so that a thread's successive
// exchanges reuse its open connections.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class HttpAsynConnection {
public:
    static constexpr int kWholeExchangeTimeoutFactor = 6;
    static constexpr long kMaxRedirects = 16;
    static constexpr int64_t kMaxBodyBytes = int64_t(1) << 30;

    // A request as the platform takes it.
    struct Request {
        std::string url;
        // Empty: GET. Any other token is sent as given; a method that is no
        // token, and CONNECT, TRACE and TRACK, fail the exchange.
        std::string httpMethod;
        // In setting order; setting a field again (any case) replaces it.
        std::vector<std::pair<std::string, std::string>> headerFields;
        std::vector<char> httpBody;
        double timeoutInterval = 60.0;
        // A smaller bound than kMaxBodyBytes for this body; 0: that one.
        int64_t maxBodyBytes = 0;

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
    std::vector<char> responseData;
    int64_t getDataTime = 0;
    int64_t responseCode = 0;
    std::string statusString;
    // The status is outside 200-299.
    bool responseError = false;
    // Set when the exchange failed (no response, or an unusable one).
    bool failed = false;
    std::string connError;

    // Puts the cookie into the shared cookie storage, from which matching
    // requests take it.
    void setCookie(const Cookie& cookie);
    // Runs the exchange to its end.
    void startRequest(const Request& request);
    // Every cookie of the shared cookie storage.
    std::vector<Cookie> storedCookies();

    // The status text of a code: the standard reason phrase, else the text
    // of its class ("client error", ...); "OK" for 200.
    static std::string localizedStringForStatusCode(int64_t code);

private:
    void runTransfer(const Request& request);
    void loadLocalFile(const Request& request);
    void fail(const std::string& description);

    std::vector<std::string> _pendingCookies;
};
