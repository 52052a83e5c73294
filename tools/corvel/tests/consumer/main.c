// SPDX-License-Identifier: MIT
/* Prints the CPU load estimate of a device module list: consumer MODULE_LIST CATALOGUE */
#include <corvel.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: consumer MODULE_LIST CATALOGUE\n");
        return 64;
    }
    FILE* f = fopen(argv[1], "rb");
    if (!f) {
        perror(argv[1]);
        return 2;
    }
    static char text[1 << 20];
    size_t n = fread(text, 1, sizeof text - 1, f);
    fclose(f);
    text[n] = '\0';
    printf("%.2f\n", (double)topo_cal_cpu(text, argv[2]));
    return 0;
}
