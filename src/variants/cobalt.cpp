// SPDX-License-Identifier: MIT
// Echo-reference device family (product types 26, 27, 50-54). ITopo_Cobalt replaces
// markStandaloneAec, addAecDummies (reference modules mapped onto their echo canceller),
// placeAecModules and buildRouteTable (both empty) and nextPhyChannel (fixed tables);
// ITopo_Cobalt_Indigo and ITopoUmber replace nextPhyChannel, ITopoUmber also linkIntTypes.
#include "variants/cobalt.h"

#include <string>
#include <unordered_map>

#include "engine/saturating.h"

namespace {
// Tags, counts and port ids come from the file: sums are formed in 64 bits and narrowed to
// their low 32 bits (modulo 2^32), as the 32-bit fields hold them, rather than overflowing.
int low32(long long value) {
    return static_cast<int>(value);
}
long long times(int tag, int perTag) {
    return static_cast<long long>(tag) * perTag;
}
// A phy channel of the fixed tables: the block's first channel, the tag's part, the port.
int phyChannel(long long tagPart, int portId, int base) {
    return low32(tagPart + portId + base);
}
} // namespace

int ITopo_Cobalt::nextPhyChannel(int dsp, int, int tag, PhyRow&, PhyRow&, int type, int count,
                                 int portId) {
    if (dsp == 0) {
        switch (type) {
        case 1:
            return phyChannel(times(tag, type1ChannelsPerTag), portId, 1);
        case 16:
            return phyChannel(times(tag, type16ChannelsPerTag), portId, 1);
        case 2:
        case 17:
            return phyChannel(times(tag, count), portId, 27);
        case 4:
        case 19:
            return phyChannel(0, portId, 25);
        case 6:
        case 21:
            return phyChannel(0, portId, 91);
        default:
            return 0;
        }
    }
    if (dsp == 1 && (type == 6 || type == 21)) return phyChannel(0, portId, 1);
    return 0;
}

// These devices need no FPGA routes: the table is written back as it was read.
int ITopo_Cobalt::buildRouteTable(ModuleMap&, IdList&, RouteVec&) {
    return 0;
}

void ITopo_Cobalt::markStandaloneAec(ModuleVec& list) {
    if (!aecOnLastDsp) return;
    jModule* candidate = nullptr;
    int most = 0;
    for (const auto& m : list) {
        if (m && m->type == 100 && m->rx_num > most) {
            candidate = m.get();
            most = m->rx_num;
        }
    }
    if (candidate) candidate->standalone = 1;
}

void ITopo_Cobalt::addAecDummies(ModuleVec& list) {
    // First module of each id, built once: the lookups below stay constant-time.
    std::unordered_map<std::string, jModule*> byId;
    for (const auto& m : list) {
        if (m) byId.emplace(m->id, m.get());
    }
    auto find = [&byId](const std::string& id) -> jModule* {
        const auto it = byId.find(id);
        return it == byId.end() ? nullptr : it->second;
    };

    bool notYetExtended = true;
    int aecNum = 0;
    for (const auto& m : list) {
        if (!m) continue;
        for (const auto& port : m->list_port_tx.vec) {
            if (!port) continue;
            for (const auto& entry : port->list_next_port.vec) {
                if (!entry) continue;
                const jModule* reference = find(entry->m_id);
                if (!reference || reference->type != 20) continue;
                const std::string aecID = reference->match_module_id;
                jModule* canceller = find(aecID);
                // Never move a connection onto a module that does not exist.
                if (!canceller) continue;
                if (notYetExtended) {
                    aecNum = static_cast<int>(canceller->list_port_rx.vec.size());
                    const int added = static_cast<int>(reference->list_port_rx.vec.size());
                    for (int i = 0; i < added; ++i) {
                        auto rx = std::make_shared<jInPort>();
                        rx->id = low32(static_cast<long long>(aecNum) + i);
                        canceller->list_port_rx.vec.push_back(rx);
                    }
                    canceller->rx_num = grownCount(canceller->rx_num, added);
                    notYetExtended = false;
                }
                entry->m_id = aecID;
                entry->id = low32(static_cast<long long>(entry->id) + aecNum);
            }
        }
    }
}

void ITopo_Cobalt::placeAecModules(ModuleVec&, IdList&, IdList&, ModuleMap&) {}

int ITopo_Cobalt_Indigo::nextPhyChannel(int, int, int tag, PhyRow&, PhyRow&, int type, int,
                                        int portId) {
    switch (type) {
    case 1:
    case 16:
        return phyChannel(times(tag, 8), portId, 1);
    case 2:
    case 17:
        return phyChannel(times(tag, 8), portId, 11);
    case 4:
    case 19:
        return phyChannel(0, portId, 9);
    case 18:
        return phyChannel(0, portId, 43);
    // One-DSP devices have no links; link modules found anyway get no channel.
    default:
        return 0;
    }
}

namespace {
// Adds 1 to a counter row entry and returns it; an index outside the row yields 0 and
// leaves every counter as it was.
int countUp(PhyRow& row, int index) {
    if (!isDspTableIndex(index)) return 0;
    return ++row[static_cast<size_t>(index)];
}
} // namespace

int ITopoUmber::nextPhyChannel(int dsp, int matchDsp, int tag, PhyRow& inRow, PhyRow& outRow,
                               int type, int, int portId) {
    // Links to DSP 2 come only from DSP 0 or 1; any other far end gets no channel.
    const bool nearDsp = matchDsp == 0 || matchDsp == 1;
    switch (dsp) {
    case 0:
        switch (type) {
        case 1:
            return phyChannel(times(tag, 8), portId, 1);
        case 2:
            return phyChannel(times(tag, 8), portId, 35);
        case 4:
            return phyChannel(0, portId, 33);
        case 6:
            return phyChannel(0, portId, 25);
        case 7:
            return phyChannel(0, portId, 17);
        case 21:
            return countUp(outRow, matchDsp);
        default:
            return 0;
        }
    case 1:
        switch (type) {
        case 6:
            return countUp(inRow, matchDsp);
        case 16:
            return phyChannel(0, portId, 1);
        case 17:
            return phyChannel(times(tag, 8), portId, 35);
        case 19:
            return phyChannel(0, portId, 33);
        case 21:
            return phyChannel(0, portId, 17);
        case 22:
            return phyChannel(0, portId, 9);
        default:
            return 0;
        }
    case 2:
        if (!nearDsp) return 0;
        if (type == 6) {
            return static_cast<int>(++linkCount[matchDsp] + (matchDsp == 1 ? 16 : 0));
        }
        if (type == 21) {
            return static_cast<int>(++linkCount[2 + matchDsp] + (matchDsp == 1 ? 8 : 0));
        }
        return 0;
    default:
        return 0;
    }
}

std::pair<int, int> ITopoUmber::linkIntTypes(int srcDsp, int dstDsp) {
    // Only DSP 0 to DSP 1 runs over the link ports; every other link is TDM.
    if (srcDsp == 0 && dstDsp == 1) return {1, 2};
    return {0, 0};
}
