// SPDX-License-Identifier: MIT
#include "engine/walk.h"

#include <algorithm>

#include "engine/walk_counters.h"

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

ResolvedConnections::ResolvedConnections(const ModuleMap& modules, const IdList& start)
    : numbers_(modules.numbering().get()), slots_(64) {
    CORVEL_RESOLVE_TIMER;
    // Per reached module, the number of its first input: a module's inputs are numbered
    // together, by position.
    std::vector<uint32_t> firstInput;
    uint32_t inputs = 0;
    // Depth first with an explicit stack, so a deep topology cannot exhaust the call stack.
    std::vector<uint32_t> stack;
    auto reach = [&](uint32_t n) {
        if (n == kNone || find(n) != kNone) return;
        const jModule* module = modules.find(IdRef{&numbers_->id(n), n, numbers_});
        if (!module) return;
        const uint32_t local = insert(n).first;
        const auto first = static_cast<uint32_t>(hops_.size());
        forEachConnection(*module, [&](const jNextPorts& entry) {
            const IdRef ref = modules.refOf(entry.m_id);
            Link link;
            link.entry = &entry;
            link.module = modules.find(ref);
            if (link.module) link.port = inputAt(*link.module, entry.id);
            links_.push_back(link);
            Hop hop;
            hop.id = ref.id;
            hop.number = ref.number;
            hops_.push_back(hop);
        });
        spans_.push_back({first, static_cast<uint32_t>(hops_.size()) - first});
        firstInput.push_back(inputs);
        inputs += static_cast<uint32_t>(module->list_port_rx.vec.size());
        stack.push_back(local);
    };
    for (const IdRef& ref : start.refs()) {
        const uint32_t n = ref.numbers == numbers_ ? ref.number
                           : ref.id                ? numbers_->find(*ref.id)
                                                   : kNone;
        reach(n);
        while (!stack.empty()) {
            const Span span = spans_[stack.back()];
            stack.pop_back();
            // By position: reaching a module appends to the hops.
            for (uint32_t i = span.first; i < span.first + span.count; ++i) {
                if (links_[i].module) reach(hops_[i].number);
            }
        }
    }
    // A walk over most of the map looks its modules up in an array by map number; one
    // over a small part keeps the table as large as the part.
    if (spans_.size() * 8 >= numbers_->size()) {
        dense_.assign(numbers_->size(), kNone);
        for (const Slot& slot : slots_) {
            if (slot.number != kNone) dense_[slot.number] = slot.local;
        }
        std::vector<Slot>().swap(slots_);
    }
    marks_.assign(inputs, 0);
    for (size_t i = 0; i < hops_.size(); ++i) {
        const Link& link = links_[i];
        if (!link.module) continue;
        Hop& hop = hops_[i];
        hop.to = find(hop.number);
        if (!link.port) continue;
        // The port exists, so the position is within the module's inputs.
        hop.input = firstInput[hop.to] + static_cast<uint32_t>(link.entry->id);
        marks_[hop.input] = link.port->loop_checked != 0;
    }
}

void ResolvedConnections::mark(const Hop& hop) {
    if (hop.input == kNone) return;
    marks_[hop.input] = 1;
    link(hop).port->loop_checked = 1;
}

uint32_t ResolvedConnections::find(uint32_t number) const {
    if (!dense_.empty() || slots_.empty()) return number < dense_.size() ? dense_[number] : kNone;
    const size_t mask = slots_.size() - 1;
    for (size_t i = (number * 2654435761u) & mask;; i = (i + 1) & mask) {
        if (slots_[i].number == number) return slots_[i].local;
        if (slots_[i].number == kNone) return kNone;
    }
}

std::pair<uint32_t, bool> ResolvedConnections::insert(uint32_t number) {
    if ((spans_.size() + 1) * 2 > slots_.size()) {
        std::vector<Slot> old(slots_.size() * 2);
        old.swap(slots_);
        const size_t mask = slots_.size() - 1;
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
    const uint32_t n = ref.numbers == numbers_ ? ref.number
                       : ref.id                ? numbers_->find(*ref.id)
                                               : kNone;
    return n == kNone ? kNone : find(n);
}

// Tarjan's algorithm with explicit stacks.
std::vector<uint32_t> ResolvedConnections::parts(bool anyInput) const {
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
    auto follows = [anyInput](const Hop& hop) {
        return hop.to != kNone && (anyInput || hop.input != kNone);
    };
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
            const Hops hops = of(n);
            if (hops.first + frame.next != hops.last) {
                const Hop& hop = hops.first[frame.next++];
                if (!follows(hop)) continue;
                const uint32_t m = hop.to;
                if (index[m] == kNone) {
                    open(m);
                } else if (onStack[m]) {
                    low[n] = std::min(low[n], index[m]);
                }
                continue;
            }
            frames.pop_back();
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
        if (++size[part[n]] > 1) return true;
        for (const Hop& hop : of(n)) {
            if (hop.to == n) return true;
        }
    }
    return false;
}

void addConnection(jOutPort& port, int inputPos, const std::string& moduleId) {
    auto entry = std::make_shared<jNextPorts>();
    entry->id = inputPos;
    entry->m_id = moduleId;
    port.list_next_port.vec.push_back(std::move(entry));
}
