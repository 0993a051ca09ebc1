// The module loader behind "requireModule": resolution against the search
// paths and the requiring script's directory, the rewrite of nested calls,
// the wrapper that gives each module its exports and directory, and the
// cache of exports by full path.
//
// The rewrite is a hand-written scan: module texts are often one minified
// line of megabytes, which a backtracking regular expression cannot take.
#include <cstdio>
#include <cstring>

#include "platform/FileUtils.h"
#include "scripting/js-bindings/manual/jsb_global.h"
#include "scripting/script-engine/ScriptEngine.h"

std::unordered_map<std::string, se::Value> moduleCache = [] {
    std::unordered_map<std::string, se::Value> cache;
    cache.max_load_factor(1.0f);
    return cache;
}();

namespace {

const char kWrapperPrefix[] =
    "(function(currentScriptDir){ window.module = window.module || {}; var exports = window.module.exports = {}; ";
const char kWrapperSuffixStart[] = "\nwindow.module.exports = window.module.exports || exports;\n})(";
const char kWrapperSuffixEnd[] = "); ";

const char kCall[] = "requireModule(";
constexpr size_t kCallLength = sizeof(kCall) - 1;
const char kAddedArgument[] = ", currentScriptDir)";

bool isAsciiAlnum(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool endsWith(const std::string& text, const char* suffix)
{
    size_t n = strlen(suffix);
    return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

// Paths inside an application bundle are named relative to it in errors and
// stack traces; other paths keep their full form.
std::string evaluationFileName(const std::string& fullPath)
{
    size_t app = fullPath.find(".app/");
    if (app == std::string::npos)
        return fullPath;
    return fullPath.substr(app + 5);
}

} // namespace

std::string jsb_quote_js_string(const std::string& text)
{
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('\'');
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
        case '\'':
            out += "\\'";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            if (c < 0x20 || c == 0x7f) {
                char escape[7];
                snprintf(escape, sizeof(escape), "\\x%02x", c);
                out += escape;
            } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                       (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                        static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
                // U+2028 and U+2029 end a line inside a string literal.
                out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
                i += 2;
            } else {
                out.push_back(static_cast<char>(c));
            }
            break;
        }
    }
    out.push_back('\'');
    return out;
}

std::string jsb_rewrite_module_requires(const std::string& text)
{
    const char* data = text.data();
    const size_t size = text.size();
    std::string out;
    size_t copied = 0; // text before this offset is already in out
    size_t from = 0;   // where the next match may begin (after the previous match)
    size_t cursor = 0; // where to look for the next call text
    while (cursor + kCallLength <= size) {
        const void* hit = memmem(data + cursor, size - cursor, kCall, kCallLength);
        if (!hit)
            break;
        const size_t call = static_cast<size_t>(static_cast<const char*>(hit) - data);
        cursor = call + 1;
        // The call needs its own leading character (not consumed by the
        // previous match), or must stand at the very start of the text.
        bool atStart = call == 0;
        if (!atStart && (call - 1 < from || isAsciiAlnum(static_cast<unsigned char>(data[call - 1]))))
            continue;
        // The argument text ends at the first ")" before the line ends.
        size_t close = call + kCallLength;
        while (close < size && data[close] != ')' && data[close] != '\n' && data[close] != '\r')
            ++close;
        if (close >= size || data[close] != ')')
            continue;
        if (out.empty())
            out.reserve(size + size / 64 + 64);
        out.append(data + copied, close - copied);
        out.append(kAddedArgument);
        copied = close + 1;
        from = close + 1;
        cursor = from;
    }
    if (copied == 0)
        return text;
    out.append(data + copied, size - copied);
    return out;
}

bool doModuleRequire(const std::string& path, se::Value* exports, const std::string& currentScriptDir)
{
    se::ScriptScope scope;
    se::ScriptEngine* engine = se::ScriptEngine::shared();
    const se::ScriptEngine::ScriptFileHooks& hooks = engine->scriptFileHooks();
    engine::FileUtils* files = engine::FileUtils::getInstance();

    const bool hasJsSuffix = endsWith(path, ".js");
    const std::string suffixedPath = hasJsSuffix ? path : path + ".js";
    std::string text = hooks.onGetStringFromFile(suffixedPath);
    std::string fullPath;
    if (text.empty() && !currentScriptDir.empty()) {
        std::string second = currentScriptDir;
        if (second.back() != '/')
            second += '/';
        second += path;
        if (files->isDirectoryExist(second)) {
            if (second.back() != '/')
                second += '/';
            second += "index.js";
        } else if (!hasJsSuffix) {
            second += ".js";
        }
        fullPath = hooks.onResolveScriptPath(second);
        text = hooks.onGetStringFromFile(fullPath);
    } else {
        fullPath = hooks.onResolveScriptPath(suffixedPath);
    }

    if (text.empty()) {
        fprintf(stderr, "doModuleRequire %s, buffer is empty!\n", path.c_str());
        fflush(stderr);
        return false;
    }

    auto cached = moduleCache.find(fullPath);
    if (cached != moduleCache.end()) {
        if (exports)
            *exports = cached->second;
        return true;
    }

    const std::string dir = engine::FileUtils::getFileDir(fullPath);
    const std::string body = jsb_rewrite_module_requires(text);
    std::string wrapped;
    wrapped.reserve(sizeof(kWrapperPrefix) + body.size() + sizeof(kWrapperSuffixStart) + dir.size() + 16);
    wrapped.append(kWrapperPrefix);
    wrapped.append(body);
    wrapped.append(kWrapperSuffixStart);
    wrapped.append(jsb_quote_js_string(dir));
    wrapped.append(kWrapperSuffixEnd);

    const std::string fileName = evaluationFileName(fullPath);
    const bool ok = engine->evalString(wrapped.data(), static_cast<ssize_t>(wrapped.size()), nullptr, fileName.c_str());

    se::Value moduleValue;
    se::Object* global = engine->globalObject();
    if (ok && global && global->readProperty("module", &moduleValue) && moduleValue.isObject()) {
        se::Object* module = moduleValue.asObject();
        se::Value value;
        if (module->readProperty("exports", &value)) {
            if (exports)
                *exports = value;
            moduleCache[fullPath] = value;
        } else {
            moduleCache[fullPath] = se::Value::undefinedValue;
        }
        module->writeProperty("exports", se::Value::undefinedValue);
    } else {
        moduleCache[fullPath] = se::Value::undefinedValue;
    }
    return ok;
}
