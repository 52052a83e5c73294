#include "topology_generator.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Port {
    std::vector<std::pair<std::string, int>> next; // (module id, input position)
};

struct Module {
    std::string id;
    int type;
    int tag;
    std::vector<Port> out;
    int rx;
};

void appendModule(std::string& s, const Module& m) {
    char head[256];
    std::snprintf(head, sizeof head,
                  R"({"id":"%s","token":"t","type":%d,"tag_id":%d,"rx_num":%d,"tx_num":%zu,)"
                  R"("list_port_rx":)",
                  m.id.c_str(), m.type, m.tag, m.rx, m.out.size());
    s += head;
    if (m.rx == 0) {
        s += "null";
    } else {
        s += "[";
        for (int i = 0; i < m.rx; ++i) {
            s += std::string(i ? "," : "") + R"({"id":)" + std::to_string(i) + "}";
        }
        s += "]";
    }
    s += R"(,"list_port_tx":)";
    if (m.out.empty()) {
        s += "null}";
        return;
    }
    s += "[";
    for (size_t i = 0; i < m.out.size(); ++i) {
        s += std::string(i ? "," : "") + R"({"id":)" + std::to_string(i) + R"(,"list_next_port":)";
        if (m.out[i].next.empty()) {
            s += "null}";
            continue;
        }
        s += "[";
        for (size_t j = 0; j < m.out[i].next.size(); ++j) {
            const auto& [to, pos] = m.out[i].next[j];
            s += std::string(j ? "," : "") + R"({"id":)" + std::to_string(pos) + R"(,"m_id":")" +
                 to + "\"}";
        }
        s += "]}";
    }
    s += "]}";
}

} // namespace

GeneratedFiles generateTopology(int target, int productType, int dspCount) {
    const bool acyclic = productType == 20;
    std::vector<Module> modules;
    modules.reserve(static_cast<size_t>(target) + 64);
    int zone = 0;
    while (static_cast<int>(modules.size()) < target) {
        const std::string z = "z" + std::to_string(zone) + "_";
        const int inputs = 2;          // each with 4 channels
        const int strips = inputs * 4; // one strip per channel
        const std::string mixer = z + "mix";
        // Inputs: type 1 with four outputs, each feeding the head of one strip.
        for (int i = 0; i < inputs; ++i) {
            Module in{z + "in" + std::to_string(i), 1, (zone * inputs + i) % 8, {}, 0};
            in.out.resize(4);
            for (int c = 0; c < 4; ++c)
                in.out[c].next.push_back({z + "s" + std::to_string(i * 4 + c) + "_0", 0});
            modules.push_back(in);
        }
        // Strips of lengths 3 to 6 (gain, eq, compressor, delay, ...), each into the mixer.
        for (int s = 0; s < strips; ++s) {
            const int length = 3 + (s + zone) % 4;
            for (int k = 0; k < length; ++k) {
                Module m{z + "s" + std::to_string(s) + "_" + std::to_string(k),
                         30 + k,
                         0,
                         {},
                         k == 0 ? 2 : 1};
                m.out.resize(1);
                if (k + 1 < length) {
                    m.out[0].next.push_back(
                        {z + "s" + std::to_string(s) + "_" + std::to_string(k + 1), 0});
                } else {
                    m.out[0].next.push_back({mixer, s});
                }
                modules.push_back(m);
            }
        }
        // The mixer: wide fan-in, two outputs.
        Module mix{mixer, 40, 0, {}, strips};
        mix.out.resize(2);
        const std::string post = acyclic ? z + "aec" : z + "fb";
        mix.out[0].next.push_back({z + "out0", 0});
        mix.out[0].next.push_back({z + "out1", 0});
        mix.out[1].next.push_back({post, 0});
        modules.push_back(mix);
        if (acyclic) {
            // Echo canceller between the mixer and an output.
            Module aec{post, 100, 0, {}, 4};
            aec.out.resize(1);
            aec.out[0].next.push_back({z + "out1", 1});
            modules.push_back(aec);
        } else {
            // A feedback path: the mixer's second output through a suppressor back into the
            // second input of the first strip's head.
            Module fb{post, 38, 0, {}, 1};
            fb.out.resize(1);
            fb.out[0].next.push_back({z + "s0_0", 1});
            modules.push_back(fb);
        }
        for (int o = 0; o < 2; ++o) {
            modules.push_back({z + "out" + std::to_string(o), 16, (zone * 2 + o) % 8, {}, 2});
        }
        ++zone;
    }

    GeneratedFiles files;
    std::string& t = files.topology;
    t.reserve(modules.size() * 420);
    t +=
        R"({"contents":{"ipaddr":"192.0.2.1","version":2,"list_topo":[{"id":"bench","buffer_num":null,"list_module":[)";
    for (size_t i = 0; i < modules.size(); ++i) {
        if (i) t += ",";
        appendModule(t, modules[i]);
    }
    t += R"(],"list_route":null}]}})";

    // Costs: the whole design at about 1.6 times what the DSPs hold, so it spills over all.
    const double perModule =
        82.0 * (dspCount > 0 ? dspCount : 1) * 0.9 / static_cast<double>(modules.size());
    std::string& c = files.catalogue;
    c += R"({"project_filename":"bench","modules":[)";
    const int types[] = {1, 16, 30, 31, 32, 33, 34, 35, 38, 40, 100};
    for (size_t i = 0; i < sizeof types / sizeof types[0]; ++i) {
        char entry[200];
        std::snprintf(
            entry, sizeof entry,
            R"(%s{"module_name":"type%d","module_type":%d,"cpu_ulitity":%.9g,"multiChannel":0,"level_num":1})",
            i ? "," : "", types[i], types[i], perModule);
        c += entry;
    }
    c += "]}";
    return files;
}
