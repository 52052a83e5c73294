// SPDX-License-Identifier: MIT
// Echo-cancellation modules. addAecDummies splits each echo canceller's outputs off through
// a dummy output (type 21) and a new dummy input source (type 1) in the document's module
// list. placeAecModules orders each echo reference chain, puts it on a processor index of
// its own behind the DSPs, wires the reference into the canceller and appends it to mlist.
#include <string>
#include <utility>

#include "engine/itopo.h"
#include "engine/saturating.h"

void ITopo::addAecDummies(ModuleVec& list) {
    // Only the modules read from the file are visited, never the dummies appended here.
    const size_t count = list.size();
    for (size_t i = 0; i < count; ++i) {
        const ModulePtr canceller = list[i];
        if (!canceller || canceller->type != 100) continue;
        const std::string tag = std::to_string(canceller->tag_id);

        auto input = std::make_shared<jModule>();
        input->id = "aecDummyInput" + tag;
        input->type = 1;
        input->tag_id = canceller->tag_id;
        input->tx_num = canceller->tx_num;
        // The text form gives a copy that shares no port or connection with the canceller.
        input->list_port_tx.fromJson(canceller->list_port_tx.toString());

        auto output = std::make_shared<jModule>();
        output->id = "aecDummyOutput" + tag;
        output->type = 21;
        output->rx_num = canceller->tx_num;

        const auto ports = canceller->list_port_tx.vec;
        for (size_t k = 0; k < ports.size(); ++k) {
            if (!ports[k]) continue;
            auto rx = std::make_shared<jInPort>();
            rx->id = ports[k]->id;
            // Connections address inputs by position: name the input just made for this
            // output, so a canceller with non-positional port ids keeps every connection.
            const int position = static_cast<int>(output->list_port_rx.vec.size());
            output->list_port_rx.vec.push_back(rx);
            ports[k]->list_next_port.vec.clear();
            addConnection(*ports[k], position, output->id);
        }
        list.push_back(input);
        list.push_back(output);
    }
}

void ITopo::placeAecModules(ModuleVec&, IdList& aecModule, IdList& mlist, ModuleMap& modules) {
    for (const std::string& x : aecModule.toVector()) {
        jModule* reference = modules.find(x);
        if (!reference) {
            log(1, 3, "module %s unfound.\n", x.c_str());
            continue;
        }

        // The driver's loop checks never walk from a reference; a loop in its chain would
        // keep the ordering below from finishing. Check it here with a table of its own,
        // so the engine's upstream table stays as the second ordering left it.
        IdList aecmdolelisttmp{x};
        IdList mAeclist;
        {
            const ShareResolution share(*this, ResolvedConnections::Reach::Part);
            {
                UpstreamTable own;
                std::swap(upstream, own);
                detectLoops(modules, IdList{x});
                std::swap(upstream, own);
            }
            resortModules(modules, aecmdolelisttmp, mAeclist);
        }
        if (mAeclist.empty()) continue;

        // A canceller may have the empty string for an id: whether one was found is kept
        // apart from its id.
        std::string aecModuleID;
        bool aecFound = false;
        int aecFirstInput = 4;

        const jModule* front = modules.find(mAeclist.front());
        const long long p = static_cast<long long>(dspCount) + (front ? front->tag_id : 0);
        // Per-DSP tables hold 12 entries: a chain whose index falls outside them stays on
        // the DSP the resource pass gave it.
        const bool place = isDspTableIndex(p);
        if (!place) {
            log(1, 0, "aec module %s: processor index %lld out of range, chain left in place.\n",
                x.c_str(), p);
        }

        for (const std::string& y : mAeclist) {
            jModule* m = modules.find(y);
            if (!m) continue;
            if (place) m->dsp_index = static_cast<int>(p);
            if (m->type == 100) {
                m->rx_num = grownCount(m->rx_num, 4);
                // The reference inputs are named by the position they take, which is 4-7 on
                // the usual four-input canceller.
                aecFirstInput = static_cast<int>(m->list_port_rx.vec.size());
                for (int id = 4; id < 8; ++id) {
                    auto rx = std::make_shared<jInPort>();
                    rx->id = id;
                    m->list_port_rx.vec.push_back(rx);
                }
                aecModuleID = y;
                aecFound = true;
            }
        }

        // Counts from the file may sit at the top of their range: they stay there.
        reference->tx_num = grownCount(reference->tx_num, 4);
        for (int i = 0; i < 4; ++i) {
            auto tx = std::make_shared<jOutPort>();
            tx->id = 4 + i;
            addConnection(*tx, aecFound ? aecFirstInput + i : 4 + i, aecModuleID);
            reference->list_port_tx.vec.push_back(tx);
        }

        for (const std::string& y : mAeclist)
            mlist.push_back(y);
    }
}
