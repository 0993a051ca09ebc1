// Default run-time settings of every executable in the ThreadSanitizer build
// (ENGINE_TSAN; the environment's TSAN_OPTIONS still adds to them): the
// suppressions for system libraries, and the script engine's settings for
// those runs. Nothing else reads this file.
#include <cstdlib>

// Each library named here is a system library that is not instrumented and
// keeps its threads in step by means the sanitizer cannot see (atomics,
// futexes of its own, GLib's GMutex, memory handed between threads through
// its own lock-free queues). The sanitizer sees only the library's calls
// into the functions it intercepts (malloc, free, memset, strlen, the
// pthread mutex calls), so two of those calls on different threads look
// unordered although the library orders them: every report these produced
// had both racing accesses inside these libraries (or in the C library's
// strdup called from them), whatever code of ours called into them.
//
// called_from_lib ignores the memory accesses of intercepted calls made
// directly from that library only. Our code's own accesses stay checked,
// and so does every lock the library takes through pthread (its ordering
// still counts). What is lost is a race between our code and the library
// reading or writing our memory through such a call (a string we hand it,
// copied while another thread of ours changes it).
//
//   libjavascriptcoregtk  the script engine: its allocator (libpas), its
//                         ParkingLot locks and its thread start-up
//   libglib               GSlice's magazines, g_strdup of fontconfig's
//                         strings made on Pango's start-up threads
//   libfontconfig, libpangoft2, libharfbuzz
//                         the font set Pango builds on its own threads
//                         ("[pango] FcInit", "[pango] FcFontSetMatch") while
//                         the text views warm up
//   swrast_dri            Mesa's llvmpipe threads and the shared GL context
//                         of the view storage thread
//   libpulsecommon        PulseAudio's client thread, which OpenAL starts
//                         while it probes its back ends
//   libWPEWebKit          the web helper's engine: its IPC threads
//                         ("ReceiveQueue", "HashSaltStorage") sending what
//                         its own allocator made on the helper's main thread
//
// GObject is not ignored whole: a lock taken in a call from it would go
// unseen, and its release by Pango (in the text views' warm-up) be
// reported as the release of a lock nobody held. One function of it is
// named instead.
//
//   g_signal_handlers_destroy  the signal handlers of WebKit's objects in
//                         the web helper, made on its main thread and freed
//                         on WebKit's threads
//
// OpenAL Soft itself is not named, although one report was seen wholly
// inside it (its mixer thread against the device's closing, on a buffer of
// its own): it copies the sound we decode out of our buffers while our
// threads decode the rest, and a race there is ours to see.
extern "C" const char* __tsan_default_suppressions()
{
    return "called_from_lib:libjavascriptcoregtk-4.1.so\n"
           "called_from_lib:libglib-2.0.so\n"
           "called_from_lib:libfontconfig.so\n"
           "called_from_lib:libpangoft2-1.0.so\n"
           "called_from_lib:libharfbuzz.so\n"
           "called_from_lib:swrast_dri.so\n"
           "called_from_lib:libpulsecommon-16.1.so\n"
           "called_from_lib:libWPEWebKit-1.1.so.0\n"
           "race:g_signal_handlers_destroy\n";
}

// JavaScriptCore's concurrent collector stops the main thread with a
// signal to scan its stack, and the sanitizer delivers a signal to a thread
// only inside a call it intercepts, holding it back otherwise. A run that
// allocated much (large response texts) then never ended: the collector
// waited in its suspend for the main thread, the main thread waited for
// the collector, and the signal stayed pending. Without the concurrent
// collector such runs end. Set before JavaScriptCore reads its options (at
// its first context); the environment still decides when it names the
// option itself.
__attribute__((constructor)) static void runWithoutTheConcurrentCollector()
{
    setenv("JSC_useConcurrentGC", "false", 0);
}
