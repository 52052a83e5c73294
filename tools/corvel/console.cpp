#include "console.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace tool {

bool useColour(std::FILE* stream) {
    const char* noColour = std::getenv("NO_COLOR");
    if (noColour && *noColour) return false;
    const char* term = std::getenv("TERM");
    if (term && std::strcmp(term, "dumb") == 0) return false;
    return isatty(fileno(stream)) == 1;
}

std::string paint(bool on, const char* code, const std::string& text) {
    if (!on) return text;
    return std::string("\033[") + code + "m" + text + "\033[0m";
}

namespace {

void diagnostic(const char* kind, const char* colour, const std::string& file,
                const std::string& what) {
    const bool c = useColour(stderr);
    std::string line = paint(c, "1", "corvel:") + " " + paint(c, colour, kind) + " ";
    if (!file.empty()) line += file + ": ";
    line += what;
    std::fprintf(stderr, "%s\n", line.c_str());
}

} // namespace

void error(const std::string& file, const std::string& what) {
    diagnostic("error:", "1;31", file, what);
}

void warning(const std::string& file, const std::string& what) {
    diagnostic("warning:", "1;35", file, what);
}

std::filesystem::path absoluteFrom(const std::filesystem::path& base, const std::string& path) {
    std::filesystem::path p(path);
    if (p.is_relative()) p = base / p;
    return p.lexically_normal();
}

bool checkReadable(const std::string& shown, const std::filesystem::path& path) {
    const int fd = ::open(path.string().c_str(), O_RDONLY);
    if (fd < 0) {
        error(shown, std::strerror(errno));
        return false;
    }
    struct stat st {};
    const bool isDir = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    ::close(fd);
    if (isDir) {
        error(shown, "is a directory");
        return false;
    }
    return true;
}

bool readText(const std::string& shown, const std::string& path, std::string& text) {
    if (path == "-") {
        std::ostringstream all;
        all << std::cin.rdbuf();
        text = all.str();
        return true;
    }
    if (!checkReadable(shown, path)) return false;
    std::ifstream in(path, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) {
        error(shown, "read failed");
        return false;
    }
    return true;
}

} // namespace tool
