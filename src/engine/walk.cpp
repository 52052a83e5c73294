// SPDX-License-Identifier: MIT
#include "engine/walk.h"

#include <algorithm>

#include "engine/walk_counters.h"

// Looks up ports by position and flattens a module map's connections into index-linked arrays that
// walks read instead of the document. Construction has two phases: reachFrom discovers modules and
// addModule appends their hops and inputs, then settle ties each hop to its destination's local
// number and input, which needs the inputs of the destinations numbered first. hops_, entries_,
// to_ and input_ share one index, so an append to one needs its counterpart in the others. After
// that, mark and findParts change only flags, while parts and hasCycle analyse the same arrays as
// a graph.
jInPort* inputAt(const jModule& module, long long position) {
    const auto& ports = module.list_port_rx.vec;
    if (position < 0 || position >= static_cast<long long>(ports.size())) return nullptr;
    return ports[static_cast<size_t>(position)].get();
}

jOutPort* outputAt(const jModule& module, long long position) {
    const auto& ports = module.list_port_tx.vec;
    if (position < 0 || position >= static_cast<long long>(ports.size())) return nullptr;
    return ports[static_cast<size_t>(position)].get();
}

// A module can come back with a null port: the id was found but the position is out of range or
// its slot is empty. Callers have to test the two pointers separately.
Destination follow(const ModuleMap& modules, const jNextPorts& entry) {
    Destination d;
    const IdRef ref = modules.refOf(entry.m_id);
    d.module = modules.find(ref);
    if (d.module) {
        d.port = inputAt(*d.module, entry.id);
        d.ref = ref;
    }
    return d;
}

// The numbering, ports and connections are kept as bare pointers, so the map's numbering and the
// document have to outlive this object.
ResolvedConnections::ResolvedConnections(const ModuleMap& modules, const IdList& start, Reach reach)
    : numbers_(modules.numbering().get()) {
    CORVEL_RESOLVE_TIMER;
    if (reach == Reach::WholeMap)
        resolveWholeMap(modules, start);
    else
        resolvePart(modules, start);
}

// A reference from the same numbering is used without hashing; one from another numbering is
// looked up by its id string, since its number means nothing here.
uint32_t ResolvedConnections::mapNumber(const IdRef& ref) const {
    return ref.numbers == numbers_ ? ref.number : ref.id ? numbers_->find(*ref.id) : kNone;
}

// positions gets each connection's input position, until the destination's inputs are known.
ResolvedConnections::Span ResolvedConnections::addModule(const ModuleMap& modules,
                                                         const jModule& module, Inputs& inputs,
                                                         std::vector<int>& positions) {
    inputs.first = static_cast<uint32_t>(ports_.size());
    inputs.count = static_cast<uint32_t>(module.list_port_rx.vec.size());
    // Null ports take a number too, so that an input's number stays first plus its position.
    for (const auto& port : module.list_port_rx.vec) {
        ports_.push_back(port.get());
        marks_.push_back(port && port->loop_checked != 0);
    }
    Span span;
    span.first = static_cast<uint32_t>(hops_.size());
    forEachConnection(module, [&](const jNextPorts& entry) {
        const IdRef ref = modules.refOf(entry.m_id);
        Hop hop;
        hop.number = ref.number;
        hop.inMap = modules.at(ref.number) != nullptr;
        hops_.push_back(hop);
        entries_.push_back(&entry);
        positions.push_back(entry.id);
    });
    span.count = static_cast<uint32_t>(hops_.size()) - span.first;
    return span;
}

// With first 10 and count 4, position 3 gives input 13, while position 4 or -1 gives kNone. An
// empty slot also gives kNone, so a number returned here can be dereferenced through ports_.
uint32_t ResolvedConnections::inputOf(const Inputs& inputs, long long position) const {
    if (position < 0 || position >= inputs.count) return kNone;
    const uint32_t input = inputs.first + static_cast<uint32_t>(position);
    return ports_[input] ? input : kNone;
}

