// SPDX-License-Identifier: MIT
// Behaviour the host can rely on whatever its process does around the library: calls from
// several threads, a host locale with a decimal comma, a full disk, null arguments, and a
// reflection registry filled from many threads at once.
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <filesystem>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "corvel.h"
#include "documents/topology.h"
#include "reflect/json.h"
#include "reflect/reflect.h"
#include "test_support.h"

using namespace testing_support;

namespace {

// Some loads are JSON numbers and some are quoted text such as "2.5" and "0.35". Both forms are
// thereby read in the concurrency test and under the decimal-comma locale, where a conversion that
// followed the host's locale would stop at the point.
const char* kCatalogue = R"({"modules":[{"module_type":1,"cpu_ulitity":0.5,"level_num":1},)"
                         R"({"module_type":16,"cpu_ulitity":0.5,"level_num":1},)"
                         R"({"module_type":30,"cpu_ulitity":"2.5","multiChannel":1,"level_num":2},)"
                         R"({"module_type":31,"cpu_ulitity":30.25,"level_num":3},)"
                         R"({"module_type":36,"cpu_ulitity":"0.35","level_num":1},)"
                         R"({"module_type":100,"cpu_ulitity":6.5,"level_num":4}]})";

// An input interface feeding a chain of `length` modules into an output interface; every
// third module is heavy, so longer chains spread over the DSPs. The token is a number, so
// its text in the output is a "%f" rendering.
std::string chainTopology(int length) {
    // The interface's one output is wired to m0, so the length has to be at least 1 for that link
    // to have a target.
    std::string modules = R"({"id":"in","type":1,"token":1.5,"rx_num":0,"tx_num":1,)"
                          R"("list_port_tx":[{"id":0,"list_next_port":[{"id":0,"m_id":"m0"}]}]})";
    for (int i = 0; i < length; ++i) {
        const std::string next = i + 1 < length ? "m" + std::to_string(i + 1) : "out";
        // Every third module is type 31, the one with load 30.25; the others alternate by parity.
        // The chain therefore repeats after six modules: 30, 36, 31, 36, 30, 31.
        const int type = i % 3 == 2 ? 31 : (i % 2 ? 36 : 30);
        modules += R"(,{"id":"m)" + std::to_string(i) + R"(","type":)" + std::to_string(type) +
                   R"(,"rx_num":1,"tx_num":1,"list_port_rx":[{"id":0}],)"
                   R"("list_port_tx":[{"id":0,"list_next_port":[{"id":0,"m_id":")" +
                   next + R"("}]}]})";
    }
    modules +=
        R"(,{"id":"out","type":16,"tag_id":1,"rx_num":1,"tx_num":0,"list_port_rx":[{"id":0}]})";
    return R"({"contents":{"version":2,"list_topo":[{"id":"t","buffer_num":[0,0],"list_module":[)" +
           modules + "]}]}}";
}

// Entry i is type 100 when i is even and 30 when it is odd, and its Tx is 1 + i. A count of 2
// gives type 100 with Tx 1 and type 30 with Tx 2, so lists of different lengths describe different
// loads.
std::string moduleList(int deviceType, int count) {
    std::string entries;
    for (int i = 0; i < count; ++i) {
        if (i) entries += ",";
        entries += R"({"ModuleType":)" + std::to_string(i % 2 ? 30 : 100) +
                   R"(,"tag_id":250,"Rx":2,"Tx":)" + std::to_string(1 + i) + "}";
    }
    return R"({"DeviceType":)" + std::to_string(deviceType) + R"(,"ModuleList":[)" + entries + "]}";
}

// Lines of the calls made by one thread: the callback is a plain function, and calls run on
// the caller's thread, so a per-thread sink keeps the threads' lines apart.
thread_local std::vector<LogLine>* threadSink = nullptr;

// Without a sink the line is dropped. Null text is stored as an empty string, because building a
// std::string from a null pointer is undefined.
void threadCallback(int level, int code, const char* text) {
    if (threadSink) threadSink->push_back({level, code, text ? text : ""});
}

