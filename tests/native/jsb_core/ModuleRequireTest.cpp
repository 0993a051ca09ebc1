// "require" and "requireModule": resolution steps, the rewrite of nested
// calls (checked against the regular expression it replaces, on short
// texts), the cache, failures, a 1 MB one-line module and module
// directories that need escaping.
#include <random>
#include <regex>

#include "JsbTestSupport.h"

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Start of the error logged by each failed requireModule; whatever follows the colon is not
// compared.
const char kFailure[] = "[ERROR] Failed to invoke moduleRequire, location: scripting/js-bindings/manual/jsb_global.cpp:";

using ModuleRequireTest = JsbTest;

TEST(ModuleRewrite, Cases)
{
    // ", currentScriptDir" goes before the first closing parenthesis, and only when the name
    // starts the text or follows a character other than a letter or digit, so "_" and "$" count as
    // boundaries. A match never spans a line break, and strings and comments are rewritten too.
    // Each match consumes its leading character, so in "a)requireModule(b)" only the first call
    // changes.
    const std::pair<const char*, const char*> cases[] = {
        {"requireModule('./a')", "requireModule('./a', currentScriptDir)"},
        {"x = requireModule(f(x));", "x = requireModule(f(x, currentScriptDir));"},
        {"myrequireModule(x)", "myrequireModule(x)"},
        {"9requireModule(x)", "9requireModule(x)"},
        {"_requireModule(x)", "_requireModule(x, currentScriptDir)"},
        {"$requireModule(x)", "$requireModule(x, currentScriptDir)"},
        {"'requireModule(s)' // requireModule(c)", "'requireModule(s, currentScriptDir)' // requireModule(c, currentScriptDir)"},
        {"requireModule(a, b)", "requireModule(a, b, currentScriptDir)"},
        {"requireModule(\n'a')", "requireModule(\n'a')"},
        {"requireModule('a'\r)", "requireModule('a'\r)"},
        {"requireModule()", "requireModule(, currentScriptDir)"},
        {"requireModule(a)requireModule(b)", "requireModule(a, currentScriptDir)requireModule(b)"},
        {"requireModule(a);requireModule(b)", "requireModule(a, currentScriptDir);requireModule(b, currentScriptDir)"},
        {"\nrequireModule(a)", "\nrequireModule(a, currentScriptDir)"},
        {"requireModule", "requireModule"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(jsb_rewrite_module_requires(c.first), c.second) << c.first;
}

// The scan must do what the ECMAScript expression it replaces does.
TEST(ModuleRewrite, AgreesWithTheRegularExpression)
{
    // Same pattern and replacement as the scan. In ECMAScript "." excludes \n and \r, and the lazy
    // ".*?" stops at the first ')'.
    const std::regex pattern("([^A-Za-z0-9]|^)requireModule\\((.*?)\\)", std::regex::ECMAScript);
    const char* const pieces[] = {"requireModule(", ")", "\n", "\r", "a", "_", " ", "(", "r", "9", "'"};
    // A fixed seed makes any failing text reproducible. Each of the 5000 texts has 0 to 10 pieces
    // chosen to hit boundaries, line breaks, nesting and quotes.
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> pick(0, sizeof(pieces) / sizeof(pieces[0]) - 1);
    std::uniform_int_distribution<int> count(0, 10);
    for (int i = 0; i < 5000; ++i) {
        std::string text;
        for (int n = count(random); n > 0; --n)
            text += pieces[pick(random)];
        const std::string expected = std::regex_replace(text, pattern, "$1requireModule($2, currentScriptDir)");
        ASSERT_EQ(jsb_rewrite_module_requires(text), expected) << text;
    }
}

TEST_F(ModuleRequireTest, SearchPathsComeFirst)
{
    // Both files exist, but util.js at the search-path root wins over the one in the requiring
    // directory.
    write("util.js", "exports.where = 'search';");
    write("src/lib/util.js", "exports.where = 'beside';");
    EXPECT_EQ(evalText("requireModule('util', 'src/lib').where"), "search");
}

TEST_F(ModuleRequireTest, RequiringScriptDirectoryComesSecond)
{
    write("src/lib/helper.js", "exports.where = currentScriptDir;");
    testing::internal::CaptureStderr();
    // './helper.js' is first missed in the search paths, which only logs a warning, and then found
    // under 'src/lib'. Inside the module, currentScriptDir is the absolute folder.
    std::string where = evalText("requireModule('./helper', 'src/lib').where");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(where, scratch + "/src/lib");
    EXPECT_TRUE(contains(err, "ScriptEngine::onGetStringFromFile ./helper.js not found, possible missing file.\n"))
        << err;
    EXPECT_FALSE(contains(err, "Failed to invoke")) << err;
}

TEST_F(ModuleRequireTest, DirectoryLoadsIndex)
{
    write("src/widgets/index.js", "exports.kind = 'index';");
    testing::internal::CaptureStderr();
    EXPECT_EQ(evalText("requireModule('widgets', 'src').kind"), "index");
    // With an empty directory only widgets.js is tried, with no index fallback, so the buffer is
    // empty and the failure is logged.
    EXPECT_EQ(evalText("String(requireModule('widgets', ''))"), "undefined") << "without a directory: widgets.js only";
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(contains(err, "ScriptEngine::onGetStringFromFile widgets.js not found")) << err;
    EXPECT_TRUE(contains(err, "doModuleRequire widgets, buffer is empty!\n")) << err;
    EXPECT_TRUE(contains(err, kFailure)) << err;
}

TEST_F(ModuleRequireTest, ExplicitSuffixAndEnciphered)
{
    write("game.js", "exports.ok = true;");
    // An explicit ".js" suffix is not doubled.
    EXPECT_EQ(evalText("requireModule('game.js', '').ok"), "true");
    // No plain file exists, so 'mod' is read from the enciphered mod.jsc in the fixtures folder,
    // and its directory is that folder.
    EXPECT_EQ(evalText("requireModule('mod').answer"), "42");
    EXPECT_EQ(evalText("requireModule('mod').dir"), jsbtest::fixturesDir());
    EXPECT_EQ(evalText("requireModule('modgz').zipped"), "true");
    EXPECT_EQ(moduleCache.count(jsbtest::fixturesDir() + "/mod.jsc"), 1u) << "cached under the .jsc path";
}

TEST_F(ModuleRequireTest, CachedModuleIsASingleton)
{
    write("counter.js", "globalThis.loads = (globalThis.loads || 0) + 1; exports.n = loads;");
    // The second call returns the cached exports object without evaluating the file again, so
    // loads stays at 1.
    EXPECT_EQ(evalText("var a = requireModule('counter'); var b = requireModule('counter'); "
                       "(a === b) + ':' + loads"),
              "true:1");
}

TEST_F(ModuleRequireTest, ThrowingModuleIsCachedAsUndefined)
{
    // The throw is logged once. The second call returns the cached undefined without running the
    // file again, so badRuns stays 1, and logs nothing.
    write("bad.js", "globalThis.badRuns = (globalThis.badRuns || 0) + 1; throw new Error('boom');");
    testing::internal::CaptureStderr();
    EXPECT_EQ(evalText("String(requireModule('bad'))"), "undefined");
    std::string first = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(contains(first, kFailure)) << first;

    testing::internal::CaptureStderr();
    EXPECT_EQ(evalText("String(requireModule('bad')) + ':' + badRuns"), "undefined:1");
    std::string second = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(contains(second, "Failed to invoke")) << second;
}

TEST_F(ModuleRequireTest, ModuleExportsAssignment)
{
    // A non-falsy module.exports replaces exports; a falsy one such as 0 is ignored and exports is
    // kept. module.exports is not left on the global afterwards.
    write("value.js", "module.exports = 7;");
    write("falsy.js", "exports.kept = 1; module.exports = 0;");
    write("props.js", "exports.a = 1;");
    EXPECT_EQ(evalText("requireModule('value')"), "7");
    EXPECT_EQ(evalText("requireModule('falsy').kept"), "1");
    EXPECT_EQ(evalText("requireModule('props').a + ':' + String(module.exports)"), "1:undefined");
}

TEST_F(ModuleRequireTest, NestedRequirePassesTheDirectory)
{
    // The rewrite passes src as the directory, so './b' inside a.js resolves beside it. Stderr is
    // captured only to hide the search-path miss.
    write("src/a.js", "exports.b = requireModule('./b').name;");
    write("src/b.js", "exports.name = 'b in src';");
    testing::internal::CaptureStderr();
    EXPECT_EQ(evalText("requireModule('src/a').b"), "b in src");
    testing::internal::GetCapturedStderr();
}

TEST_F(ModuleRequireTest, OneMegabyteSingleLineModule)
{
    write("leaf.js", "exports.v = 5;");
    // One line of over a megabyte with 100 nested requires: the length is 1 << 20 = 1048576 and
    // the sum is 100 × 5 = 500, so every call on the line must be rewritten and reach the cached
    // leaf.
    std::string line = "var s = '" + std::string(1 << 20, 'x') + "'; exports.len = s.length;";
    for (int i = 0; i < 100; ++i)
        line += " exports.sum = (exports.sum || 0) + requireModule('leaf').v;";
    write("big.js", line);
    testing::internal::CaptureStderr();
    EXPECT_EQ(evalText("var big = requireModule('big'); big.len + ':' + big.sum"), "1048576:500");
    testing::internal::GetCapturedStderr();
}

TEST_F(ModuleRequireTest, DirectoryThatNeedsEscaping)
{
    // A quote, a backslash and double quotes in a folder name must come back unchanged in
    // currentScriptDir.
    const std::string odd = "it's \\ \"odd\"";
    write(odd + "/m.js", "exports.dir = currentScriptDir;");
    global()->writeProperty("oddPath", se::Value(odd + "/m"));
    EXPECT_EQ(evalText("requireModule(oddPath).dir"), scratch + "/" + odd);

    // Longer than the 511 characters a fixed buffer would keep.
    std::string deep;
    // Six components of 100 characters plus slashes make 606 characters. The expected directory
    // drops the trailing slash.
    for (int i = 0; i < 6; ++i)
        deep += std::string(100, char('a' + i)) + "/";
    write(deep + "m.js", "exports.dir = currentScriptDir;");
    global()->writeProperty("deepPath", se::Value(deep + "m"));
    EXPECT_EQ(evalText("requireModule(deepPath).dir"), scratch + "/" + deep.substr(0, deep.size() - 1));
}

TEST_F(ModuleRequireTest, BundleRelativeFileNameInErrors)
{
    // The thrower sits on the second line. The reported file name must drop everything up to and
    // including "Game.app/".
    write("Game.app/src/thrower.js", "\nnull.property;");
    testing::internal::CaptureStderr();
    evalText("String(requireModule('Game.app/src/thrower'))");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(contains(err, "src/thrower.js")) << err;
    EXPECT_FALSE(contains(err, "Game.app/src/thrower.js")) << err;
}

TEST_F(ModuleRequireTest, RequireRunsInGlobalScope)
{
    write("plain.js", "var plainVar = 3; plainVar * 2;");
    // require evaluates in global scope, so plainVar becomes global, and it returns the script's
    // completion value, 6.
    EXPECT_EQ(evalText("require('plain.js') + ':' + plainVar"), "6:3");
    testing::internal::CaptureStderr();
    EXPECT_EQ(evalText("String(require('absent.js'))"), "undefined");
    // No argument, or a non-string one, gives undefined.
    EXPECT_EQ(evalText("String(require()) + String(requireModule(5))"), "undefinedundefined");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(contains(err, "[ERROR] Failed to invoke require, location: scripting/js-bindings/manual/jsb_global.cpp:"))
        << err;
    // A missing file: the reader's line, the runner's, then the binding's.
    const size_t reader = err.find("ScriptEngine::onGetStringFromFile absent.js not found, possible missing file.\n");
    const size_t runner = err.find("ScriptEngine::runScript script absent.js, buffer is empty!\n");
    const size_t binding = err.find("[ERROR] Failed to invoke require, location: ");
    EXPECT_TRUE(reader != std::string::npos && runner != std::string::npos && binding != std::string::npos &&
                reader < runner && runner < binding)
        << err;
}

TEST_F(ModuleRequireTest, MissingModuleIsNotCached)
{
    // A failed lookup is logged and not cached, so once the file exists the next call loads it.
    testing::internal::CaptureStderr();
    EXPECT_EQ(evalText("String(requireModule('ghost'))"), "undefined");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(contains(err, "doModuleRequire ghost, buffer is empty!\n")) << err;
    EXPECT_TRUE(moduleCache.empty());
    write("ghost.js", "exports.here = true;");
    EXPECT_EQ(evalText("requireModule('ghost').here"), "true");
}

} // namespace
