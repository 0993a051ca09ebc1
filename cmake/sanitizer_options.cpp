// Default run-time options of every executable in the sanitizer build
// (the environment's ASAN_OPTIONS still adds to and overrides them), and
// the script engine's settings for those runs.
#include <cstdlib>

// intercept_tls_get_addr=0: the sanitizer runtime of GCC 12 guesses the
// bounds of each dynamically allocated TLS block (those of dlopen'ed
// libraries such as Mesa's driver) from __tls_get_addr's result. When the
// block, a malloc chunk, happens to start 16 bytes into a page, it takes
// the allocator's chunk header for a glibc 2.19 TLS header and records a
// range that starts at a small number read from that header. LeakSanitizer's
// exit-time scan then reads that range, its tracer faults ("Tracer caught
// signal 11", pc in ScanRangeForPointers) and the process ends with
// status 1 after a clean run. Without the interception no range is
// guessed, and nothing is lost for leak detection: those TLS blocks are
// allocated by the dynamic linker, whose allocations LeakSanitizer already
// treats as reachable and scans (use_ld_allocations).
extern "C" const char* __asan_default_options()
{
    return "intercept_tls_get_addr=0";
}

// JavaScriptCore compiles hot functions on threads of its own (its DFG and
// FTL tiers). A compilation still under way when the process ends holds
// blocks that only that thread's state points to, and LeakSanitizer's exit
// scan reports them (48-128 bytes allocated under
// JSC::B3::Air::prepareForGeneration, after a test whose script ran long
// loops just before it ended). Nothing of ours is involved, and a
// suppression by module would also hide our own bindings' leaks (their
// stacks end in that library too, as it keeps no frame pointers). Compiled
// on the thread that runs the script instead, no compilation outlives it.
// Set before JavaScriptCore reads its options (at its first context); the
// environment still decides when it names the option itself.
__attribute__((constructor)) static void compileScriptsOnTheirOwnThread()
{
    setenv("JSC_useConcurrentJIT", "false", 0);
}