struct CallResult {
    int status = 0;
    std::vector<LogLine> lines;
    std::string output;
    float load = 0.0f;

    // The load is compared byte for byte, which is stricter than a comparison with a tolerance: an
    // overlapping call has to give the very same float as the sequential one.
    bool operator==(const CallResult& o) const {
        return status == o.status && lines == o.lines && output == o.output &&
               std::memcmp(&load, &o.load, sizeof load) == 0;
    }
};

// topology and output are file names, while list is the JSON text itself, passed straight to
// topo_cal_cpu.
struct Job {
    int product;
    int subtype;
    std::string topology;
    std::string output;
    std::string list;
};

// Runs one analysis and one estimate and gathers all that can be compared afterwards. File names
// are relative to the working directory, which all threads share, so the caller must have set up
// the temporary directory and the catalogue beforehand.
CallResult runJob(const Job& job) {
    CallResult r;
    threadSink = &r.lines;
    r.status = corvel(job.product, job.subtype, &threadCallback, job.topology.c_str(),
                      "catalogue.json", job.output.c_str());
    // The sink points into the local result, so it is cleared before that result goes out of reach
    // and no later line is written through a stale pointer.
    threadSink = nullptr;
    r.output = readFile(job.output);
    // Removing the output means the next round cannot pass by reading the file an earlier round
    // left behind.
    std::filesystem::remove(job.output);
    r.load = topo_cal_cpu(job.list.c_str(), "catalogue.json");
    return r;
}

// A device of every engine class, each with a topology of its own.
std::vector<Job> makeJobs() {
    const int devices[][2] = {{14, 0}, {19, 1}, {20, 0}, {23, 1},
                              {24, 1}, {26, 0}, {27, 0}, {51, 0}};
    std::vector<Job> jobs;
    int i = 0;
    for (const auto& d : devices) {
        // The index in both file names keeps the jobs from writing over each other when they
        // overlap. Only the catalogue is shared, and the jobs just read it.
        Job job{d[0], d[1], "topology" + std::to_string(i) + ".json",
                "out" + std::to_string(i) + ".json", moduleList(d[0], i + 1)};
        // Chain lengths run from 2 for the first device to 16 for the eighth, so the jobs differ
        // in their results and a mix-up between threads would be noticed.
        writeFile(job.topology, chainTopology(2 + 2 * i));
        jobs.push_back(job);
        ++i;
    }
    return jobs;
}

} // namespace

TEST(Reliability, OverlappingCallsGiveTheResultsOfSequentialOnes) {
    TempDir dir;
    writeFile("catalogue.json", kCatalogue);
    const std::vector<Job> jobs = makeJobs();
    std::vector<CallResult> sequential;
    for (const Job& job : jobs)
        sequential.push_back(runJob(job));
    // The baseline must have succeeded and produced output; otherwise equal failures on both sides
    // would pass the comparison below.
    for (const CallResult& r : sequential) {
        ASSERT_EQ(r.status, 0);
        ASSERT_FALSE(r.output.empty());
    }

    constexpr int kRounds = 3;
    // Sized before the threads start, so that each thread appends only to its own inner vector and
    // no lock is needed.
    std::vector<std::vector<CallResult>> concurrent(jobs.size());
    // The threads wait here until the last one has been started, so that their calls overlap
    // instead of running one after another.
    std::latch start(static_cast<std::ptrdiff_t>(jobs.size()));
    std::vector<std::thread> threads;
    for (size_t t = 0; t < jobs.size(); ++t) {
        // t is captured by value because the loop goes on changing its own copy. The captured
        // references stay valid since the threads are joined before this scope ends.
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int round = 0; round < kRounds; ++round)
                concurrent[t].push_back(runJob(jobs[t]));
        });
    }
    for (auto& thread : threads)
        thread.join();

    for (size_t t = 0; t < jobs.size(); ++t)
        for (const CallResult& r : concurrent[t])
            EXPECT_TRUE(r == sequential[t]) << "device " << jobs[t].product;
}

