// Working containers of one analysis, and the bookkeeping around the passes: filling the
// module map and the start lists, clearing the ordering state between the two orderings,
// and writing the final processing order back into the document's module list.
#include "engine/working_graph.h"

#include <algorithm>

#include "engine/itopo.h"

// --- ModuleMap ----------------------------------------------------------------------

ModuleMap::ModuleMap() : numbers_(std::make_shared<IdNumbers>()) {}

// An id without a number fails the bound check, and one that is numbered but was never inserted
// here gives null through the same check or an empty slot.
jModule* ModuleMap::find(const std::string& id) const {
    const uint32_t n = numbers_->find(id);
    return n < byNumber_.size() ? byNumber_[n].get() : nullptr;
}

// A number means something only within its own numbering, so a ref made by another one is looked
// up by its text instead.
jModule* ModuleMap::find(const IdRef& ref) const {
    if (ref.numbers != numbers_.get()) return ref.id ? find(*ref.id) : nullptr;
    return ref.number < byNumber_.size() ? byNumber_[ref.number].get() : nullptr;
}

// For an unknown id the ref points at the caller's string, which must then outlive the ref. Its
// null numbering makes later lookups go by text.
IdRef ModuleMap::refOf(const std::string& id) const {
    const uint32_t n = numbers_->find(id);
    if (n == IdNumbers::kNone) return IdRef{&id, n, nullptr};
    return IdRef{&numbers_->id(n), n, numbers_.get()};
}

ModulePtr ModuleMap::findShared(const std::string& id) const {
    const uint32_t n = numbers_->find(id);
    return n < byNumber_.size() ? byNumber_[n] : nullptr;
}

ModulePtr ModuleMap::findShared(const IdRef& ref) const {
    if (ref.numbers != numbers_.get()) return ref.id ? findShared(*ref.id) : nullptr;
    return ref.number < byNumber_.size() ? byNumber_[ref.number] : nullptr;
}

// The first module under an id wins: a second insert returns false and changes neither the slot
// nor the sorted view. A null module is refused before its id gets a number.
bool ModuleMap::insert(const std::string& id, ModulePtr module) {
    if (!module) return false;
    const uint32_t n = numbers_->insert(id).first;
    // Numbers can run ahead of the slots, as ids may be numbered without a module. With 3 slots
    // and number 7 the vector grows to 8, and slots 3 to 6 stay null.
    if (n >= byNumber_.size()) byNumber_.resize(n + 1);
    if (byNumber_[n]) return false;
    byNumber_[n] = std::move(module);
    ++size_;
    sortedValid_ = false;
    return true;
}

void ModuleMap::reserve(size_t count) {
    numbers_->reserve(count);
    byNumber_.reserve(count);
}

// The sorted view is built on the first call after an insert and reused until the next one. It is
// ordered by text, not by number, so "10" comes before "9".
const std::vector<std::pair<const std::string*, jModule*>>& ModuleMap::inKeyOrder() const {
    if (!sortedValid_) {
        sorted_.clear();
        sorted_.reserve(size_);
        for (uint32_t n = 0; n < byNumber_.size(); ++n) {
            if (byNumber_[n]) sorted_.emplace_back(&numbers_->id(n), byNumber_[n].get());
        }
        std::sort(sorted_.begin(), sorted_.end(),
                  [](const auto& a, const auto& b) { return *a.first < *b.first; });
        sortedValid_ = true;
    }
    return sorted_;
}

// --- IdList -------------------------------------------------------------------------

IdList::IdList(std::initializer_list<std::string> ids) {
    for (const auto& id : ids)
        push_back(id);
}

// Grows the table on demand, with kNone for keys that have no entry yet. The reference holds only
// until the table grows again.
uint32_t& IdList::newest(uint32_t key) {
    if (key >= newest_.size()) newest_.resize(static_cast<size_t>(key) + 1, kNone);
    return newest_[key];
}

