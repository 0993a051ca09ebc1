// Shared by the canvas test programs: fontconfig reads only the bundled test
// configuration (set before anything starts fontconfig), and the sanitizer's
// leak check ignores what fontconfig keeps in its process-wide configuration
// until exit.
#include <cstdlib>

namespace {

const bool kFontConfigured = [] {
    setenv("FONTCONFIG_FILE", ENGINE_FIXTURES_DIR "/canvas/fonts.conf", 1);
    return true;
}();

} // namespace

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}
