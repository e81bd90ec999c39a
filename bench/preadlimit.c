/* The read limit without scanning: N threads read a file with pread in
 * interleaved chunks (thread i takes chunks i, i+N, ...) into buffers of
 * their own, and do nothing else.
 *   preadlimit FILE THREADS [CHUNK_BYTES]   (default 1 MiB chunks) */
#define _GNU_SOURCE
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

static int fd;
static long long size;
static long threads;
static size_t chunk;

static void *reader(void *arg) {
    long i = (long)arg;
    char *buf = aligned_alloc(4096, chunk);
    if (buf == NULL) abort();
    for (long long off = i * (long long)chunk; off < size; off += threads * (long long)chunk)
        if (pread(fd, buf, chunk, off) < 0) { perror("pread"); exit(1); }
    free(buf);
    return NULL;
}

int main(int argc, char **argv) {
    if (argc < 3) { fprintf(stderr, "usage: preadlimit FILE THREADS [CHUNK_BYTES]\n"); return 2; }
    fd = open(argv[1], O_RDONLY);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) { perror(argv[1]); return 1; }
    size = st.st_size;
    threads = atol(argv[2]);
    chunk = argc > 3 ? (size_t)atol(argv[3]) : (size_t)1 << 20;
    if (threads < 1 || threads > 256) { fprintf(stderr, "preadlimit: 1 to 256 threads\n"); return 2; }
    pthread_t t[256];
    for (long i = 0; i < threads; ++i) pthread_create(&t[i], NULL, reader, (void *)i);
    for (long i = 0; i < threads; ++i) pthread_join(t[i], NULL);
    return 0;
}
