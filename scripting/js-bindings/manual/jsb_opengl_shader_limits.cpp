// The scan behind shaderSourceRefusal (see the header). It reads GLSL ES 1.0
// text as tokens, with comments dropped and "#define" bodies kept as macros;
// other directives are skipped (both branches of an "#if" count, which only
// makes the estimate larger). Every count saturates, so no text can make the
// scan itself slow or overflow: it is linear in the text's length.
#include "scripting/js-bindings/manual/jsb_opengl_shader_limits.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

constexpr uint64_t kSaturated = uint64_t(1) << 50;

uint64_t add(uint64_t a, uint64_t b) { return std::min(kSaturated, a + b); }
uint64_t mul(uint64_t a, uint64_t b) { return a != 0 && b > kSaturated / a ? kSaturated : std::min(kSaturated, a * b); }

enum class Kind { Ident, Number, Operator, Open, Close, Separator };

struct Token {
    Kind kind;
    std::string_view text;
};

bool isIdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool isIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Tokens of a piece of text without directives or comments.
void tokenize(std::string_view text, std::vector<Token>* out)
{
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (std::isspace(static_cast<unsigned char>(c)) || c == '\\') {
            ++i;
        } else if (isIdentStart(c)) {
            size_t j = i;
            while (j < text.size() && isIdentChar(text[j]))
                ++j;
            out->push_back({Kind::Ident, text.substr(i, j - i)});
            i = j;
        } else if (std::isdigit(static_cast<unsigned char>(c)) || (c == '.' && i + 1 < text.size() &&
                                                                     std::isdigit(static_cast<unsigned char>(text[i + 1])))) {
            size_t j = i;
            while (j < text.size() && (isIdentChar(text[j]) || text[j] == '.'))
                ++j;
            out->push_back({Kind::Number, text.substr(i, j - i)});
            i = j;
        } else if (c == '(' || c == '[' || c == '{') {
            out->push_back({Kind::Open, text.substr(i++, 1)});
        } else if (c == ')' || c == ']' || c == '}') {
            out->push_back({Kind::Close, text.substr(i++, 1)});
        } else if (c == ',' || c == ';') {
            out->push_back({Kind::Separator, text.substr(i++, 1)});
        } else {
            // Runs of operator characters count as one operator each time
            // they could form one (a+-b is two).
            size_t j = i + 1;
            if (j < text.size() && std::string_view("=+-&|<>^").find(text[j]) != std::string_view::npos &&
                std::string_view("+-*/%<>=!&|^").find(c) != std::string_view::npos)
                ++j;
            out->push_back({Kind::Operator, text.substr(i, j - i)});
            i = j;
        }
    }
}

struct Macro {
    std::vector<std::string_view> parameters;
    bool functionLike = false;
    std::vector<Token> body;
};

// The source split into code tokens and macros: comments become spaces and
// each directive line (with its continuations) is taken out of the code.
void scanSource(const std::string& source, std::vector<Token>* code,
                std::unordered_map<std::string_view, Macro>* macros, std::string* storage)
{
    // Comments dropped first, into a copy that the tokens point into.
    storage->reserve(source.size());
    for (size_t i = 0; i < source.size();) {
        if (source.compare(i, 2, "//") == 0) {
            while (i < source.size() && source[i] != '\n')
                ++i;
        } else if (source.compare(i, 2, "/*") == 0) {
            size_t end = source.find("*/", i + 2);
            i = end == std::string::npos ? source.size() : end + 2;
            storage->push_back(' ');
        } else {
            storage->push_back(source[i++]);
        }
    }
    std::string_view text(*storage);
    size_t lineStart = 0;
    while (lineStart < text.size()) {
        // A logical line ends at a newline not preceded by a backslash.
        size_t end = lineStart;
        while (end < text.size() && !(text[end] == '\n' && (end == 0 || text[end - 1] != '\\')))
            ++end;
        std::string_view line = text.substr(lineStart, end - lineStart);
        size_t first = line.find_first_not_of(" \t\r\f\v");
        if (first != std::string_view::npos && line[first] == '#') {
            std::vector<Token> directive;
            tokenize(line.substr(first + 1), &directive);
            if (directive.size() >= 2 && directive[0].text == "define" && directive[1].kind == Kind::Ident) {
                Macro macro;
                size_t bodyAt = 2;
                // A function-like macro's "(" follows its name directly.
                const char* afterName = directive[1].text.data() + directive[1].text.size();
                if (directive.size() > 2 && directive[2].text == "(" && directive[2].text.data() == afterName) {
                    macro.functionLike = true;
                    bodyAt = 3;
                    while (bodyAt < directive.size() && directive[bodyAt].text != ")") {
                        if (directive[bodyAt].kind == Kind::Ident)
                            macro.parameters.push_back(directive[bodyAt].text);
                        ++bodyAt;
                    }
                    ++bodyAt;
                }
                if (bodyAt < directive.size())
                    macro.body.assign(directive.begin() + static_cast<std::ptrdiff_t>(bodyAt), directive.end());
                (*macros)[directive[1].text] = std::move(macro);
            }
        } else {
            tokenize(line, code);
        }
        lineStart = end + 1;
    }
}