namespace {

// The starting values 1 and 1.0 differ from the refusals -1 and 0, so the checks can only hold if
// the inner calls ran and returned. This is a global because the callback has no context argument.
struct NestedResults {
    int corvelResult = 1;
    float estimate = 1.0f;
    int calls = 0;
};
NestedResults nested;

// A host that calls the library again from inside its log callback.
void reenteringCallback(int, int, const char*) {
    // Only the first line calls the library again. Later lines are just counted, and a count above
    // 1 shows that the outer call went on reporting after the refusals.
    if (nested.calls++ > 0) return;
    nested.corvelResult = corvel(14, 0, nullptr, "topology0.json", "catalogue.json", "inner.json");
    nested.estimate =
        topo_cal_cpu(R"({"DeviceType":14,"ModuleList":[{"ModuleType":30}]})", "catalogue.json");
}

} // namespace

TEST(Reliability, CallsFromInsideTheCallbackAreRefused) {
    TempDir dir;
    writeFile("catalogue.json", kCatalogue);
    // makeJobs also writes topology0.json, the file named by the nested call, so a missing input
    // cannot be the reason for that call's refusal.
    const Job job = makeJobs().front();
    const CallResult plain = runJob(job);

    EXPECT_EQ(corvel(job.product, job.subtype, &reenteringCallback, job.topology.c_str(),
                     "catalogue.json", job.output.c_str()),
              0);
    EXPECT_GT(nested.calls, 1);
    EXPECT_EQ(nested.corvelResult, -1);
    EXPECT_EQ(nested.estimate, 0.0f);
    EXPECT_FALSE(std::filesystem::exists("inner.json"));
    // The outer call ran as if nothing had happened.
    EXPECT_EQ(readFile(job.output), plain.output);
}

TEST(Reliability, HostLocaleDoesNotChangeFilesImagesOrLines) {
    TempDir dir;
    writeFile("catalogue.json", kCatalogue);
    writeFile("topology.json", chainTopology(7));
    // The first module is 200 by 200, and 200 * 200 = 40000 is the figure looked for in the log.
    // It would show a decimal comma or digit grouping if the formatting followed the host.
    const std::string list =
        R"({"DeviceType":14,"ModuleList":[{"ModuleType":36,"Rx":200,"Tx":200},)"
        R"({"ModuleType":30,"Rx":2,"Tx":3}]})";
    struct Run {
        std::vector<LogLine> lines;
        std::string output, image, log, estimateLog;
        float load;
    };
    auto run = [&] {
        Run r;
        threadSink = &r.lines;
        EXPECT_EQ(corvel(24, 1, &threadCallback, "topology.json", "catalogue.json", "out.json"), 0);
        threadSink = nullptr;
        r.output = readFile("out.json");
        r.image = readFile("flowchart.db");
        r.log = readLog();
        r.load = topo_cal_cpu(list.c_str(), "catalogue.json");
        r.estimateLog = readLog();
        return r;
    };
    const Run plain = run();
    // These two checks make sure that the baseline really contains formatted decimals: the token
    // 1.5 comes out as "1.500000". Without such text, equal files would prove nothing about the
    // locale.
    ASSERT_NE(plain.output.find(R"("token":"1.500000")"), std::string::npos) << plain.output;
    ASSERT_NE(plain.estimateLog.find("40000.000000"), std::string::npos) << plain.estimateLog;

    // The names are the Linux and the Windows spelling. setlocale returns null for a locale that
    // is not installed, and the test is skipped when both fail.
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8") && !std::setlocale(LC_ALL, "German_Germany.1252"))
        GTEST_SKIP() << "no decimal-comma locale installed";
    const Run comma = run();
    // The host keeps its own locale.
    const std::string point = std::localeconv()->decimal_point;
    // Put back before the checks, so that the tests after this one do not inherit the comma even
    // if a check fails.
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(point, ",");

    EXPECT_EQ(comma.lines, plain.lines);
    EXPECT_EQ(comma.output, plain.output);
    EXPECT_EQ(comma.image, plain.image);
    EXPECT_EQ(comma.log, plain.log);
    EXPECT_EQ(comma.estimateLog, plain.estimateLog);
    EXPECT_FLOAT_EQ(comma.load, plain.load);
}