// Reaches from each start module in turn, depth first with an explicit stack, so a deep
// topology cannot exhaust the call stack: reach(n) takes the module numbered n in the map's
// numbering when it is new and in the map, and pushes its local number.
template <class ReachOne>
void ResolvedConnections::reachFrom(const IdList& start, std::vector<uint32_t>& stack,
                                    ReachOne&& reach) {
    for (const IdRef& ref : start.refs()) {
        reach(mapNumber(ref));
        while (!stack.empty()) {
            // The span is copied because reach may append to spans_ and move its storage.
            const Span span = spans_[stack.back()];
            stack.pop_back();
            // By position: reaching a module may append to the hops.
            for (uint32_t i = span.first; i < span.first + span.count; ++i) {
                if (hops_[i].inMap) reach(hops_[i].number);
            }
        }
    }
}

void ResolvedConnections::resolvePart(const ModuleMap& modules, const IdList& start) {
    // The size has to be a power of two, because probing wraps with size - 1 as a mask; insert
    // keeps this by doubling.
    slots_.assign(64, Slot{});
    std::vector<Inputs> inputs; // by local number
    std::vector<int> positions;
    std::vector<uint32_t> stack;
    auto reach = [&](uint32_t n) {
        // kNone must be turned away before insert, as it is the number that marks an empty slot.
        if (n == kNone || local(n) != kNone) return;
        const jModule* module = modules.at(n);
        if (!module) return;
        const uint32_t local = insert(n).first;
        inputs.emplace_back();
        spans_.push_back(addModule(modules, *module, inputs.back(), positions));
        stack.push_back(local);
    };
    reachFrom(start, stack, reach);
    // A walk over most of the map looks its modules up in an array by map number; one
    // over a small part keeps the table as large as the part.
    if (coversMap()) {
        dense_.assign(numbers_->size(), kNone);
        for (const Slot& slot : slots_) {
            if (slot.number != kNone) dense_[slot.number] = slot.local;
        }
        // Swapping with a temporary releases the memory, which clear() would not. From here
        // local() answers from dense_.
        std::vector<Slot>().swap(slots_);
    }
    fanIn_.assign(ports_.size(), 0);
    to_.assign(hops_.size(), kNone);
    input_.assign(hops_.size(), kNone);
    for (size_t i = 0; i < hops_.size(); ++i) {
        if (!hops_[i].inMap) continue;
        // Each destination the map holds was reached from its source, so it has a local number and
        // inputs[to] exists.
        const uint32_t to = local(hops_[i].number);
        settle(i, to, inputOf(inputs[to], positions[i]));
    }
    std::vector<uint8_t>().swap(marks_);
}

void ResolvedConnections::resolveWholeMap(const ModuleMap& modules, const IdList& start) {
    const size_t count = numbers_->size();
    std::vector<Span> spanOf(count);
    std::vector<Inputs> inputs(count); // by map number
    std::vector<int> positions;
    // This covers unreached modules too, so hops_ can hold hops that no span in spans_ refers to.
    for (uint32_t n = 0; n < count; ++n) {
        if (const jModule* module = modules.at(n))
            spanOf[n] = addModule(modules, *module, inputs[n], positions);
    }
    // The modules the walk reaches, numbered in the order resolvePart reaches them.
    dense_.assign(count, kNone);
    std::vector<uint32_t> stack;
    auto reach = [&](uint32_t n) {
        if (n >= count || dense_[n] != kNone || !modules.at(n)) return;
        dense_[n] = static_cast<uint32_t>(spans_.size());
        spans_.push_back(spanOf[n]);
        stack.push_back(dense_[n]);
    };
    reachFrom(start, stack, reach);
    fanIn_.assign(ports_.size(), 0);
    to_.assign(hops_.size(), kNone);
    input_.assign(hops_.size(), kNone);
    // Hops of unreached modules are settled as well: to_ stays kNone where the destination was not
    // reached, and fanIn_ counts them along with the rest.
    for (size_t i = 0; i < hops_.size(); ++i) {
        if (!hops_[i].inMap) continue;
        const uint32_t number = hops_[i].number;
        settle(i, dense_[number], inputOf(inputs[number], positions[i]));
    }
    std::vector<uint8_t>().swap(marks_);
}

