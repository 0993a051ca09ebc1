// A hand-written reader of canvas font texts. Scripts can assign texts of any
// length; a backtracking regular-expression engine recurses per character and
// can exhaust the stack on long ones.
#include "canvas/CanvasFontText.h"

namespace engine {

namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

size_t skipWhile(const std::string& text, size_t pos, bool (*accept)(char))
{
    while (pos < text.size() && accept(text[pos])) {
        ++pos;
    }
    return pos;
}

// The family starting at a non-space character: a quoted name without its
// quotes, or words up to a comma, a quote or the end, joined by single
// spaces. Empty when there is none here (a comma, "" or an unclosed quote).
std::string readFamily(const std::string& text, size_t start)
{
    const char first = text[start];
    if (first == '"' || first == '\'') {
        // Only the last quote of its kind can be unclosed, so this reads to
        // the end at most twice for any one text.
        const size_t close = text.find(first, start + 1);
        return close == std::string::npos ? std::string() : text.substr(start + 1, close - start - 1);
    }
    std::string family;
    size_t pos = start;
    while (pos < text.size()) {
        const size_t wordEnd = skipWhile(text, pos, [](char c) {
            return !isSpace(c) && c != ',' && c != '"' && c != '\'';
        });
        if (wordEnd == pos) {
            break;
        }
        if (!family.empty()) {
            family += ' ';
        }
        family.append(text, pos, wordEnd - pos);
        pos = skipWhile(text, wordEnd, isSpace);
    }
    return family;
}

} // namespace

CanvasFontText parseCanvasFontText(const std::string& text)
{
    CanvasFontText result;
    const size_t n = text.size();
    size_t start = 0;
    while (start < n) {
        bool bold = text.compare(start, 4, "bold") == 0;
        size_t pos = skipWhile(text, bold ? start + 4 : start, isSpace);
        // A failure at any later point fails the same way for every start up
        // to here (spaces or the letters of "bold"), and again for every
        // start inside the integer digits; the next start to try is after them.
        size_t nextStart = pos;
        size_t digitsEnd = skipWhile(text, pos, isDigit);
        if (digitsEnd > pos) {
            nextStart = digitsEnd;
            size_t sizeEnd = digitsEnd;
            if (sizeEnd + 1 < n && text[sizeEnd] == '.' && isDigit(text[sizeEnd + 1])) {
                sizeEnd = skipWhile(text, sizeEnd + 1, isDigit);
            }
            // An exponent ("1e2px" is 100 px): read as part of the number,
            // never as a letter before a smaller size ("2px").
            if (sizeEnd < n && (text[sizeEnd] == 'e' || text[sizeEnd] == 'E')) {
                size_t expDigits = sizeEnd + 1;
                if (expDigits < n && (text[expDigits] == '+' || text[expDigits] == '-')) {
                    ++expDigits;
                }
                if (expDigits < n && isDigit(text[expDigits])) {
                    sizeEnd = skipWhile(text, expDigits, isDigit);
                }
            }
            if (text.compare(sizeEnd, 2, "px") == 0) {
                size_t familyStart = skipWhile(text, sizeEnd + 2, isSpace);
                if (familyStart > sizeEnd + 2 && familyStart < n) {
                    std::string family = readFamily(text, familyStart);
                    if (!family.empty()) {
                        result.matched = true;
                        result.bold = bold;
                        result.size = text.substr(pos, sizeEnd - pos);
                        result.family = std::move(family);
                        return result;
                    }
                }
            }
        }
        start = nextStart > start ? nextStart : start + 1;
    }
    return result;
}

} // namespace engine
