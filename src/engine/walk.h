// SPDX-License-Identifier: MIT
// The one way every pass follows a connection: ports by position, the destination of a
// connection, the connections a walk reaches, and the rounds of a breadth-first walk.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "documents/topology.h"
#include "engine/id_list.h"
#include "engine/module_map.h"

// Ports by position; nullptr when the position is outside the list.
jInPort* inputAt(const jModule& module, long long position);
jOutPort* outputAt(const jModule& module, long long position);

// The destination of one connection: nulls when the module is missing or the position does
// not name one of its inputs.
struct Destination {
    jModule* module = nullptr;
    jInPort* port = nullptr;
    // The module's id in the map's numbering, when the module is there.
    IdRef ref;
};
Destination follow(const ModuleMap& modules, const jNextPorts& entry);

// The connections of every module a walk can reach from a start list, each followed once:
// a walk that meets a module many times reads its links instead of hashing every
// connection's id again. Valid while no port list or connection changes, so a walk builds
// its own at its start. Modules are reached over connections into any module the map
// holds, whatever the input position. Reached modules get local numbers 0, 1, ... in the
// order they are reached; the tables are as large as the reach, not as the map, so a walk
// over a small part of a large design costs only that part.
//
// What a walk reads for every connection it follows (the hops) is packed apart from what
// only a message or a new loop mark needs (the links), and each input a connection leads
// into has a dense number with its loop mark beside it: a walk over a large design then
// reads a few small arrays instead of a port object somewhere in the document.
class ResolvedConnections {
  public:
    static constexpr uint32_t kNone = IdNumbers::kNone;
    struct Hop {
        const std::string* id = nullptr; // the destination's id
        uint32_t number = kNone;         // in the map's numbering, when it numbers the id
        uint32_t to = kNone;             // the destination's local number, when the map has it
        uint32_t input = kNone;          // the input's number, when the position names one
    };
    struct Link {
        const jNextPorts* entry = nullptr;
        jModule* module = nullptr; // null when the map lacks the destination
        jInPort* port = nullptr;   // null also when the position names no input
    };
    struct Hops {
        const Hop* first;
        const Hop* last;
        const Hop* begin() const { return first; }
        const Hop* end() const { return last; }
    };

    ResolvedConnections(const ModuleMap& modules, const IdList& start);
    // The local number of ref's module, or kNone when it was not reached.
    uint32_t localOf(const IdRef& ref) const;
    // The hops of the module with local number n in output and connection order (none for
    // kNone).
    Hops of(uint32_t n) const {
        if (n >= spans_.size()) return {nullptr, nullptr};
        const Hop* base = hops_.data();
        return {base + spans_[n].first, base + spans_[n].first + spans_[n].count};
    }
    const Link& link(const Hop& hop) const { return links_[&hop - hops_.data()]; }
    // The destination of a hop as a reference in the map's numbering.
    IdRef ref(const Hop& hop) const {
        return {hop.id, hop.number, hop.number == kNone ? nullptr : numbers_};
    }
    // Whether the input a hop leads into is marked as closing a loop (false when it names
    // no input), as the port was when the walk began or as mark() left it since.
    bool marked(const Hop& hop) const { return hop.input != kNone && marks_[hop.input] != 0; }
    // Marks the input a hop leads into, on its port too.
    void mark(const Hop& hop);
    // Modules reached, the start modules the map holds included.
    size_t reached() const { return spans_.size(); }
    // The strongly connected part of each reached module (by local number), over the
    // hops into an input (anyInput false) or into any module (true). Two modules share a
    // part exactly when each reaches the other.
    std::vector<uint32_t> parts(bool anyInput) const;
    // Whether a cycle (a self-loop included) runs through the reached modules, over the
    // hops into any module.
    bool hasCycle() const;

  private:
    struct Span {
        uint32_t first, count;
    };
    struct Slot {
        uint32_t number = kNone; // in the map's numbering
        uint32_t local = kNone;
    };
    uint32_t find(uint32_t number) const;
    // The local number of a module number, given the next one when it is new.
    std::pair<uint32_t, bool> insert(uint32_t number);

    const IdNumbers* numbers_;
    std::vector<Hop> hops_;
    std::vector<Link> links_; // beside hops_, index for index
    std::vector<Span> spans_;
    std::vector<Slot> slots_; // open addressing, at most half full, while the walk reaches
    // Local number by map number, once the reach covers enough of the map to pay for it.
    std::vector<uint32_t> dense_;
    std::vector<uint8_t> marks_; // by input number
};

// Appends to port a connection into input position inputPos of moduleId.
void addConnection(jOutPort& port, int inputPos, const std::string& moduleId);

// Calls visit(entry) for each connection of the module's outputs, in output and connection
// order, passing over empty slots. The outputs are read by index up to the current size: a
// walk never changes the port lists, and the reads would stay in bounds even if one did.
template <class Visit> void forEachConnection(const jModule& module, Visit&& visit) {
    const auto& outputs = module.list_port_tx.vec;
    for (size_t o = 0; o < outputs.size(); ++o) {
        const jOutPort* output = outputs[o].get();
        if (!output) continue;
        for (const auto& entry : output->list_next_port.vec) {
            if (entry) visit(*entry);
        }
    }
}

// One round of a breadth-first walk over a work list whose modules `links` resolved: as many
// entries are taken from the front as the list held when the round began; an id the map
// lacks (the resolution reached every module of the list the map holds) is given to
// `unfound` and dropped; `visit` walks the module of each other id and is given its local
// number and the id's reference. The walked entry is then removed only if it is still at
// the front: a module feeding one of its own inputs has queued itself again at the back,
// and the front is then a module not walked yet. Walks run their rounds in a loop rather
// than by calling themselves, so a deep topology cannot exhaust the stack.
template <class Unfound, class Visit>
void walkRound(const ResolvedConnections& links, IdList& work, Unfound&& unfound, Visit&& visit) {
    const size_t entries = work.size();
    for (size_t step = 0; step < entries && !work.empty(); ++step) {
        const uint64_t taken = work.frontSeq();
        // The id stays where the numbering stored it, whatever the visit appends.
        const IdRef self = work.frontRef();
        const uint32_t n = links.localOf(self);
        if (n == ResolvedConnections::kNone) {
            unfound(self);
            work.pop_front();
            continue;
        }
        visit(n, self);
        if (work.frontSeq() == taken) work.pop_front();
    }
}
