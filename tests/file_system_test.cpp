// SPDX-License-Identifier: MIT
// The engine's files under faults and hostile neighbours: outputs replaced whole, inputs
// that are not regular files, links in the working directory, oversized files, exhausted
// memory and two processes in one directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "corvel.h"
#include "engine/file_system.h"
#include "flowchart/crc32.h"
#include "flowchart/image.h"
#include "reflect/json.h"
#include "test_support.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

const char* kCatalogue = R"({"modules":[{"module_type":1,"cpu_ulitity":0.5,"level_num":1},)"
                         R"({"module_type":16,"cpu_ulitity":0.5,"level_num":1},)"
                         R"({"module_type":30,"cpu_ulitity":2.5,"level_num":2}]})";

// An input interface, a chain of `length` processing modules and an output interface.
std::string chain(int length) {
    std::string modules = R"({"id":"in","type":1,"rx_num":0,"tx_num":1,)"
                          R"("list_port_tx":[{"id":0,"list_next_port":[{"id":0,"m_id":"m0"}]}]})";
    for (int i = 0; i < length; ++i) {
        const std::string next = i + 1 < length ? "m" + std::to_string(i + 1) : "out";
        modules += R"(,{"id":"m)" + std::to_string(i) +
                   R"(","type":30,"rx_num":1,"tx_num":1,"list_port_rx":[{"id":0}],)"
                   R"("list_port_tx":[{"id":0,"list_next_port":[{"id":0,"m_id":")" +
                   next + R"("}]}]})";
    }
    modules +=
        R"(,{"id":"out","type":16,"tag_id":1,"rx_num":1,"tx_num":0,"list_port_rx":[{"id":0}]})";
    return R"({"contents":{"version":2,"list_topo":[{"id":"t","list_module":[)" + modules + "]}]}}";
}

std::vector<LogLine> failures(const LogCapture& capture) {
    std::vector<LogLine> out;
    for (const LogLine& line : capture.lines())
        if (line.level == 1) out.push_back(line);
    return out;
}

int count(const std::vector<LogLine>& lines, const LogLine& wanted) {
    return static_cast<int>(std::count(lines.begin(), lines.end(), wanted));
}

[[maybe_unused]] std::vector<std::string> directoryNames() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator("."))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

const LogLine kSkipped{1, 5, "no flowchart written by this call, DSP replay skipped.\n"};

#if !defined(_WIN32)
// Runs body in a child process, which an alarm ends should it block; the child's exit
// status, or 128 + the signal that ended it.
int inChild(const std::function<int()>& body, unsigned seconds = 30) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(seconds);
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Lines of a call made in a child process, kept in a file the parent reads.
FILE* childLines = nullptr;
void childCallback(int level, int code, const char* text) {
    if (childLines) std::fprintf(childLines, "%d %d %s|", level, code, text);
}
#endif

} // namespace

// A topology that cJSON refuses is not replaced by an empty document when it is also the
// output: that would lose the only copy of the design.
TEST(Replacement, ATopologyThatDoesNotParseIsKeptWhenItIsTheOutput) {
    const std::string cut = chain(3).substr(0, 100);
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"byte order mark", "\xEF\xBB\xBF" + chain(1)},
        {"nesting over 1000 deep", std::string(1100, '[') + std::string(1100, ']')},
        {"lone surrogate", R"({"contents":{"ipaddr":"\ud800","list_topo":[]}})"},
        {"cut text", cut},
        {"root array", "[1,2]"},
    };
    const LogLine kept{1, 0, "topology t.json does not parse, file kept as it is.\n"};
    for (const auto& c : cases) {
        for (const char* output : {"t.json", "./t.json", "o.json"}) {
            TempDir dir;
            writeFile("c.json", kCatalogue);
            writeFile("t.json", c.text);
            LogCapture capture;
            EXPECT_EQ(corvel(14, 0, capture.callback(), "t.json", "c.json", output), 0);
            EXPECT_EQ(readFile("t.json"), c.text) << c.name << " " << output;
            if (std::string(output) == "o.json") {
                // Another file still gets the document as it was read.
                EXPECT_EQ(count(capture.lines(), kept), 0) << c.name;
                EXPECT_EQ(readFile("o.json").rfind(R"({"contents":{"ipaddr":)", 0), 0u) << c.name;
            } else {
                EXPECT_EQ(count(capture.lines(), kept), 1) << c.name << " " << output;
            }
            EXPECT_EQ(count(capture.lines(), kSkipped), 1) << c.name;
        }
    }
}