bool isBranch(const Token& t)
{
    if (t.kind == Kind::Operator)
        return t.text == "?";
    return t.kind == Kind::Ident && (t.text == "if" || t.text == "for" || t.text == "while" || t.text == "do" ||
                                     t.text == "switch");
}

// What a run of tokens costs the compiler once macros are expanded.
struct Cost {
    uint64_t tokens = 0;    // branches weighted
    uint64_t operators = 0; // operator tokens
};

class Expander {
public:
    Expander(const std::unordered_map<std::string_view, Macro>& macros, uint64_t branchCost)
        : _macros(macros), _branchCost(branchCost)
    {
    }

    // Cost of tokens[begin, end).
    Cost cost(const std::vector<Token>& tokens, size_t begin, size_t end)
    {
        Cost total;
        for (size_t i = begin; i < end;) {
            Cost one = costAt(tokens, i, end, &i);
            total.tokens = add(total.tokens, one.tokens);
            total.operators = add(total.operators, one.operators);
        }
        return total;
    }

    // Cost of the token at i (with its macro call's arguments); *next is
    // the token after what was consumed.
    Cost costAt(const std::vector<Token>& tokens, size_t i, size_t end, size_t* next)
    {
        const Token& t = tokens[i];
        *next = i + 1;
        auto found = t.kind == Kind::Ident ? _macros.find(t.text) : _macros.end();
        if (found == _macros.end() || std::find(_active.begin(), _active.end(), t.text) != _active.end()) {
            Cost one;
            one.tokens = isBranch(t) ? _branchCost : 1;
            one.operators = t.kind == Kind::Operator ? 1 : 0;
            return one;
        }
        const Macro& macro = found->second;
        std::vector<Cost> arguments;
        if (macro.functionLike) {
            if (i + 1 >= end || tokens[i + 1].text != "(")
                return Cost{1, 0}; // the name alone is not a call
            if (_argumentDepth >= kMaxExpansionDepth)
                return Cost{kSaturated, kSaturated};
            ++_argumentDepth;
            int depth = 0;
            size_t argStart = i + 2;
            size_t j = i + 1;
            for (; j < end; ++j) {
                const std::string_view s = tokens[j].text;
                if (tokens[j].kind == Kind::Open) {
                    ++depth;
                } else if (tokens[j].kind == Kind::Close) {
                    if (--depth == 0)
                        break;
                } else if (s == "," && depth == 1) {
                    arguments.push_back(cost(tokens, argStart, j));
                    argStart = j + 1;
                }
            }
            if (argStart < j)
                arguments.push_back(cost(tokens, argStart, std::min(j, end)));
            *next = std::min(j + 1, end);
            --_argumentDepth;
        }
        // The same macro with arguments of the same cost costs the same:
        // macros that call each other twice per level are measured once
        // per level, not once per expansion.
        std::string key(t.text);
        for (const Cost& a : arguments)
            key += "|" + std::to_string(a.tokens) + "," + std::to_string(a.operators);
        auto known = _memo.find(key);
        if (known != _memo.end())
            return known->second;
        if (_active.size() >= kMaxExpansionDepth)
            return Cost{kSaturated, kSaturated};
        _active.push_back(t.text);
        Cost total;
        for (size_t k = 0; k < macro.body.size();) {
            const Token& b = macro.body[k];
            auto parameter = b.kind == Kind::Ident
                                 ? std::find(macro.parameters.begin(), macro.parameters.end(), b.text)
                                 : macro.parameters.end();
            Cost one;
            if (parameter != macro.parameters.end()) {
                size_t index = static_cast<size_t>(parameter - macro.parameters.begin());
                one = index < arguments.size() ? arguments[index] : Cost{1, 0};
                ++k;
            } else {
                one = costAt(macro.body, k, macro.body.size(), &k);
            }
            total.tokens = add(total.tokens, one.tokens);
            total.operators = add(total.operators, one.operators);
        }
        _active.pop_back();
        _memo.emplace(std::move(key), total);
        return total;
    }

private:
    // Deeper expansions than this count as far too large (and keep the
    // scan's own recursion short).
    static constexpr size_t kMaxExpansionDepth = 200;

