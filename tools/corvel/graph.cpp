// SPDX-License-Identifier: MIT
#include "graph.h"

#include <cerrno>
#include <cjson/cJSON.h>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <tuple>
#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif
#include <unordered_map>
#include <vector>

#include "api/device_rows.h"
#include "console.h"
#include "corvel.h"
#include "devices.h"
#include "image.h"

namespace fs = std::filesystem;

namespace tool {

namespace {

std::string quote(const std::string& s) {
    std::string q = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') q += '\\';
        if (c == '\n') {
            q += "\\n";
            continue;
        }
        q += c;
    }
    return q + "\"";
}

// The two ends of the echo-reference link carry these ids; no connection in the file joins
// them, the devices do.
constexpr const char* kEchoLinkOutput = "aecDummyOutput";
// What follows the prefix pairs the two ends: "aecDummyOutput1" belongs to "aecDummyInput1".
constexpr const char* kEchoLinkInput = "aecDummyInput";

// With position 0, rfind can match only at the start, so the rest of the string is not searched.
bool startsWith(const std::string& s, const char* prefix) {
    return s.rfind(prefix, 0) == 0;
}

bool isEchoLinkInput(const Module& m) {
    return startsWith(m.id, kEchoLinkInput);
}

// The node text is copied as it stands between the brackets of a DOT node, so it has to be a valid
// attribute list.
struct Style {
    const char* node;
    const char* legend; // what the legend calls it
};

// The fill colours of these styles are repeated in writeLegend(); change them in both places.
constexpr Style kLinkStyle{"shape=cds, margin=\"0.25,0.05\", style=filled, fillcolor=gold",
                           "link between processors"};
constexpr Style kEchoLinkStyle{"shape=cds, margin=\"0.25,0.05\", style=filled, fillcolor=plum",
                               "echo-reference link end"};
constexpr Style kInputStyle{"shape=invhouse, style=filled, fillcolor=lightblue", "physical input"};
constexpr Style kOutputStyle{"shape=house, style=filled, fillcolor=lightsalmon", "physical output"};
constexpr Style kCancellerStyle{"shape=box, style=\"filled,bold\", fillcolor=palegreen",
                                "echo canceller"};
constexpr Style kProcessingStyle{"shape=box, style=\"rounded,filled\", fillcolor=white",
                                 "processing module"};

const Style& styleOf(const Module& m) {
    if (isEchoLinkInput(m) || startsWith(m.id, kEchoLinkOutput)) return kEchoLinkStyle;
    if (isLink(m.type)) return kLinkStyle;
    if (isInputInterface(m.type)) return kInputStyle;
    if (isOutputInterface(m.type)) return kOutputStyle;
    if (m.type == 100) return kCancellerStyle;
    return kProcessingStyle;
}

// "3", "1-8", "1-4,9": runs of consecutive numbers shortened, in the order met.
std::string runs(const std::vector<int>& ids) {
    std::string s;
    // j moves to the last number of the run that starts at i. The list is not sorted: 3, 4, 4, 5
    // gives "3-4,4-5", and 2, 1 gives "2,1".
    for (std::size_t i = 0; i < ids.size();) {
        std::size_t j = i;
        while (j + 1 < ids.size() && ids[j + 1] == ids[j] + 1)
            ++j;
        if (i) s += ",";
        s += std::to_string(ids[i]);
        if (j > i) s += "-" + std::to_string(ids[j]);
        i = j + 1;
    }
    return s;
}

// intType selects the interface name, and phyId is the number listed after it.
struct Channel {
    int intType = 0;
    int phyId = 0;
};

// "TDM 2-6", "TDM 1-4 LP0 1-2": one group per interface kind met in a row.
std::string channels(const std::vector<Channel>& list) {
    std::string s;
    // Only neighbours are grouped, so a kind that comes back after another one starts a new group.
    // The inner loop takes at least the element at i, so i moves on in each round.
    for (std::size_t i = 0; i < list.size();) {
        std::vector<int> ids;
        std::size_t j = i;
        for (; j < list.size() && list[j].intType == list[i].intType; ++j)
            ids.push_back(list[j].phyId);
        if (i) s += " ";
        s += interfaceName(static_cast<unsigned>(list[i].intType)) + " " + runs(ids);
        i = j;
    }
    return s;
}

// The value is already in percent: 87.5 gives "87.5 %". snprintf cuts a text too long for the
// buffer instead of running past it.
std::string percent(double load) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %%", load);
    return text;
}

