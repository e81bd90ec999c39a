// How a program starts under a small stack limit: runs it RUNS times under a
// limit of KIB KiB and prints how many of the starts ended by a signal (a
// start that runs out of stack before main dies by SIGSEGV).
//
//     startstack KIB RUNS FIXED PAD PROGRAM [ARG...]
//
// FIXED 1 turns stack randomisation off, so that every start needs the same
// room; PAD adds an environment variable of that many bytes, to find by
// how many bytes one program needs more stack than another.
#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/personality.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

int main(int argc, char** argv) {
    if (argc < 6) {
        fprintf(stderr, "usage: startstack KIB RUNS FIXED PAD PROGRAM [ARG...]\n");
        return 2;
    }
    const long kib = atol(argv[1]);
    const int runs = atoi(argv[2]);
    const int fixed = atoi(argv[3]);
    const size_t pad = (size_t)atol(argv[4]);
    size_t n = 0;
    while (environ[n] != NULL) ++n;
    char** env = calloc(n + 2, sizeof *env);
    char* padding = malloc(pad + 5);
    if (env == NULL || padding == NULL) return 2;
    memcpy(env, environ, n * sizeof *env);
    if (pad > 0) {
        memcpy(padding, "PAD=", 4);
        memset(padding + 4, 'x', pad);
        padding[pad + 4] = '\0';
        env[n] = padding;
    }
    int died = 0;
    for (int i = 0; i < runs; ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
            if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr)) _exit(126);
            if (fixed && personality(ADDR_NO_RANDOMIZE) < 0) _exit(126);
            const struct rlimit r = {(rlim_t)kib * 1024, (rlim_t)kib * 1024};
            if (setrlimit(RLIMIT_STACK, &r) != 0) _exit(126);
            execve(argv[5], argv + 5, env);
            _exit(127);
        }
        int status = 0;
        if (pid < 0 || waitpid(pid, &status, 0) != pid) return 2;
        if (WIFEXITED(status) && WEXITSTATUS(status) >= 126) return 2;
        if (WIFSIGNALED(status)) ++died;
    }
    printf("%d\n", died);
    return 0;
}
