// SPDX-License-Identifier: MIT
// Shared fixtures of the tests: a private working directory, a log capture, and small
// builders for modules and connections.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "documents/catalogue.h"
#include "documents/topology.h"
#include "engine/itopo.h"

namespace testing_support {

// Runs the test inside a fresh temporary directory, so "dsplog.txt" and "flowchart.db"
// land there; the directory is removed afterwards.
class TempDir {
  public:
    TempDir() {
        // A name nobody holds yet: create_directory fails on one that exists.
        static std::random_device random;
        const std::filesystem::path base = std::filesystem::temp_directory_path();
        for (int attempt = 0; path_.empty(); ++attempt) {
            if (attempt == 100) throw std::runtime_error("no temporary directory");
            const std::filesystem::path candidate = base / ("corvel-" + std::to_string(random()));
            std::error_code ec;
            if (std::filesystem::create_directory(candidate, ec)) path_ = candidate;
        }
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(path_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::current_path(previous_, ec);
        keepJsonFiles();
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

  private:
    // With CORVEL_TEST_KEEP_OUTPUTS naming a directory, the JSON files a test leaves are
    // copied there before the directory goes, so the schema check can read the analysed
    // files the library wrote.
    void keepJsonFiles() const {
        const char* keep = std::getenv("CORVEL_TEST_KEEP_OUTPUTS");
        if (!keep || !*keep) return;
        static int kept = 0;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(path_, ec)) {
            if (!entry.is_regular_file(ec) || entry.path().extension() != ".json") continue;
            const std::string name = std::to_string(getpid()) + "-" + std::to_string(kept++) + "-" +
                                     entry.path().filename().string();
            std::filesystem::copy_file(entry.path(), std::filesystem::path(keep) / name, ec);
        }
    }

    std::filesystem::path path_;
    std::filesystem::path previous_;
};

inline void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// "dsplog.txt" is a text file: on Windows its lines end in CRLF.
#if defined(_WIN32)
constexpr const char* kLogLineEnd = "\r\n";
#else
constexpr const char* kLogLineEnd = "\n";
#endif

// The log with its line ends as the library's lines have them ("\n").
inline std::string readLog(const std::string& path = "dsplog.txt") {
    std::string text = readFile(path);
#if defined(_WIN32)
    std::string lines;
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) lines += text[i];
    text.swap(lines);
#endif
    return text;
}

struct LogLine {
    int level;
    int code;
    std::string text;
    bool operator==(const LogLine& o) const {
        return level == o.level && code == o.code && text == o.text;
    }
};

inline std::ostream& operator<<(std::ostream& os, const LogLine& l) {
    return os << "(" << l.level << ", " << l.code << ", \"" << l.text << "\")";
}

// Collects every line the library sends to its callback. The callback is a plain function,
// so the lines go to one process-wide list; a LogCapture empties it when it starts.
inline std::vector<LogLine>& capturedLines() {
    static std::vector<LogLine> lines;
    return lines;
}

inline void captureCallback(int level, int code, const char* text) {
    capturedLines().push_back({level, code, text ? text : ""});
}

struct LogCapture {
    LogCapture() { capturedLines().clear(); }
    LogCallback callback() const { return &captureCallback; }
    const std::vector<LogLine>& lines() const { return capturedLines(); }
    std::vector<std::string> texts() const {
        std::vector<std::string> t;
        for (const auto& l : capturedLines())
            t.push_back(l.text);
        return t;
    }
};

// Builders for small graphs.
inline ModulePtr makeModule(const std::string& id, int type, int rx, int tx, int tag = 0) {
    auto m = std::make_shared<jModule>();
    m->id = id;
    m->type = type;
    m->tag_id = tag;
    m->rx_num = rx;
    m->tx_num = tx;
    for (int i = 0; i < rx; ++i) {
        auto p = std::make_shared<jInPort>();
        p->id = i;
        m->list_port_rx.vec.push_back(p);
    }
    for (int i = 0; i < tx; ++i) {
        auto p = std::make_shared<jOutPort>();
        p->id = i;
        m->list_port_tx.vec.push_back(p);
    }
    return m;
}

// "id#position" of every input marked as closing a loop, in module order.
inline std::vector<std::string> markedInputs(const ModuleVec& modules) {
    std::vector<std::string> out;
    for (const auto& m : modules) {
        for (size_t i = 0; i < m->list_port_rx.vec.size(); ++i) {
            if (m->list_port_rx.vec[i]->loop_checked)
                out.push_back(m->id + "#" + std::to_string(i));
        }
    }
    return out;
}

inline void connect(const ModulePtr& from, int output, const std::string& toId, int input) {
    auto e = std::make_shared<jNextPorts>();
    e->m_id = toId;
    e->id = input;
    from->list_port_tx.vec.at(static_cast<size_t>(output))->list_next_port.vec.push_back(e);
}

// Small graphs the walks are tested on: A (input) -> B (processing) -> C (output), and two
// inputs A and B feeding inputs 0 and 1 of C.
inline ModuleVec chainGraph() {
    auto a = makeModule("A", 1, 0, 1), b = makeModule("B", 50, 1, 1), c = makeModule("C", 16, 1, 0);
    connect(a, 0, "B", 0);
    connect(b, 0, "C", 0);
    return ModuleVec{a, b, c};
}

inline ModuleVec twoFeedersGraph() {
    auto a = makeModule("A", 1, 0, 1), b = makeModule("B", 1, 0, 1), c = makeModule("C", 16, 2, 0);
    connect(a, 0, "C", 0);
    connect(b, 0, "C", 1);
    return ModuleVec{a, b, c};
}

inline ModuleMap mapOf(const ModuleVec& modules) {
    ModuleMap map;
    for (const auto& m : modules)
        map.insert(m->id, m);
    return map;
}

inline ModulePtr onDsp(ModulePtr m, int dsp) {
    m->dsp_index = dsp;
    return m;
}

// The ids of modules in their order, as a processing order for a pass.
inline IdList orderOf(const ModuleVec& modules) {
    IdList l;
    for (const auto& m : modules)
        l.push_back(m->id);
    return l;
}

// A pass's modules and its processing order, in the order the modules are given.
struct Graph {
    ModuleVec modules;
    IdList mlist;
};

inline Graph graphOf(ModuleVec modules) {
    Graph g;
    g.mlist = orderOf(modules);
    g.modules = std::move(modules);
    return g;
}

using Routes = std::vector<std::pair<int, int>>; // (dest, source)

inline Routes routesOf(const RouteVec& v) {
    Routes r;
    for (const auto& e : v)
        r.emplace_back(e->dest, e->source);
    return r;
}

// A source on a DSP whose listed outputs are connected (to "sink").
inline ModulePtr source(const std::string& id, int type, int tag, int dsp, int tx,
                        const std::vector<int>& connected) {
    auto m = makeModule(id, type, 0, tx, tag);
    m->dsp_index = dsp;
    for (int i : connected)
        connect(m, i, "sink", 0);
    return m;
}

// A module on a DSP whose listed inputs (or outputs, when it has no inputs) hold a buffer.
inline ModulePtr withBuffers(const std::string& id, int type, int tag, int dsp, int rx, int tx,
                             const std::vector<int>& buffered) {
    auto m = makeModule(id, type, rx, tx, tag);
    m->dsp_index = dsp;
    for (int i : buffered) {
        if (rx > 0)
            m->list_port_rx.vec.at(static_cast<size_t>(i))->bid = 1;
        else
            m->list_port_tx.vec.at(static_cast<size_t>(i))->bid = 1;
    }
    return m;
}

// A port of a module written into the flowchart image.
struct ImagePort {
    int bid;
    int phy = 0;
    int intType = 0;
};

// A module with the fields the image writer takes, and ports holding the given values.
inline ModulePtr imageModule(int nid, int type, int tag, int dsp, int kind,
                             const std::vector<ImagePort>& rx, const std::vector<ImagePort>& tx) {
    auto m = makeModule("m" + std::to_string(nid), type, static_cast<int>(rx.size()),
                        static_cast<int>(tx.size()), tag);
    m->nid = nid;
    m->dsp_index = dsp;
    m->interface_type = kind;
    for (size_t j = 0; j < rx.size(); ++j) {
        m->list_port_rx.vec[j]->bid = rx[j].bid;
        m->list_port_rx.vec[j]->phy_id = rx[j].phy;
        m->list_port_rx.vec[j]->int_type = rx[j].intType;
    }
    for (size_t j = 0; j < tx.size(); ++j) {
        m->list_port_tx.vec[j]->bid = tx[j].bid;
        m->list_port_tx.vec[j]->phy_id = tx[j].phy;
        m->list_port_tx.vec[j]->int_type = tx[j].intType;
    }
    return m;
}

// A catalogue with one entry per (type, cpu, multiChannel, level_num).
struct CatalogueEntry {
    int type;
    float cpu;
    int multiChannel;
    int levelNum;
};

inline std::unique_ptr<ExportModules> makeCatalogue(const std::vector<CatalogueEntry>& entries) {
    auto c = std::make_unique<ExportModules>();
    for (const auto& e : entries) {
        auto m = std::make_shared<ModuleEntry>();
        m->module_type = e.type;
        m->cpu_ulitity = e.cpu;
        m->multiChannel = e.multiChannel;
        m->level_num = e.levelNum;
        c->modules.vec.push_back(m);
    }
    return c;
}

// Makes a catalogue current for the scope of a test.
struct CurrentCatalogue {
    explicit CurrentCatalogue(const ExportModules* c) { setCurrentCatalogue(c); }
    ~CurrentCatalogue() { setCurrentCatalogue(nullptr); }
};

// An engine whose log goes to a LogCapture; created inside a TempDir so "dsplog.txt" lands
// there.
template <class Engine = ITopo> std::unique_ptr<Engine> makeEngine(int dspCount = 2) {
    auto e = std::make_unique<Engine>();
    e->setLogCallback(&captureCallback);
    e->setDspConfig(dspCount, false);
    return e;
}

} // namespace testing_support