void ResolvedConnections::settle(size_t i, uint32_t to, uint32_t input) {
    to_[i] = to;
    // A hop with no valid input still keeps its destination in to_, so parts(true) follows it and
    // parts(false) does not.
    if (input == kNone) return;
    Hop& hop = hops_[i];
    input_[i] = input;
    hop.toInput = 1;
    hop.marked = marks_[input];
    // Stopping at 2 is enough for mark, which only asks whether an input has one hop or several,
    // and it keeps the byte from overflowing.
    if (fanIn_[input] < 2) ++fanIn_[input];
}

void ResolvedConnections::mark(const Hop& hop) {
    // The index comes from the hop's address, so the argument has to be the element inside hops_,
    // not a copy.
    const uint32_t input = input_[index(hop)];
    if (input == kNone) return;
    ports_[input]->loop_checked = 1;
    if (fanIn_[input] < 2) {
        hops_[index(hop)].marked = 1;
        return;
    }
    // Built once by a counting sort and reused, since input_ no longer changes. For two inputs and
    // input_ {1, kNone, 1, 0}, intoFirst_ becomes {0, 1, 3} and intoInput_ {3, 0, 2}: hop 3 enters
    // input 0, hops 0 and 2 enter input 1.
    if (intoFirst_.empty()) {
        intoFirst_.assign(ports_.size() + 1, 0);
        for (const uint32_t into : input_) {
            if (into != kNone) ++intoFirst_[into + 1];
        }
        for (size_t i = 1; i < intoFirst_.size(); ++i)
            intoFirst_[i] += intoFirst_[i - 1];
        intoInput_.resize(intoFirst_.back());
        // A separate copy of the starts advances as hops are placed, leaving intoFirst_ intact for
        // the lookup below.
        std::vector<uint32_t> next(intoFirst_.begin(), intoFirst_.end() - 1);
        for (uint32_t i = 0; i < input_.size(); ++i) {
            if (input_[i] != kNone) intoInput_[next[input_[i]]++] = i;
        }
    }
    for (uint32_t at = intoFirst_[input]; at < intoFirst_[input + 1]; ++at)
        hops_[intoInput_[at]].marked = 1;
}

void ResolvedConnections::findParts() {
    const std::vector<uint32_t> part = parts(false);
    for (uint32_t n = 0; n < spans_.size(); ++n) {
        const Span span = spans_[n];
        // Only the parts are computed over hops into inputs; a hop without a valid input is
        // flagged too when both its ends share a part. A self-loop always is.
        for (uint32_t i = span.first; i < span.first + span.count; ++i)
            hops_[i].samePart = to_[i] != kNone && part[n] == part[to_[i]];
    }
}

uint32_t ResolvedConnections::local(uint32_t number) const {
    // Once dense_ is filled the slots are gone, so the probe below must not run with an empty
    // table.
    if (!dense_.empty() || slots_.empty()) return number < dense_.size() ? dense_[number] : kNone;
    const size_t mask = slots_.size() - 1;
    // The probe ends because at least half the slots are empty.
    for (size_t i = (number * 2654435761u) & mask;; i = (i + 1) & mask) {
        if (slots_[i].number == number) return slots_[i].local;
        if (slots_[i].number == kNone) return kNone;
    }
}

std::pair<uint32_t, bool> ResolvedConnections::insert(uint32_t number) {
    // spans_ has one entry per stored slot, so its size is the load. With 64 slots, the 32nd
    // module still fits (64 > 64 is false) and the 33rd doubles the table to 128.
    if ((spans_.size() + 1) * 2 > slots_.size()) {
        std::vector<Slot> old(slots_.size() * 2);
        old.swap(slots_);
        const size_t mask = slots_.size() - 1;
        // Each entry is placed anew because its home slot depends on the mask.
        for (const Slot& slot : old) {
            if (slot.number == kNone) continue;
            size_t i = (slot.number * 2654435761u) & mask;
            while (slots_[i].number != kNone)
                i = (i + 1) & mask;
            slots_[i] = slot;
        }
    }
    const size_t mask = slots_.size() - 1;
    size_t i = (number * 2654435761u) & mask;
    for (; slots_[i].number != kNone; i = (i + 1) & mask) {
        if (slots_[i].number == number) return {slots_[i].local, false};
    }
    // The caller appends the module's span right after, so the local number is its index.
    slots_[i] = {number, static_cast<uint32_t>(spans_.size())};
    return {slots_[i].local, true};
}

