/* The plainest scanner: one fgetc and one printf per run. The benchmark's
 * yardstick for what the tool saves. */
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv) {
    if (argc < 3) return 1;
    FILE *f = fopen(argv[1], "rb");
    if (!f) return 1;
    unsigned long long min = strtoull(argv[2], NULL, 10), pos = 0;
    for (;;) {
        unsigned long long start = pos, len = 0;
        int c;
        while ((c = fgetc(f)) == 0) { ++len; ++pos; }
        if (len >= min) printf("Found %llu (0x%llx) bytes of free space at %llx.\n", len, len, start);
        if (c == EOF) break;
        ++pos;
    }
    fclose(f);
    return 0;
}
