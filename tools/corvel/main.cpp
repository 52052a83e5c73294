// SPDX-License-Identifier: MIT
// corvel: command-line front end of the library. It drives libcorvel only through corvel.h,
// so every run also exercises the public interface.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cjson/cJSON.h>
#include <cstdio>
#include <cstdlib>
#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "api/device_rows.h"
#include "compile.h"
#include "console.h"
#include "corvel.h"
#include "devices.h"
#include "graph.h"
#include "image.h"
#include "topology.h"

namespace fs = std::filesystem;

namespace {

// The extra level makes the preprocessor expand the argument before # turns it into text. With a
// macro defined as 3, CORVEL_STR gives "3", while CORVEL_STR2 used directly would give the macro's
// own name.
#define CORVEL_STR2(x) #x
#define CORVEL_STR(x) CORVEL_STR2(x)
// Adjacent literals are joined at compile time, so this is the version in the header the tool was
// built with. libraryLine reports on the library loaded at run time, and the two can differ.
constexpr const char* kToolVersion = CORVEL_STR(CORVEL_VERSION_MAJOR) "." CORVEL_STR(
    CORVEL_VERSION_MINOR) "." CORVEL_STR(CORVEL_VERSION_PATCH);

// The library exports only its two entry points, so what it is is asked of the loaded
// library itself: its version from the file it was loaded from, its build date from the
// second line of the log a call writes (a line the callback never receives). The call fails
// at once (there is no catalogue) inside a private directory, so no file of the caller is
// touched.
std::string libraryLine() {
    // These values stand when the lookup gives nothing: version stays "unknown" unless the file
    // name carries one, and where stays "?" when the loaded file can't be found.
    std::string version = "unknown", where = "?";
#if defined(_WIN32)
    // The DLL's name carries no version; the path is still worth showing.
    HMODULE module = nullptr;
    char file[MAX_PATH] = {0};
    // The flags make the call take topo_cal_cpu as an address inside the module, not as a module
    // name, and leave the reference count alone, so there is no handle to release afterwards.
    if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                               GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCSTR>(&topo_cal_cpu), &module) &&
        GetModuleFileNameA(module, file, MAX_PATH) > 0)
        where = file;
#else
    Dl_info info{};
    // dladdr finds the loaded object that contains the address of an entry point, so the path is
    // that of the library in use, whatever the search path holds.
    if (dladdr(reinterpret_cast<void*>(&topo_cal_cpu), &info) && info.dli_fname) {
        std::error_code ec;
        // Resolving symbolic links matters because a library is often loaded through a short link,
        // while the real file carries the longer version. If resolving fails, the path is shown as
        // the loader gave it.
        const fs::path real = fs::canonical(info.dli_fname, ec);
        where = ec ? std::string(info.dli_fname) : real.string();
        const std::string name = fs::path(where).filename().string();
        // The version is what follows ".so.", which is four characters long: a file named
        // libx.so.1.2.3 gives "1.2.3", and a plain libx.so leaves "unknown".
        const std::size_t so = name.find(".so.");
        if (so != std::string::npos) version = name.substr(so + 4);
    }
#endif
    std::string built = "at an unknown date";
    std::string why;
    const std::string dir = tool::makePrivateDir("corvel-version-", why);
    std::error_code ec;
    // The log is opened below by a relative name, so the working directory has to change for the
    // call. It is remembered here and restored before the private directory is removed. The
    // working directory belongs to the whole process, so no other thread should depend on it
    // meanwhile.
    const fs::path start = fs::current_path(ec);
    if (!ec && !dir.empty()) {
        fs::current_path(dir, ec);
        if (!ec) {
            corvel(14, 0, nullptr, "none.json", "none.json", "none.json");
            // The stream belongs to the inner block, so it is closed before remove_all deletes the
            // directory; Windows refuses to delete a file that is still open this way.
            std::ifstream log("dsplog.txt");
            std::string line;
            // The first read only skips line one. The second overwrites it with the build line, or
            // leaves the string empty when the log is missing or shorter, and then the test below
            // fails and the default text stays.
            std::getline(log, line);
            std::getline(log, line);
            // "DLL Build Date:<date>,Time <time>."
            const std::string key = "DLL Build Date:";
            const std::size_t comma = line.find(",Time ");
            // Both markers must be present, and the first must open the line. The date is what
            // stands between them, and the time starts six characters after the comma, the length
            // of ",Time ", less a closing full stop.
            if (line.rfind(key, 0) == 0 && comma != std::string::npos) {
                std::string time = line.substr(comma + 6);
                if (!time.empty() && time.back() == '.') time.pop_back();
                built = "built " + line.substr(key.size(), comma - key.size()) + " " + time;
            }
            fs::current_path(start, ec);
        }
        fs::remove_all(dir, ec);
    }
    return "library " + version + ", " + built + " (" + where + ")";
}