uint32_t ResolvedConnections::localOf(const IdRef& ref) const {
    const uint32_t n = mapNumber(ref);
    return n == kNone ? kNone : local(n);
}

// Tarjan's algorithm with explicit stacks.
std::vector<uint32_t> ResolvedConnections::parts(bool anyInput) const {
    // index is the order of first visit and low the earliest index found reachable within the open
    // part; a module where both agree closes a part. Parts are numbered as they close,
    // destinations first: for 0 to 1, 1 to 2 and 2 to 1, modules 1 and 2 get part 0 and module 0
    // gets part 1.
    const size_t count = spans_.size();
    std::vector<uint32_t> part(count, kNone);
    std::vector<uint32_t> index(count, kNone), low(count, 0);
    std::vector<bool> onStack(count, false);
    std::vector<uint32_t> members;
    struct Frame {
        uint32_t n;
        uint32_t next; // links of n looked at so far
    };
    std::vector<Frame> frames;
    uint32_t counter = 0, parts = 0;
    auto follows = [&](size_t i) { return to_[i] != kNone && (anyInput || hops_[i].toInput); };
    auto open = [&](uint32_t n) {
        index[n] = low[n] = counter++;
        members.push_back(n);
        onStack[n] = true;
        frames.push_back({n, 0});
    };
    for (uint32_t root = 0; root < count; ++root) {
        if (index[root] != kNone) continue;
        open(root);
        while (!frames.empty()) {
            Frame& frame = frames.back();
            const uint32_t n = frame.n;
            const Span span = spans_[n];
            if (frame.next != span.count) {
                // The counter advances before open(m), which may reallocate frames and leave the
                // frame reference dangling; after that only the copy n is used.
                const size_t i = span.first + frame.next++;
                if (!follows(i)) continue;
                const uint32_t m = to_[i];
                if (index[m] == kNone) {
                    open(m);
                } else if (onStack[m]) {
                    // A module off the stack belongs to a closed part that cannot lead back here,
                    // so it must not lower low.
                    low[n] = std::min(low[n], index[m]);
                }
                continue;
            }
            frames.pop_back();
            // Hands the finished module's low to the one that opened it, as a return from
            // recursion would.
            if (!frames.empty()) low[frames.back().n] = std::min(low[frames.back().n], low[n]);
            if (low[n] != index[n]) continue;
            uint32_t m;
            do {
                m = members.back();
                members.pop_back();
                onStack[m] = false;
                part[m] = parts;
            } while (m != n);
            ++parts;
        }
    }
    return part;
}

bool ResolvedConnections::hasCycle() const {
    const std::vector<uint32_t> part = parts(true);
    std::vector<uint32_t> size(spans_.size(), 0);
    for (uint32_t n = 0; n < spans_.size(); ++n) {
        // Two modules in one part reach each other, which is a cycle. A part of one proves
        // nothing, so self-loops are looked for among the hops.
        if (++size[part[n]] > 1) return true;
        for (const Hop& hop : of(n)) {
            if (to(hop) == n) return true;
        }
    }
    return false;
}

// Position and id are stored unchecked, and a ResolvedConnections built earlier has no hop for the
// new entry.
void addConnection(jOutPort& port, int inputPos, const std::string& moduleId) {
    auto entry = std::make_shared<jNextPorts>();
    entry->id = inputPos;
    entry->m_id = moduleId;
    port.list_next_port.vec.push_back(std::move(entry));
}
