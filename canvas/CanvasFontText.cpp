// A hand-written equivalent of one regular expression over canvas font texts.
// Scripts can assign texts of any length; a backtracking regular-expression
// engine recurses per character and can exhaust the stack on long ones.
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

bool isWord(char c)
{
    return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

size_t skipWhile(const std::string& text, size_t pos, bool (*accept)(char))
{
    while (pos < text.size() && accept(text[pos])) {
        ++pos;
    }
    return pos;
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
                    size_t familyEnd = skipWhile(text, familyStart, [](char c) { return isWord(c) || c == '-'; });
                    bool found = familyEnd > familyStart;
                    if (!found && text[familyStart] == '"') {
                        size_t nameEnd = skipWhile(text, familyStart + 1,
                                                   [](char c) { return isWord(c) || c == ' ' || c == '-'; });
                        if (nameEnd > familyStart + 1 && nameEnd + 1 == n && text[nameEnd] == '"') {
                            familyEnd = n;
                            found = true;
                        }
                    }
                    if (found) {
                        result.matched = true;
                        result.bold = bold;
                        result.size = text.substr(pos, sizeEnd - pos);
                        result.family = text.substr(familyStart, familyEnd - familyStart);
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
