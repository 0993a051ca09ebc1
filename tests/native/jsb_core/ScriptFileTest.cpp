// Script-file hooks: compiled (".jsc") scripts enciphered by an independent
// XXTEA implementation (see tests/fixtures/jsb_core/README.md), with and
// without gzip inside, preferred over the plain file; failures of the
// framing check and of inflation; key padding and truncation.
#include "JsbTestSupport.h"
#include "scripting/js-bindings/manual/xxtea.h"

namespace {

// Start of each error the reader logs; every check appends the rest of the line.
const std::string kReader = "[ERROR] (scripting/js-bindings/manual/jsb_global.cpp, ";

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class ScriptFileTest : public JsbTest {
protected:
    // Read afresh on each call, because HooksAreInstalledOnce replaces the hooks.
    const se::ScriptEngine::ScriptFileHooks& hooks() { return engine->scriptFileHooks(); }
    std::string loaded() { return evalText("String(globalThis.loaded)"); }
    // Bytes handed to consume, or "<not called>".
    std::string readBytes(const std::string& path)
    {
        std::string got = "<not called>";
        // "<null>" means consume was called with null because nothing exists; "<not called>" means
        // the read failed before consume.
        hooks().onReadScriptBytes(path, [&](const uint8_t* bytes, size_t length) {
            got = bytes ? std::string(reinterpret_cast<const char*>(bytes), length) : "<null>";
        });
        return got;
    }
};

TEST_F(ScriptFileTest, CompiledScriptIsPreferredAndRuns)
{
    se::Value result;
    ASSERT_TRUE(jsb_eval_script_file("main.js", &result));
    EXPECT_EQ(loaded(), "main.jsc") << "main.js lies beside main.jsc but is not read";
    // Zero bytes in the deciphered text survive: the string has length 3 and its second character
    // is code 0.
    EXPECT_EQ(evalText("withNul.length + ':' + withNul.charCodeAt(1)"), "3:0") << "zero bytes survive";

    ASSERT_TRUE(jsb_eval_script_file("gz.js", &result));
    EXPECT_EQ(loaded(), "gz.jsc");
    EXPECT_EQ(result.asDisplayString(), "gz-result") << "gzip payload inflated";

    ASSERT_TRUE(jsb_eval_script_file("lib.old/util.js", nullptr));
    EXPECT_EQ(loaded(), "lib.old/util.jsc") << "the directory's dot is not an extension";
}

TEST_F(ScriptFileTest, CompiledScriptWithoutPlainFile)
{
    // Existence is judged by the plain .js file, while reading and resolving prefer the .jsc
    // beside it.
    EXPECT_FALSE(hooks().onScriptExists("only.js"));
    EXPECT_TRUE(hooks().onScriptExists("main.js"));
    EXPECT_EQ(hooks().onGetStringFromFile("only.js"), "globalThis.loaded = 'only.jsc';\n'only-result';\n");
    EXPECT_EQ(hooks().onResolveScriptPath("only.js"), jsbtest::fixturesDir() + "/only.jsc");
    EXPECT_EQ(hooks().onResolveScriptPath("main.js"), jsbtest::fixturesDir() + "/main.jsc");
    write("plain.js", "1");
    // With no .jsc present, resolving gives the plain file from the scratch folder.
    EXPECT_EQ(hooks().onResolveScriptPath("plain.js"), scratch + "/plain.js");

    se::Value result;
    ASSERT_TRUE(jsb_eval_script_file("only.js", &result));
    EXPECT_EQ(result.asDisplayString(), "only-result");
    EXPECT_EQ(readBytes("only.js"), "globalThis.loaded = 'only.jsc';\n'only-result';\n");
    EXPECT_EQ(readBytes("plain.js"), "1");
    EXPECT_EQ(readBytes("missing.js"), "<null>") << "consume gets null and 0 when nothing exists";
}

TEST_F(ScriptFileTest, WrongKeyRunsNothing)
{
    // With the wrong key, deciphering fails and nothing runs. The plain main.js beside the .jsc is
    // not used as a fallback.
    jsb_set_script_cipher_key("wrong-key-000000");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(jsb_eval_script_file("main.js", nullptr));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(contains(err, kReader + "176): Can't decrypt code for main.jsc\n")) << err;
    EXPECT_TRUE(contains(err, "ScriptEngine::runScript script main.js, buffer is empty!\n")) << err;
    EXPECT_EQ(loaded(), "undefined") << "neither main.jsc nor main.js ran";

    testing::internal::CaptureStderr();
    // A decipher failure skips consume entirely, unlike a missing file, which calls it with null.
    EXPECT_EQ(readBytes("main.js"), "<not called>");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), kReader + "136): Can't decrypt code for main.jsc\n");

    jsb_set_script_cipher_key(jsbtest::kFixtureKey);
    ASSERT_TRUE(jsb_eval_script_file("main.js", nullptr)) << "the next read uses the new key";
}

