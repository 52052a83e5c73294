// SPDX-License-Identifier: MIT
/*
 * A C host of corvel.dll, as a Windows configuration tool would be: it makes a project folder
 * whose name has a space and a character of the ANSI code page ("project files\Z\xfcrich",
 * "u" with diaeresis in code page 1252), works there, and passes every path as ANSI bytes.
 *   consumer EXAMPLES_DIR WORK_DIR
 * Prints the call's result and the estimate; exit status 0 when both calls worked and every
 * file is where it belongs.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "corvel.h"

typedef int(CORVEL_CDECL* CorvelFn)(int, int, LogCallback, const char*, const char*, const char*);
typedef float(CORVEL_CDECL* EstimateFn)(const char*, const char*);

static int failures = 0;

static void CORVEL_CDECL onLine(int level, int code, const char* text) {
    if (level == 1) {
        ++failures;
        printf("failure %d: %s", code, text);
    }
}

static char* readAll(const char* path) {
    FILE* file = fopen(path, "rb");
    if (!file) return NULL;
    fseek(file, 0, SEEK_END);
    long length = ftell(file);
    fseek(file, 0, SEEK_SET);
    char* text = malloc((size_t)length + 1);
    if (text) text[fread(text, 1, (size_t)length, file)] = 0;
    fclose(file);
    return text;
}

static int copyFile(const char* from, const char* to) {
    char* text = readAll(from);
    FILE* file = text ? fopen(to, "wb") : NULL;
    int ok = file && fwrite(text, 1, strlen(text), file) == strlen(text);
    if (file) ok = fclose(file) == 0 && ok;
    free(text);
    return ok;
}

static int exists(const char* path) {
    return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: consumer EXAMPLES_DIR WORK_DIR\n");
        return 2;
    }
#ifdef CORVEL_HOST_LOADS_DLL
    HMODULE dll = LoadLibraryA("corvel.dll");
    if (!dll) {
        printf("corvel.dll does not load (%lu)\n", GetLastError());
        return 1;
    }
    CorvelFn corvelCall = (CorvelFn)(void (*)(void))GetProcAddress(dll, "corvel");
    EstimateFn estimate = (EstimateFn)(void (*)(void))GetProcAddress(dll, "topo_cal_cpu");
    if (!corvelCall || !estimate) {
        printf("corvel.dll lacks an entry point\n");
        return 1;
    }
#else
    CorvelFn corvelCall = corvel;
    EstimateFn estimate = topo_cal_cpu;
#endif
    char project[MAX_PATH], topology[MAX_PATH], catalogue[MAX_PATH], output[MAX_PATH];
    char from[MAX_PATH];
    snprintf(project, sizeof project, "%s\\project files", argv[2]);
    CreateDirectoryA(project, NULL);
    strncat(project, "\\Z\xfcrich", sizeof project - strlen(project) - 1);
    CreateDirectoryA(project, NULL);
    snprintf(topology, sizeof topology, "%s\\two dsp.json", project);
    snprintf(catalogue, sizeof catalogue, "%s\\catalogue.json", project);
    snprintf(output, sizeof output, "%s\\analysed \xe4.json", project);
    snprintf(from, sizeof from, "%s\\two_dsp.json", argv[1]);
    if (!copyFile(from, topology)) return 1;
    snprintf(from, sizeof from, "%s\\catalogue.json", argv[1]);
    if (!copyFile(from, catalogue)) return 1;
    snprintf(from, sizeof from, "%s\\modules.json", argv[1]);
    char* modules = readAll(from);
    if (!modules) return 1;

    /* The library writes its log and image into the current directory. */
    if (!SetCurrentDirectoryA(project)) return 1;
    int result = corvelCall(14, 0, onLine, topology, catalogue, output);
    float load = estimate(modules, "catalogue.json");
    free(modules);
    printf("corvel %d, %d failures, estimate %.2f\n", result, failures, load);
    int ok = result == 0 && failures == 0 && load > 0.0f && exists(output) &&
             exists("flowchart.db") && exists("dsplog.txt");
    if (!ok) printf("a call failed or a file is missing\n");
    return ok ? 0 : 1;
}
