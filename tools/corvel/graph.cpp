#include "graph.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <tuple>
#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif
#include <unordered_map>

#include "console.h"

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

const char* nodeStyle(const Module& m) {
    if (isLink(m.type)) return "shape=cds, style=filled, fillcolor=gold";
    if (isInputInterface(m.type)) return "shape=invhouse, style=filled, fillcolor=lightblue";
    if (isOutputInterface(m.type)) return "shape=house, style=filled, fillcolor=lightsalmon";
    if (m.type == 100) return "shape=box, style=\"filled,bold\", fillcolor=palegreen";
    return "shape=box, style=rounded";
}

std::string clusterLabel(int dsp, bool echoProcessor) {
    if (echoProcessor) return "echo reference processor " + std::to_string(dsp);
    return "DSP " + std::to_string(dsp);
}

// "b3", "b1-8", "b1-4,9": runs of consecutive ids shortened, in the order met.
std::string bufferLabel(const std::vector<int>& ids) {
    std::string s = "b";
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

} // namespace

std::string toDot(const Topology& topo, int dspCount) {
    std::ostringstream out;
    out << "digraph " << quote(topo.name.empty() ? "topology" : topo.name) << " {\n"
        << "  rankdir=LR;\n  compound=true;\n"
        << "  node [fontname=\"Helvetica\", fontsize=10];\n"
        << "  edge [fontname=\"Helvetica\", fontsize=9];\n";

    // First module of an id wins, as in the library.
    std::unordered_map<std::string, std::size_t> byId;
    for (std::size_t i = 0; i < topo.modules.size(); ++i)
        byId.emplace(topo.modules[i].id, i);

    std::map<int, std::vector<std::size_t>> clusters;
    for (std::size_t i = 0; i < topo.modules.size(); ++i) {
        if (byId[topo.modules[i].id] == i) clusters[topo.modules[i].dsp].push_back(i);
    }
    for (const auto& [dsp, members] : clusters) {
        bool echo = dspCount >= 0 && dsp >= dspCount;
        if (dspCount < 0) {
            for (std::size_t i : members)
                echo = echo || topo.modules[i].type == 5;
        }
        out << "  subgraph " << quote("cluster_" + std::to_string(dsp)) << " {\n"
            << "    label=" << quote(clusterLabel(dsp, echo)) << ";\n"
            << "    style=" << (echo ? "\"filled,dashed\"" : "filled")
            << "; fillcolor=" << (echo ? "mintcream" : "whitesmoke") << ";\n";
        for (std::size_t i : members) {
            const Module& m = topo.modules[i];
            out << "    n" << i << " [label="
                << quote(m.id + "\ntype " + std::to_string(m.type) + "  nid " +
                         std::to_string(m.nid) + "  levels " + std::to_string(m.levels))
                << ", " << nodeStyle(m) << "];\n";
        }
        out << "  }\n";
    }

    // Parallel connections between the same two modules become one edge listing every
    // buffer id, or a multi-channel module would draw as a fan of arrows.
    struct Edge {
        std::vector<int> buffers;
        std::vector<std::string> ports;
    };
    std::map<std::tuple<std::size_t, std::string, bool>, Edge> edges;
    std::set<std::string> missing;
    for (std::size_t i = 0; i < topo.modules.size(); ++i) {
        if (byId[topo.modules[i].id] != i) continue;
        for (const Port& port : topo.modules[i].outputs) {
            for (const Connection& c : port.next) {
                auto it = byId.find(c.module);
                std::string target;
                bool loop = false;
                if (it == byId.end()) {
                    target = quote("missing:" + c.module);
                    missing.insert(c.module);
                } else {
                    target = "n" + std::to_string(it->second);
                    const Module& d = topo.modules[it->second];
                    loop = c.input >= 0 && static_cast<std::size_t>(c.input) < d.inputs.size() &&
                           d.inputs[c.input].loopChecked == 1;
                }
                Edge& e = edges[{i, target, loop}];
                if (port.bid > 0) e.buffers.push_back(port.bid);
                e.ports.push_back(std::to_string(port.id) + "->" + std::to_string(c.input));
            }
        }
    }
    for (const auto& [key, e] : edges) {
        const auto& [from, target, loop] = key;
        out << "  n" << from << " -> " << target << " [";
        if (!e.buffers.empty()) out << "label=" << quote(bufferLabel(e.buffers)) << ", ";
        std::string tip = "ports";
        for (const std::string& p : e.ports)
            tip += " " + p;
        out << "tooltip=" << quote(tip);
        if (loop) out << ", style=dashed, color=firebrick, constraint=false";
        out << "];\n";
    }
    // A connection to a module the file does not hold is drawn, not dropped: it is a fault
    // worth seeing.
    for (const std::string& id : missing)
        out << "  " << quote("missing:" + id) << " [label=" << quote(id + "\n(missing)")
            << ", shape=box, style=dashed, color=red, fontcolor=red];\n";
    out << "}\n";
    return out.str();
}

#if !defined(_WIN32)
namespace {

bool onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    std::stringstream dirs(path);
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (dir.empty()) dir = ".";
        const std::string candidate = dir + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) return true;
    }
    return false;
}

} // namespace

#endif

int renderSvg(const std::string& dot, const std::string& outputFile) {
#if defined(_WIN32)
    (void)dot;
    (void)outputFile;
    error("", "the Windows build does not start Graphviz's 'dot'; use -f dot and run dot on it");
    return kExitFailed;
#else
    if (!onPath("dot")) {
        error("", "SVG output needs Graphviz's 'dot' program, which is not on PATH; install "
                  "Graphviz or use -f dot");
        return kExitFailed;
    }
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
    if (pid == 0) {
        ::dup2(fds[0], STDIN_FILENO);
        ::close(fds[0]);
        ::close(fds[1]);
        if (outputFile.empty())
            ::execlp("dot", "dot", "-Tsvg", static_cast<char*>(nullptr));
        else
            ::execlp("dot", "dot", "-Tsvg", "-o", outputFile.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[0]);
    // A dot that dies early must not kill the tool with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    std::size_t done = 0;
    while (done < dot.size()) {
        const ssize_t n = ::write(fds[1], dot.data() + done, dot.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fds[1]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        error(outputFile, "Graphviz's 'dot' failed to draw the graph");
        return kExitFailed;
    }
    return kExitOk;
#endif
}

} // namespace tool
