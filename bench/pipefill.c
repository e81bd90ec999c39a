/* pipefill BYTES: writes BYTES bytes to standard output in 256 KiB writes,
 * after widening a pipe to 1 MiB, as the tool does. Doing nothing else, it
 * shows what a pipe and its reader can carry at most: the ceiling for an
 * output-bound report. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char **argv) {
    if (argc != 2) { fprintf(stderr, "usage: pipefill BYTES\n"); return 2; }
    unsigned long long left = strtoull(argv[1], NULL, 10);
    static char block[1 << 18];
    memset(block, 'x', sizeof block);
#ifdef F_SETPIPE_SZ
    (void)fcntl(1, F_SETPIPE_SZ, 1 << 20);
#endif
    while (left > 0) {
        size_t n = left < sizeof block ? (size_t)left : sizeof block;
        ssize_t w = write(1, block, n);
        if (w <= 0) { perror("pipefill"); return 1; }
        left -= (unsigned long long)w;
    }
    return 0;
}
