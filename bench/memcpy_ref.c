/* The floor for moving a picture's bytes: the faster of memcpy and rep movsb over the same buffer, best of
   seven. Usage: memcpy_ref BYTES; prints milliseconds. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static double Now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
    const size_t bytes = argc > 1 ? strtoull(argv[1], NULL, 10) : 72000000u;
    unsigned char* a = malloc(bytes);
    unsigned char* b = malloc(bytes);
    if (a == NULL || b == NULL) return 1;
    memset(a, 1, bytes);
    memset(b, 2, bytes);
    double best = 1e9;
    for (int round = 0; round < 7; ++round) {
        double t = Now();
        memcpy(b, a, bytes);
        const double m = Now() - t;
        t = Now();
        void* d = b;
        const void* s = a;
        size_t n = bytes;
        __asm__ volatile("rep movsb" : "+D"(d), "+S"(s), "+c"(n) : : "memory");
        const double r = Now() - t;
        best = m < best ? m : best;
        best = r < best ? r : best;
    }
    printf("%.1f\n", best * 1000);
    free(a);
    free(b);
    return 0;
}