void IdList::append(uint32_t key) {
    uint32_t& last = newest(key);
    const auto pos = static_cast<uint32_t>(items_.size());
    // The previous newest position goes into the new entry before it is overwritten. If key 4
    // stands at positions 0 and 3, newest_[4] is 3 and items_[3].prev is 0.
    items_.push_back({nextSeq_++, key, last, true});
    last = pos;
    ++live_;
}

void IdList::push_back(const std::string& id) {
    if (!ids_) ids_ = std::make_shared<IdNumbers>();
    append(ids_->insert(id).first);
}

// A ref of the list's own numbering is appended without touching its text. Any other is numbered
// by its text, and a ref without text adds nothing.
void IdList::push_back(const IdRef& ref) {
    if (ids_ && ref.numbers == ids_.get()) {
        append(ref.number);
    } else if (ref.id) {
        push_back(*ref.id);
    }
}

uint32_t IdList::keyOf(const IdRef& ref) const {
    if (!ids_) return kNone;
    if (ref.numbers == ids_.get()) return ref.number;
    return ref.id ? ids_->find(*ref.id) : kNone;
}

// The head never rests on a dead entry (see skipDead), so the front is read without a scan.
size_t IdList::frontPos() const {
    return head_;
}

// Moves the head past dead entries at the front; each entry is passed over once.
void IdList::skipDead() {
    while (head_ < items_.size() && !items_[head_].alive)
        ++head_;
}

const std::string& IdList::front() const {
    static const std::string none;
    const size_t pos = frontPos();
    return pos < items_.size() ? ids_->id(items_[pos].key) : none;
}

IdRef IdList::frontRef() const {
    static const std::string none;
    const size_t pos = frontPos();
    return pos < items_.size() ? refOf(items_[pos].key) : IdRef{&none, kNone, nullptr};
}

// An empty list reports the largest value, so when two fronts are compared it sorts behind a list
// that has entries.
uint64_t IdList::frontSeq() const {
    const size_t pos = frontPos();
    return pos < items_.size() ? items_[pos].seq : UINT64_MAX;
}

// Leaves newest_ alone, so a key's newest position may name a dead entry. That is why contains and
// removeKey test alive as well.
void IdList::pop_front() {
    if (head_ >= items_.size()) return;
    items_[head_].alive = false;
    ++head_;
    --live_;
    skipDead();
    compact();
}

// Costs only as many steps as entries removed. With a key at positions 1, 4 and 6, of which 1 was
// popped, it kills 6 and 4, stops at 1 and returns 2. An unknown key lies outside the table and
// returns 0.
size_t IdList::removeKey(uint32_t key) {
    if (key >= newest_.size()) return 0;
    uint32_t& last = newest_[key];
    size_t removed = 0;
    // The chain runs from the newest entry back; the first dead one ends it, as everything
    // before it was popped from the front.
    for (uint32_t pos = last; pos != kNone && items_[pos].alive; pos = items_[pos].prev) {
        items_[pos].alive = false;
        ++removed;
    }
    last = kNone;
    live_ -= removed;
    // The removed entries may include the front, so the head has to move on before anyone reads
    // it.
    skipDead();
    compact();
    return removed;
}

size_t IdList::removeAll(const std::string& id) {
    return ids_ ? removeKey(ids_->find(id)) : 0;
}

size_t IdList::removeAll(const IdRef& ref) {
    return removeKey(keyOf(ref));
}

// Looking at the newest entry is enough: a key's entries die oldest first through pop_front or all
// together through removeKey, so a dead newest one means none is left.
bool IdList::contains(const std::string& id) const {
    if (!ids_) return false;
    const uint32_t last = newestOf(ids_->find(id));
    return last != kNone && items_[last].alive;
}

// The numbering stays: it may be shared, and its numbers never change.
void IdList::clear() {
    items_.clear();
    newest_.clear();
    // nextSeq_ is not reset, so entries added after a clear still carry higher sequence numbers
    // than those before it.
    head_ = 0;
    live_ = 0;
}

