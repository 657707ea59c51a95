/* SPDX-License-Identifier: MIT
 *
 * pass_variants MODE PERIOD_MS [X_FILE Y_FILE Z_FILE]: the smallest sensor
 * pollers, to set beside tavo's pass in the CPU-per-pass comparison:
 *
 *   wakeup   the wait alone: a bare timer wakeup, the floor of any poller;
 *   reopen   each pass opens, reads (the value, then the end of file) and
 *            closes each axis file, as a pass must for files that may be
 *            replaced;
 *   held     the three files opened once; each pass is one pread at offset 0
 *            of each, as tavo's pass on sysfs.
 *
 * Each pass ends in one ppoll with no descriptors and a timeout of PERIOD_MS,
 * tavo's wait when nothing else is registered. The values are parsed and
 * summed, so that the reads cannot be left out. Runs until killed. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static volatile long sink;

static long parse(const char* text, ssize_t length) {
    long value = 0;
    long sign = 1;
    ssize_t i = 0;
    if (i < length && text[i] == '-') {
        sign = -1;
        ++i;
    }
    for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
    }
    return sign * value;
}

static long read_reopened(const char* path) {
    char buffer[4097];
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        perror(path);
        exit(1);
    }
    ssize_t used = 0;
    ssize_t got;
    while ((got = read(fd, buffer + used, sizeof buffer - (size_t)used)) > 0) {
        used += got;
    }
    close(fd);
    return parse(buffer, used);
}

static long read_held(int fd) {
    char buffer[4097];
    const ssize_t got = pread(fd, buffer, sizeof buffer, 0);
    return parse(buffer, got > 0 ? got : 0);
}

int main(int argc, char** argv) {
    if (argc < 3 || (strcmp(argv[1], "wakeup") != 0 && argc < 6)) {
        fputs("usage: pass_variants wakeup|reopen|held PERIOD_MS [X_FILE Y_FILE Z_FILE]\n", stderr);
        return 2;
    }
    const char* mode = argv[1];
    const long period = strtol(argv[2], NULL, 10);
    const struct timespec timeout = {period / 1000, period % 1000 * 1000000};
    int held[3] = {-1, -1, -1};
    if (strcmp(mode, "held") == 0) {
        for (int i = 0; i < 3; ++i) {
            held[i] = open(argv[3 + i], O_RDONLY | O_CLOEXEC | O_NONBLOCK);
            if (held[i] < 0) {
                perror(argv[3 + i]);
                return 1;
            }
        }
    }
    for (;;) {
        if (strcmp(mode, "reopen") == 0) {
            sink = read_reopened(argv[3]) + read_reopened(argv[4]) + read_reopened(argv[5]);
        } else if (held[0] >= 0) {
            sink = read_held(held[0]) + read_held(held[1]) + read_held(held[2]);
        }
        ppoll(NULL, 0, &timeout, NULL);
    }
}
