// libcurl, loaded on first use (see FirstUseLibrary.h): the HTTP client,
// the downloader, the web view's page fetcher and the statistics reporter.
// The stubs below are defined under the functions' own names, which the
// type-checking macros of the header would replace.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <cstdarg>

#include "platform/linux/firstuse/FirstUseLibrary.h"

namespace {
// Loaded at most once, by the first stub or setopt call that looks up a function. Its `serves`
// text names the features that stop working in the line written to standard error.
FirstUseLibrary libcurlLibrary("libcurl.so.4", "HTTP requests, downloads, hot update and the statistics reports");
}

// Each line defines a C function with libcurl's own name and parameters. When the library is
// missing, the function stubs answer the listed value; curl_easy_init, for example, answers
// nullptr, and curl_easy_strerror answers readable text instead of a null pointer. Procedure stubs
// such as curl_easy_cleanup then do nothing.
FIRST_USE_PROCEDURE(libcurlLibrary, curl_easy_cleanup, (CURL* curl), (curl))
FIRST_USE_FUNCTION(libcurlLibrary, CURL*, curl_easy_init, (void), (), nullptr)
FIRST_USE_FUNCTION(libcurlLibrary, CURLcode, curl_easy_perform, (CURL* curl), (curl), CURLE_FAILED_INIT)
FIRST_USE_FUNCTION(libcurlLibrary, const char*, curl_easy_strerror, (CURLcode a0), (a0), "libcurl is not available")
FIRST_USE_PROCEDURE(libcurlLibrary, curl_free, (void* p), (p))
FIRST_USE_FUNCTION(libcurlLibrary, CURLcode, curl_global_init, (long flags), (flags), CURLE_FAILED_INIT)
FIRST_USE_FUNCTION(libcurlLibrary, CURLMcode, curl_multi_add_handle, (CURLM* multi_handle, CURL* curl_handle), (multi_handle, curl_handle), CURLM_INTERNAL_ERROR)
FIRST_USE_FUNCTION(libcurlLibrary, CURLMcode, curl_multi_cleanup, (CURLM* multi_handle), (multi_handle), CURLM_INTERNAL_ERROR)
FIRST_USE_FUNCTION(libcurlLibrary, CURLMsg*, curl_multi_info_read, (CURLM* multi_handle, int* msgs_in_queue), (multi_handle, msgs_in_queue), nullptr)
FIRST_USE_FUNCTION(libcurlLibrary, CURLM*, curl_multi_init, (void), (), nullptr)
FIRST_USE_FUNCTION(libcurlLibrary, CURLMcode, curl_multi_perform, (CURLM* multi_handle, int* running_handles), (multi_handle, running_handles), CURLM_INTERNAL_ERROR)
FIRST_USE_FUNCTION(libcurlLibrary, CURLMcode, curl_multi_poll, (CURLM* multi_handle, struct curl_waitfd* extra_fds, unsigned int extra_nfds, int timeout_ms, int* ret), (multi_handle, extra_fds, extra_nfds, timeout_ms, ret), CURLM_INTERNAL_ERROR)
FIRST_USE_FUNCTION(libcurlLibrary, CURLMcode, curl_multi_remove_handle, (CURLM* multi_handle, CURL* curl_handle), (multi_handle, curl_handle), CURLM_INTERNAL_ERROR)
FIRST_USE_FUNCTION(libcurlLibrary, CURLMcode, curl_multi_wakeup, (CURLM* multi_handle), (multi_handle), CURLM_INTERNAL_ERROR)
FIRST_USE_FUNCTION(libcurlLibrary, CURLSH*, curl_share_init, (void), (), nullptr)
FIRST_USE_FUNCTION(libcurlLibrary, struct curl_slist*, curl_slist_append, (struct curl_slist* list, const char* data), (list, data), nullptr)
FIRST_USE_PROCEDURE(libcurlLibrary, curl_slist_free_all, (struct curl_slist* list), (list))
FIRST_USE_FUNCTION(libcurlLibrary, CURLU*, curl_url, (void), (), nullptr)
FIRST_USE_PROCEDURE(libcurlLibrary, curl_url_cleanup, (CURLU* handle), (handle))
FIRST_USE_FUNCTION(libcurlLibrary, CURLUcode, curl_url_get, (CURLU* handle, CURLUPart what, char** part, unsigned int flags), (handle, what, part, flags), CURLUE_OUT_OF_MEMORY)
FIRST_USE_FUNCTION(libcurlLibrary, CURLUcode, curl_url_set, (CURLU* handle, CURLUPart what, const char* part, unsigned int flags), (handle, what, part, flags), CURLUE_OUT_OF_MEMORY)
FIRST_USE_FUNCTION(libcurlLibrary, curl_version_info_data*, curl_version_info, (CURLversion a0), (a0), nullptr)