// One module with a nid other than 0 is enough; a topology without modules counts as not analysed.
bool isAnalysed(const Topology& topo) {
    for (const Module& m : topo.modules)
        if (m.nid != 0) return true;
    return false;
}

// For type 5 this gives "type 5" without a catalogue, "type 5, not in the catalogue" when it has
// no entry, and otherwise the name followed by "(5)".
std::string typeText(const Module& m, const GraphContext& c) {
    const std::string code = std::to_string(m.type);
    if (!c.haveCatalogue) return "type " + code;
    auto it = c.names.find(m.type);
    if (it == c.names.end()) return "type " + code + ", not in the catalogue";
    return it->second + " (" + code + ")";
}

// The members are indices into topo.modules, the same numbers that name the nodes.
struct Cluster {
    std::vector<std::size_t> members;
    bool echo = false;
};

// The label is Graphviz's HTML-like kind, between angle brackets, so it must not go through
// quote(). Rows for links and loads are left out when the drawing cannot show them.
void writeLegend(std::ostringstream& out, bool analysed, bool loads) {
    out << "  legend [shape=plaintext, margin=0, label=<<table border=\"0\" cellborder=\"1\" "
           "cellspacing=\"0\" cellpadding=\"4\">\n"
        << "    <tr><td colspan=\"2\"><b>legend</b></td></tr>\n";
    // The colours must equal the fillcolor of the style beside them.
    const std::pair<const char*, const Style*> kinds[] = {
        {"lightblue", &kInputStyle}, {"lightsalmon", &kOutputStyle},  {"gold", &kLinkStyle},
        {"plum", &kEchoLinkStyle},   {"palegreen", &kCancellerStyle}, {"white", &kProcessingStyle}};
    for (const auto& [colour, style] : kinds)
        out << "    <tr><td bgcolor=\"" << colour << "\">   </td><td align=\"left\">"
            << style->legend << "</td></tr>\n";
    out << "    <tr><td>b1-8</td><td align=\"left\">buffer ids on the edge</td></tr>\n"
        << "    <tr><td>0 ... 3</td><td align=\"left\">port positions at the tail (output) and "
           "head (input)</td></tr>\n"
        << "    <tr><td><font color=\"firebrick\">- - -</font></td><td align=\"left\">connection "
           "that closes a loop</td></tr>\n";
    if (analysed)
        out << "    <tr><td>TDM 1-4 &#8594; TDM 5-8</td><td align=\"left\">channels of a link "
               "between processors</td></tr>\n"
            << "    <tr><td><font color=\"purple\">&#8212;&#8212;</font></td><td "
               "align=\"left\">echo-reference link</td></tr>\n";
    if (loads)
        out << "    <tr><td bgcolor=\"mistyrose\"><font color=\"red\">DSP</font></td><td "
               "align=\"left\">DSP over its CPU budget (100 %)</td></tr>\n";
    out << "  </table>>];\n";
}

} // namespace