    const std::unordered_map<std::string_view, Macro>& _macros;
    uint64_t _branchCost;
    std::vector<std::string_view> _active; // macros being expanded (not expanded again)
    std::unordered_map<std::string, Cost> _memo;
    size_t _argumentDepth = 0;
};

size_t componentsOf(std::string_view type)
{
    static const std::unordered_map<std::string_view, size_t> table = {
        {"float", 1}, {"int", 1},   {"bool", 1},  {"vec2", 2},  {"ivec2", 2}, {"bvec2", 2},
        {"vec3", 3},  {"ivec3", 3}, {"bvec3", 3}, {"vec4", 4},  {"ivec4", 4}, {"bvec4", 4},
        {"mat2", 4},  {"mat3", 9},  {"mat4", 16}, {"sampler2D", 0}, {"samplerCube", 0},
    };
    auto found = table.find(type);
    return found == table.end() ? 1 : found->second;
}

bool isQualifier(std::string_view word)
{
    return word == "lowp" || word == "mediump" || word == "highp" || word == "const" || word == "invariant";
}

struct Function {
    size_t bodyBegin = 0, bodyEnd = 0;
    std::vector<size_t> callees;
    Cost own;
    uint64_t inlined = 0;
    int depth = 0;
    int state = 0; // 0 new, 1 visiting, 2 done
};

// Inlined size and call depth of function f (a call cycle, which GLSL
// forbids, is left for the compiler to report). `level` is how deep the
// walk is; past `deepest` it stops, since the chain that led here is
// already too long (and the walk's own recursion stays short).
void measure(std::vector<Function>& functions, size_t f, int level, int deepest)
{
    Function& fn = functions[f];
    if (fn.state != 0)
        return;
    if (level > deepest) {
        fn.inlined = kSaturated;
        fn.depth = deepest + 1;
        fn.state = 2;
        return;
    }
    fn.state = 1;
    uint64_t inlined = fn.own.tokens;
    int depth = 0;
    for (size_t callee : fn.callees) {
        measure(functions, callee, level + 1, deepest);
        if (functions[callee].state != 2)
            continue;
        inlined = add(inlined, functions[callee].inlined);
        depth = std::max(depth, functions[callee].depth + 1);
    }
    fn.inlined = inlined;
    fn.depth = depth;
    fn.state = 2;
}

std::string tooMany(const char* what, uint64_t found, uint64_t limit)
{
    return std::string(what) + " " + (found >= kSaturated ? std::string("far beyond") : std::to_string(found)) +
           ", at most " + std::to_string(limit);
}

} // namespace

