#include <cstdio>

#include "corvel.h"

int main() {
    std::printf("corvel\n");
    return 0;
}