// Passed to set_version_flag as a function, not as a finished string, so the library call and the
// temporary directory cost nothing unless --version is given. For cJSON it shows the version
// running beside the one in the headers.
std::string versionText() {
    return std::string("corvel ") + kToolVersion + "\n" + libraryLine() + "\ncJSON " +
           cJSON_Version() + " (built with " +
           CORVEL_STR(CJSON_VERSION_MAJOR) "." CORVEL_STR(CJSON_VERSION_MINOR) "." CORVEL_STR(
               CJSON_VERSION_PATCH) ")";
}

// Levenshtein distance: the least number of single-character insertions, deletions and
// substitutions that turn a into b. One row of the table is kept, so memory grows with b only.
// From "graf" to "graph" it is 2: f becomes p, and h is added.
std::size_t editDistance(const std::string& a, const std::string& b) {
    std::vector<std::size_t> row(b.size() + 1);
    // Row zero: reaching the first j characters of b from an empty word takes j insertions.
    for (std::size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        // diagonal holds the previous row's value one column to the left, which the single row
        // would otherwise have lost by the time it is needed. up saves the next one before row[j]
        // is overwritten.
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = up;
        }
    }
    return row[b.size()];
}

// The candidate the word most likely meant: the only one it begins, else the nearest within
// a few edits; empty when none is near.
std::string nearest(const std::string& word, const std::vector<std::string>& candidates) {
    std::vector<std::string> prefixed;
    for (const std::string& c : candidates) {
        if (!word.empty() && c.rfind(word, 0) == 0) prefixed.push_back(c);
    }
    // A prefix decides only when it is unique. "comp" begins just compile among the commands and
    // is taken at once, though it is three edits away; with several matches the distance decides.
    if (prefixed.size() == 1) return prefixed.front();
    std::string best;
    // One more than the largest distance accepted, because the comparison below is strict. A
    // 7-letter word allows max(2, 7 / 3) = 2 edits, so "complie" still finds compile; a 12-letter
    // word allows 4. On a tie the earlier candidate stays.
    std::size_t bestDistance = std::max<std::size_t>(2, word.size() / 3) + 1;
    for (const std::string& c : candidates) {
        const std::size_t d = editDistance(word, c);
        if (d < bestDistance) {
            bestDistance = d;
            best = c;
        }
    }
    return best;
}

std::vector<std::string> optionNames(const CLI::App* app) {
    std::vector<std::string> names;
    // Parents are included because the tool's own options are accepted after a command too. The
    // dashes are put back since CLI11 stores names without them, and nearest compares with the
    // word as typed.
    for (const CLI::App* a = app; a; a = a->get_parent()) {
        for (const CLI::Option* opt : a->get_options()) {
            for (const std::string& l : opt->get_lnames())
                names.push_back("--" + l);
            for (const std::string& s : opt->get_snames())
                names.push_back("-" + s);
        }
    }
    return names;
}

int usage(const std::string& what, const std::string& hint, const std::string& command) {
    tool::error("", what);
    if (!hint.empty()) std::fprintf(stderr, "Did you mean '%s'?\n", hint.c_str());
    // An empty command gives "corvel --help", and "compile" gives "corvel compile --help". The
    // temporary string lives until fprintf returns, so its c_str() stays valid for the call.
    std::fprintf(stderr, "Run 'corvel %s--help' for usage.\n",
                 command.empty() ? "" : (command + " ").c_str());
    return tool::kExitUsage;
}

} // namespace

