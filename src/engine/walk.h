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
// a walk that meets a module many times reads its hops instead of hashing every
// connection's id again. Valid while no port list or connection changes, so a walk builds
// its own at its start (or takes the one the detection before it built). Modules are
// reached over connections into any module the map holds, whatever the input position.
// Reached modules get local numbers 0, 1, ... in the order they are reached.
//
// What a walk reads for every connection it follows (a hop, eight bytes) is packed apart
// from the connection itself, which only a message needs, and from the destination's local
// and input numbers, which only marking and the strongly connected parts need. Each input
// of a reached module has a dense number with its loop mark beside it: a walk over a large
// design reads a few small arrays instead of port objects all over the document.
//
// Reach::Part resolves only what the walk reaches, so a walk over a small part of a large
// design (an echo-reference chain) costs only that part. Reach::WholeMap resolves every
// module of the map in the map's (the document's) order, which reads the document in the
// order it lies in memory, and then numbers the modules the walk reaches in the same order
// as Reach::Part: for the walks over most of a design. Both give the same hops and numbers.
class ResolvedConnections {
  public:
    static constexpr uint32_t kNone = IdNumbers::kNone;
    enum class Reach { Part, WholeMap };
    struct Hop {
        uint32_t number = kNone; // the destination in the map's numbering, when it numbers the id
        uint8_t inMap = 0;       // whether the map holds the destination
        uint8_t toInput = 0;     // whether the position names one of its inputs
        // Whether that input is marked as closing a loop, kept with every hop into it.
        uint8_t marked = 0;
        // Whether both ends lie in one strongly connected part (after findParts).
        uint8_t samePart = 0;
    };
    // Eight to a cache line: on a large design the walks' reads of hops miss the cache.
    static_assert(sizeof(Hop) == 8);
    struct Hops {
        const Hop* first;
        const Hop* last;
        const Hop* begin() const { return first; }
        const Hop* end() const { return last; }
    };

    ResolvedConnections(const ModuleMap& modules, const IdList& start, Reach reach = Reach::Part);
    // The local number of ref's module, or kNone when it was not reached.
    uint32_t localOf(const IdRef& ref) const;
    // The local number of the module numbered `number` in the map's numbering, or kNone.
    uint32_t local(uint32_t number) const;
    // The hops of the module with local number n in output and connection order (none for
    // kNone).
    Hops of(uint32_t n) const {
        if (n >= spans_.size()) return {nullptr, nullptr};
        const Hop* base = hops_.data();
        return {base + spans_[n].first, base + spans_[n].first + spans_[n].count};
    }
    // The connection a hop follows.
    const jNextPorts& entry(const Hop& hop) const { return *entries_[index(hop)]; }
    // The local number of a hop's destination, or kNone when the map lacks it.
    uint32_t to(const Hop& hop) const { return to_[index(hop)]; }
    // The destination of a hop as a reference in the map's numbering.
    IdRef ref(const Hop& hop) const {
        if (hop.number == kNone) return {&entry(hop).m_id, kNone, nullptr};
        return {&numbers_->id(hop.number), hop.number, numbers_};
    }
    // Whether the input a hop leads into is marked as closing a loop (false when it names
    // no input), as the port was when the walk began or as mark() left it since.
    bool marked(const Hop& hop) const { return hop.marked != 0; }
    // Marks the input a hop leads into, on its port and every hop into it too.
    void mark(const Hop& hop);
    // Sets each reached hop's samePart: whether its ends lie in one strongly connected part
    // over the hops into an input.
    void findParts();
    // Asks the processor early for what walking the module numbered `number` in the map's
    // numbering reads: at stage 0 its local number, at 1 its span, at 2 its hops. A walk
    // over a large design meets its modules out of memory order; asked a few modules
    // ahead, stage by stage, each read finds its line in the cache.
    void prefetch(uint32_t number, int stage) const {
        if (number >= dense_.size()) return;
        if (stage == 0) {
            __builtin_prefetch(&dense_[number]);
            return;
        }
        const uint32_t n = dense_[number];
        if (n >= spans_.size()) return;
        if (stage == 1) {
            __builtin_prefetch(&spans_[n]);
            return;
        }
        if (spans_[n].count == 0) return;
        const Hop* first = hops_.data() + spans_[n].first;
        __builtin_prefetch(first);
        __builtin_prefetch(first + spans_[n].count - 1);
    }
    const IdNumbers* numbering() const { return numbers_; }
    // Modules reached, the start modules the map holds included.
    size_t reached() const { return spans_.size(); }
    // Whether the reach covers enough of the map (an eighth) for tables as large as the
    // map's numbering to pay for themselves.
    bool coversMap() const { return numbers_ && reached() * 8 >= numbers_->size(); }
    // The strongly connected part of each reached module (by local number), over the
    // hops into an input (anyInput false) or into any module (true). Two modules share a
    // part exactly when each reaches the other.
    std::vector<uint32_t> parts(bool anyInput) const;
    // Whether a cycle (a self-loop included) runs through the reached modules, over the
    // hops into any module.
    bool hasCycle() const;