std::vector<uint32_t> IdList::keys() const {
    std::vector<uint32_t> keys;
    keys.reserve(live_);
    for (size_t pos = head_; pos < items_.size(); ++pos) {
        if (items_[pos].alive) keys.push_back(items_[pos].key);
    }
    return keys;
}

bool IdList::hasKeys(const std::vector<uint32_t>& keys) const {
    // Equal counts also keep keys[i++] in bounds below, since i advances once per live entry.
    if (keys.size() != live_) return false;
    size_t i = 0;
    for (size_t pos = head_; pos < items_.size(); ++pos) {
        if (items_[pos].alive && items_[pos].key != keys[i++]) return false;
    }
    return true;
}

std::vector<std::string> IdList::toVector() const {
    std::vector<std::string> ids;
    ids.reserve(live_);
    for (const auto& id : *this)
        ids.push_back(id);
    return ids;
}

// Dead entries are dropped once they outnumber the live ones, which keeps every operation
// amortised constant. The ids keep their numbers; only the chains are relinked.
void IdList::compact() {
    const size_t dead = items_.size() - live_;
    // Both limits must be met. 100 entries with 36 live have 64 dead and are compacted; 200
    // entries with 64 dead wait, as 136 are live.
    if (dead < 64 || dead < live_) return;
    // Dead entries are included, or a key whose entries all vanish would keep a position that no
    // longer belongs to it.
    for (const Item& item : items_)
        newest_[item.key] = kNone;
    size_t to = 0;
    // Moving in place works because to never passes pos, so no unread entry is overwritten. Going
    // front to back, each entry links to the last one of its key already moved, and sequence
    // numbers stay as they were.
    for (size_t pos = head_; pos < items_.size(); ++pos) {
        if (!items_[pos].alive) continue;
        Item item = items_[pos];
        uint32_t& last = newest_[item.key];
        item.prev = last;
        last = static_cast<uint32_t>(to);
        items_[to++] = item;
    }
    items_.resize(to);
    head_ = 0;
}

std::vector<std::string> idsOf(const IdList& list) {
    return list.toVector();
}

// --- WalkGuard ----------------------------------------------------------------------

bool WalkGuard::repeated(const IdList& work, const IdList& order) {
    ++restarts_;
    // At the first restart the snapshot is still empty and would match two empty lists, so nothing
    // is compared then.
    if (restarts_ > 1 && work.hasKeys(snapWork_) && order.hasKeys(snapOrder_)) return true;
    if (restarts_ == nextSnapshot_) {
        snapWork_ = work.keys();
        snapOrder_ = order.keys();
        // A cycle of 3 running from restart 1 is missed by the snapshots of restarts 1 and 2. The
        // one taken at 4 is met again at 7, before the next is due at 8.
        nextSnapshot_ *= 2;
    }
    return false;
}

// --- ports and connections ----------------------------------------------------------

jInPort* inputAt(const jModule& module, long long position) {
    const auto& ports = module.list_port_rx.vec;
    // The sign is tested before the cast, which would turn -1 into a huge index. With 2 ports,
    // positions 0 and 1 pass and 2 gives null.
    if (position < 0 || position >= static_cast<long long>(ports.size())) return nullptr;
    return ports[static_cast<size_t>(position)].get();
}

jOutPort* outputAt(const jModule& module, long long position) {
    const auto& ports = module.list_port_tx.vec;
    if (position < 0 || position >= static_cast<long long>(ports.size())) return nullptr;
    return ports[static_cast<size_t>(position)].get();
}

// The module can be found while its port is null, when the entry names an input the module lacks.
// The ref is set only along with the module, so callers must check both.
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

// --- ResolvedConnections --------------------------------------------------------------

