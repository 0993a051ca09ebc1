/* The floor of bench_xhr_body's reading side, and what a first touch of
 * fresh pages costs on this machine.
 *
 *   xhr_body_floor sum FILE
 *       maps FILE (curl's body in tmpfs) and adds up every byte, as the
 *       script does with the body's ArrayBuffer, one byte at a time (the
 *       bytes read through a volatile pointer, so that the loop is not
 *       vectorised: the script's reads one element an iteration); prints
 *       "ms <map and sum> summs <sum alone> againms <the sum again, every
 *       page present> sum <the sum>".
 *   xhr_body_floor touch MIB [TURN]
 *       MIB of pages touched once a page and again, each timed: fresh
 *       anonymous memory written (a fault and the kernel zeroing the page;
 *       again: present, no fault); a memory file filled by write() (its
 *       pages already in the page cache, as a body in its memory file is)
 *       read through a fresh mapping of each kind: read-only and shared (as
 *       the sum above maps curl's file), writable and shared (as the
 *       runtime maps a body), writable and private; the kinds' order turns
 *       with TURN; prints "fresh <ms> again <ms> readonly <ms> readonlyagain
 *       <ms> shared <ms> sharedagain <ms> private <ms> privateagain <ms>".
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static double nowMs(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

/* One byte of every page written; the pages' first byte each time differs,
 * so the compiler keeps every store. */
static void writePages(volatile unsigned char* p, size_t bytes, size_t page, unsigned char value)
{
    for (size_t at = 0; at < bytes; at += page)
        p[at] = value;
}

static unsigned long readPages(const volatile unsigned char* p, size_t bytes, size_t page)
{
    unsigned long sum = 0;
    for (size_t at = 0; at < bytes; at += page)
        sum += p[at];
    return sum;
}

static uint64_t sumBytes(const volatile unsigned char* bytes, size_t size)
{
    uint64_t sum = 0;
    for (size_t i = 0; i < size; ++i)
        sum += bytes[i];
    return sum;
}

static int sumFile(const char* path)
{
    const double start = nowMs();
    int fd = open(path, O_RDONLY);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || st.st_size <= 0)
        return 1;
    const size_t size = (size_t)st.st_size;
    const unsigned char* bytes = mmap(NULL, size, PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    if (bytes == MAP_FAILED)
        return 1;
    const double mapped = nowMs();
    const uint64_t sum = sumBytes(bytes, size);
    const double end = nowMs();
    /* Again, the pages present: the loop alone. */
    const uint64_t again = sumBytes(bytes, size);
    const double againEnd = nowMs();
    munmap((void*)bytes, size);
    if (again != sum)
        return 1;
    printf("ms %.3f summs %.3f againms %.3f sum %llu\n", end - start, end - mapped, againEnd - end,
           (unsigned long long)sum);
    return 0;
}

static int touch(size_t mib, int turn)
{
    const size_t bytes = mib << 20, page = (size_t)sysconf(_SC_PAGESIZE);
    unsigned char* fresh = mmap(NULL, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (fresh == MAP_FAILED)
        return 1;
    double t0 = nowMs();
    writePages(fresh, bytes, page, 1);
    double t1 = nowMs();
    writePages(fresh, bytes, page, 2);
    double t2 = nowMs();
    munmap(fresh, bytes);
    const double freshMs = t1 - t0, againMs = t2 - t1;

    int fd = memfd_create("page-touch", 0);
    if (fd < 0)
        return 1;
    static unsigned char chunk[1 << 20];
    memset(chunk, 'b', sizeof chunk);
    for (size_t i = 0; i < mib; ++i) {
        if (write(fd, chunk, sizeof chunk) != (ssize_t)sizeof chunk)
            return 1;
    }
    /* The file's pages through a fresh mapping of each kind, in an order
     * that turns with `turn`. */
    static const struct {
        int prot, flags;
    } kinds[3] = {{PROT_READ, MAP_SHARED}, {PROT_READ | PROT_WRITE, MAP_SHARED}, {PROT_READ | PROT_WRITE, MAP_PRIVATE}};
    double first[3], again[3];
    for (int k = 0; k < 3; ++k) {
        const int kind = (k + turn) % 3;
        const unsigned char* file = mmap(NULL, bytes, kinds[kind].prot, kinds[kind].flags, fd, 0);
        if (file == MAP_FAILED)
            return 1;
        t0 = nowMs();
        unsigned long sum = readPages(file, bytes, page);
        t1 = nowMs();
        sum += readPages(file, bytes, page);
        t2 = nowMs();
        munmap((void*)file, bytes);
        if (sum != 2UL * 'b' * (bytes / page))
            return 1;
        first[kind] = t1 - t0;
        again[kind] = t2 - t1;
    }
    close(fd);
    printf("fresh %.3f again %.3f readonly %.3f readonlyagain %.3f shared %.3f sharedagain %.3f private %.3f "
           "privateagain %.3f\n",
           freshMs, againMs, first[0], again[0], first[1], again[1], first[2], again[2]);
    return 0;
}

int main(int argc, char** argv)
{
    if (argc == 3 && strcmp(argv[1], "sum") == 0)
        return sumFile(argv[2]);
    if (argc >= 3 && strcmp(argv[1], "touch") == 0 && atoi(argv[2]) > 0)
        return touch((size_t)atoi(argv[2]), argc > 3 ? atoi(argv[3]) % 3 : 0);
    fprintf(stderr, "usage: xhr_body_floor sum FILE | touch MIB [TURN]\n");
    return 2;
}