// Runs in a fixed order: declare the options, look for the command word, let CLI11 parse, then
// dispatch. Options are bound by reference to locals of main, so these hold their values only
// after app.parse, and they must outlive it. The exit status is what the chosen command returns,
// or what usage returns for a bad command line.
int main(int argc, char** argv) {
    CLI::App app{"Compile, estimate, inspect and draw signal flows of multi-DSP audio devices.",
                 "corvel"};
    app.set_version_flag("--version", versionText,
                         "Print the versions of the tool, the library "
                         "and cJSON");
    // Zero commands pass the parser on purpose, so that a bare call reaches the last line of main
    // and gets a message listing the commands.
    app.require_subcommand(0, 1);
    // Options of the tool as a whole are taken after the command as well.
    app.fallthrough();
    std::string colour = "auto";
    app.add_option("--color", colour,
                   "Colour the output: auto (on a terminal, unless NO_COLOR is set), always, never")
        ->check(CLI::IsMember({"auto", "always", "never"}));
    app.footer(std::string("Run 'corvel help COMMAND' or 'corvel COMMAND --help' for the options "
                           "of a command. The --json documents are described in docs/cli.md.\n") +
               tool::kExitStatusHelp);

    tool::CompileOptions co;
    bool verbose = false, quiet = false;
    CLI::App* compile = app.add_subcommand(
        "compile", "Analyse a topology for one device, write the analysed topology, the "
                   "flowchart image and the log, and tell whether the design fits.");
    compile->add_option("-p,--product", co.product, "Product type of the device")->required();
    compile->add_option("-s,--subtype", co.subtype, "Subtype of the device (default 0)");
    compile->add_option("-r,--resource", co.resource, "DSP resource catalogue (JSON; - for stdin)")
        ->required();
    compile->add_option("-o,--output", co.output,
                        "Analysed topology to write (default: <topology>.analysed.json in DIR)");
    compile->add_option("-C,--directory", co.directory,
                        "Directory where dsplog.txt and flowchart.db are written (default: .)");
    compile->add_flag("-v,--verbose", verbose, "Also show the library's progress lines");
    compile->add_flag("-q,--quiet", quiet, "Show errors only");
    compile->add_flag("--json", co.json, "Print one JSON document with the whole result");
    compile->add_option("topology", co.topology, "Topology to analyse (JSON; - for stdin)")
        ->required();
    compile->footer(tool::kExitStatusHelp);

    tool::EstimateOptions eo;
    CLI::App* estimate =
        app.add_subcommand("estimate", "Print the CPU load estimate of a device module list "
                                       "(a full device reads 100).");
    estimate->add_option("-r,--resource", eo.resource, "DSP resource catalogue (JSON)")->required();
    estimate->add_option("-C,--directory", eo.directory,
                         "Directory where dsplog.txt is written (default: .)");
    estimate->add_flag("--json", eo.json, "Print a JSON document");
    estimate->add_option("list", eo.list, "Device module list (JSON); - or absent: standard input");
    estimate->footer(tool::kExitStatusHelp);

    // This initial value is the default: CLI11 leaves the variable alone when the argument is
    // absent.
    std::string imagePath = "flowchart.db";
    bool inspectJson = false;
    CLI::App* inspect =
        app.add_subcommand("inspect", "Decode a flowchart image: header, CRC and module records.");
    inspect->add_option("flowchart", imagePath,
                        "Image to decode (default: flowchart.db; - for "
                        "stdin)");
    inspect->add_flag("--json", inspectJson, "Print the decoded image as JSON");
    inspect->footer(tool::kExitStatusHelp);

    // ---- graph ------------------------------------------------------------------------
    tool::GraphOptions go;
    CLI::App* graphCmd = app.add_subcommand(
        "graph", "Draw a topology (best an analysed one) as DOT, SVG, PNG or PDF: one cluster "
                 "per processor with its CPU load, module names, buffer ids, port positions, "
                 "link channels and a legend.");
    graphCmd->add_option("analysed", go.input, "Topology file (JSON; - for stdin)")->required();
    graphCmd
        ->add_option("-f,--format", go.format,
                     "dot, svg, png or pdf (default: from the extension of -o, else dot); "
                     "all but dot need Graphviz's dot program")
        ->check(CLI::IsMember({"dot", "svg", "png", "pdf"}));
    graphCmd->add_option("-o,--output", go.output, "File to write (default: standard output)");
    graphCmd->add_option("-r,--resource", go.resource,
                         "DSP resource catalogue (JSON): module names and the CPU load of "
                         "each DSP");
    graphCmd->add_option("-p,--product", go.product,
                         "Product type: clusters beyond its DSPs are echo-reference processors");
    graphCmd->add_option("-s,--subtype", go.subtype, "Subtype of the product (default 0)");
    // The leading "!" makes this a negative flag: giving --no-legend stores false in go.legend.
    graphCmd->add_flag("!--no-legend", go.legend, "Leave the legend out");
    graphCmd->footer(tool::kExitStatusHelp);
    // ---- end of graph -----------------------------------------------------------------

    bool devicesJson = false;
    CLI::App* devices = app.add_subcommand("devices", "Print the device table.");
    devices->add_flag("--json", devicesJson, "Print the table as JSON");
    devices->footer(tool::kExitStatusHelp);

    // The command word, found before parsing so that an unknown one is named as such.
    std::vector<std::string> commands;
    // The empty filter returns all declared subcommands, whereas the call without arguments, used
    // after parsing, returns those found on the command line. A command added above is thus known
    // here without a second list.
    for (const CLI::App* sub : app.get_subcommands({}))
        commands.push_back(sub->get_name());
    std::vector<std::string> args(argv + 1, argv + argc);
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // The value of --color is a word of its own and would be mistaken for the command: in
        // "--color never compile" both words are skipped and compile is checked. "--color=never"
        // is one word and falls under the next test. Another top-level option that takes a value
        // would need the same treatment.
        if (a == "--color") {
            ++i;
            continue;
        }
        if (!a.empty() && a[0] == '-' && a != "-") continue;
        // Help is answered before parsing, so "corvel help compile" does not ask for the options
        // compile requires.
        if (a == "help") {
            if (i + 1 >= args.size()) {
                std::printf("%s", app.help().c_str());
                return tool::kExitOk;
            }
            const std::string& topic = args[i + 1];
            if (std::find(commands.begin(), commands.end(), topic) == commands.end())
                return usage("unknown command '" + topic + "'",
                             "corvel help " + nearest(topic, commands), "");
            std::printf("%s", app.get_subcommand(topic)->help("corvel").c_str());
            return tool::kExitOk;
        }
        if (std::find(commands.begin(), commands.end(), a) == commands.end()) {
            const std::string closest = nearest(a, commands);
            return usage("unknown command '" + a + "'", closest.empty() ? "" : "corvel " + closest,
                         "");
        }
        // Only the first word that is not an option is checked. Those after it belong to the
        // command and may be file names, even one called help.
        break;
    }

    try {
        // The handlers go from special to general: the types caught first all derive from
        // ParseError, so that handler must stay last. For help and version requests app.exit
        // prints the text and gives the exit status.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ExtrasError& e) {
        // "The following argument(s) were not expected: a b"
        const CLI::App* active = &app;
        // At most one subcommand is allowed, so the loop picks that one or leaves active at the
        // app itself.
        for (CLI::App* sub : app.get_subcommands())
            active = sub;
        const std::string command = active == &app ? "" : active->get_name();
        std::string what = e.what();
        // Only the first unexpected word is reported: a message ending in ": --jsn extra" gives
        // "--jsn".
        const std::size_t colon = what.find(": ");
        std::string first = colon == std::string::npos ? what : what.substr(colon + 2);
        first = first.substr(0, first.find(' '));
        // A lone "-" stands for standard input, so it is reported as an argument, not as an
        // option.
        if (!first.empty() && first[0] == '-' && first != "-") {
            // The value is cut off before comparing, as it would add to the distance:
            // "--colour=never" is looked up as "--colour", one edit from --color.
            const std::string name = first.substr(0, first.find('='));
            const std::string closest = nearest(name, optionNames(active));
            return usage("unknown option '" + first + "'" +
                             (command.empty() ? "" : " for 'corvel " + command + "'"),
                         closest, command);
        }
        return usage("unexpected argument '" + first + "'", "", command);
    } catch (const CLI::ParseError& e) {
        const CLI::App* active = &app;
        for (CLI::App* sub : app.get_subcommands())
            active = sub;
        return usage(e.what(), "", active == &app ? "" : active->get_name());
    }
    tool::setColourMode(colour == "always"  ? tool::ColourMode::Always
                        : colour == "never" ? tool::ColourMode::Never
                                            : tool::ColourMode::Auto);

    if (*compile) {
        // The parser accepts both flags together, so the conflict is settled here, before either
        // sets the verbosity.
        if (verbose && quiet) return usage("-v and -q exclude each other", "", "compile");
        co.verbosity = verbose ? tool::Verbosity::Verbose
                       : quiet ? tool::Verbosity::Quiet
                               : tool::Verbosity::Normal;
        return tool::compile(co);
    }
    if (*estimate) return tool::estimate(eo);
    if (*inspect) return tool::inspectImage(imagePath, inspectJson);
    if (*graphCmd) return tool::graph(go);
    if (*devices) return tool::printDevices(devicesJson);
    // Reached when no command word was given, for example with "--color never" alone; an unknown
    // word has already been turned away by the scan above.
    return usage("a command is required: one of compile, estimate, inspect, graph, devices", "",
                 "");
}