// Builds the whole text in memory: nodes first, boxed by processor when analysed, then the merged
// edges, the echo-reference links, the missing modules and the legend.
std::string toDot(const Topology& topo, const GraphContext& c) {
    const bool analysed = isAnalysed(topo);
    std::ostringstream out;
    const std::string name = topo.name.empty() ? "topology" : topo.name;
    out << "digraph " << quote(name) << " {\n"
        << "  rankdir=LR;\n  compound=true;\n"
        << "  node [fontname=\"Helvetica\", fontsize=10];\n"
        << "  edge [fontname=\"Helvetica\", fontsize=9];\n";
    // Every module of a file that was never analysed reads DSP 0: a cluster would claim an
    // assignment nobody made.
    if (!analysed)
        out << "  labelloc=t;\n  label="
            << quote(name + " (not analysed: no processor assignment yet)") << ";\n";

    // First module of an id wins, as in the library.
    std::unordered_map<std::string, std::size_t> byId;
    for (std::size_t i = 0; i < topo.modules.size(); ++i)
        byId.emplace(topo.modules[i].id, i);
    // True for the one module that stands for its id. Later ones with the same id are drawn
    // neither as nodes nor as sources of edges. The lookup adds nothing to byId, which holds every
    // id already.
    auto first = [&](std::size_t i) { return byId[topo.modules[i].id] == i; };

    // The line ends put in here become line breaks in the drawing once quote() has escaped them.
    auto nodeLabel = [&](const Module& m) {
        std::string label = m.id + "\n" + typeText(m, c);
        if (analysed)
            label += "\nnid " + std::to_string(m.nid) + "  levels " + std::to_string(m.levels);
        return label;
    };
    // Module 4 becomes node n4. Edges use the same name, so both must count in topo.modules, not
    // among the drawn nodes.
    auto writeNode = [&](std::size_t i, const char* indent) {
        const Module& m = topo.modules[i];
        out << indent << "n" << i << " [label=" << quote(nodeLabel(m)) << ", " << styleOf(m).node
            << "];\n";
    };

    if (analysed) {
        // An ordered map, so the processors are written in rising order and equal input gives
        // equal text.
        std::map<int, Cluster> clusters;
        for (std::size_t i = 0; i < topo.modules.size(); ++i)
            if (first(i)) clusters[topo.modules[i].dsp].members.push_back(i);
        for (auto& [dsp, cluster] : clusters) {
            // With a known device, numbers from dspCount up are echo reference processors: for a
            // count of 2, 0 and 1 are DSPs and 2 is not. With a negative count, a cluster is taken
            // for one when it holds a module of type 5.
            cluster.echo = c.dspCount >= 0 && dsp >= c.dspCount;
            if (c.dspCount < 0)
                for (std::size_t i : cluster.members)
                    cluster.echo = cluster.echo || topo.modules[i].type == 5;
        }
        for (const auto& [dsp, cluster] : clusters) {
            std::string label =
                (cluster.echo ? "echo reference processor " : "DSP ") + std::to_string(dsp);
            bool over = false;
            auto load = c.loads.find(dsp);
            // Without a load for this processor the label stays at its name alone.
            if (load != c.loads.end()) {
                // Echo reference processors have no budget the resource pass fills.
                over = !cluster.echo && load->second > 100.0;
                // The processor number comes from the module and may lie outside the buffer list;
                // the count then reads 0.
                const int buffers = dsp >= 0 && static_cast<std::size_t>(dsp) < topo.buffers.size()
                                        ? topo.buffers[dsp]
                                        : 0;
                label += over ? "  OVER BUDGET" : "";
                // An overloaded DSP 1 reads "DSP 1  OVER BUDGET", with "CPU 112.5 % of budget" and
                // the module and buffer counts on the next line.
                label += "\nCPU " + percent(load->second) + (cluster.echo ? "" : " of budget") +
                         "  " + std::to_string(cluster.members.size()) + " modules  " +
                         std::to_string(buffers) + " buffers";
            }
            // The name has to begin with "cluster", as Graphviz draws a box only around subgraphs
            // named so.
            out << "  subgraph " << quote("cluster_" + std::to_string(dsp)) << " {\n"
                << "    label=" << quote(label) << ";\n";
            if (over)
                out << "    style=\"filled,bold\"; color=red; fontcolor=red; "
                       "fillcolor=mistyrose;\n";
            else
                out << "    style=" << (cluster.echo ? "\"filled,dashed\"" : "filled")
                    << "; fillcolor=" << (cluster.echo ? "mintcream" : "whitesmoke") << ";\n";
            for (std::size_t i : cluster.members)
                writeNode(i, "    ");
            out << "  }\n";
        }
    } else {
        for (std::size_t i = 0; i < topo.modules.size(); ++i)
            if (first(i)) writeNode(i, "  ");
    }

    // Parallel connections between the same two modules become one edge listing every
    // buffer id and port, or a multi-channel module would draw as a fan of arrows.
    struct Edge {
        // tails and heads get one entry for each connection. buffers can be shorter, because ids
        // of 0 or less are left out, so the lists must not be read side by side by index.
        std::vector<int> buffers;
        std::vector<int> tails;
        std::vector<int> heads;
        std::vector<Channel> from;
        std::vector<Channel> to;
        bool crosses = false;
    };
    // The loop flag is part of the key, so a connection that closes a loop keeps its own dashed
    // edge beside ordinary ones between the same modules. Outputs 0 and 1 of module 0, leading to
    // inputs 0 and 1 of module 3 with buffers 5 and 6, give one edge n0 -> n3 labelled "b5-6",
    // with "0-1" at both ends.
    std::map<std::tuple<std::size_t, std::string, bool>, Edge> edges;
    std::set<std::string> missing;
    for (std::size_t i = 0; i < topo.modules.size(); ++i) {
        if (!first(i)) continue;
        const Module& s = topo.modules[i];
        for (std::size_t pos = 0; pos < s.outputs.size(); ++pos) {
            const Port& port = s.outputs[pos];
            for (const Connection& conn : port.next) {
                auto it = byId.find(conn.module);
                std::string target;
                bool loop = false;
                const Module* d = nullptr;
                if (it == byId.end()) {
                    // The prefix keeps this name apart from the n names of real modules. It has to
                    // match the node written for the missing id near the end.
                    target = quote("missing:" + conn.module);
                    missing.insert(conn.module);
                } else {
                    target = "n" + std::to_string(it->second);
                    d = &topo.modules[it->second];
                    // The input position comes from the connection and can be out of range, so it
                    // is checked before it is used as an index.
                    loop = conn.input >= 0 &&
                           static_cast<std::size_t>(conn.input) < d->inputs.size() &&
                           d->inputs[conn.input].loopChecked == 1;
                }
                Edge& e = edges[{i, target, loop}];
                if (port.bid > 0) e.buffers.push_back(port.bid);
                e.tails.push_back(static_cast<int>(pos));
                e.heads.push_back(conn.input);
                // A missing module has no processor to compare, hence the test of d.
                if (analysed && d && d->dsp != s.dsp) {
                    // A link's sending end carries the channel of output j on its input j;
                    // the receiving end carries it on the output the connection lands on.
                    e.crosses = true;
                    // Inputs and outputs may differ in number, so the position of the output is
                    // checked against the inputs first.
                    if (isLink(s.type) && isOutputInterface(s.type) && pos < s.inputs.size())
                        e.from.push_back({s.inputs[pos].intType, s.inputs[pos].phyId});
                    if (isLink(d->type) && isInputInterface(d->type) && conn.input >= 0 &&
                        static_cast<std::size_t>(conn.input) < d->outputs.size())
                        e.to.push_back(
                            {d->outputs[conn.input].intType, d->outputs[conn.input].phyId});
                }
            }
        }
    }
    auto edgeEnds = [&](const std::vector<int>& tails, const std::vector<int>& heads) {
        return "taillabel=" + quote(runs(tails)) + ", headlabel=" + quote(runs(heads)) +
               ", labelfontsize=8, labelfontcolor=dimgray";
    };
    // The bytes are a right arrow in UTF-8. A hex escape takes in all hex digits that follow it,
    // so the space after the last one is needed to end it.
    auto linkText = [](const std::vector<Channel>& from, const std::vector<Channel>& to) {
        return channels(from) + " \xE2\x86\x92 " + channels(to);
    };
    for (const auto& [key, e] : edges) {
        const auto& [from, target, loop] = key;
        std::string label;
        if (!e.buffers.empty()) label = "b" + runs(e.buffers);
        // Channels are shown only when both ends gave some; otherwise the arrow would have an
        // empty side.
        if (!e.from.empty() && !e.to.empty())
            label += (label.empty() ? "" : "\n") + linkText(e.from, e.to);
        out << "  n" << from << " -> " << target << " [";
        // The comma can stand here because edgeEnds() always writes attributes after it; whatever
        // follows those brings its own comma.
        if (!label.empty()) out << "label=" << quote(label) << ", ";
        out << edgeEnds(e.tails, e.heads);
        // A loop edge keeps its dashed style even when it also crosses processors.
        // constraint=false keeps it from influencing the ranks, so the forward connections set the
        // left-to-right order.
        if (loop) out << ", style=dashed, color=firebrick, constraint=false";
        // Links between processors would otherwise pull every processor into one long row.
        else if (e.crosses)
            out << ", color=darkgoldenrod, penwidth=1.5, constraint=false";
        out << "];\n";
    }

    // The echo-reference link: the sending end's inputs carry the channels out, the
    // receiving end of the same tag takes them in on its outputs.
    if (analysed) {
        for (std::size_t i = 0; i < topo.modules.size(); ++i) {
            const Module& s = topo.modules[i];
            if (!first(i) || !startsWith(s.id, kEchoLinkOutput)) continue;
            const std::string tag = s.id.substr(std::strlen(kEchoLinkOutput));
            // A sending end without its partner gets no edge, and the partner is not added to the
            // missing modules, since no connection names it.
            auto it = byId.find(kEchoLinkInput + tag);
            if (it == byId.end()) continue;
            const Module& d = topo.modules[it->second];
            std::vector<int> ends;
            std::vector<Channel> from, to;
            // Channels are paired by position up to the shorter list: four inputs against three
            // outputs give three pairs.
            for (std::size_t j = 0; j < s.inputs.size() && j < d.outputs.size(); ++j) {
                ends.push_back(static_cast<int>(j));
                from.push_back({s.inputs[j].intType, s.inputs[j].phyId});
                to.push_back({d.outputs[j].intType, d.outputs[j].phyId});
            }
            out << "  n" << i << " -> n" << it->second
                << " [label=" << quote("echo reference\n" + linkText(from, to)) << ", "
                << edgeEnds(ends, ends)
                << ", color=purple, fontcolor=purple, penwidth=2, constraint=false];\n";
        }
    }

    // A connection to a module the file does not hold is drawn, not dropped: it is a fault
    // worth seeing.
    for (const std::string& id : missing)
        out << "  " << quote("missing:" + id) << " [label=" << quote(id + "\n(missing)")
            << ", shape=box, style=dashed, color=red, fontcolor=red];\n";
    // The budget row depends on whether there are loads, not on whether a catalogue was given.
    if (c.legend) writeLegend(out, analysed, !c.loads.empty());
    out << "}\n";
    return out.str();
}

