/* maxrss CMD [ARG...]: runs CMD and prints its peak resident memory in KiB
 * on standard error.
 * A small process of its own, since a child's peak counts that of the
 * process it was forked from (the benchmark's Python, tens of MiB). */
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char **argv) {
    if (argc < 2) { fprintf(stderr, "usage: maxrss CMD [ARG...]\n"); return 2; }
    pid_t pid = fork();
    if (pid < 0) { perror("maxrss"); return 2; }
    if (pid == 0) { execvp(argv[1], argv + 1); perror("maxrss"); _exit(127); }
    int status;
    struct rusage ru;
    if (wait4(pid, &status, 0, &ru) != pid) { perror("maxrss"); return 2; }
    fprintf(stderr, "%ld\n", ru.ru_maxrss);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}
