// The process's one libcurl setup, for every libcurl user in the tree (the
// HTTP client, the downloader, the web view): global initialisation, one
// share handle that carries cookies, DNS answers and TLS sessions across
// transfers, and the options every transfer gets:
// - http and https only, also on redirects;
// - the peer's certificate verified against the system CAs, and its host name;
// - no signals (transfers run on worker threads);
// - the content codings HttpContentDecoder undoes are offered ("gzip,
//   deflate, br"), and libcurl decodes none: the transfer's own decoder does,
//   since libcurl fails a body in a coding it does not know and takes a cut
//   compressed stream for a whole body;
// - the cookie engine on, its cookies kept in the share (memory only).
// A transfer may trust one more root certificate beside the system CAs.
// Safe from any thread.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <string>

class CurlSetup {
public:
    // Initialises libcurl once for the process, on the calling thread, which
    // must live as long as the process (the TLS library keeps state of the
    // thread that set it up, which a thread that ends would leak); later
    // calls do nothing. The other functions call it first.
    static void globalInit();
    // The same for a caller on a thread that may end: unless it is already,
    // libcurl is set up on a thread of its own, which stays for the process,
    // and the caller waits until it is. In the host, setting up loads libcurl and its
    // dependencies and reads the TLS configuration (hundreds of
    // milliseconds on a loaded machine): never call it on the main thread.
    static void globalInitOnItsThread();

    // Registers `stop` (any thread, cheap: it loads nothing) to run at exit
    // before OpenSSL's clean-up, for an owner of threads that use libcurl
    // (and so OpenSSL) until the process ends. The stops run from one exit
    // handler, which libcurl's set-up registers right after its own (so on
    // the thread that sets libcurl up, never the caller's); an owner adds
    // its stop before its threads can reach libcurl.
    static void stopAtExit(void (*stop)());

    // The process-wide share handle, locked per kind of shared data.
    static CURLSH* share();

    // Sets the options listed above on a fresh easy handle. Not on a handle
    // that will be reset: a reset drops (and leaks) the cookie-engine setting.
    static void applyDefaults(CURL* handle);

    // Trusts the certificate (DER bytes) as one more root for the handle's
    // transfers, beside the system CAs. Answers false with *error when the
    // bytes are no certificate; the handle is then left unchanged.
    static bool addTrustAnchorDer(CURL* handle, const unsigned char* der, size_t length, std::string* error);
    // The same for certificates given as PEM text.
    static bool addTrustAnchorsPem(CURL* handle, const std::string& pem, std::string* error);

    // The failure text of a URL whose scheme is neither http nor https (the
    // scheme is what comes before the first ":"), for every transfer refused
    // so, by its caller or by libcurl, on the request or on a redirect.
    static std::string schemeRefusal(const std::string& url);

    // The failure text of a transfer that ended with result (not CURLE_OK):
    // the scheme refusal for a refused protocol, else libcurl's own words
    // (errorBuffer when it holds any).
    static std::string failureText(CURL* handle, CURLcode result, const char* errorBuffer);

    // Whether a transfer ended with result because its response names more
    // codings than libcurl stacks: it counts them as it reads the header, its
    // decoding off or not (the transfer codings always, the content codings
    // when an Accept-Encoding is offered through it), and refuses the
    // response with words of its own. The body is refused as the decoder
    // refuses it (HttpContentDecoder::tooManyCodings).
    static bool refusedForCodings(CURLcode result, const char* errorBuffer);

    // Whether text holds a line break or a NUL: such text never goes into a
    // header field (nor into a download's resume record).
    static bool hasLineBreakOrNul(const std::string& text);

    // The line that makes libcurl send the header field as given: an empty
    // (or blank) value too, which "Name:" alone would make it drop.
    static std::string headerLine(const std::string& name, const std::string& value);
};