namespace {
#if !defined(_WIN32)

// Lets render() name the missing program before it starts a child, whose failed exec would show up
// only as an exit status.
bool onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    std::stringstream dirs(path);
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        // An empty entry in PATH stands for the current directory.
        if (dir.empty()) dir = ".";
        const std::string candidate = dir + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) return true;
    }
    return false;
}
#endif

// Takes a number or a string holding one; anything else, a null item included, gives 0.
int numberOf(const cJSON* item) {
    double v = 0;
    if (cJSON_IsNumber(item))
        v = item->valuedouble;
    else if (cJSON_IsString(item))
        v = std::strtod(item->valuestring, nullptr);
    // Converting a double outside the range of int is undefined, so such values become 0 before
    // the cast. The two limits themselves give 0 as well. NaN needs its own test because every
    // comparison with it is false.
    if (std::isnan(v) || v >= static_cast<double>(INT_MAX) || v <= static_cast<double>(INT_MIN))
        return 0;
    return static_cast<int>(v);
}

// Module names by type, first entry of a type winning, keys matched ignoring case: the
// catalogue as the library reads it.
bool readCatalogueNames(const std::string& shown, const std::string& text,
                        std::map<int, std::string>& names) {
    // Frees the tree on each way out. The names are kept as std::string copies, so they outlive
    // it.
    std::unique_ptr<cJSON, decltype(&cJSON_Delete)> root(
        cJSON_ParseWithLength(text.data(), text.size()), cJSON_Delete);
    if (!cJSON_IsObject(root.get())) {
        error(shown, "not a DSP resource catalogue (a JSON object with \"modules\")");
        return false;
    }
    const cJSON* modules = cJSON_GetObjectItem(root.get(), "modules");
    // An object without a "modules" array is accepted and gives no names; each type is then
    // labelled as not in the catalogue.
    if (cJSON_IsArray(modules)) {
        for (const cJSON* e = modules->child; e; e = e->next) {
            if (!cJSON_IsObject(e)) continue;
            const cJSON* n = cJSON_GetObjectItem(e, "module_name");
            // An entry whose name is not a string still claims its type, with an empty name, and a
            // later entry does not replace it.
            names.emplace(numberOf(cJSON_GetObjectItem(e, "module_type")),
                          cJSON_IsString(n) ? n->valuestring : "");
        }
    }
    return true;
}

