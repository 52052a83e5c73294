// SPDX-License-Identifier: MIT
#include "engine/walk.h"

#include <algorithm>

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
    : modules_(modules), slots_(64) {
    const IdNumbers* numbers = modules.numbering().get();
    // Depth first with an explicit stack, so a deep topology cannot exhaust the call stack.
    std::vector<uint32_t> stack;
    auto reach = [&](uint32_t n) {
        if (n == kNone || find(n) != kNone) return;
        const jModule* module = modules.find(IdRef{&numbers->id(n), n, numbers});
        if (!module) return;
        const uint32_t local = insert(n).first;
        const auto first = static_cast<uint32_t>(links_.size());
        forEachConnection(*module, [&](const jNextPorts& entry) {
            Link link;
            link.entry = &entry;
            link.ref = modules.refOf(entry.m_id);
            link.module = modules.find(link.ref);
            if (link.module) link.port = inputAt(*link.module, entry.id);
            links_.push_back(link);
        });
        spans_.push_back({first, static_cast<uint32_t>(links_.size()) - first});
        stack.push_back(local);
    };
    for (const IdRef& ref : start.refs()) {
        const uint32_t n = ref.numbers == numbers ? ref.number
                           : ref.id               ? numbers->find(*ref.id)
                                                  : kNone;
        reach(n);
        while (!stack.empty()) {
            const Span span = spans_[stack.back()];
            stack.pop_back();
            // By position: reaching a module appends to the links.
            for (uint32_t i = span.first; i < span.first + span.count; ++i) {
                if (links_[i].module) reach(links_[i].ref.number);
            }
        }
    }
    for (Link& link : links_) {
        if (link.module) link.to = find(link.ref.number);
    }
}

uint32_t ResolvedConnections::find(uint32_t number) const {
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
    const IdNumbers* numbers = modules_.numbering().get();
    const uint32_t n = ref.numbers == numbers ? ref.number
                       : ref.id               ? numbers->find(*ref.id)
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
    auto follows = [anyInput](const Link& link) {
        return link.to != kNone && (anyInput || link.port);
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
            const Links links = of(n);
            if (links.first + frame.next != links.last) {
                const Link& link = links.first[frame.next++];
                if (!follows(link)) continue;
                const uint32_t m = link.to;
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
        for (const Link& link : of(n)) {
            if (link.to == n) return true;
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