ResolvedConnections::ResolvedConnections(const ModuleMap& modules, const IdList& start)
    : modules_(modules), slots_(64) {
    const IdNumbers* numbers = modules.numbering().get();
    // Depth first with an explicit stack, so a deep topology cannot exhaust the call stack.
    std::vector<uint32_t> stack;
    // Gives a module its local number, resolves its connections into one contiguous run of links_
    // and queues it. It does not call itself, so no other module's links can fall inside the run.
    auto reach = [&](uint32_t n) {
        // A module already numbered is skipped, which ends the search on cycles and keeps one span
        // per module.
        if (n == kNone || find(n) != kNone) return;
        const jModule* module = modules.find(IdRef{&numbers->id(n), n, numbers});
        if (!module) return;
        const uint32_t local = insert(n).first;
        const auto first = static_cast<uint32_t>(links_.size());
        forEachConnection(*module, [&](const jNextPorts& entry) {
            Link link;
            // Only the address is kept, so the connections must stay in place while this object is
            // in use.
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
            // Copied, since reach below may grow spans_ and move its storage.
            const Span span = spans_[stack.back()];
            stack.pop_back();
            // By position: reaching a module appends to the links.
            for (uint32_t i = span.first; i < span.first + span.count; ++i) {
                if (links_[i].module) reach(links_[i].ref.number);
            }
        }
    }
    // Done last because a link's target may not have had a local number when the link was made. By
    // now each linked module has been reached.
    for (Link& link : links_) {
        if (link.module) link.to = find(link.ref.number);
    }
}

// Linear probing from the same start slot as insert. The mask needs a power of two, which 64 and
// its doublings give, and at least half the slots stay empty, so a miss always ends at a free one.
uint32_t ResolvedConnections::find(uint32_t number) const {
    const size_t mask = slots_.size() - 1;
    for (size_t i = (number * 2654435761u) & mask;; i = (i + 1) & mask) {
        if (slots_[i].number == number) return slots_[i].local;
        if (slots_[i].number == kNone) return kNone;
    }
}

std::pair<uint32_t, bool> ResolvedConnections::insert(uint32_t number) {
    // With 64 slots the first 32 modules fit, and the 33rd doubles the table, since 33 * 2 exceeds
    // 64. The mask changes with the size, so each used slot is placed anew.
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

// Gives kNone for a module that was not reached from the start list, as well as for an unknown id.
uint32_t ResolvedConnections::localOf(const IdRef& ref) const {
    const IdNumbers* numbers = modules_.numbering().get();
    const uint32_t n = ref.numbers == numbers ? ref.number
                       : ref.id               ? numbers->find(*ref.id)
                                              : kNone;
    return n == kNone ? kNone : find(n);
}

// Tarjan's algorithm with explicit stacks.
std::vector<uint32_t> ResolvedConnections::parts(bool anyInput) const {
    // Two modules get the same part number exactly when each can reach the other over the followed
    // links. A part is numbered after those it leads to: for A -> B, B gets 0 and A gets 1.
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
    // Without anyInput, a connection whose input port does not exist is ignored although its
    // module does.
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
                // The position advances before open(m) can grow frames and invalidate the
                // reference. From there on only the copy n is used.
                const Link& link = links.first[frame.next++];
                if (!follows(link)) continue;
                const uint32_t m = link.to;
                if (index[m] == kNone) {
                    open(m);
                } else if (onStack[m]) {
                    // A target no longer on the stack belongs to a finished part that cannot lead
                    // back to n, so it must not lower the value.
                    low[n] = std::min(low[n], index[m]);
                }
                continue;
            }
            frames.pop_back();
            // Hands the result to the module that opened n, as the return from a recursive call
            // would.
            if (!frames.empty()) low[frames.back().n] = std::min(low[frames.back().n], low[n]);
            // Only the first opened module of a part keeps low equal to its index. For A -> B -> C
            // -> B the indexes are 0, 1, 2 and C's low drops to 1, so C waits and B closes the
            // part {C, B}.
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
        // A second module in a part proves a cycle. A part of one module has a cycle only if the
        // module feeds itself, which the links below show.
        if (++size[part[n]] > 1) return true;
        for (const Link& link : of(n)) {
            if (link.to == n) return true;
        }
    }
    return false;
}