// The load of each cluster, from the library's own cost model: the estimate entry point with
// a device type that divides by one DSP and counts echo cancellers. It writes dsplog.txt,
// so it runs in a private directory and leaves the caller's files alone.
bool clusterLoads(const Topology& topo, const fs::path& resource, std::map<int, double>& loads) {
#if defined(_WIN32)
    // The estimate is asked in a private directory, which this build does not make.
    (void)topo;
    (void)resource;
    (void)loads;
    warning("", "no CPU loads in the Windows build of the tool");
    return false;
#else
    std::string base = fs::temp_directory_path().string() + "/corvel-graph-XXXXXX";
    // mkdtemp writes the unique part over the Xs in place, so it needs a writable copy that ends
    // in a null byte.
    std::vector<char> dir(base.begin(), base.end());
    dir.push_back('\0');
    if (!::mkdtemp(dir.data())) {
        warning("", std::string("no CPU loads: cannot make a temporary directory: ") +
                        std::strerror(errno));
        return false;
    }
    // An open descriptor leads back to the starting directory even if its path changes meanwhile.
    // The working directory belongs to the whole process, so relative paths mean something else
    // until fchdir() below.
    const int back = ::open(".", O_RDONLY | O_DIRECTORY);
    // If either step fails the process is still where it started, so only the descriptor and the
    // new directory need clearing up.
    if (back < 0 || ::chdir(dir.data()) != 0) {
        warning("", "no CPU loads: cannot enter a temporary directory");
        if (back >= 0) ::close(back);
        std::error_code ec;
        fs::remove_all(dir.data(), ec);
        return false;
    }
    std::unordered_map<std::string, bool> seen;
    std::map<int, std::vector<const Module*>> byDsp;
    for (const Module& m : topo.modules)
        if (seen.emplace(m.id, true).second) byDsp[m.dsp].push_back(&m);
    for (const auto& [dsp, members] : byDsp) {
        cJSON* list = cJSON_CreateObject();
        cJSON_AddNumberToObject(list, "DeviceType", 51);
        cJSON* entries = cJSON_AddArrayToObject(list, "ModuleList");
        for (const Module* m : members) {
            cJSON* e = cJSON_CreateObject();
            cJSON_AddNumberToObject(e, "ModuleType", m->type);
            cJSON_AddNumberToObject(e, "tag_id", m->tag);
            cJSON_AddNumberToObject(e, "Tx", m->txNum);
            cJSON_AddNumberToObject(e, "Rx", m->rxNum);
            cJSON_AddItemToArray(entries, e);
        }
        char* text = cJSON_PrintUnformatted(list);
        cJSON_Delete(list);
        // If the list cannot be printed, this processor gets no entry and its box shows no CPU
        // line.
        if (text) loads[dsp] = topo_cal_cpu(text, resource.string().c_str());
        cJSON_free(text);
    }
    // Goes back before the private directory is removed, so the process is not left standing in a
    // deleted one.
    const bool returned = ::fchdir(back) == 0;
    ::close(back);
    std::error_code ec;
    // With an error_code a failed removal does not throw; the leftover directory does not affect
    // the result.
    fs::remove_all(dir.data(), ec);
    if (!returned) {
        error("", "cannot return to the working directory");
        return false;
    }
    return true;
#endif
}