namespace {

// An option takes one argument whose type depends on the option's number
// range, as libcurl itself reads them (the same ranges for easy and multi
// handles).
template <typename Result, typename Handle, typename Option>
Result forwardOption(Result (*real)(Handle*, Option, ...), Handle* handle, Option option, va_list list)
{
    // Reads exactly one variadic argument and passes it on with the type libcurl reads for that
    // option number. Below CURLOPTTYPE_OBJECTPOINT (CURLOPT_TIMEOUT, for example) it is a long; up
    // to CURLOPTTYPE_OFF_T it is a pointer (CURLOPT_URL, callbacks); in the off_t range
    // (CURLOPT_MAXFILESIZE_LARGE) it is a 64-bit curl_off_t; from CURLOPTTYPE_BLOB on it is a
    // pointer again. Reading it with any other type would pass libcurl the wrong bits.
    const long kind = static_cast<long>(option);
    if (kind < CURLOPTTYPE_OBJECTPOINT)
        return real(handle, option, va_arg(list, long));
    if (kind < CURLOPTTYPE_OFF_T)
        return real(handle, option, va_arg(list, void*)); // objects, strings, functions
    if (kind < CURLOPTTYPE_BLOB)
        return real(handle, option, va_arg(list, curl_off_t));
    return real(handle, option, va_arg(list, void*));
}

} // namespace

// A variadic function cannot be forwarded by the stub macros, so the lookup and the forwarding are
// written out here. The static local still makes the lookup happen once, from any thread.
extern "C" CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...)
{
    static const auto real = reinterpret_cast<CURLcode (*)(CURL*, CURLoption, ...)>(libcurlLibrary.find("curl_easy_setopt"));
    // When libcurl or the function is missing, the variadic argument is never read.
    if (!real)
        return CURLE_FAILED_INIT;
    va_list list;
    va_start(list, option);
    const CURLcode result = forwardOption(real, curl, option, list);
    va_end(list);
    return result;
}

// The same forwarding for multi handles, whose option numbers use the same type ranges. A missing
// library answers CURLM_INTERNAL_ERROR.
extern "C" CURLMcode curl_multi_setopt(CURLM* multi, CURLMoption option, ...)
{
    static const auto real = reinterpret_cast<CURLMcode (*)(CURLM*, CURLMoption, ...)>(libcurlLibrary.find("curl_multi_setopt"));
    if (!real)
        return CURLM_INTERNAL_ERROR;
    va_list list;
    va_start(list, option);
    const CURLMcode result = forwardOption(real, multi, option, list);
    va_end(list);
    return result;
}

// Every query writes through one pointer.
extern "C" CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...)
{
    static const auto real = reinterpret_cast<CURLcode (*)(CURL*, CURLINFO, ...)>(libcurlLibrary.find("curl_easy_getinfo"));
    if (!real)
        return CURLE_FAILED_INIT;
    va_list list;
    va_start(list, info);
    // The pointer is taken out and the list closed before the call, so libcurl receives it as its
    // single argument whatever the CURLINFO type.
    void* out = va_arg(list, void*);
    va_end(list);
    return real(curl, info, out);
}

// Sharing and unsharing take a data kind (an int); the rest a pointer.
extern "C" CURLSHcode curl_share_setopt(CURLSH* share, CURLSHoption option, ...)
{
    // A missing library answers CURLSHE_NOT_BUILT_IN. Unlike the other setopt stubs, this one
    // chooses the argument type by option value, not by a number range.
    static const auto real = reinterpret_cast<CURLSHcode (*)(CURLSH*, CURLSHoption, ...)>(libcurlLibrary.find("curl_share_setopt"));
    if (!real)
        return CURLSHE_NOT_BUILT_IN;
    va_list list;
    va_start(list, option);
    CURLSHcode result;
    if (option == CURLSHOPT_SHARE || option == CURLSHOPT_UNSHARE)
        result = real(share, option, va_arg(list, int));
    else
        result = real(share, option, va_arg(list, void*));
    // The list is closed only after the argument has been read and the call has returned, on both
    // paths.
    va_end(list);
    return result;
}