TEST(Replacement, ADesignThatParsesIsStillWrittenOverItself) {
    TempDir dir;
    writeFile("c.json", kCatalogue);
    writeFile("t.json", chain(4));
    writeFile("o.json", chain(4));
    EXPECT_EQ(corvel(14, 0, nullptr, "t.json", "c.json", "t.json"), 0);
    EXPECT_EQ(corvel(14, 0, nullptr, "o.json", "c.json", "o.json"), 0);
    EXPECT_NE(readFile("t.json"), chain(4));
    EXPECT_EQ(readFile("t.json"), readFile("o.json"));
}

// Under a file size limit the writes fail (or the signal ends the process) part way; the
// topology written over itself and the older image stay as they were.
TEST(Replacement, AFailedWriteLeavesTheOldFiles) {
#if defined(_WIN32)
    GTEST_SKIP() << "needs fork and a file size limit";
#else
    for (bool ignoreSignal : {true, false}) {
        TempDir dir;
        writeFile("c.json", kCatalogue);
        const std::string design = chain(200);
        writeFile("t.json", design);
        writeFile("flowchart.db", "old image");
        const int status = inChild([&] {
            if (ignoreSignal) signal(SIGXFSZ, SIG_IGN);
            struct rlimit limit = {1024, 1024};
            setrlimit(RLIMIT_FSIZE, &limit);
            // Failures only: the lines file is under the limit too.
            childLines = std::fopen("lines.txt", "w");
            setvbuf(childLines, nullptr, _IONBF, 0);
            const LogCallback failuresOnly = [](int level, int code, const char* text) {
                if (level == 1) childCallback(level, code, text);
            };
            return corvel(14, 0, failuresOnly, "t.json", "c.json", "t.json") == 0 ? 0 : 1;
        });
        EXPECT_EQ(readFile("t.json"), design) << ignoreSignal;
        EXPECT_EQ(readFile("flowchart.db"), "old image") << ignoreSignal;
        if (ignoreSignal) {
            EXPECT_EQ(status, 0);
            const std::string lines = readFile("lines.txt");
            EXPECT_NE(lines.find("1 5 write file t.json fail.\n|"), std::string::npos) << lines;
            EXPECT_NE(lines.find("1 5 write file flowchart.db fail.\n|"), std::string::npos);
            // Nothing is left behind either.
            EXPECT_EQ(directoryNames(),
                      (std::vector<std::string>{"c.json", "corvel.lock", "dsplog.txt",
                                                "flowchart.db", "lines.txt", "t.json"}));
        } else {
            EXPECT_EQ(status, 128 + SIGXFSZ);
        }
    }
#endif
}