  private:
    size_t index(const Hop& hop) const { return static_cast<size_t>(&hop - hops_.data()); }
    struct Span {
        uint32_t first = 0, count = 0;
    };
    struct Slot {
        uint32_t number = kNone; // in the map's numbering
        uint32_t local = kNone;
    };
    // The inputs of one module: their numbers are first, first + 1, ... by position.
    struct Inputs {
        uint32_t first = 0, count = 0;
    };
    void resolvePart(const ModuleMap& modules, const IdList& start);
    void resolveWholeMap(const ModuleMap& modules, const IdList& start);
    // Appends the hops of module and numbers its inputs.
    Span addModule(const ModuleMap& modules, const jModule& module, Inputs& inputs,
                   std::vector<int>& positions);
    // The input number of a connection into position of a module with these inputs.
    uint32_t inputOf(const Inputs& inputs, long long position) const;
    // The number of ref's id in the map's numbering, or kNone.
    uint32_t mapNumber(const IdRef& ref) const;
    template <class ReachOne>
    void reachFrom(const IdList& start, std::vector<uint32_t>& stack, ReachOne&& reach);
    // Gives the hop at index i its destination's local number and input number, takes over
    // that input's mark and counts the hops into it.
    void settle(size_t i, uint32_t to, uint32_t input);
    // The local number of a module number, given the next one when it is new.
    std::pair<uint32_t, bool> insert(uint32_t number);

    const IdNumbers* numbers_;
    std::vector<Hop> hops_;
    // Beside hops_, index for index: the connection, the destination's local number and the
    // input's number (kNone where the position names none).
    std::vector<const jNextPorts*> entries_;
    std::vector<uint32_t> to_, input_;
    std::vector<Span> spans_; // by local number
    std::vector<Slot> slots_; // open addressing, at most half full, while the walk reaches
    // Local number by map number, once the reach covers enough of the map to pay for it.
    std::vector<uint32_t> dense_;
    std::vector<jInPort*> ports_; // by input number; null where the list holds none
    std::vector<uint8_t> marks_;  // by input number, while resolving
    std::vector<uint8_t> fanIn_;  // hops into each input, counted up to 2
    // The hops into each input, made on the first mark of an input that several hops
    // lead into: inputs' first positions in intoInput_, then the hops' indexes.
    std::vector<uint32_t> intoFirst_, intoInput_;
};

// What an ordering does at a connection it follows: the destination leaves the order and
// moves to the back of the work list, behind everything queued.
inline void moveBehind(const IdRef& to, IdList& order, IdList& work) {
    order.removeAll(to);
    work.removeAll(to);
    work.push_back(to);
}
// Asks early for what an ordering's visit of the module of local number n (map number
// `number`) reads: moving the module itself to the back of the order, and moveBehind at
// each of its connections.
inline void prefetchMoves(const ResolvedConnections& links, uint32_t n, uint32_t number, int stage,
                          const IdList& order, const IdList& work) {
    order.prefetch(number, stage);
    for (const ResolvedConnections::Hop& hop : links.of(n)) {
        order.prefetch(hop.number, stage);
        work.prefetch(hop.number, stage);
    }
}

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
template <class Unfound, class Visit, class Ahead>
void walkRound(const ResolvedConnections& links, IdList& work, Unfound&& unfound, Visit&& visit,
               Ahead&& ahead) {
    const size_t entries = work.size();
    // The entries the round is to take, for the prefetches. Visits remove queued entries
    // all the time, so the entry at the front is looked for in them (they stand in list
    // order, so the search only moves forward) and the prefetches go that far ahead of it.
    const std::vector<uint32_t> next =
        work.numbering() == links.numbering() ? work.keys() : std::vector<uint32_t>();
    // Each read is asked for a few entries before the walk needs it, once the read it
    // depends on has been asked for a few entries before that.
    constexpr size_t kLocal = 12, kSpan = 8, kHops = 4;
    size_t at = 0;
    for (size_t step = 0; step < entries && !work.empty(); ++step) {
        const uint64_t taken = work.frontSeq();
        // The id stays where the numbering stored it, whatever the visit appends.
        const IdRef self = work.frontRef();
        while (at < next.size() && next[at] != self.number)
            ++at;
        if (at + kLocal < next.size()) links.prefetch(next[at + kLocal], 0);
        if (at + kSpan < next.size()) links.prefetch(next[at + kSpan], 1);
        if (at + kHops < next.size()) links.prefetch(next[at + kHops], 2);
        // Taking an entry reads its id's state too.
        if (at + 2 < next.size()) {
            work.prefetch(next[at + 2], 0);
            ahead(links.local(next[at + 2]), next[at + 2], 0);
        }
        if (at + 1 < next.size()) ahead(links.local(next[at + 1]), next[at + 1], 1);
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