TEST(Reliability, FilesThatCannotBeWrittenAreReported) {
    // /dev/full opens like a file but fails each write with "no space left", which stands in for a
    // full disk. It exists on Linux; elsewhere the test is skipped.
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    struct Case {
        const char* output;
        bool directoryForImage;
        LogLine expected;
        int times;
    };
    // A device is not replaced by the analysed file; a write that fails part way is tested
    // under a file size limit with the other whole-file replacements.
    const Case cases[] = {
        // Neither written nor, for the image, read back.
        {"/dev/full", false, {1, 5, "open file /dev/full fail.\n"}, 2},
        {"out.json", true, {1, 5, "open file flowchart.db fail.\n"}, 1},
    };
    for (const Case& c : cases) {
        TempDir dir;
        writeFile("catalogue.json", kCatalogue);
        writeFile("topology.json", chainTopology(3));
        // A directory under the image's name makes the image impossible to write, while the
        // analysed file still has a place to go.
        if (c.directoryForImage) std::filesystem::create_directory("flowchart.db");
        LogCapture capture;
        // The status stays 0 although a file could not be written, so the host learns of it from
        // the log lines alone.
        EXPECT_EQ(corvel(14, 0, capture.callback(), "topology.json", "catalogue.json", c.output),
                  0);
        int found = 0;
        for (const LogLine& line : capture.lines())
            found += line == c.expected;
        EXPECT_EQ(found, c.times) << c.expected;
        EXPECT_NE(readLog().find(c.expected.text), std::string::npos);
    }
}

TEST(Reliability, NullArgumentsAreRefusedWithALevelOneLine) {
    TempDir dir;
    writeFile("catalogue.json", kCatalogue);
    writeFile("topology.json", chainTopology(1));
    const LogLine noResource{1, 10, "dsp resource file unfound."};
    const LogLine noPath{1, 5, "open file (null) fail.\n"};
    struct Case {
        const char* topo;
        const char* resource;
        const char* output;
        LogLine line;
    };
    // The last row fixes the order of the checks: with all three arguments null, the resource is
    // the one reported.
    const Case cases[] = {
        {nullptr, "catalogue.json", "out.json", noPath},
        {"topology.json", nullptr, "out.json", noResource},
        {"topology.json", "catalogue.json", nullptr, noPath},
        {nullptr, nullptr, nullptr, noResource},
    };
    for (const Case& c : cases) {
        // Each row also runs without a callback, where the refusal has to be returned just the
        // same with nobody to tell.
        for (bool withCallback : {true, false}) {
            LogCapture capture;
            EXPECT_EQ(corvel(14, 0, withCallback ? capture.callback() : nullptr, c.topo, c.resource,
                             c.output),
                      -1);
            const std::vector<LogLine> expected =
                withCallback ? std::vector<LogLine>{c.line} : std::vector<LogLine>{};
            EXPECT_EQ(capture.lines(), expected) << c.line;
            EXPECT_FALSE(std::filesystem::exists("out.json"));
        }
    }
    struct Estimate {
        const char* list;
        const char* resource;
    };
    const Estimate estimates[] = {
        {nullptr, nullptr},
        {nullptr, "catalogue.json"},
        {R"({"DeviceType":14})", nullptr},
        {R"({"DeviceType":14,"ModuleList":[{"ModuleType":1}]})", nullptr},
    };
    for (const Estimate& e : estimates)
        EXPECT_EQ(topo_cal_cpu(e.list, e.resource), 0.0f) << (e.list ? e.list : "(null)");
}

