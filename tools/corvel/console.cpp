// SPDX-License-Identifier: MIT
#include "console.h"

#include "findings.h"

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
#if defined(_WIN32)
#include <random>
// Neither exists there: opens never block on regular files and handles are not inherited.
#define O_NONBLOCK 0
#define O_CLOEXEC 0
#endif

namespace tool {

// The codes from 64 up carry the values and meanings of the BSD sysexits.h convention.
const char* const kExitStatusHelp = "Exit status:\n"
                                    "  0   success\n"
                                    "  1   the design does not fit the device (compile), the "
                                    "image is damaged (inspect)\n"
                                    "  64  usage error\n"
                                    "  65  bad data: an input that is not what it should be, or "
                                    "a failure the library logged\n"
                                    "  66  an input cannot be read\n"
                                    "  69  a program the command needs is missing\n"
                                    "  73  an output cannot be created";

namespace {
ColourMode g_colour = ColourMode::Auto;
}

void setColourMode(ColourMode mode) {
    g_colour = mode;
}

// An explicit mode wins over the environment. In Auto, a non-empty NO_COLOR or a TERM of "dumb"
// turns colour off, and otherwise the stream must be a terminal, so redirected output stays plain.
bool useColour(std::FILE* stream) {
    if (g_colour == ColourMode::Always) return true;
    if (g_colour == ColourMode::Never) return false;
    const char* noColour = std::getenv("NO_COLOR");
    if (noColour && *noColour) return false;
    const char* term = std::getenv("TERM");
    if (term && std::strcmp(term, "dumb") == 0) return false;
    return isatty(fileno(stream)) == 1;
}

// With code "1;31" and text "error:" this gives ESC[1;31merror:ESC[0m; the closing reset keeps the
// colour from running into what follows.
std::string paint(bool on, const char* code, const std::string& text) {
    if (!on) return text;
    return std::string("\033[") + code + "m" + text + "\033[0m";
}

namespace {

// Not owned. While null, diagnostics go to stderr; otherwise they are collected there and nothing
// is printed.
Findings* g_sink = nullptr;

void diagnostic(const char* kind, const char* colour, const std::string& file,
                const std::string& what) {
    if (g_sink) {
        Finding f;
        // Severity hangs on the first letter of kind alone, so a new kind starting with 'e' or 'w'
        // would be filed as an error or a warning.
        f.severity = kind[0] == 'e'   ? Severity::Error
                     : kind[0] == 'w' ? Severity::Warning
                                      : Severity::Note;
        f.file = file;
        f.message = what;
        g_sink->add(std::move(f));
        return;
    }
    const bool c = useColour(stderr);
    std::string line = paint(c, "1", "corvel:") + " " + paint(c, colour, kind) + " ";
    if (!file.empty()) line += file + ": ";
    line += what;
    std::fprintf(stderr, "%s\n", line.c_str());
}

} // namespace

// Sinks nest: each remembers the one it replaces and its destructor puts that back, so they must
// be destroyed in reverse order of construction, and findings must outlive the sink.
DiagnosticSink::DiagnosticSink(Findings* findings) : previous_(g_sink) {
    g_sink = findings;
}

DiagnosticSink::~DiagnosticSink() {
    g_sink = previous_;
}

void error(const std::string& file, const std::string& what) {
    diagnostic("error:", "1;31", file, what);
}

void warning(const std::string& file, const std::string& what) {
    diagnostic("warning:", "1;35", file, what);
}

void note(const std::string& file, const std::string& what) {
    diagnostic("note:", "1;36", file, what);
}

// Normalising works on the text alone and never touches the disk: base "/work/a" with "../b.json"
// gives "/work/b.json", even if "a" is a symbolic link. An absolute path ignores base.
std::filesystem::path absoluteFrom(const std::filesystem::path& base, const std::string& path) {
    std::filesystem::path p(path);
    if (p.is_relative()) p = base / p;
    return p.lexically_normal();
}

// An empty result means the path can be read.
std::string unreadableReason(const std::filesystem::path& path) {
    // Without O_NONBLOCK, opening a FIFO that has no writer would hang here.
    const int fd = ::open(path.string().c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) return std::strerror(errno);
    struct stat st {};
    // POSIX lets a directory be opened read-only, so a successful open is not enough.
    const bool isDir = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    ::close(fd);
    return isDir ? std::strerror(EISDIR) : "";
}

bool checkReadable(const std::string& shown, const std::filesystem::path& path) {
    const std::string why = unreadableReason(path);
    if (why.empty()) return true;
    error(shown, why);
    return false;
}

// "-" drains standard input, so a second call with it finds nothing left.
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

std::string unwritableReason(const std::filesystem::path& path) {
    struct stat st {};
    const std::string name = path.string();
    if (::stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return std::strerror(EISDIR);
    // No O_TRUNC, so probing an existing output leaves its contents intact.
    int fd = ::open(name.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return "";
    }
    // Only a missing name goes on to the trial creation, which also reports a missing parent
    // directory.
    if (errno != ENOENT) return std::strerror(errno);
    // O_EXCL makes this fail if the file has appeared meanwhile, so the unlink below removes only
    // a file created here.
    fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return std::strerror(errno);
    ::close(fd);
    ::unlink(name.c_str());
    return "";
}

std::string makePrivateDir(const std::string& prefix, std::string& why) {
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) {
        why = ec.message();
        return "";
    }
#if defined(_WIN32)
    // No mkdtemp: a random name, made with create_directory, which fails if it exists.
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path dir =
            base / (prefix + std::to_string(random() % 1000000000000ULL));
        // False with ec clear means the name is taken, and the loop draws another; a real error
        // ends it.
        if (std::filesystem::create_directory(dir, ec)) return dir.string();
        if (ec) break;
    }
    why = ec ? ec.message() : "no unused name";
    return "";
#else
    // mkdtemp overwrites the six X's in place and creates the directory with mode 0700, so pattern
    // ends up holding the final name.
    std::string pattern = (base / (prefix + "XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) {
        why = std::strerror(errno);
        return "";
    }
    return pattern;
#endif
}

StdinFile::~StdinFile() {
    // The file goes first because rmdir removes only an empty directory.
    if (!file_.empty()) ::unlink(file_.c_str());
    if (!dir_.empty()) ::rmdir(dir_.c_str());
}

// Standard input can be read only once, so the first call saves it to a file and later calls
// return that same path.
std::string StdinFile::path(std::string& why) {
    if (!file_.empty()) return file_;
    std::ostringstream all;
    all << std::cin.rdbuf();
    text_ = all.str();
    std::string reason;
    dir_ = makePrivateDir("corvel-stdin-", reason);
    if (dir_.empty()) {
        why = "cannot keep standard input: " + reason;
        return "";
    }
    const std::string file = dir_ + "/stdin.json";
    std::ofstream out(file, std::ios::binary);
    out << text_;
    // Closing flushes the buffer, so a late write failure shows in the stream state tested below.
    out.close();
    // Recorded before the check so that the destructor also removes a partly written file.
    file_ = file;
    if (!out) {
        why = "cannot keep standard input: write failed";
        return "";
    }
    return file_;
}

} // namespace tool