TEST(Replacement, AReplacedOutputKeepsItsPermissionBits) {
#if defined(_WIN32)
    GTEST_SKIP() << "POSIX permission bits";
#else
    TempDir dir;
    writeFile("c.json", kCatalogue);
    writeFile("t.json", chain(2));
    writeFile("o.json", "old");
    fs::permissions("o.json",
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(corvel(14, 0, nullptr, "t.json", "c.json", "o.json"), 0);
    EXPECT_EQ(readFile("o.json").rfind(R"({"contents":)", 0), 0u);
    EXPECT_EQ(fs::status("o.json").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
#endif
}

// A FIFO anywhere the library opens a file: the call neither blocks nor uses it.
TEST(SpecialFiles, AFifoNeverBlocksACall) {
#if defined(_WIN32)
    GTEST_SKIP() << "needs FIFOs and fork";
#else
    struct Case {
        const char* fifo;
        const char* topology;
        const char* catalogue;
        const char* output;
        int result;
        std::vector<std::string> lines; // level 1 lines, as "level code text|"
    };
    const Case cases[] = {
        {"fifo",
         "fifo",
         "c.json",
         "o.json",
         0,
         {"1 5 open file fifo fail.\n|", "1 5 open file o.json fail.\n|"}},
        {"fifo", "t.json", "fifo", "o.json", -1, {"1 10 dsp resource file unfound.|"}},
        {"fifo",
         "t.json",
         "c.json",
         "fifo",
         0,
         {"1 5 open file fifo fail.\n|", "1 5 open file fifo fail.\n|"}},
        {"dsplog.txt", "t.json", "c.json", "o.json", 0, {}},
        {"flowchart.db", "t.json", "c.json", "o.json", 0, {"1 5 open file flowchart.db fail.\n|"}},
        {"corvel.lock", "t.json", "c.json", "o.json", 0, {}},
    };
    for (const Case& c : cases) {
        TempDir dir;
        writeFile("c.json", kCatalogue);
        writeFile("t.json", chain(2));
        ASSERT_EQ(mkfifo(c.fifo, 0666), 0);
        const int status = inChild([&] {
            childLines = std::fopen("lines.txt", "w");
            setvbuf(childLines, nullptr, _IONBF, 0);
            return corvel(14, 0, &childCallback, c.topology, c.catalogue, c.output) + 1;
        });
        ASSERT_EQ(status, c.result + 1)
            << c.fifo << " as " << c.topology << c.catalogue << c.output << " (" << status << ")";
        const std::string lines = readFile("lines.txt");
        std::vector<std::string> failed;
        for (size_t at = 0, end; (end = lines.find('|', at)) != std::string::npos; at = end + 1) {
            if (lines.compare(at, 2, "1 ") == 0) failed.push_back(lines.substr(at, end + 1 - at));
        }
        std::vector<std::string> expected = c.lines;
        if (c.result == 0 && std::string(c.fifo) != "dsplog.txt" &&
            std::string(c.fifo) != "corvel.lock")
            expected.push_back("1 5 " + std::string(kSkipped.text) + "|");
        EXPECT_EQ(failed, expected) << c.fifo << " " << lines;
        EXPECT_TRUE(fs::is_fifo(c.fifo)) << c.fifo;
        if (c.result == 0 && c.lines.empty()) {
            EXPECT_NE(lines.find("DSP data version 1."), std::string::npos) << c.fifo;
        }
    }
#endif
}

// Links named like the fixed files: the log and the lock are not followed, the image
// replaces the link; nothing is written where a link leads, and a dangling link creates
// nothing.
TEST(Links, FixedNamesAreNotFollowed) {
#if defined(_WIN32)
    GTEST_SKIP() << "needs symbolic links";
#else
    for (const char* name : {"dsplog.txt", "flowchart.db", "corvel.lock"}) {
        for (bool dangling : {false, true}) {
            TempDir dir;
            writeFile("c.json", kCatalogue);
            writeFile("t.json", chain(2));
            if (!dangling) writeFile("target", "keep");
            fs::create_symlink("target", name);
            LogCapture capture;
            EXPECT_EQ(corvel(14, 0, capture.callback(), "t.json", "c.json", "o.json"), 0);
            EXPECT_EQ(failures(capture), std::vector<LogLine>{}) << name;
            if (dangling) {
                EXPECT_FALSE(fs::exists("target")) << name;
            } else {
                EXPECT_EQ(readFile("target"), "keep") << name;
            }
            const bool image = std::string(name) == "flowchart.db";
            EXPECT_EQ(fs::is_symlink(name), !image) << name;
            EXPECT_TRUE(fs::is_regular_file("flowchart.db"));
            EXPECT_EQ(count(capture.lines(), {2, 0, "DSP data version 1.\n"}), 1) << name;
        }
    }
#endif
}

// The caller names the output: a link there leads to the file that is replaced.
TEST(Links, AnOutputReachedThroughALinkIsReplacedWhereItLies) {
#if defined(_WIN32)
    GTEST_SKIP() << "needs symbolic links";
#else
    for (bool dangling : {false, true}) {
        TempDir dir;
        writeFile("c.json", kCatalogue);
        writeFile("t.json", chain(2));
        fs::create_directory("sub");
        if (!dangling) writeFile("sub/real.json", "old");
        fs::create_symlink("sub/real.json", "o.json");
        LogCapture capture;
        EXPECT_EQ(corvel(14, 0, capture.callback(), "t.json", "c.json", "o.json"), 0);
        EXPECT_EQ(failures(capture), std::vector<LogLine>{});
        EXPECT_TRUE(fs::is_symlink("o.json"));
        EXPECT_EQ(readFile("sub/real.json").rfind(R"({"contents":)", 0), 0u);
    }
#endif
}

TEST(BoundedReads, ADeviceIsNoCatalogue) {
#if defined(_WIN32)
    GTEST_SKIP() << "needs /dev/zero";
#else
    if (!fs::exists("/dev/zero")) GTEST_SKIP() << "no /dev/zero";
    TempDir dir;
    writeFile("t.json", chain(1));
    LogCapture capture;
    EXPECT_EQ(corvel(14, 0, capture.callback(), "t.json", "/dev/zero", "o.json"), -1);
    EXPECT_EQ(capture.lines(), (std::vector<LogLine>{{1, 10, "dsp resource file unfound."}}));
    EXPECT_EQ(topo_cal_cpu(R"({"DeviceType":14,"ModuleList":[{"ModuleType":1}]})", "/dev/zero"),
              0.0f);
#endif
}

// A huge image left from before fails its CRC without being read whole.
TEST(BoundedReads, AHugeStaleImageFailsItsCrcWithinLittleMemory) {
#if defined(_WIN32)
    GTEST_SKIP() << "needs fork and an address space limit";
#elif defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
#else
    TempDir dir;
    {
        std::FILE* f = std::fopen("flowchart.db", "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("stale", f);
        ASSERT_EQ(std::fseek(f, (256L << 20) - 1, SEEK_SET), 0);
        std::fputc(0, f);
        std::fclose(f);
    }
    const int status = inChild([] {
        // Room for what the process holds now and far less than the file.
        long pages = 0;
        if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
            std::fclose(statm);
        }
        if (pages == 0) return 3;
        const rlim_t room = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + (96u << 20);
        struct rlimit limit = {room, room};
        setrlimit(RLIMIT_AS, &limit);
        LogCapture capture;
        auto engine = makeEngine<ITopo>(2);
        const int result = engine->simulateDsp();
        return result == -1 &&
                       capture.lines() == std::vector<LogLine>{{1, 11, "CRC verify error.\n"}}
                   ? 0
                   : 1;
    });
    EXPECT_EQ(status, 0);
#endif
}

// An image beyond the whole-read length is checked in pieces first; a sound one then
// replays as any other.
TEST(BoundedReads, ALargeSoundImageStillReplays) {
    using namespace flowchart_image;
    TempDir dir;
    // Records with no ports on a processor no DSP replays, so the walk logs nothing.
    const size_t records = (size_t{65} << 20) / kRecordFixedSize;
    std::string image(kHeaderSize + records * kRecordFixedSize, '\0');
    image[kVersionOffset] = static_cast<char>(kVersion);
    for (size_t r = 0; r < records; ++r)
        image[kHeaderSize + r * kRecordFixedSize + 10] = static_cast<char>(0xFF);
    uint32_t crc = 0;
    for (size_t at = 0; at < image.size(); at += 1000003)
        crc = crc32Update(crc, reinterpret_cast<const uint8_t*>(image.data()) + at,
                          std::min<size_t>(1000003, image.size() - at));
    ASSERT_EQ(crc, crc32(reinterpret_cast<const uint8_t*>(image.data()), image.size()));
    for (int i = 0; i < 4; ++i)
        image[kCrcOffset + i] = static_cast<char>(crc >> (8 * i));
    writeFile("flowchart.db", image);
    image.clear();
    LogCapture capture;
    auto engine = makeEngine<ITopo>(1);
    EXPECT_EQ(engine->simulateDsp(), 0);
    ASSERT_FALSE(capture.lines().empty());
    EXPECT_EQ(capture.lines()[0], (LogLine{2, 0, "DSP data version 1.\n"}));
    EXPECT_EQ(failures(capture), std::vector<LogLine>{});
}

// The n-th allocation of cJSON fails: the call fails with one line, wherever that was, and
// the files it had not finished stay as they were.
TEST(OutOfMemory, AFailedAllocationAbortsTheCall) {
    TempDir dir;
    writeFile("c.json", kCatalogue);
    writeFile("t.json", chain(30));
    ASSERT_EQ(corvel(14, 0, nullptr, "t.json", "c.json", "o.json"), 0);
    const std::string analysed = readFile("o.json"), image = readFile("flowchart.db");
    const LogLine aborted{1, 0, "analysis aborted: out of memory.\n"};
    for (long long budget : {0, 5, 40, 200, 600}) {
        writeFile("o.json", "old");
        writeFile("flowchart.db", "old image");
        LogCapture capture;
        json_detail::limitAllocations(budget);
        const int result = corvel(14, 0, capture.callback(), "t.json", "c.json", "o.json");
        json_detail::limitAllocations(-1);
        EXPECT_EQ(result, -1) << budget;
        EXPECT_EQ(failures(capture), std::vector<LogLine>{aborted}) << budget;
        EXPECT_NE(readLog().find(aborted.text), std::string::npos) << budget;
        const std::string o = readFile("o.json"), f = readFile("flowchart.db");
        EXPECT_TRUE(o == "old" || o == analysed) << budget;
        EXPECT_TRUE(f == "old image" || f == image) << budget;
    }
    json_detail::limitAllocations(3);
    EXPECT_EQ(topo_cal_cpu(R"({"DeviceType":14,"ModuleList":[{"ModuleType":1}]})", "c.json"), 0.0f);
    json_detail::limitAllocations(-1);
    EXPECT_GT(topo_cal_cpu(R"({"DeviceType":14,"ModuleList":[{"ModuleType":1}]})", "c.json"), 0.0f);
}

// Two processes in one directory: the second waits for the first, so it neither cuts the
// first one's log nor mixes its lines in.
TEST(DirectoryLock, TwoProcessesTakeTurns) {
#if defined(_WIN32)
    GTEST_SKIP() << "needs fork and pipes";
#else
    TempDir dir;
    writeFile("c.json", kCatalogue);
    writeFile("a.json", chain(40));
    writeFile("b.json", chain(3));
    int started[2], release[2];
    ASSERT_EQ(pipe(started), 0);
    ASSERT_EQ(pipe(release), 0);
    static int startedFd, releaseFd;
    startedFd = started[1];
    releaseFd = release[0];
    std::fflush(nullptr);
    const pid_t first = fork();
    if (first == 0) {
        childLines = std::fopen("lines.txt", "a");
        setvbuf(childLines, nullptr, _IONBF, 0);
        // The first call stops at its first line until the parent lets it go on.
        static bool waited = false;
        const LogCallback stall = [](int, int, const char* text) {
            std::fprintf(childLines, "<A>%s", text);
            if (waited) return;
            waited = true;
            char c = 's';
            if (write(startedFd, &c, 1) != 1 || read(releaseFd, &c, 1) != 1) _exit(3);
        };
        alarm(30);
        _exit(corvel(14, 0, stall, "a.json", "c.json", "oa.json") == 0 ? 0 : 1);
    }
    char c = 0;
    ASSERT_EQ(read(started[0], &c, 1), 1);
    const pid_t second = fork();
    if (second == 0) {
        childLines = std::fopen("lines.txt", "a");
        setvbuf(childLines, nullptr, _IONBF, 0);
        const LogCallback tagged = [](int, int, const char* text) {
            std::fprintf(childLines, "<B>%s", text);
        };
        alarm(30);
        _exit(corvel(14, 0, tagged, "b.json", "c.json", "ob.json") == 0 ? 0 : 1);
    }
    // Time for the second process to reach the lock; were there none, it would run now.
    usleep(300 * 1000);
    ASSERT_EQ(write(release[1], &c, 1), 1);
    int status = 0;
    waitpid(first, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    waitpid(second, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (int fd : {started[0], started[1], release[0], release[1]})
        close(fd);

    const std::string lines = readFile("lines.txt");
    const size_t lastA = lines.rfind("<A>"), firstB = lines.find("<B>");
    ASSERT_NE(lastA, std::string::npos) << lines;
    ASSERT_NE(firstB, std::string::npos) << lines;
    EXPECT_LT(lastA, firstB) << lines;
    // The log is the second call's, whole.
    const std::string log = readFile("dsplog.txt");
    ASSERT_EQ(corvel(14, 0, nullptr, "b.json", "c.json", "ob.json"), 0);
    EXPECT_EQ(log, readFile("dsplog.txt"));
#endif
}

TEST(FileSystem, SameFileIsTheFileNotTheText) {
    TempDir dir;
    writeFile("a", "x");
    writeFile("b", "x");
    fs::create_directory("d");
    EXPECT_TRUE(file_system::sameFile("a", "a"));
    EXPECT_TRUE(file_system::sameFile("a", "./d/../a"));
    EXPECT_FALSE(file_system::sameFile("a", "b"));
    EXPECT_FALSE(file_system::sameFile("a", "missing"));
    EXPECT_FALSE(file_system::sameFile("missing", "missing"));
}
