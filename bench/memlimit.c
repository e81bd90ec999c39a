/* The memory ceilings a scan cannot beat, without scanning: N threads xor
 * every word of
 *   mapped FILE   the file mapped whole (no MAP_POPULATE), 4 MiB windows
 *                 taken in order from one cursor, as the tool takes chunks;
 *   copied FILE   the same windows, each read with one pread into the
 *                 thread's own 4 MiB buffer and xored there: the copying
 *                 reader, the yardstick for a scan that reads;
 *   anon BYTES    an anonymous buffer, filled before the clock starts.
 * FILE may be a block device (copied only): N positional readers of it.
 * Prints the seconds the reading took (the process's own start-up and, for
 * anon, the filling left out) and the xor, so that nothing is optimised out.
 *   memlimit mapped|copied FILE THREADS | memlimit anon BYTES THREADS */
#define _GNU_SOURCE
#include <fcntl.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#define WINDOW ((size_t)4 << 20)

static const unsigned char *base_of_file;
static int fd = -1; /* copied: read from here instead of mapping */
static size_t size;
static atomic_size_t cursor;
static uint64_t sums[256];

/* 32-byte vectors in four independent lanes, so that loads, not the xor
 * chain, set the pace. */
typedef uint64_t v4 __attribute__((vector_size(32)));

static void *reader(void *arg) {
    long i = (long)arg;
    v4 x0 = {0}, x1 = {0}, x2 = {0}, x3 = {0};
    uint64_t tail = 0;
    unsigned char *buf = NULL;
    if (fd >= 0 && (buf = aligned_alloc(4096, WINDOW)) == NULL) abort();
    for (;;) {
        size_t at = atomic_fetch_add(&cursor, WINDOW);
        if (at >= size) break;
        size_t end = at + WINDOW < size ? at + WINDOW : size;
        const unsigned char *base = buf;
        size_t n = end - at, k = 0;
        if (buf) {
            ssize_t got = pread(fd, buf, n, (off_t)at);
            if (got < 0) { perror("pread"); exit(1); }
            n = (size_t)got;
        } else {
            base = base_of_file + at;
        }
        for (; k + 128 <= n; k += 128) {
            v4 w0, w1, w2, w3;
            memcpy(&w0, base + k, 32);
            memcpy(&w1, base + k + 32, 32);
            memcpy(&w2, base + k + 64, 32);
            memcpy(&w3, base + k + 96, 32);
            x0 ^= w0;
            x1 ^= w1;
            x2 ^= w2;
            x3 ^= w3;
        }
        for (; k < n; ++k) tail ^= base[k];
    }
    v4 x = x0 ^ x1 ^ x2 ^ x3;
    sums[i] = x[0] ^ x[1] ^ x[2] ^ x[3] ^ tail;
    free(buf);
    return NULL;
}

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

int main(int argc, char **argv) {
    int copied = argc == 4 && strcmp(argv[1], "copied") == 0;
    if (argc != 4 || (strcmp(argv[1], "mapped") != 0 && strcmp(argv[1], "anon") != 0 && !copied)) {
        fprintf(stderr, "usage: memlimit mapped|copied FILE THREADS | memlimit anon BYTES THREADS\n");
        return 2;
    }
    long threads = atol(argv[3]);
    if (threads < 1 || threads > 256) { fprintf(stderr, "memlimit: 1 to 256 threads\n"); return 2; }
    double start;
    if (strcmp(argv[1], "anon") != 0) {
        int f = open(argv[2], O_RDONLY);
        struct stat st;
        if (f < 0 || fstat(f, &st) != 0) { perror(argv[2]); return 1; }
        size = (size_t)st.st_size;
        if (S_ISBLK(st.st_mode)) { /* a device: its size is where it ends */
            off_t end = lseek(f, 0, SEEK_END);
            if (end < 0) { perror(argv[2]); return 1; }
            size = (size_t)end;
        }
        start = now();
        if (copied) {
            fd = f;
        } else {
            base_of_file = mmap(NULL, size, PROT_READ, MAP_SHARED, f, 0);
            if (base_of_file == MAP_FAILED) { perror("mmap"); return 1; }
        }
    } else {
        size = (size_t)strtoull(argv[2], NULL, 10);
        unsigned char *p = mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) { perror("mmap"); return 1; }
        for (size_t i = 0; i < size; i += 4096) p[i] = (unsigned char)(i >> 12);
        base_of_file = p;
        start = now();
    }
    pthread_t t[256];
    for (long i = 0; i < threads; ++i) pthread_create(&t[i], NULL, reader, (void *)i);
    uint64_t x = 0;
    for (long i = 0; i < threads; ++i) {
        pthread_join(t[i], NULL);
        x ^= sums[i];
    }
    printf("%.6f %016llx\n", now() - start, (unsigned long long)x);
    return 0;
}
