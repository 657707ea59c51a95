/* SPDX-License-Identifier: MIT
 *
 * exec_stamp PROGRAM ARG...: puts the monotonic time in TAVO_PROBE_EXEC_NS
 * and the CPU time used so far in TAVO_PROBE_EXEC_CPU_NS (exec keeps the
 * process and its counters), then becomes PROGRAM, so the pass probe can
 * measure from exec onwards. */
#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 2) {
        fputs("usage: exec_stamp PROGRAM ARG...\n", stderr);
        return 2;
    }
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    char text[32];
    snprintf(text, sizeof text, "%lld", (long long)now.tv_sec * 1000000000 + now.tv_nsec);
    setenv("TAVO_PROBE_EXEC_NS", text, 1);
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    snprintf(text, sizeof text, "%lld",
             ((long long)usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000000 +
                 ((long long)usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1000);
    setenv("TAVO_PROBE_EXEC_CPU_NS", text, 1);
    execvp(argv[1], argv + 1);
    perror(argv[1]);
    return 127;
}
