// SPDX-License-Identifier: MIT
// corvel_floor TOPOLOGY OUTPUT: what cJSON itself costs on a topology file: read it, parse
// it, print it unformatted, write it, read it back and parse it again. Prints the seconds.
#include <cjson/cJSON.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

static std::string readAll(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

int main(int argc, char** argv) {
    if (argc != 3) return 64;
    const auto start = std::chrono::steady_clock::now();
    std::string text = readAll(argv[1]);
    cJSON* tree = cJSON_Parse(text.c_str());
    char* printed = cJSON_PrintUnformatted(tree);
    cJSON_Delete(tree);
    {
        std::ofstream out(argv[2], std::ios::binary);
        out << printed;
    }
    cJSON_free(printed);
    text = readAll(argv[2]);
    tree = cJSON_Parse(text.c_str());
    cJSON_Delete(tree);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%.6f\n", took.count());
    return 0;
}