// A format given by the caller wins over the file name. Otherwise "g.svg" gives "svg", while
// "g.txt", "g.SVG" or no output name gives "dot".
std::string formatOf(const GraphOptions& o) {
    if (!o.format.empty()) return o.format;
    const std::string ext = fs::path(o.output).extension().string();
    if (ext == ".svg" || ext == ".png" || ext == ".pdf") return ext.substr(1);
    return "dot";
}

} // namespace

// Feeds the text to dot through a pipe on its standard input and waits for it to end. With an
// empty outputFile, dot inherits the tool's standard output and draws there.
int render(const std::string& dot, const std::string& format, const std::string& outputFile) {
#if defined(_WIN32)
    (void)dot;
    (void)outputFile;
    (void)format;
    error("", "the Windows build does not start Graphviz's 'dot'; use -f dot and run dot on it");
    return kExitUnavailable;
#else
    if (!onPath("dot")) {
        error("", format + " output needs Graphviz's 'dot' program, which is not on PATH; "
                           "install Graphviz or use -f dot");
        return kExitUnavailable;
    }
    const std::string type = "-T" + format;
    int fds[2];
    if (::pipe(fds) != 0) {
        error("", std::string("pipe: ") + std::strerror(errno));
        return kExitFailed;
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        error("", std::string("fork: ") + std::strerror(errno));
        ::close(fds[0]);
        ::close(fds[1]);
        return kExitFailed;
    }
    // The child closes both pipe ends after dup2: a write end left open in it would keep dot from
    // ever seeing the end of its input. If exec fails, _exit ends the child without flushing stdio
    // buffers copied from the parent, and 127 is reported below as a failure.
    if (pid == 0) {
        ::dup2(fds[0], STDIN_FILENO);
        ::close(fds[0]);
        ::close(fds[1]);
        if (outputFile.empty())
            ::execlp("dot", "dot", type.c_str(), static_cast<char*>(nullptr));
        else
            ::execlp("dot", "dot", type.c_str(), "-o", outputFile.c_str(),
                     static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[0]);
    // A dot that dies early must not kill the tool with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    std::size_t done = 0;
    // A pipe may take only part of the text, so writing goes on from done. An interrupted call is
    // repeated; any other failure ends the loop, and dot's exit status then decides the result.
    while (done < dot.size()) {
        const ssize_t n = ::write(fds[1], dot.data() + done, dot.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fds[1]);
    // The write end has to be closed before this wait: dot reads to the end of its input, so both
    // processes would otherwise wait for each other.
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A dot ended by a signal counts as failed too, and its exit code is read only after a normal
    // exit.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        error(outputFile, "Graphviz's 'dot' failed to draw the graph");
        return kExitFailed;
    }
    return kExitOk;
#endif
}

// Each step returns its own exit status on failure, and the output file is not opened until the
// graph has been built.
int graph(const GraphOptions& o) {
    std::string text;
    const std::string shown = o.input == "-" ? "<stdin>" : o.input;
    if (!readText(shown, o.input, text)) return kExitNoInput;
    Topology topo;
    std::string why;
    if (!parseTopology(text, topo, why)) {
        error(shown, why);
        return kExitData;
    }
    GraphContext context;
    context.legend = o.legend;
    // A negative product means none was chosen; the device table is then not consulted and
    // dspCount keeps its default.
    if (o.product >= 0) {
        const ::DeviceRow* d = ::findDevice(o.product, o.subtype);
        if (!d) {
            error("", "product " + std::to_string(o.product) + " subtype " +
                          std::to_string(o.subtype) +
                          " is not in the device table (see 'corvel devices')");
            return kExitUsage;
        }
        context.dspCount = d->dspCount;
    }
    if (!o.resource.empty()) {
        // Made absolute because clusterLoads() changes the working directory before the library
        // gets this path.
        const fs::path resource = absoluteFrom(fs::current_path(), o.resource);
        std::string catalogue;
        if (!readText(o.resource, resource.string(), catalogue)) return kExitNoInput;
        if (!readCatalogueNames(o.resource, catalogue, context.names)) return kExitData;
        context.haveCatalogue = true;
        // The result is not used: when the estimate cannot be made, a warning has been given and
        // the graph is drawn without loads.
        if (isAnalysed(topo)) clusterLoads(topo, resource, context.loads);
    }
    const std::string dot = toDot(topo, context);
    const std::string format = formatOf(o);
    if (format != "dot") return render(dot, format, o.output);
    if (o.output.empty()) {
        std::fwrite(dot.data(), 1, dot.size(), stdout);
        return kExitOk;
    }
    std::ofstream out(o.output, std::ios::binary | std::ios::trunc);
    out << dot;
    // Closing flushes what is still buffered, so the test after it also catches a disk that fills
    // up at the end. A failed open or write leaves the stream in error as well, so one test covers
    // all three.
    out.close();
    if (!out) {
        error(o.output, "cannot be written");
        return kExitCantCreate;
    }
    return kExitOk;
}

} // namespace tool
