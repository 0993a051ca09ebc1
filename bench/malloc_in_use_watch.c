/* Loaded into the host by bench_skeleton_churn (LD_PRELOAD): once a second,
 * from a thread of its own, the bytes the C heap has handed out and not
 * taken back (glibc's mallinfo2: every arena's chunks in use, and the large
 * blocks it maps one by one), on standard error as
 *
 *     watch mallocinuse <bytes>
 *
 * The resident set also holds what the allocator keeps after blocks are
 * freed, which comes and goes with the load on other threads; this is what
 * is in use. */
#define _GNU_SOURCE
#include <malloc.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

static void* report(void* unused)
{
    (void)unused;
    for (;;) {
        struct mallinfo2 info = mallinfo2();
        fprintf(stderr, "watch mallocinuse %zu\n", info.uordblks + info.hblkhd);
        fflush(stderr);
        sleep(1);
    }
    return NULL;
}

__attribute__((constructor)) static void startWatch(void)
{
    /* The host's own children (helpers it starts) are not watched. */
    unsetenv("LD_PRELOAD");
    pthread_t thread;
    if (pthread_create(&thread, NULL, report, NULL) == 0)
        pthread_detach(thread);
}