TEST_F(ScriptFileTest, GzipThatDoesNotInflate)
{
    testing::internal::CaptureStderr();
    // The payload deciphers but does not inflate. Both the string read and the byte read report
    // it, each with its own log line.
    EXPECT_EQ(hooks().onGetStringFromFile("badgz.js"), "");
    EXPECT_EQ(readBytes("badgz.js"), "<not called>");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(contains(err, kReader + "184): Can't decrypt code for badgz.jsc\n")) << err;
    EXPECT_TRUE(contains(err, kReader + "145): Can't decrypt code for badgz.jsc\n")) << err;
}

TEST_F(ScriptFileTest, KeyPaddingAndTruncation)
{
    struct Case {
        std::string key;
        const char* script;
        bool readable;
    };
    // Keys shorter than 16 bytes are padded with zeros, so "tenchars10" equals it followed by six
    // NUL bytes. Keys longer than 16 are cut to 16, so any suffix works. A key that differs within
    // its padded or cut form fails.
    const Case cases[] = {
        {"tenchars10", "shortkey.js", true},
        {std::string("tenchars10\0\0\0\0\0\0", 16), "shortkey.js", true},
        {"tenchars1", "shortkey.js", false},
        {"0123456789abcdefXYZW", "longkey.js", true},
        {"0123456789abcdef", "longkey.js", true},
        {"0123456789abcdefanything", "longkey.js", true},
        {"0123456789abcdeX", "longkey.js", false},
    };
    for (const Case& c : cases) {
        jsb_set_script_cipher_key(c.key);
        testing::internal::CaptureStderr();
        std::string text = hooks().onGetStringFromFile(c.script);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(!text.empty(), c.readable) << c.script << " key " << c.key.size();
    }
}

TEST_F(ScriptFileTest, FilesTooShortToDecipher)
{
    // Files of 0, 1 and 4 bytes all fail to decipher with the same single log line.
    for (const std::string& bytes : {std::string(), std::string("a"), std::string("abcd")}) {
        write("tiny.jsc", bytes);
        testing::internal::CaptureStderr();
        EXPECT_EQ(hooks().onGetStringFromFile("tiny.js"), "");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), kReader + "176): Can't decrypt code for tiny.jsc\n");
    }
    // Preset to 99 to show that a failure on a single 4-byte block returns null and sets the
    // length to 0.
    uint32_t length = 99;
    const uint8_t word[4] = {0, 0, 0, 0};
    EXPECT_EQ(xxtea_decipher_bytes(word, 4, word, 4, &length), nullptr);
    EXPECT_EQ(length, 0u);
}

TEST_F(ScriptFileTest, MissingScript)
{
    testing::internal::CaptureStderr();
    EXPECT_FALSE(jsb_eval_script_file("nope.js", nullptr));
    std::string err = testing::internal::GetCapturedStderr();
    // A missing script returns false and logs the reader's not-found line.
    EXPECT_TRUE(contains(err, "ScriptEngine::onGetStringFromFile nope.js not found, possible missing file.\n")) << err;
}

TEST_F(ScriptFileTest, StripExtensionInLastComponentOnly)
{
    // Only the last path component's extension is replaced, as in "a.b.js" to "a.b.jsc". A dot in
    // a folder name, or a leading dot, is not an extension, so ".jsc" is appended instead.
    const std::pair<const char*, const char*> cases[] = {
        {"main.js", "main.jsc"},       {"src/game", "src/game.jsc"},   {"lib.old/util", "lib.old/util.jsc"},
        {"lib.old/util.js", "lib.old/util.jsc"}, {".env", ".env.jsc"}, {"dir/.env", "dir/.env.jsc"},
        {"a.b.js", "a.b.jsc"},         {"/abs/x.min.js", "/abs/x.min.jsc"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(jsb_compiled_script_path(c.first), c.second) << c.first;
}

TEST_F(ScriptFileTest, HooksAreInstalledOnce)
{
    // Calling jsb_init_file_operation_delegate again must leave the custom hooks in place; the
    // saved hooks are put back afterwards.
    const se::ScriptEngine::ScriptFileHooks saved = hooks();
    se::ScriptEngine::ScriptFileHooks custom = saved;
    custom.onGetStringFromFile = [](const std::string&) { return std::string("'custom'"); };
    engine->setScriptFileHooks(custom);
    jsb_init_file_operation_delegate();
    EXPECT_EQ(hooks().onGetStringFromFile("main.js"), "'custom'");
    engine->setScriptFileHooks(saved);
}

} // namespace
