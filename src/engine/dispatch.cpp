// SPDX-License-Identifier: MIT
// Dispatch: classifies the modules of `mlist` as input interface, output interface or
// processing module and types the link ports; then numbers each DSP's buffers, the
// physical channels of interface ports, the node ids and levels. Reads the connections,
// `dsp_index` and the current catalogue; writes `interface_type`, `bid`, `phy_id`, link
// `int_type`, `nid`, `level_num` and `buffer_num`.
#include <algorithm>
#include <cstdint>
#include <string>

#include "engine/interface_kinds.h"
#include "engine/itopo.h"

using interface_kinds::isInputInterface;
using interface_kinds::isOutputInterface;

int ITopo::assignInterfaceTypes(IdList& mlist, ModuleMap& modules) {
    for (jModule* m : inOrder(modules, mlist)) {
        if (!m) continue;
        m->interface_type = isInputInterface(m->type) ? 1 : isOutputInterface(m->type) ? 2 : 0;
        if (extChannelNum <= 0 || m->type != 21) continue;
        // A link whose ends are not both DSPs of the table keeps its port types; a
        // replacement of linkIntTypes then never sees such an index either.
        if (!isDspTableIndex(m->dsp_index)) continue;
        for (const auto& port : m->list_port_tx.vec) {
            for (const auto& entry : port->list_next_port.vec) {
                jModule* dst = modules.find(entry->m_id);
                if (!dst || dst->dsp_index >= dspCount || !isDspTableIndex(dst->dsp_index))
                    continue;
                const auto [rxSide, txSide] = linkIntTypes(m->dsp_index, dst->dsp_index);
                if (jInPort* in = inputAt(*m, port->id)) in->int_type = rxSide;
                if (jOutPort* out = outputAt(*dst, entry->id)) out->int_type = txSide;
            }
        }
    }
    return 0;
}

std::pair<int, int> ITopo::linkIntTypes(int srcDsp, int dstDsp) {
    if (!isDspTableIndex(srcDsp) || !isDspTableIndex(dstDsp)) return {0, 0};
    // Only the pairs wired with link ports differ from (0, 0); the rest run over TDM.
    if (srcDsp == 0 && dstDsp == 1) return {1, 2};
    if (srcDsp == 0 && dstDsp == 2) return {2, 1};
    if (srcDsp == 1 && dstDsp == 2) return {1, 2};
    return {0, 0};
}

int ITopo::nextPhyChannel(int dsp, int, int, PhyRow& inRow, PhyRow& outRow, int type, int, int) {
    if (!isDspTableIndex(dsp)) return 0;
    const auto d = static_cast<size_t>(dsp);
    if (type >= 1 && type <= 6) return ++inRow[d];
    if (type >= 16 && type <= 21) return ++outRow[d];
    return 0;
}

int ITopo::dispatchModules(IdList& mlist, ModuleMap& modules, std::vector<int>& buffers) {
    // Every DSP of the table has its count, however short the list came in.
    if (buffers.size() < static_cast<size_t>(kDspTableSize)) buffers.resize(kDspTableSize, 0);

    // Buffers. Ids are kept in 64 bits so a huge count from the file cannot overflow;
    // they are stored as the int the document holds.
    int current = 0;
    int64_t next = static_cast<int64_t>(buffers[0]) + 1;
    for (jModule* m : inOrder(modules, mlist)) {
        // A module outside the DSP table has no buffer count to draw from: it gets no
        // buffers and leaves the numbering where it was.
        if (!m || !isDspTableIndex(m->dsp_index)) continue;
        if (!sharedBufferIds && m->dsp_index != current) {
            buffers[static_cast<size_t>(current)] = static_cast<int>(next - 1);
            current = m->dsp_index;
            next = static_cast<int64_t>(buffers[static_cast<size_t>(current)]) + 1;
        }
        if (m->type == 21) continue;
        for (const auto& port : m->list_port_tx.vec) {
            if (port->list_next_port.vec.empty()) continue;
            port->bid = static_cast<int>(next++);
            for (const auto& entry : port->list_next_port.vec) {
                if (jInPort* in = follow(modules, *entry).port) in->bid = port->bid;
            }
        }
    }

    // Physical channels. A port whose module lies outside the DSP table or whose interface
    // type is not one of the three has no counter: it gets channel 0 and counts nothing.
    PhyRow inputNum[interface_kinds::kKindCount] = {};
    PhyRow outputNum[interface_kinds::kKindCount] = {};
    auto channel = [&](const jModule& m, int intType, int matchDsp, int portId) {
        if (!isDspTableIndex(m.dsp_index) || !interface_kinds::isKind(intType)) return 0;
        const auto row = static_cast<size_t>(intType);
        return nextPhyChannel(m.dsp_index, matchDsp, m.tag_id, inputNum[row], outputNum[row],
                              m.type, std::max(m.tx_num, m.rx_num), portId);
    };
    for (jModule* m : inOrder(modules, mlist)) {
        if (!m) continue;
        if (m->type != 21) {
            for (const auto& port : m->list_port_tx.vec) {
                if (port->list_next_port.vec.empty()) continue;
                port->phy_id = channel(*m, port->int_type, port->match_dsp_index, port->id);
            }
        }
        if (m->type != 6) {
            for (const auto& port : m->list_port_rx.vec) {
                if (port->bid <= 0) continue;
                port->phy_id = channel(*m, port->int_type, port->match_dsp_index, port->id);
            }
        }
    }
    buffers[static_cast<size_t>(current)] = static_cast<int>(next - 1);

    // Node ids and levels.
    int nid = 1;
    for (jModule* m : inOrder(modules, mlist)) {
        if (!m) continue;
        int64_t level = 0;
        if (const ModuleEntry* entry = findModule(currentCatalogue(), m->type)) {
            level = entry->level_num;
            if (entry->multiChannel != 0) level *= std::max(m->rx_num, m->tx_num);
        } else {
            // The system's exact text, "not int the" included.
            log(0, 3, "module id %s is not int the dsp resource file.\n", m->id.c_str());
        }
        m->nid = nid++;
        m->level_num = static_cast<int>(level);
        log(2, 0, "module %s[%d] dispatched to DSP %d,level num %d.\n", m->id.c_str(), m->nid,
            m->dsp_index, m->level_num);
    }

    std::string summary;
    const int shown = std::min<int>(dspCount, static_cast<int>(buffers.size()));
    for (int i = 0; i < shown; ++i) {
        summary += "DSP " + std::to_string(i) + " buffer number is " +
                   std::to_string(buffers[static_cast<size_t>(i)]) + ".\n";
    }
    log(2, 0, "%s", summary.c_str());
    return 0;
}
