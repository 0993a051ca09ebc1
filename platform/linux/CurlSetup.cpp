// The shared libcurl setup (see CurlSetup.h).
//
// An extra root is handed to libcurl as a CA blob. libcurl then ignores its
// CA file, so the blob carries the system bundle (read once) followed by the
// extra root. A blob is part of the TLS configuration libcurl compares
// before it resumes a TLS session or reuses a connection, so a session
// opened with an extra root is never resumed by a transfer without it.
#include "platform/linux/CurlSetup.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "base/Utils.h"
#include "platform/linux/CertificateAuthorities.h"
#include "platform/linux/HttpContentDecoder.h"
#include "platform/linux/OpenSslExit.h"

namespace {

constexpr const char* kAllowedProtocols = "http,https";
constexpr const char* kFallbackCaBundle = "/etc/ssl/certs/ca-certificates.crt";

std::once_flag gInitOnce;
std::once_flag gSetupThreadOnce;
std::mutex gSetUpMutex;
std::condition_variable gSetUpChanged;
bool gSetUp = false;

// The stops of CurlSetup::stopAtExit, and whether they have run.
std::mutex gStopsMutex;
std::vector<void (*)()>& stops()
{
    static auto* list = new std::vector<void (*)()>(); // used until the process ends
    return *list;
}
bool gStopsRan = false;

void runStopsAtExit()
{
    std::vector<void (*)()> now;
    {
        std::lock_guard<std::mutex> lock(gStopsMutex);
        gStopsRan = true;
        now = stops();
    }
    for (auto it = now.rbegin(); it != now.rend(); ++it)
        (*it)();
}

// One lock per kind of shared data; libcurl asks for them by kind.
std::mutex gShareLocks[CURL_LOCK_DATA_LAST];

void lockShare(CURL*, curl_lock_data data, curl_lock_access, void*)
{
    gShareLocks[data].lock();
}

void unlockShare(CURL*, curl_lock_data data, void*)
{
    gShareLocks[data].unlock();
}

// The system CA bundle as PEM text, read on first use.
const std::string& systemCaBundle()
{
    static const std::string* bundle = [] {
        const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
        const char* path = info && info->cainfo ? info->cainfo : kFallbackCaBundle;
        std::ifstream in(path, std::ios::binary);
        auto* text = new std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (!text->empty() && text->back() != '\n')
            text->push_back('\n');
        return text;
    }();
    return *bundle;
}

} // namespace

void CurlSetup::globalInit()
{
    std::call_once(gInitOnce, [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        // libcurl's initialisation has initialised OpenSSL (whose exit
        // handler is registered by then): this costs little here, and the
        // stops of threads that wait for this set-up are registered before
        // any of them can reach OpenSSL.
        stopBeforeOpenSslCleanup(&runStopsAtExit);
        std::lock_guard<std::mutex> lock(gSetUpMutex);
        gSetUp = true;
        gSetUpChanged.notify_all();
    });
}

void CurlSetup::globalInitOnItsThread()
{
    std::unique_lock<std::mutex> lock(gSetUpMutex);
    if (gSetUp)
        return;
    lock.unlock();
    std::call_once(gSetupThreadOnce, [] {
        try {
            std::thread([] {
                // Signals go to the threads that wait for them, never here.
                sigset_t all;
                sigfillset(&all);
                pthread_sigmask(SIG_BLOCK, &all, nullptr);
                globalInit();
                for (;;)
                    pause();
            }).detach();
        } catch (const std::system_error&) {
            globalInit(); // no thread to be had: here, leaking that thread's state at its end
        }
    });
    lock.lock();
    gSetUpChanged.wait(lock, [] { return gSetUp; });
}

void CurlSetup::stopAtExit(void (*stop)())
{
    std::lock_guard<std::mutex> lock(gStopsMutex);
    if (gStopsRan)
        return; // the process is ending: nothing runs any more
    if (std::find(stops().begin(), stops().end(), stop) == stops().end())
        stops().push_back(stop);
}

CURLSH* CurlSetup::share()
{
    globalInit();
    // Never cleaned up: transfers on detached threads may outlive any owner.
    static CURLSH* handle = [] {
        CURLSH* h = curl_share_init();
        if (h) {
            curl_share_setopt(h, CURLSHOPT_LOCKFUNC, &lockShare);
            curl_share_setopt(h, CURLSHOPT_UNLOCKFUNC, &unlockShare);
            curl_share_setopt(h, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
            curl_share_setopt(h, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
            curl_share_setopt(h, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        }
        return h;
    }();
    return handle;
}

void CurlSetup::applyDefaults(CURL* handle)
{
    CURLSH* shared = share();
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, kAllowedProtocols);
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, kAllowedProtocols);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, HttpContentDecoder::kOffered);
    curl_easy_setopt(handle, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    if (shared)
        curl_easy_setopt(handle, CURLOPT_SHARE, shared);
    // An empty name turns the cookie engine on without reading any file.
    curl_easy_setopt(handle, CURLOPT_COOKIEFILE, "");
}

bool CurlSetup::addTrustAnchorDer(CURL* handle, const unsigned char* der, size_t length, std::string* error)
{
    std::string anchor;
    if (!der || length == 0 || !derCertificateToPem(der, length, &anchor)) {
        if (error)
            *error = "the trusted certificate is not a DER certificate";
        return false;
    }
    return addTrustAnchorsPem(handle, anchor, error);
}

bool CurlSetup::addTrustAnchorsPem(CURL* handle, const std::string& pem, std::string* error)
{
    std::string blob = systemCaBundle();
    blob += pem;
    struct curl_blob value;
    value.data = blob.data();
    value.len = blob.size();
    value.flags = CURL_BLOB_COPY;
    if (curl_easy_setopt(handle, CURLOPT_CAINFO_BLOB, &value) != CURLE_OK) {
        if (error)
            *error = "the trusted certificate could not be handed to the TLS layer";
        return false;
    }
    return true;
}

std::string CurlSetup::schemeRefusal(const std::string& url)
{
    const std::string scheme = engine::asciiLowercase(url.substr(0, url.find(':')));
    return "unsupported URL: the scheme \"" + scheme + "\" is not allowed (http and https only)";
}

std::string CurlSetup::failureText(CURL* handle, CURLcode result, const char* errorBuffer)
{
    // The effective URL is the one refused: a redirect's target when
    // libcurl would not follow it.
    char* url = nullptr;
    if (result == CURLE_UNSUPPORTED_PROTOCOL && curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK &&
        url && std::strchr(url, ':'))
        return schemeRefusal(url);
    return errorBuffer && errorBuffer[0] ? errorBuffer : curl_easy_strerror(result);
}

bool CurlSetup::refusedForCodings(CURLcode result, const char* errorBuffer)
{
    return result == CURLE_BAD_CONTENT_ENCODING && errorBuffer && std::strstr(errorBuffer, "content encodings");
}

bool CurlSetup::hasLineBreakOrNul(const std::string& text)
{
    return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

std::string CurlSetup::headerLine(const std::string& name, const std::string& value)
{
    // To libcurl, "Name:" with nothing but blanks after it removes the field;
    // "Name;" sends it with an empty value.
    const size_t start = value.find_first_not_of(" \t\v\f");
    return start == std::string::npos ? name + ";" : name + ": " + value.substr(start);
}
