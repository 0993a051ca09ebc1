// Status texts of HTTP responses: the standard reason phrases, and the text
// of a code's class for codes without one.
#include "platform/linux/HttpAsynConnection.h"

namespace {

// One row of the lookup table: an HTTP status code and the reason phrase returned for exactly that
// code.
struct StatusText {
    int code;
    const char* text;
};

// Rows are in ascending code order with no code repeated, so the linear search below finds at most
// one match; a code missing from the table falls through to its class text.
const StatusText kStatusTexts[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Content Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Content"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

} // namespace

// Returns the table's reason phrase for an exact match, otherwise a lowercase text for the code's
// hundreds class, otherwise "unknown".
std::string HttpAsynConnection::localizedStringForStatusCode(int64_t code)
{
    for (const StatusText& entry : kStatusTexts) {
        // The int field is widened to int64_t for the comparison, so a code beyond int's range
        // never matches a row.
        if (entry.code == code)
            return entry.text;
    }
    // Integer division picks the class: 418 is not in the table and gives 4, "client error"; 600,
    // 99 and -404 give 6, 0 and -4, all "unknown".
    switch (code / 100) {
        case 1: return "informational";
        case 2: return "success";
        case 3: return "redirected";
        case 4: return "client error";
        case 5: return "server error";
        default: return "unknown";
    }
}
