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
 * and, every 2 ms from a thread of its own, the main thread's CPU time so
 * far, so that the CPU of a span of the main thread can be read off:
 *
 *     watch maincpu <wall ms> <main thread's CPU ms>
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

static pthread_t gMain;
static int (*gCreate)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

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

static void findCreate(void)
{
    if (!gCreate)
        gCreate = (int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*))dlsym(RTLD_NEXT, "pthread_create");
}

static void* sampleMainCpu(void* unused)
{
    (void)unused;
    clockid_t clock;
    if (pthread_getcpuclockid(gMain, &clock) != 0)
        return NULL;
    for (;;) {
        struct timespec cpu;
        if (clock_gettime(clock, &cpu) != 0)
            return NULL; /* the main thread is gone */
        char line[96];
        snprintf(line, sizeof line, "watch maincpu %.3f %.3f\n", wallMs(),
                 (double)cpu.tv_sec * 1e3 + (double)cpu.tv_nsec / 1e6);
        report(line);
        const struct timespec pause = {0, 2000000};
        nanosleep(&pause, NULL);
    }
}

__attribute__((constructor)) static void startSampling(void)
{
    gMain = pthread_self();
    findCreate();
    pthread_t sampler;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attributes, 64 * 1024);
    if (gCreate)
        gCreate(&sampler, &attributes, sampleMainCpu, NULL);
    pthread_attr_destroy(&attributes);
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*), void* argument)
{
    findCreate();
    int (*real)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) = gCreate;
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
