// SPDX-License-Identifier: MIT
#include "topology_generator.h"

#include <algorithm>
#include <cstdint>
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
    std::string match = {};
};

void appendModule(std::string& s, const Module& m) {
    char head[256];
    std::snprintf(head, sizeof head,
                  R"({"id":"%s","token":"t","type":%d,"tag_id":%d,"rx_num":%d,"tx_num":%zu,)",
                  m.id.c_str(), m.type, m.tag, m.rx, m.out.size());
    s += head;
    if (!m.match.empty()) s += R"("match_module_id":")" + m.match + "\",";
    s += R"("list_port_rx":)";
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

// The topology document of the modules and a catalogue with one entry per type; costs put
// the whole design at about 1.6 times what the DSPs hold, so it spills over all.
GeneratedFiles writeFiles(const std::vector<Module>& modules, int dspCount, const int* types,
                          size_t typeCount) {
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

    const double perModule =
        82.0 * (dspCount > 0 ? dspCount : 1) * 0.9 / static_cast<double>(modules.size());
    std::string& c = files.catalogue;
    c += R"({"project_filename":"bench","modules":[)";
    for (size_t i = 0; i < typeCount; ++i) {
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

    const int types[] = {1, 16, 30, 31, 32, 33, 34, 35, 38, 40, 100};
    return writeFiles(modules, dspCount, types, sizeof types / sizeof types[0]);
}

namespace {

// splitmix64: the same sequence on every platform and standard library.
class Random {
  public:
    explicit Random(uint64_t seed) : state_(seed) {}
    uint64_t next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // A number in [0, n), n > 0.
    uint32_t below(uint32_t n) { return static_cast<uint32_t>(next() % n); }
    bool chance(uint32_t perMille) { return below(1000) < perMille; }

  private:
    uint64_t state_;
};

enum class EchoForm {
    Bridged,   // the canceller alone; the device bridges it itself
    Reference, // a reference module (type 20) names its canceller
    Start,     // a reference start module (type 5) feeds the canceller
};

EchoForm echoFormOf(int productType) {
    switch (productType) {
    case 20:
        return EchoForm::Bridged;
    case 24:
    case 26:
    case 27:
    case 50:
    case 51:
    case 52:
    case 53:
    case 54:
        return EchoForm::Reference;
    default:
        return EchoForm::Start;
    }
}

void connect(Module& from, size_t output, const std::string& to, int position) {
    from.out[output].next.push_back({to, position});
}

} // namespace

GeneratedFiles generateCrossTopology(int target, int productType, int dspCount, uint64_t seed) {
    Random random(seed);
    const bool loops = productType != 20;
    const EchoForm echo = echoFormOf(productType);
    constexpr int kGlobalTail = 4; // matrix, two recorders, monitor
    std::vector<Module> modules;
    modules.reserve(static_cast<size_t>(target) + 96);
    modules.push_back({"page", 1, 0, {}, 0});
    modules.push_back({"music", 3, 0, {}, 0});
    modules[0].out.resize(1);
    modules[1].out.resize(1);
    std::vector<std::vector<size_t>> strip, heads; // per zone: its strip modules, strip heads
    std::vector<size_t> mixAt;                     // per zone: its mixer
    int zone = 0;
    while (static_cast<int>(modules.size()) + kGlobalTail < target) {
        const std::string z = "x" + std::to_string(zone) + "_";
        const std::string mixer = z + "mix";
        constexpr int kStrips = 8, kAux = 3;
        Module aux[kAux];
        for (int a = 0; a < kAux; ++a) {
            aux[a] = {z + "aux" + std::to_string(a), 40, 0, {}, 0};
            aux[a].out.resize(1);
        }
        std::vector<Module> zoneModules;
        for (int i = 0; i < 2; ++i) {
            Module in{z + "in" + std::to_string(i), 1, (zone * 2 + i) % 8, {}, 0};
            in.out.resize(4);
            for (int c = 0; c < 4; ++c)
                connect(in, c, z + "s" + std::to_string(i * 4 + c) + "_0", 0);
            zoneModules.push_back(in);
        }
        std::vector<size_t> stripAt, headAt;
        for (int s = 0; s < kStrips; ++s) {
            const int length = 3 + static_cast<int>(random.below(4));
            for (int k = 0; k < length; ++k) {
                const std::string id = z + "s" + std::to_string(s) + "_" + std::to_string(k);
                Module m{id, 30 + k, 0, {}, k == 0 ? 2 : 1};
                m.out.resize(1);
                if (k + 1 < length) {
                    connect(m, 0, z + "s" + std::to_string(s) + "_" + std::to_string(k + 1), 0);
                } else {
                    connect(m, 0, mixer, s);
                }
                // Taps into two of the aux buses, sometimes all three.
                const uint32_t skip = random.below(kAux);
                const bool all = random.chance(500);
                for (uint32_t a = 0; a < kAux; ++a) {
                    if (a == skip && !all) continue;
                    connect(m, 0, aux[a].id, aux[a].rx++);
                }
                // A module feeding one of its own inputs.
                if (loops && zone % 4 == 2 && s == 1 && k == 1) {
                    connect(m, 0, id, m.rx);
                    ++m.rx;
                }
                if (k == 0) headAt.push_back(modules.size() + zoneModules.size());
                stripAt.push_back(modules.size() + zoneModules.size());
                zoneModules.push_back(m);
            }
        }
        for (Module& a : aux) {
            zoneModules.push_back(a);
        }
        // The mixer: the strips, the paging microphone, the music player and the feeds
        // from earlier zones.
        Module mix{mixer, 40, 0, {}, kStrips + 3};
        mix.out.resize(2);
        connect(modules[0], 0, mixer, kStrips);
        connect(modules[1], 0, mixer, kStrips + 1);
        connect(mix, 0, z + "out0", 0);
        connect(mix, 1, "matrix", zone);
        const std::string aec = z + "aec";
        connect(mix, 0, aec, 0);
        Module canceller{aec, 100, zone, {}, 4};
        canceller.out.resize(1);
        connect(canceller, 0, z + "out1", 0);
        if (loops && zone % 8 == 0) {
            // A feedback path from the mixer back into the first strip's head.
            Module fb{z + "fb", 38, 0, {}, 1};
            fb.out.resize(1);
            connect(mix, 0, fb.id, 0);
            connect(fb, 0, z + "s0_0", 1);
            zoneModules.push_back(fb);
        }
        // Fed by the paging microphone; feeds from earlier zones come in behind.
        Module xin{z + "xin", 34, 0, {}, 1};
        xin.out.resize(1);
        connect(modules[0], 0, xin.id, 0);
        connect(xin, 0, mixer, kStrips + 2);
        mixAt.push_back(modules.size() + zoneModules.size());
        zoneModules.push_back(mix);
        zoneModules.push_back(xin);
        zoneModules.push_back(canceller);
        if (zone % 8 == 4) {
            if (echo == EchoForm::Reference) {
                Module ref{z + "ref", 20, 0, {}, 1};
                ref.match = aec;
                connect(modules[1], 0, ref.id, 0);
                zoneModules.push_back(ref);
            } else if (echo == EchoForm::Start) {
                Module ref{z + "ref", 5, zone / 8 % 4, {}, 0};
                ref.out.resize(1);
                connect(ref, 0, aec, 1);
                zoneModules.push_back(ref);
            }
        }
        for (Module& m : zoneModules)
            modules.push_back(std::move(m));
        // Outputs: the mixer and an aux bus; the canceller and the other two aux buses.
        modules.push_back({z + "out0", 16, (zone * 2) % 8, {}, 2});
        modules.push_back({z + "out1", 16, (zone * 2 + 1) % 8, {}, 3});
        strip.push_back(std::move(stripAt));
        heads.push_back(std::move(headAt));
        ++zone;
    }
    // Aux buses into the zone outputs (found by id: their place depends on the zone's loops).
    for (Module& m : modules) {
        const std::string& id = m.id;
        const size_t cut = id.rfind("_aux");
        if (cut == std::string::npos || m.type != 40) continue;
        const std::string z = id.substr(0, cut + 1);
        const int a = id.back() - '0';
        connect(m, 0, z + (a == 0 ? "out0" : "out1"), a == 0 ? 1 : a);
    }
    // The central matrix with the recorders and a monitor behind it.
    Module matrix{"matrix", 40, 0, {}, zone};
    matrix.out.resize(3);
    connect(matrix, 0, "rec0", 0);
    connect(matrix, 1, "rec1", 0);
    connect(matrix, 2, "monitor", 0);
    modules.push_back(matrix);
    modules.push_back({"rec0", 18, 0, {}, 1});
    modules.push_back({"rec1", 18, 1, {}, 1});
    modules.push_back({"monitor", 16, 0, {}, 1});

    // About one connection in twenty runs from one zone into a strip head of any later one: a
    // quarter of them from the zone's mix (delay lines, reference feeds), the rest from a
    // point in a strip. Feeds so cross several zones in a row.
    size_t connections = 0;
    for (const Module& m : modules) {
        for (const Port& p : m.out)
            connections += p.next.size();
    }
    const size_t longOnes = zone > 1 ? connections / 19 : 0;
    for (size_t n = 0; n < longOnes; ++n) {
        const uint32_t from = random.below(static_cast<uint32_t>(zone - 1));
        const uint32_t to = from + 1 + random.below(static_cast<uint32_t>(zone - 1 - from));
        const std::vector<size_t>& sources = strip[from];
        const std::vector<size_t>& targets = heads[to];
        Module& source =
            random.below(4) == 0
                ? modules[mixAt[from]]
                : modules[sources[random.below(static_cast<uint32_t>(sources.size()))]];
        Module& into = modules[targets[random.below(static_cast<uint32_t>(targets.size()))]];
        connect(source, 0, into.id, into.rx++);
    }
    const int types[] = {1, 3, 5, 6, 16, 18, 20, 21, 30, 31, 32, 33, 34, 35, 38, 40, 100};
    return writeFiles(modules, dspCount, types, sizeof types / sizeof types[0]);
}

GeneratedFiles generateFanOutTopology(int target, bool ownOutputs, int dspCount) {
    std::vector<Module> modules;
    modules.push_back({"src", 1, 0, {}, 0});
    modules[0].out.resize(1);
    const int fed = ownOutputs ? std::max(1, (target - 1) / 2) : std::max(1, target - 1);
    for (int i = 0; i < fed; ++i) {
        const std::string id = "f" + std::to_string(i);
        connect(modules[0], 0, id, 0);
        Module m{id, 30, 0, {}, 2};
        m.out.resize(1);
        connect(m, 0, id, 1);
        if (ownOutputs) connect(m, 0, "o" + std::to_string(i), 0);
        modules.push_back(m);
        if (ownOutputs) modules.push_back({"o" + std::to_string(i), 16, i % 8, {}, 1});
    }
    const int types[] = {1, 16, 30};
    return writeFiles(modules, dspCount, types, sizeof types / sizeof types[0]);
}
