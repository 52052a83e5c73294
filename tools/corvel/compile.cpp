// SPDX-License-Identifier: MIT
#include "compile.h"

#include <algorithm>
#include <cjson/cJSON.h>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <system_error>
#include <vector>

#include "api/device_rows.h"
#include "console.h"
#include "corvel.h"
#include "documents.h"
#include "engine/cpu_cost.h"
#include "engine/dsp_budget.h"
#include "engine/interface_kinds.h"
#include "findings.h"
#include "json_text.h"

namespace fs = std::filesystem;

namespace tool {

namespace {

// The load one DSP may carry, used for the verdict, the percentages and the bars alike.
// Processor::over() compares with a strict greater-than, so a DSP loaded to exactly this figure
// still fits.
constexpr double kBudget = dsp_budget::kLoad;
constexpr int kNhsLimit = dsp_budget::kNhsModules;
// Caps the notes that follow each over-budget error: a DSP holding 40 modules is explained by its
// five costliest, one holding three by all three.
constexpr std::size_t kHeaviestShown = 5;

// The level decides what runCompile makes of a line: 1 becomes an error (or a note when an input
// is already broken), 2 is progress and is searched only for DSP loads, and any other level
// becomes a warning.
struct LibraryLine {
    int level;
    int code;
    std::string text; // without its line end
};

// The log callback has no user pointer, so the state of the one running call lives here.
struct CallState {
    // Set only for a verbose run without JSON, because progress goes to stdout, where it would
    // otherwise land in front of the JSON document.
    bool live = false; // print progress lines as they come
    bool colour = false;
    std::vector<LibraryLine> lines;
};
// runCompile replaces this with a fresh CallState just before it calls corvel() and reads the
// lines once the call has returned; lines left from an earlier call would otherwise be reported
// again.
CallState g_call;

// Splits a message at its line ends and drops empty pieces, so "a\n\nb" is stored as two lines,
// "a" and "b", both with the message's level and code. A piece without a line end is stored as a
// complete line and is not joined to the next message.
void CORVEL_CDECL onLog(int level, int code, const char* text) {
    if (!text) text = "";
    // One message may carry several lines; each is kept on its own.
    for (const char* p = text; *p;) {
        const char* e = std::strchr(p, '\n');
        const std::size_t n = e ? static_cast<std::size_t>(e - p) : std::strlen(p);
        if (n) {
            g_call.lines.push_back({level, code, std::string(p, n)});
            if (g_call.live && level == 2)
                std::printf("%s\n", paint(g_call.colour, "2", g_call.lines.back().text).c_str());
        }
        // Skips the line end only when there was one. For the last piece without it, p must stop
        // on the terminating zero; one step further would read past the text.
        p += n + (e ? 1 : 0);
    }
    // Shows progress while the analysis is still running, even when stdout is a pipe and would
    // hold the text back until its buffer fills.
    if (g_call.live) std::fflush(stdout);
}

// A file's state before or after the library call. Comparing two stamps tells whether the call
// wrote the file, so a result left by an earlier run is not taken for a new one.
struct Stamp {
    bool exists = false;
    struct timespec mtime {};
    off_t size = 0;
    ino_t inode = 0;
    // Two absent files compare equal because the other fields keep their zero defaults. The inode
    // is included so that a file replaced by another of the same size and time still counts as
    // changed.
    bool operator==(const Stamp& o) const {
        return exists == o.exists && mtime.tv_sec == o.mtime.tv_sec &&
               mtime.tv_nsec == o.mtime.tv_nsec && size == o.size && inode == o.inode;
    }
};

// A path that cannot be examined, or that is a directory or other special file, yields the same
// stamp as an absent file.
Stamp stamp(const fs::path& p) {
    Stamp s;
    struct stat st {};
    if (::stat(p.string().c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        s.exists = true;
#if defined(_WIN32)
        // Only whole seconds are taken here, so tv_nsec stays 0 in every stamp and has no effect
        // on the comparison.
        s.mtime.tv_sec = st.st_mtime;
#else
        s.mtime = st.st_mtim;
#endif
        s.size = st.st_size;
        s.inode = st.st_ino;
    }
    return s;
}

// An input as the caller named it: a file, or "-" for standard input.
struct Input {
    SourceText source;
    // Kept apart from source.shown, which is the name used in messages: for standard input the
    // user sees "<stdin>", while the library gets the path of a real file.
    fs::path path; // what the library is given
};

// Reads an input; on failure reports it and returns false (the caller exits 66).
bool readInput(const std::string& typed, const fs::path& start, StdinFile& stdinCopy, Input& in) {
    if (typed == "-") {
        std::string why;
        // The library takes its inputs by path, so standard input has to be available as a file.
        // An empty path means that failed, with the reason in why.
        in.path = stdinCopy.path(why);
        if (in.path.empty()) {
            error("<stdin>", why);
            return false;
        }
        in.source = {"<stdin>", stdinCopy.text()};
        return true;
    }
    // Resolved against the starting directory, since the run later changes the current directory
    // and a relative path would then point elsewhere. The name as typed is kept for messages.
    in.path = absoluteFrom(start, typed);
    in.source.shown = typed;
    return readText(typed, in.path.string(), in.source.text);
}

bool startsWith(const std::string& s, const char* prefix) {
    return s.rfind(prefix, 0) == 0;
}

bool endsWith(const std::string& s, const char* suffix) {
    const std::size_t n = std::strlen(suffix);
    // The length test comes first because the subtraction is unsigned and would wrap around for a
    // text shorter than the suffix.
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// The text between a prefix and a suffix, when the line has both.
std::optional<std::string> between(const std::string& s, const char* prefix, const char* suffix) {
    if (!startsWith(s, prefix) || !endsWith(s, suffix)) return std::nullopt;
    const std::size_t a = std::strlen(prefix), b = std::strlen(suffix);
    // Prefix and suffix may overlap in a short line. "module unfound." has 15 characters, starts
    // with "module " (7) and ends with " unfound." (9), sharing the space; without this test the
    // length 15 - 16 would wrap and return the rest of the line.
    if (s.size() < a + b) return std::nullopt;
    return s.substr(a, s.size() - a - b);
}

// Tag of a library line, by what it says.
std::string tagOf(const LibraryLine& l) {
    // The first match wins, so the order of the tests matters: specific wordings stand before the
    // loose searches for "flowchart" and " file" at the end. A line starting with "open file" is
    // tagged "file" even if it also mentions a flowchart. The patterns must equal the library's
    // wording letter for letter, and runCompile relies on the resulting tags to drop duplicates.
    const std::string& t = l.text;
    if (startsWith(t, "Detected a loop")) return "loop";
    if (endsWith(t, "is not int the dsp resource file.")) return "unknown-type";
    if (endsWith(t, " overflow") && startsWith(t, "module:")) return "overflow";
    if (startsWith(t, "module ") && endsWith(t, " unfound.")) return "missing-module";
    if (endsWith(t, "order walk cannot finish.")) return "order";
    if (startsWith(t, "aec module")) return "aec";
    if (startsWith(t, "open file") || startsWith(t, "write file") || startsWith(t, "read file") ||
        startsWith(t, "no topology in") || startsWith(t, "DSP open file"))
        return "file";
    if (startsWith(t, "CRC verify")) return "crc";
    if (endsWith(t, "data type error.")) return "image";
    if (startsWith(t, "dsp resource file")) return "catalogue";
    if (startsWith(t, "device type")) return "device";
    if (startsWith(t, "analysis aborted")) return "memory";
    if (t.find("flowchart") != std::string::npos) return "flowchart";
    if (t.find(" file") != std::string::npos) return "file";
    // Wording that no test knows still gets a tag, chosen by level, so no line goes untagged.
    return l.level == 1 ? "library" : "finding";
}

// The module a library line names, for placing it in the topology.
std::string moduleNamed(const LibraryLine& l) {
    const std::string& t = l.text;
    if (auto m = between(t, "Detected a loop in module input ", ".")) {
        // Cuts off the input position: "m1#0" gives "m1". Searching from the end keeps a '#' that
        // belongs to the id itself, and without any '#' the whole text is returned.
        return m->substr(0, m->rfind('#'));
    }
    if (auto m = between(t, "module id ", " is not int the dsp resource file.")) return *m;
    // Drops the part from the last " id:" on, so "module:eq id:5 overflow" names "eq".
    if (auto m = between(t, "module:", " overflow")) return m->substr(0, m->rfind(" id:"));
    if (auto m = between(t, "module ", " unfound.")) return *m;
    if (auto m = between(t, "module ", " order walk cannot finish.")) return *m;
    // Empty means that the line names no module; runCompile then reports it without tying it to a
    // file.
    return {};
}

struct AnalysedModule {
    std::string id;
    int type = 0;
    int tag = 0;
    int rx = 0;
    int tx = 0;
    int dsp = 0;
    // Stays 0 when the catalogue does not have the module's type, so such a module adds nothing to
    // the load the tool sums up itself.
    float cost = 0;
    bool costKnown = false;
};

// What the report says about one processor. The module pointers refer to elements of
// Analysed::modules, so that vector must outlive this object and must not grow or be reordered
// meanwhile.
struct Processor {
    int index = 0;
    bool dsp = true; // false: an echo-reference processor behind the DSPs
    std::vector<const AnalysedModule*> modules;
    std::vector<std::string> links;
    // First the sum of the module costs, then replaced by the library's own figure when it logged
    // one for this DSP; loadFromLibrary records which of the two it is.
    double load = 0;
    bool loadFromLibrary = false;
    int nhs = 0;
    int buffers = 0;
    // Processors behind the DSPs have no budget, so whatever their load, they cannot make a design
    // fail.
    bool over() const { return dsp && load > kBudget; }
    bool nhsOver() const { return dsp && nhs > kNhsLimit; }
};

struct Analysed {
    // Separates "no usable result" from "a result without modules". Only when it is true does
    // runCompile look for dropped modules; otherwise an unreadable output would report every
    // module of the design as dropped.
    bool read = false;
    std::vector<AnalysedModule> modules;
    std::vector<int> buffers;
    std::size_t routes = 0;
};

// Reads back the file the library has just written and recomputes each module's cost from the
// catalogue. A file that cannot be opened or parsed, or has no "contents", is not reported here;
// the result simply comes back with read false.
Analysed readAnalysed(const fs::path& path, const Catalogue& catalogue) {
    Analysed a;
    std::string text;
    {
        std::FILE* f = std::fopen(path.string().c_str(), "rb");
        if (!f) return a;
        char buf[65536];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            text.append(buf, n);
        std::fclose(f);
    }
    JsonValue root;
    JsonError e;
    if (!parseJson(text, root, e)) return a;
    const JsonValue* contents = root.get("contents");
    if (!contents) return a;
    a.read = true;
    const std::vector<const JsonValue*> topos = contents->elements("list_topo");
    if (topos.empty()) return a;
    const JsonValue& topo = *topos.front();
    // An entry that is no number is kept as 0 instead of being skipped, because a buffer count is
    // later looked up by its position, which is the DSP index.
    for (const JsonValue* b : topo.elements("buffer_num"))
        a.buffers.push_back(b->isNumber() ? static_cast<int>(b->number) : 0);
    a.routes = topo.elements("list_route").size();
    for (const JsonValue* m : topo.elements("list_module")) {
        AnalysedModule am;
        am.id = m->getString("id");
        am.type = m->getInt("type");
        am.tag = m->getInt("tag_id");
        am.rx = m->getInt("rx_num");
        am.tx = m->getInt("tx_num");
        am.dsp = m->getInt("dsp_index");
        const auto t = catalogue.types.find(am.type);
        if (t != catalogue.types.end()) {
            // The output count is passed before the input count, the reverse of the order they are
            // read in above. Both are 16-bit integers, so the compiler would not notice a swap.
            am.cost =
                cpu_cost::moduleCost(am.type, am.tag, static_cast<int16_t>(am.tx),
                                     static_cast<int16_t>(am.rx), t->second.cpu, t->second.multi);
            am.costKnown = true;
        }
        a.modules.push_back(std::move(am));
    }
    return a;
}

std::string fixed1(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f", v);
    return buf;
}

// Rounds to whole percent, so a DSP just over its budget, say at 100.3%, reads "100%". The
// over-budget message therefore also gives both loads with one decimal.
std::string percentText(double load) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.0f%%", load / kBudget * 100);
    return buf;
}

std::string bar(const Processor& p, bool colour) {
    constexpr int kWidth = 20;
    // A blank bar of the same width keeps the columns aligned for a processor without a budget.
    if (!p.dsp) return "[" + std::string(kWidth, ' ') + "]";
    if (p.over()) return "[" + paint(colour, "1;31", std::string(kWidth, '!')) + "]";
    const double share = p.load / kBudget;
    // Adding 0.5 rounds to the nearest cell: a share of 0.53 gives 10.6 + 0.5 = 11.1, hence 11 of
    // 20 cells.
    int filled = static_cast<int>(share * kWidth + 0.5);
    // Both string lengths below depend on this range; a negative count would be converted to a
    // huge size.
    filled = std::clamp(filled, 0, kWidth);
    const std::string b = std::string(filled, '#') + std::string(kWidth - filled, '.');
    return "[" + paint(colour, share > 0.9 ? "33" : "32", b) + "]";
}

// The caller owns the returned array until it adds it to a document, which then frees it.
cJSON* stringArray(const std::vector<std::string>& v) {
    cJSON* a = cJSON_CreateArray();
    for (const std::string& s : v)
        cJSON_AddItemToArray(a, cJSON_CreateString(s.c_str()));
    return a;
}

// Lets compile() and estimate() see whether the run got as far as printing its own document. They
// clear it before each JSON run and print a substitute if it is still false, so there is exactly
// one document per run.
bool g_documentPrinted = false;

// Takes ownership of doc and deletes it, so a caller must not touch the document or anything added
// to it afterwards.
void printDocument(cJSON* doc) {
    g_documentPrinted = true;
    char* text = cJSON_Print(doc);
    std::printf("%s\n", text);
    cJSON_free(text);
    cJSON_Delete(doc);
}

cJSON* fileJson(const fs::path& path, bool written) {
    cJSON* o = cJSON_CreateObject();
    cJSON_AddStringToObject(o, "path", path.string().c_str());
    cJSON_AddBoolToObject(o, "written", written);
    return o;
}

// Before the library runs: each output it will write must be creatable. The library would
// only log "open file ... fail" after the whole analysis.
bool outputsWritable(const std::vector<fs::path>& paths) {
    // Goes on after a failure so that one run reports all the unwritable outputs.
    bool ok = true;
    for (const fs::path& p : paths) {
        const std::string why = unwritableReason(p);
        if (!why.empty()) {
            error(p.string(), "cannot be written: " + why);
            ok = false;
        }
    }
    return ok;
}

// Changes the current directory of the whole process, because the library puts its log and image
// there. It is not changed back, so relative paths have to be resolved against the starting
// directory.
bool enterDirectory(const fs::path& dir, const std::string& shown) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
        error(shown, fs::exists(dir, ec) ? std::strerror(ENOTDIR) : std::strerror(ENOENT));
        return false;
    }
    fs::current_path(dir, ec);
    if (ec) {
        error(shown, ec.message());
        return false;
    }
    return true;
}

// The document of a run that stopped before it had a result to show.
void printStopped(const char* command, int status, Findings& early) {
    const char* tag = status == kExitUsage        ? "usage"
                      : status == kExitNoInput    ? "unreadable"
                      : status == kExitCantCreate ? "unwritable"
                                                  : "";
    Findings tagged;
    for (Finding f : early.all()) {
        // Only findings without a tag get the one derived from the exit status; a more exact tag
        // is kept.
        if (f.tag.empty()) f.tag = tag;
        tagged.add(std::move(f));
    }
    cJSON* doc = cJSON_CreateObject();
    cJSON_AddStringToObject(doc, "command", command);
    if (std::strcmp(command, "compile") == 0) cJSON_AddStringToObject(doc, "verdict", "failed");
    cJSON_AddNumberToObject(doc, "exit_status", status);
    cJSON_AddItemToObject(doc, "diagnostics", tagged.toJson());
    printDocument(doc);
}

int runCompile(const CompileOptions& o);
int runEstimate(const EstimateOptions& o);

} // namespace