std::string shaderSourceRefusal(const std::string& source, const ShaderLimits& limits)
{
    if (source.size() > limits.maxSourceBytes)
        return tooMany("source bytes", source.size(), limits.maxSourceBytes);
    std::vector<Token> code;
    std::unordered_map<std::string_view, Macro> macros;
    std::string storage;
    scanSource(source, &code, &macros, &storage);
    Expander expander(macros, limits.branchCost);

    // Nesting, operators per statement, uniforms, and where the functions
    // are (a name, its parameters in parentheses, then a body, at depth 0).
    std::unordered_map<std::string_view, size_t> functionIndex;
    std::vector<Function> functions;
    std::vector<std::string_view> functionNames;
    int depth = 0, maxDepth = 0;
    uint64_t statementOperators = 0;
    uint64_t uniformComponents = 0;
    Cost outside;
    size_t currentFunction = SIZE_MAX;
    for (size_t i = 0; i < code.size();) {
        const Token& t = code[i];
        if (t.kind == Kind::Open) {
            maxDepth = std::max(maxDepth, ++depth);
            if (maxDepth > limits.maxNesting)
                return tooMany("nesting depth", static_cast<uint64_t>(maxDepth), static_cast<uint64_t>(limits.maxNesting));
            if (t.text == "{" && depth == 1 && i >= 1 && code[i - 1].text == ")") {
                // Back over the parameter list to the name before it.
                int level = 0;
                size_t j = i - 1;
                for (;; --j) {
                    if (code[j].text == ")")
                        ++level;
                    else if (code[j].text == "(" && --level == 0)
                        break;
                    if (j == 0)
                        break;
                }
                if (j >= 1 && code[j - 1].kind == Kind::Ident) {
                    std::string_view name = code[j - 1].text;
                    auto found = functionIndex.find(name);
                    if (found == functionIndex.end()) {
                        found = functionIndex.emplace(name, functions.size()).first;
                        functions.emplace_back();
                        functionNames.push_back(name);
                    }
                    currentFunction = found->second;
                    functions[currentFunction].bodyBegin = i;
                }
            }
        } else if (t.kind == Kind::Close) {
            depth = std::max(0, depth - 1);
            if (t.text == "}" && depth == 0 && currentFunction != SIZE_MAX)
                currentFunction = SIZE_MAX;
        }
        if (t.kind == Kind::Separator && t.text == ";" ) {
            statementOperators = 0;
        } else if (t.text == "{" || t.text == "}") {
            statementOperators = 0;
        }
        if (depth == 0 && t.kind == Kind::Ident && t.text == "uniform") {
            size_t j = i + 1;
            while (j < code.size() && code[j].kind == Kind::Ident && isQualifier(code[j].text))
                ++j;
            if (j < code.size()) {
                const uint64_t perItem = componentsOf(code[j].text);
                for (++j; j < code.size() && code[j].text != ";"; ++j) {
                    if (code[j].kind != Kind::Ident)
                        continue;
                    uint64_t count = 1;
                    if (j + 2 < code.size() && code[j + 1].text == "[" && code[j + 2].kind == Kind::Number)
                        count = std::max<uint64_t>(1, std::strtoull(std::string(code[j + 2].text).c_str(), nullptr, 0));
                    uniformComponents = add(uniformComponents, mul(perItem, count));
                }
            }
        }
        size_t next;
        Cost one = expander.costAt(code, i, code.size(), &next);
        statementOperators = add(statementOperators, one.operators);
        if (statementOperators > limits.maxOperatorsPerStatement)
            return tooMany("operators in one statement", statementOperators, limits.maxOperatorsPerStatement);
        if (currentFunction == SIZE_MAX) {
            outside.tokens = add(outside.tokens, one.tokens);
        } else {
            Cost& own = functions[currentFunction].own;
            own.tokens = add(own.tokens, one.tokens);
        }
        i = next;
    }
    if (limits.maxUniformComponents != 0 && uniformComponents > limits.maxUniformComponents)
        return tooMany("uniform components", uniformComponents, limits.maxUniformComponents);

    // Calls between the shader's own functions, found inside their bodies.
    for (size_t f = 0; f < functions.size(); ++f) {
        int level = 0;
        for (size_t i = functions[f].bodyBegin; i < code.size(); ++i) {
            if (code[i].text == "{")
                ++level;
            else if (code[i].text == "}" && --level == 0)
                break;
            if (code[i].kind == Kind::Ident && i + 1 < code.size() && code[i + 1].text == "(") {
                auto callee = functionIndex.find(code[i].text);
                if (callee != functionIndex.end())
                    functions[f].callees.push_back(callee->second);
            }
        }
    }
    uint64_t program = outside.tokens;
    for (size_t f = 0; f < functions.size(); ++f) {
        measure(functions, f, 0, limits.maxCallDepth + 1);
        if (functions[f].depth > limits.maxCallDepth)
            return tooMany((std::string("nested calls from ") + std::string(functionNames[f])).c_str(),
                           static_cast<uint64_t>(functions[f].depth), static_cast<uint64_t>(limits.maxCallDepth));
        program = add(program, functions[f].inlined);
    }
    if (program > limits.maxProgramCost)
        return tooMany("program size after inlining (tokens, branches weighted)", program, limits.maxProgramCost);
    return "";
}