void addConnection(jOutPort& port, int inputPos, const std::string& moduleId) {
    // No equal entry is looked for, so the same call made twice leaves two connections.
    auto entry = std::make_shared<jNextPorts>();
    entry->id = inputPos;
    entry->m_id = moduleId;
    port.list_next_port.vec.push_back(std::move(entry));
}

// --- the three bookkeeping operations -----------------------------------------------

namespace {
// Type 5 counts as a start type too; collectModules then puts it into the AEC list instead of the
// start list.
bool isStartType(int type) {
    switch (type) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 7:
    case 46:
        return true;
    default:
        return false;
    }
}
} // namespace

void ITopo::collectModules(ModuleVec& list, ModuleMap& modules, IdList& startModule,
                           IdList& aecModule) {
    modules.reserve(modules.size() + list.size());
    for (const ModulePtr& module : list) {
        if (!module) continue;
        modules.insert(module->id, module);
        // Cleared for every module present, including those that the checks below keep off the
        // start lists.
        module->dsp_index = 0;
        if (!isStartType(module->type)) continue;
        // One output port with a connection is enough; null ports are passed over.
        const bool connected =
            std::any_of(module->list_port_tx.vec.begin(), module->list_port_tx.vec.end(),
                        [](const auto& port) { return port && !port->list_next_port.vec.empty(); });
        if (!connected) continue;
        (module->type == 5 ? aecModule : startModule).push_back(module->id);
    }
}

int ITopo::resetOrdering(ModuleMap& modules, IdList& mlist) {
    // This has to run before mlist is cleared, as the list tells which modules' input ports carry
    // marks to reset.
    for (const IdRef& id : mlist.refs()) {
        if (jModule* module = modules.find(id)) {
            for (const auto& port : module->list_port_rx.vec) {
                if (port) port->loop_checked = 0;
            }
        }
    }
    upstream.clear();
    mlist.clear();
    return 0;
}

// The result is the modules of mlist in the order of their first occurrence. An id that
// stands twice (echo reference chains are appended behind the second ordering) keeps its
// first place: a module placed before its feeders would run on stale buffers. For an id the
// document's first module with that id is taken, else the module a pass created; a later
// document module with the same id was never analysed and does not reach the result.
void ITopo::writeBackModules(IdList& mlist, ModuleMap& modules, ModuleVec& list) {
    // Everything is kept by number in the map's numbering; ids it lacks are numbered here,
    // which the map does not see.
    IdNumbers& numbers = *modules.numbering();
    std::vector<ModulePtr> inDocument(numbers.size());
    for (const ModulePtr& module : list) {
        if (!module) continue;
        const uint32_t n = numbers.insert(module->id).first;
        if (n >= inDocument.size()) inDocument.resize(static_cast<size_t>(n) + 1);
        if (!inDocument[n]) inDocument[n] = module;
    }
    ModuleVec ordered;
    ordered.reserve(mlist.size());
    std::vector<bool> placed(numbers.size());
    for (const IdRef& id : mlist.refs()) {
        // Ids from another numbering are translated by text, so both spellings of one id meet in
        // the same placed flag.
        const uint32_t n = id.numbers == &numbers ? id.number : numbers.insert(*id.id).first;
        if (n >= placed.size()) placed.resize(static_cast<size_t>(n) + 1);
        if (placed[n]) continue;
        placed[n] = true;
        // The move empties the slot, but placed keeps it from being read again. With a document of
        // A, B and an mlist of A, C, A, the result is A and then C from the map.
        ModulePtr module = n < inDocument.size() && inDocument[n]
                               ? std::move(inDocument[n])
                               : modules.findShared(IdRef{&numbers.id(n), n, &numbers});
        if (module) ordered.push_back(std::move(module));
    }
    // Document modules that mlist does not name, such as B in that example, drop out of the list
    // here.
    list.swap(ordered);
}