// With JSON output, the errors raised before there is a result are gathered in early, so that a
// run which stops at, say, an unreadable input still ends in a document. The sink has to stay in
// scope for all of runCompile.
int compile(const CompileOptions& o) {
    if (!o.json) return runCompile(o);
    Findings early;
    const DiagnosticSink sink(&early);
    g_documentPrinted = false;
    const int status = runCompile(o);
    if (!g_documentPrinted) printStopped("compile", status, early);
    return status;
}

int estimate(const EstimateOptions& o) {
    if (!o.json) return runEstimate(o);
    Findings early;
    const DiagnosticSink sink(&early);
    g_documentPrinted = false;
    const int status = runEstimate(o);
    if (!g_documentPrinted) printStopped("estimate", status, early);
    return status;
}

namespace {

int runCompile(const CompileOptions& o) {
    // Taken before enterDirectory() changes the current directory; all paths the user typed are
    // relative to this one.
    const fs::path start = fs::current_path();
    if (o.topology == "-" && o.resource == "-") {
        error("", "standard input can be read only once: give the topology or the catalogue "
                  "as '-', not both");
        return kExitUsage;
    }
    const DeviceRow* row = findDevice(o.product, o.subtype);
    if (!row) {
        error("", "product " + std::to_string(o.product) + " subtype " + std::to_string(o.subtype) +
                      " is not in the device table (see 'corvel devices')");
        return kExitUsage;
    }

    // Declared at this level because topology.path or resource.path may name its file, which the
    // library opens much later.
    StdinFile stdinCopy;
    Input topology, resource;
    if (!readInput(o.topology, start, stdinCopy, topology)) return kExitNoInput;
    if (!readInput(o.resource, start, stdinCopy, resource)) return kExitNoInput;

    const fs::path dir = absoluteFrom(start, o.directory);
    // A topology "designs/two.json" without a given output leads to "two.analysed.json" in the
    // output directory, and standard input to "stdin.analysed.json".
    const std::string stem = o.topology == "-" ? "stdin" : fs::path(o.topology).stem().string();
    const fs::path output =
        o.output.empty() ? dir / (stem + ".analysed.json") : absoluteFrom(start, o.output);
    std::error_code ec;
    // Compares the files themselves, not their names, so another spelling or a link to the
    // topology is caught too. With ec given, an output that does not exist yet yields false
    // instead of an exception.
    if (o.topology != "-" && fs::equivalent(topology.path, output, ec)) {
        error(o.output, "the output would overwrite the topology it is made from");
        return kExitUsage;
    }
    if (!enterDirectory(dir, o.directory)) return kExitCantCreate;
    const fs::path image = dir / "flowchart.db";
    const fs::path logFile = dir / "dsplog.txt";
    if (!outputsWritable({output, logFile, image})) return kExitCantCreate;

    // What the tool can tell from the files themselves.
    Findings findings;
    const Design design = checkTopology(topology.source, findings);
    const Catalogue catalogue = checkCatalogue(resource.source, findings);
    const Placer place(topology.source);
    const std::set<std::string>& reportedOverflow = design.overflowing;
    const std::set<std::string>& reportedMissing = design.missing;

    // Restricted to a readable design, since a file that could not be read also has no modules and
    // would get a misleading second message.
    if (design.readable && design.modules.empty())
        findings.add(place.whole(Severity::Warning, "empty-design",
                                 "the design has no modules, so no flowchart image is written"));

    // The library runs as it would for the host, so its files are what the host would get.
    g_call = CallState{};
    g_call.live = o.verbosity == Verbosity::Verbose && !o.json;
    g_call.colour = useColour(stdout);
    // The order is output, image, log, and written[] below uses the same indexes. The stamps must
    // be taken before the call, as they are the only record of what was there.
    const Stamp before[3] = {stamp(output), stamp(image), stamp(logFile)};
    const int rc = corvel(o.product, o.subtype, onLog, topology.path.string().c_str(),
                          resource.path.string().c_str(), output.string().c_str());
    const bool written[3] = {stamp(output).exists && !(stamp(output) == before[0]),
                             stamp(image).exists && !(stamp(image) == before[1]),
                             stamp(logFile).exists && !(stamp(logFile) == before[2])};

    // The library's findings, tagged and placed; once an input is known to be broken, what
    // the library then reports follows from it and is shown as a consequence.
    const bool inputsBroken = !design.readable || !catalogue.readable;
    int unknownTypes = 0;
    std::map<int, double> libraryLoad;
    for (const LibraryLine& l : g_call.lines) {
        if (l.level == 2) {
            int dsp = 0;
            double load = 0;
            // Needs both numbers, as in "DSP 0 resource 123.4"; other progress lines are passed
            // over. If a DSP is logged more than once, the last figure stands.
            if (std::sscanf(l.text.c_str(), "DSP %d resource %lf", &dsp, &load) == 2)
                libraryLoad[dsp] = load;
            continue;
        }
        const std::string tag = tagOf(l);
        // With an unreadable catalogue, every such line has the same cause, so they are counted
        // here and become a single note after the loop.
        if (tag == "unknown-type" && !catalogue.readable) {
            ++unknownTypes;
            continue;
        }
        if (tag == "overflow") {
            // Compares everything between "module:" and " overflow", including any " id:" part, so
            // Design::overflowing must hold its entries in that form and not as bare ids.
            const auto named = between(l.text, "module:", " overflow");
            if (named && reportedOverflow.count(*named)) continue;
        }
        if (tag == "missing-module" && reportedMissing.count(moduleNamed(l))) continue;
        Finding f;
        const std::string id = moduleNamed(l);
        const auto m = design.firstById.find(id);
        const Severity severity = l.level == 1 ? Severity::Error : Severity::Warning;
        if (inputsBroken && l.level == 1) {
            // Lowered to a note so that consequences do not add to the error count or look like
            // separate faults.
            f = place.whole(Severity::Note, tag, "then the library reported: " + l.text);
        } else if (!id.empty() && m != design.firstById.end()) {
            f = place.at(design.modules[m->second].offset, severity, tag, l.text);
        } else {
            // A module the engine added (a link's dummy end) has no place in the file.
            f = place.whole(severity, tag, l.text);
            // A line that names no module is not about the topology, so it must not carry that
            // file's name.
            if (id.empty()) f.file.clear();
        }
        f.fromLibrary = true;
        f.level = l.level;
        f.code = l.code;
        findings.add(std::move(f));
    }
    if (unknownTypes > 0) {
        Finding f = Placer(resource.source)
                        .whole(Severity::Note, "unknown-type",
                               "so the library found the type of none of the " +
                                   std::to_string(unknownTypes) +
                                   " modules it placed (\"module id ... is not int the dsp "
                                   "resource file.\")");
        findings.add(std::move(f));
    }

    // The analysed design, and what became of each module the caller drew.
    const Analysed analysed = written[0] ? readAnalysed(output, catalogue) : Analysed{};
    if (analysed.read && design.readable) {
        std::set<std::string> kept;
        for (const AnalysedModule& m : analysed.modules)
            kept.insert(m.id);
        for (const DesignModule& m : design.modules) {
            if (kept.count(m.id)) continue;
            // An echo reference module that names its canceller is folded into it by the
            // engines of the echo-reference devices: gone on purpose.
            if (m.type == 20 && !m.matchModule.empty() && design.firstById.count(m.matchModule))
                continue;
            findings.add(
                place.at(m.offset, Severity::Note, "unreached",
                         "module " + m.id + " was dropped: the analysis did not reach it"));
        }
    }

    // Processors: every DSP of the device, then any further one the design uses.
    std::map<int, Processor> processors;
    // Creates an entry for each DSP up front, so one that received no modules still appears in the
    // report.
    for (int i = 0; i < row->dspCount; ++i)
        processors[i].index = i;
    for (const AnalysedModule& m : analysed.modules) {
        // Adds an entry when the index lies beyond the device's DSPs. With two DSPs, index 2
        // becomes a processor with dsp false, and on a device without DSPs that holds for every
        // index.
        Processor& p = processors[m.dsp];
        p.index = m.dsp;
        p.dsp = m.dsp >= 0 && m.dsp < row->dspCount;
        p.modules.push_back(&m);
        if (interface_kinds::isLink(m.type)) p.links.push_back(m.id);
        if (m.type == 99) ++p.nhs;
        p.load += m.cost;
    }
    for (auto& [index, p] : processors) {
        const auto it = libraryLoad.find(index);
        // The library's figure takes precedence for DSPs. Other processors keep the tool's own
        // sum, as does a DSP for which no load was logged.
        if (it != libraryLoad.end() && p.dsp) {
            p.load = it->second;
            p.loadFromLibrary = true;
        }
        if (index >= 0 && static_cast<std::size_t>(index) < analysed.buffers.size())
            p.buffers = analysed.buffers[static_cast<std::size_t>(index)];
    }

    // The verdict.
    bool fits = true;
    const std::string product = std::to_string(o.product);
    for (auto& [index, p] : processors) {
        if (p.over()) {
            fits = false;
            findings.add(place.whole(Severity::Error, "over-budget",
                                     "design does not fit product " + product + ": DSP " +
                                         std::to_string(index) + " needs " + fixed1(p.load) +
                                         " of " + fixed1(kBudget) + " (" + percentText(p.load) +
                                         ")"));
            // Sorts a copy, because p.modules is printed later in the order of the analysed
            // design. The stable sort keeps that order among modules of equal cost.
            std::vector<const AnalysedModule*> heavy(p.modules);
            std::stable_sort(
                heavy.begin(), heavy.end(),
                [](const AnalysedModule* a, const AnalysedModule* b) { return a->cost > b->cost; });
            for (std::size_t k = 0; k < heavy.size() && k < kHeaviestShown; ++k) {
                const AnalysedModule& m = *heavy[k];
                const auto t = catalogue.types.find(m.type);
                std::string what = "DSP " + std::to_string(index) + " holds " + m.id + " (type " +
                                   std::to_string(m.type);
                if (t != catalogue.types.end() && !t->second.name.empty())
                    what += ", " + t->second.name;
                what += "), cost " + fixed1(m.cost);
                const auto d = design.firstById.find(m.id);
                findings.add(d != design.firstById.end()
                                 ? place.at(design.modules[d->second].offset, Severity::Note,
                                            "over-budget", what)
                                 : place.whole(Severity::Note, "over-budget", what));
            }
        }
        if (p.nhsOver()) {
            fits = false;
            findings.add(place.whole(Severity::Error, "nhs-limit",
                                     "design does not fit product " + product + ": DSP " +
                                         std::to_string(index) + " holds " + std::to_string(p.nhs) +
                                         " NHS modules, at most " + std::to_string(kNhsLimit) +
                                         " fit"));
        }
    }
    // Bad data outranks a design that does not fit: the loads of a broken design say little.
    bool badData = rc != 0;
    for (const Finding& f : findings.all()) {
        // The two tags that mean "does not fit" are left out; counting them would turn every
        // oversized design into bad data and kExitDoesNotFit would never be returned.
        if (f.severity == Severity::Error && f.tag != "over-budget" && f.tag != "nhs-limit")
            badData = true;
    }
    const int status = badData ? kExitData : fits ? kExitOk : kExitDoesNotFit;
    const char* verdict = badData ? "failed" : fits ? "fits" : "does-not-fit";

    if (o.json) {
        cJSON* doc = cJSON_CreateObject();
        cJSON_AddStringToObject(doc, "command", "compile");
        cJSON_AddNumberToObject(doc, "product", o.product);
        cJSON_AddNumberToObject(doc, "subtype", o.subtype);
        cJSON* device = cJSON_AddObjectToObject(doc, "device");
        cJSON_AddStringToObject(device, "engine", engineName(row->engine));
        cJSON_AddNumberToObject(device, "dsps", row->dspCount);
        cJSON* budget = cJSON_AddObjectToObject(doc, "budget");
        cJSON_AddNumberToObject(budget, "load", kBudget);
        cJSON_AddNumberToObject(budget, "nhs_modules", kNhsLimit);
        cJSON_AddStringToObject(doc, "verdict", verdict);
        cJSON_AddNumberToObject(doc, "exit_status", status);
        cJSON_AddNumberToObject(doc, "library_result", rc);
        cJSON* procs = cJSON_AddArrayToObject(doc, "processors");
        for (const auto& [index, p] : processors) {
            cJSON* j = cJSON_CreateObject();
            cJSON_AddNumberToObject(j, "index", index);
            cJSON_AddStringToObject(j, "kind",
                                    p.dsp               ? "dsp"
                                    : row->dspCount > 0 ? "echo-reference"
                                                        : "no-dsp");
            // Rounds to six decimals, so 12.3456789 is written as 12.345679 and digits without
            // meaning stay out of the document.
            cJSON_AddNumberToObject(j, "load", std::round(p.load * 1e6) / 1e6);
            cJSON_AddStringToObject(j, "load_from", p.loadFromLibrary ? "library" : "tool");
            if (p.dsp) {
                cJSON_AddNumberToObject(j, "budget", kBudget);
                // Multiplying by 1000 and dividing by 10 keeps one decimal: a share of 0.8547
                // becomes 855 and then 85.5.
                cJSON_AddNumberToObject(j, "percent", std::round(p.load / kBudget * 1000) / 10);
            } else {
                // The keys stay present with null, so a reader can tell "no budget" from a budget
                // of 0.
                cJSON_AddNullToObject(j, "budget");
                cJSON_AddNullToObject(j, "percent");
            }
            cJSON_AddBoolToObject(j, "over_budget", p.over());
            cJSON_AddNumberToObject(j, "nhs_modules", p.nhs);
            cJSON_AddNumberToObject(j, "buffers", p.buffers);
            std::vector<std::string> ids;
            for (const AnalysedModule* m : p.modules)
                ids.push_back(m->id);
            cJSON_AddItemToObject(j, "modules", stringArray(ids));
            cJSON_AddItemToObject(j, "links", stringArray(p.links));
            cJSON_AddItemToArray(procs, j);
        }
        cJSON_AddNumberToObject(doc, "routes", static_cast<double>(analysed.routes));
        cJSON_AddItemToObject(doc, "diagnostics", findings.toJson());
        cJSON* files = cJSON_AddObjectToObject(doc, "files");
        cJSON_AddItemToObject(files, "analysed", fileJson(output, written[0]));
        cJSON_AddItemToObject(files, "image", fileJson(image, written[1]));
        cJSON_AddItemToObject(files, "log", fileJson(logFile, written[2]));
        // Holds every stored line, including progress and the duplicates left out of the
        // diagnostics.
        cJSON* lines = cJSON_AddArrayToObject(doc, "library_lines");
        for (const LibraryLine& l : g_call.lines) {
            cJSON* j = cJSON_CreateObject();
            cJSON_AddNumberToObject(j, "level", l.level);
            cJSON_AddNumberToObject(j, "code", l.code);
            cJSON_AddStringToObject(j, "text", l.text.c_str());
            cJSON_AddItemToArray(lines, j);
        }
        printDocument(doc);
        return status;
    }

    const bool quiet = o.verbosity == Verbosity::Quiet;
    // Sends out progress lines still in the buffer, so that they come before the findings.
    std::fflush(stdout);
    findings.print(quiet);
    if (quiet) return status;

    const bool c = useColour(stdout);
    if (o.verbosity == Verbosity::Verbose) std::printf("\n");
    const std::string head = "product " + product + " subtype " + std::to_string(o.subtype) + " (" +
                             engineName(row->engine) + ", " + std::to_string(row->dspCount) +
                             " DSP" + (row->dspCount == 1 ? "" : "s") + "): ";
    const std::string result = badData ? "the design could not be compiled"
                               : fits  ? "the design fits"
                                       : "the design does not fit";
    std::printf("%s%s\n", paint(c, "1", head).c_str(),
                paint(c, badData || !fits ? "1;31" : "1;32", result).c_str());
    for (const auto& [index, p] : processors) {
        // A device without DSPs leaves every module on index 0, which names no processor.
        const std::string name = p.dsp               ? "DSP " + std::to_string(index)
                                 : row->dspCount > 0 ? "echo ref " + std::to_string(index)
                                                     : std::string("no DSP");
        std::string cpu = bar(p, c);
        if (p.dsp) {
            char pct[96];
            std::snprintf(pct, sizeof pct, " %6.1f%% (%.1f of %.1f)", p.load / kBudget * 100,
                          p.load, kBudget);
            cpu += pct;
            if (p.over()) cpu += " " + paint(c, "1;31", "over budget");
        } else {
            cpu += "  load " + fixed1(p.load) + ", no budget";
        }
        std::string links;
        for (std::size_t k = 0; k < p.links.size(); ++k)
            links += (k ? ", " : "") + p.links[k];
        std::printf("  %-10s %3zu modules  %s  %4d buffers  links: %s\n", name.c_str(),
                    p.modules.size(), cpu.c_str(), p.buffers,
                    links.empty() ? "none" : links.c_str());
    }
    std::printf("  routes:  %zu\n", analysed.routes);
    if (written[0]) std::printf("  output:  %s\n", output.string().c_str());
    if (written[1]) std::printf("  image:   %s\n", image.string().c_str());
    if (written[2]) std::printf("  log:     %s\n", logFile.string().c_str());
    const int errors = findings.count(Severity::Error);
    const int warnings = findings.count(Severity::Warning);
    std::printf("  %d error%s, %d warning%s\n", errors, errors == 1 ? "" : "s", warnings,
                warnings == 1 ? "" : "s");
    return status;
}

// Takes the same steps as runCompile up to the library call, but has no device, budget or verdict:
// the result is one load figure, and the status depends only on the tool's own checks of the two
// inputs.
int runEstimate(const EstimateOptions& o) {
    const fs::path start = fs::current_path();
    if (o.list == "-" && o.resource == "-") {
        error("", "standard input can be read only once: give the module list or the catalogue "
                  "as '-', not both");
        return kExitUsage;
    }
    StdinFile stdinCopy;
    Input list, resource;
    if (!readInput(o.resource, start, stdinCopy, resource)) return kExitNoInput;
    if (!readInput(o.list, start, stdinCopy, list)) return kExitNoInput;
    const fs::path dir = absoluteFrom(start, o.directory);
    if (!enterDirectory(dir, o.directory)) return kExitCantCreate;
    if (!outputsWritable({dir / "dsplog.txt"})) return kExitCantCreate;

    Findings findings;
    checkCatalogue(resource.source, findings);
    checkModuleList(list.source, findings);
    // The module list is passed as text but the catalogue as a path, which is why only the latter
    // has to exist as a file at this point.
    const float load = topo_cal_cpu(list.source.text.c_str(), resource.path.string().c_str());
    const int status = findings.any(Severity::Error) ? kExitData : kExitOk;
    char figure[64];
    std::snprintf(figure, sizeof figure, "%.2f", static_cast<double>(load));
    if (o.json) {
        cJSON* doc = cJSON_CreateObject();
        cJSON_AddStringToObject(doc, "command", "estimate");
        cJSON_AddNumberToObject(doc, "load", static_cast<double>(load));
        cJSON_AddStringToObject(doc, "load_text", figure);
        cJSON_AddNumberToObject(doc, "exit_status", status);
        cJSON_AddItemToObject(doc, "diagnostics", findings.toJson());
        printDocument(doc);
        return status;
    }
    findings.print(false);
    // A figure from a file that is no module list is the library's 0, not an estimate.
    if (status == kExitOk) std::printf("%s\n", figure);
    return status;
}

} // namespace

} // namespace tool
