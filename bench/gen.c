/* Writes benchmark inputs to standard output.
 *   gen SHAPE BYTES    SHAPE: random | runs | zeros | denseK
 * runs: random non-zero bytes with about 10% zero bytes in runs of 0-200.
 * denseK (dense2, dense8, ...): each byte zero with probability 1/K, else a
 * random non-zero byte: at threshold 1, about K-1 lines per K*K bytes. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static uint64_t state = 0x9e3779b97f4a7c15u;
static uint64_t next(void) { /* xorshift64* */
    state ^= state >> 12; state ^= state << 25; state ^= state >> 27;
    return state * 0x2545f4914f6cdd1du;
}

int main(int argc, char **argv) {
    if (argc != 3) { fprintf(stderr, "usage: gen random|runs|zeros|denseK BYTES\n"); return 2; }
    const char *shape = argv[1];
    unsigned long long left = strtoull(argv[2], NULL, 10);
    static unsigned char buf[1 << 16];
    int runs = strcmp(shape, "runs") == 0, zeros = strcmp(shape, "zeros") == 0;
    unsigned dense = strncmp(shape, "dense", 5) == 0 ? (unsigned)atoi(shape + 5) : 0;
    if (!runs && !zeros && dense < 2 && strcmp(shape, "random") != 0) { fprintf(stderr, "gen: unknown shape %s\n", shape); return 2; }
    unsigned pending = 0; /* zero bytes still owed to the current run */
    while (left > 0) {
        size_t n = left < sizeof buf ? (size_t)left : sizeof buf;
        if (zeros) {
            memset(buf, 0, n);
        } else {
            for (size_t i = 0; i < n; i += 8) {
                uint64_t r = next();
                memcpy(buf + i, &r, n - i < 8 ? n - i : 8);
            }
            if (dense) {
                for (size_t i = 0; i < n; ++i)
                    buf[i] = next() % dense == 0 ? 0 : (unsigned char)(1 + buf[i] % 255);
            } else if (runs) {
                for (size_t i = 0; i < n; ++i) {
                    if (pending == 0 && buf[i] == 0x80 && next() % 10 < 3) pending = (unsigned)(next() % 201);
                    if (pending > 0) { buf[i] = 0; --pending; }
                    else if (buf[i] == 0) buf[i] = 1;
                }
            }
        }
        if (fwrite(buf, 1, n, stdout) != n) { perror("gen"); return 1; }
        left -= n;
    }
    return fflush(stdout) == 0 ? 0 : 1;
}
