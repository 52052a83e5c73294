// corvel: command-line front end of the library. It drives libcorvel only through corvel.h,
// so every run also exercises the public interface.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "compile.h"
#include "console.h"
#include "corvel.h"
#include "devices.h"
#include "graph.h"
#include "image.h"
#include "topology.h"

namespace {

#define CORVEL_STR2(x) #x
#define CORVEL_STR(x) CORVEL_STR2(x)
constexpr const char* kVersion = "corvel " CORVEL_STR(CORVEL_VERSION_MAJOR) "." CORVEL_STR(
    CORVEL_VERSION_MINOR) "." CORVEL_STR(CORVEL_VERSION_PATCH);

} // namespace

int main(int argc, char** argv) {
    CLI::App app{"Compile, estimate, inspect and draw signal flows of multi-DSP audio devices.",
                 "corvel"};
    app.set_version_flag("--version", kVersion);
    app.require_subcommand(1);

    tool::CompileOptions co;
    CLI::App* compile = app.add_subcommand(
        "compile", "Analyse a topology for one device, write the analysed topology, the "
                   "flowchart image and the log, and summarise the result.");
    compile->add_option("-p,--product", co.product, "Product type of the device")->required();
    compile->add_option("-s,--subtype", co.subtype, "Subtype of the device (default 0)");
    compile->add_option("-r,--resource", co.resource, "DSP resource catalogue (JSON)")->required();
    compile->add_option("-o,--output", co.output,
                        "Analysed topology to write (default: <topology>.analysed.json in DIR)");
    compile->add_option("-C,--directory", co.directory,
                        "Directory where dsplog.txt and flowchart.db are written (default: .)");
    compile->add_flag("-q,--quiet", co.quiet, "Hide progress lines; show warnings and errors");
    compile->add_option("topology", co.topology, "Topology to analyse (JSON)")->required();
    compile->footer("Exit status: 0 success, 1 the library logged failures, 2 the library or "
                    "the tool could not run, 64 usage error.");

    tool::EstimateOptions eo;
    CLI::App* estimate =
        app.add_subcommand("estimate", "Print the CPU load estimate of a device module list "
                                       "(a full device reads 100).");
    estimate->add_option("-r,--resource", eo.resource, "DSP resource catalogue (JSON)")->required();
    estimate->add_option("-C,--directory", eo.directory,
                         "Directory where dsplog.txt is written (default: .)");
    estimate->add_option("list", eo.list, "Device module list (JSON); - or absent: standard input");

    std::string imagePath = "flowchart.db";
    bool json = false;
    CLI::App* inspect =
        app.add_subcommand("inspect", "Decode a flowchart image: header, CRC and module records.");
    inspect->add_option("flowchart", imagePath, "Image to decode (default: flowchart.db)");
    inspect->add_flag("--json", json, "Print the decoded image as JSON");

    tool::GraphOptions go;
    CLI::App* graphCmd = app.add_subcommand(
        "graph", "Draw a topology (best an analysed one) as DOT, SVG, PNG or PDF: one cluster "
                 "per processor with its CPU load, module names, buffer ids, port positions, "
                 "link channels and a legend.");
    graphCmd->add_option("analysed", go.input, "Topology file (JSON)")->required();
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
    graphCmd->add_flag("!--no-legend", go.legend, "Leave the legend out");

    app.add_subcommand("devices", "Print the device table.");

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        tool::error("", e.what());
        std::fprintf(stderr, "Run 'corvel --help' or 'corvel COMMAND --help' for usage.\n");
        return tool::kExitUsage;
    }

    if (*compile) return tool::compile(co);
    if (*estimate) return tool::estimate(eo);
    if (*inspect) return tool::inspectImage(imagePath, json);
    if (*graphCmd) return graph(go);
    return tool::printDevices();
}
