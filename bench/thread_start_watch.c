/* Loaded into the host by bench_hotupdate_update (LD_PRELOAD) to show where
 * a construction's time goes: each thread start on the main thread that
 * takes 1 ms or more, and each library load (dlopen) of 1 ms or more on any
 * thread, printed on standard output as one line each when it ends, with
 * its start on the wall clock (milliseconds since the epoch, as a script's
 * Date.now()) and its duration:
 *
 *     watch threadstart <start ms> <ms>
 *     watch libraryload <start ms> <ms> <name>
 *
 * A thread start waits for the dynamic loader's lock while another thread
 * maps and relocates a library: the two lines side by side show it. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

static double wallMs(void)
{
    struct timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

static void report(const char* text)
{
    /* One write a line: lines of several threads do not mix. */
    ssize_t ignored = write(STDOUT_FILENO, text, strlen(text));
    (void)ignored;
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*), void* argument)
{
    static int (*real)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    if (!real)
        real = (int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*))dlsym(RTLD_NEXT, "pthread_create");
    const double from = wallMs();
    const int result = real(thread, attributes, start, argument);
    const double ms = wallMs() - from;
    if (ms >= 1.0 && syscall(SYS_gettid) == getpid()) {
        char line[128];
        snprintf(line, sizeof line, "watch threadstart %.3f %.3f\n", from, ms);
        report(line);
    }
    return result;
}

void* dlopen(const char* name, int flags)
{
    static void* (*real)(const char*, int);
    if (!real)
        real = (void* (*)(const char*, int))dlsym(RTLD_NEXT, "dlopen");
    const double from = wallMs();
    void* handle = real(name, flags);
    const double ms = wallMs() - from;
    if (ms >= 1.0) {
        char line[512];
        snprintf(line, sizeof line, "watch libraryload %.3f %.3f %s\n", from, ms, name ? name : "(main)");
        report(line);
    }
    return handle;
}