namespace {

// Classes no other test constructs, so their records are created while the threads race.
template <int N> class RaceProbe : public JsonReflect {
  public:
    // The default is the template argument, so the probes differ in their text as well as in their
    // class.
    REFLECT_FIELD(int, count, "count", N)
    REFLECT_FIELD(std::string, name, "name")
    REFLECT_FIELD(double, ratio, "ratio", 0.5)
    REFLECT_FIELD(JsonReflectList<int>, values, "values")
};

template <int N> std::string probeRoundTrip() {
    RaceProbe<N> probe;
    // count is missing from the JSON, so it keeps its default N. A failed parse returns a word
    // that cannot match the expected text.
    if (!probe.fromJson(R"({"name":"p","values":[1,2,3],"ratio":0.25})")) return "refused";
    // The number of attributes is appended because a race while registering could lose or repeat
    // one; four fields must give 4.
    return probe.toString() + "|" + std::to_string(ReflectAttrMap::instance().attrs(probe).size());
}

// A braced list is evaluated from left to right, so all threads construct the classes in the same
// order and tend to meet at the same unfinished record.
template <int... N> std::vector<std::string> allProbes(std::integer_sequence<int, N...>) {
    return {probeRoundTrip<N>()...};
}

} // namespace

TEST(Reliability, RegistryFilledFromManyThreadsAtOnce) {
    constexpr int kThreads = 8;
    const std::string topology = chainTopology(2);
    std::vector<std::vector<std::string>> probes(kThreads);
    std::vector<std::string> documents(kThreads);
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            probes[t] = allProbes(std::make_integer_sequence<int, 24>{});
            TopologyDocument doc;
            doc.fromJson(topology);
            documents[t] = doc.toString();
        });
    }
    for (auto& thread : threads)
        thread.join();

    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(probes[t].size(), 24u);
        EXPECT_EQ(probes[t][0], R"({"count":0,"name":"p","ratio":0.25,"values":[1,2,3]}|4)");
        EXPECT_EQ(probes[t][23], R"({"count":23,"name":"p","ratio":0.25,"values":[1,2,3]}|4)");
        EXPECT_EQ(probes[t], probes[0]);
        EXPECT_EQ(documents[t], documents[0]);
    }
    // Equal documents could all be equally empty; finding m1 shows that the chain was really read.
    EXPECT_NE(documents[0].find(R"("id":"m1")"), std::string::npos);
}

// A canceller whose input count sits at the top of its range: the passes that add inputs
// to it (every engine class) keep the count there instead of wrapping it negative.
TEST(Reliability, CountsAtTheirLimitDoNotWrap) {
    for (const char* example : {"echo_canceller.json", "echo_reference.json"}) {
        std::string topology = readFile(std::string(CORVEL_EXAMPLES) + "/" + example);
        // The match is on exact text, spaces included, so the assertion below catches an example
        // file that has been reworded.
        const std::string count = R"("type": 100, "tag_id": 0, "rx_num": 4)";
        const size_t at = topology.find(count);
        ASSERT_NE(at, std::string::npos) << example;
        topology.replace(at, count.size(), R"("type": 100, "tag_id": 0, "rx_num": 2147483647)");
        for (int product : {14, 19, 20, 23, 24, 26, 27, 51}) {
            // A new directory for each product, so that o.json can only come from the call just
            // made.
            TempDir dir;
            writeFile("t.json", topology);
            writeFile("c.json", readFile(std::string(CORVEL_EXAMPLES) + "/catalogue.json"));
            EXPECT_EQ(corvel(product, 1, nullptr, "t.json", "c.json", "o.json"), 0);
            const std::string out = readFile("o.json");
            EXPECT_NE(out.find(R"("rx_num":2147483647)"), std::string::npos)
                << example << " " << product;
            // One more input on top of 2147483647 would wrap to a negative number, so a minus sign
            // right after either key gives a wrapped count away.
            EXPECT_EQ(out.find(R"("rx_num":-)"), std::string::npos) << example << " " << product;
            EXPECT_EQ(out.find(R"("tx_num":-)"), std::string::npos) << example << " " << product;
        }
    }
}
