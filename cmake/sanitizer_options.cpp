// Default run-time options of every executable in the sanitizer build
// (the environment's ASAN_OPTIONS still adds to and overrides them).
//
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
