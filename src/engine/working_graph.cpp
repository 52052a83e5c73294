// Working containers of one analysis, and the bookkeeping around the passes: filling the
// module map and the start lists, clearing the ordering state between the two orderings,
// and writing the final processing order back into the document's module list.
#include "engine/working_graph.h"

#include <algorithm>

#include "engine/itopo.h"

// --- ModuleMap ----------------------------------------------------------------------

jModule* ModuleMap::find(const std::string& id) const {
    const uint32_t n = index_.find(id);
    return n == Index::kNone ? nullptr : index_.value(n).get();
}

ModulePtr ModuleMap::findShared(const std::string& id) const {
    const uint32_t n = index_.find(id);
    return n == Index::kNone ? nullptr : index_.value(n);
}

bool ModuleMap::insert(const std::string& id, ModulePtr module) {
    const auto [n, inserted] = index_.insert(id);
    if (!inserted) return false;
    index_.value(n) = std::move(module);
    sortedValid_ = false;
    return true;
}

const std::vector<std::pair<const std::string*, jModule*>>& ModuleMap::inKeyOrder() const {
    if (!sortedValid_) {
        sorted_.clear();
        sorted_.reserve(index_.size());
        for (uint32_t n = 0; n < index_.size(); ++n)
            sorted_.emplace_back(&index_.id(n), index_.value(n).get());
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

void IdList::push_back(const std::string& id) {
    const auto [key, added] = ids_.insert(id);
    uint32_t& newest = ids_.value(key);
    if (added) newest = kNone;
    const auto pos = static_cast<uint32_t>(items_.size());
    items_.push_back({nextSeq_++, key, newest, true});
    newest = pos;
    ++live_;
}

size_t IdList::frontPos() const {
    size_t pos = head_;
    while (pos < items_.size() && !items_[pos].alive)
        ++pos;
    return pos;
}

const std::string& IdList::front() const {
    static const std::string none;
    const size_t pos = frontPos();
    return pos < items_.size() ? ids_.id(items_[pos].key) : none;
}

uint64_t IdList::frontSeq() const {
    const size_t pos = frontPos();
    return pos < items_.size() ? items_[pos].seq : UINT64_MAX;
}

void IdList::pop_front() {
    head_ = frontPos();
    if (head_ >= items_.size()) return;
    items_[head_].alive = false;
    ++head_;
    --live_;
    compact();
}

size_t IdList::removeAll(const std::string& id) {
    const uint32_t key = ids_.find(id);
    if (key == IdIndex<uint32_t>::kNone) return 0;
    uint32_t& newest = ids_.value(key);
    size_t removed = 0;
    // The chain runs from the newest entry back; the first dead one ends it, as everything
    // before it was popped from the front.
    for (uint32_t pos = newest; pos != kNone && items_[pos].alive; pos = items_[pos].prev) {
        items_[pos].alive = false;
        ++removed;
    }
    newest = kNone;
    live_ -= removed;
    compact();
    return removed;
}

bool IdList::contains(const std::string& id) const {
    const uint32_t key = ids_.find(id);
    if (key == IdIndex<uint32_t>::kNone) return false;
    const uint32_t newest = ids_.value(key);
    return newest != kNone && items_[newest].alive;
}

void IdList::clear() {
    items_.clear();
    ids_.clear();
    head_ = 0;
    live_ = 0;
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
    if (dead < 64 || dead < live_) return;
    for (const Item& item : items_)
        ids_.value(item.key) = kNone;
    size_t to = 0;
    for (size_t pos = head_; pos < items_.size(); ++pos) {
        if (!items_[pos].alive) continue;
        Item item = items_[pos];
        uint32_t& newest = ids_.value(item.key);
        item.prev = newest;
        newest = static_cast<uint32_t>(to);
        items_[to++] = item;
    }
    items_.resize(to);
    head_ = 0;
}

std::vector<std::string> idsOf(const IdList& list) {
    return list.toVector();
}

// --- WalkGuard ----------------------------------------------------------------------

namespace {
bool sameAs(const IdList& list, const std::vector<std::string>& ids) {
    if (list.size() != ids.size()) return false;
    size_t i = 0;
    for (const auto& id : list) {
        if (id != ids[i++]) return false;
    }
    return true;
}
} // namespace

bool WalkGuard::repeated(const IdList& work, const IdList& order) {
    ++restarts_;
    if (restarts_ > 1 && sameAs(work, snapWork_) && sameAs(order, snapOrder_)) return true;
    if (restarts_ == nextSnapshot_) {
        snapWork_ = work.toVector();
        snapOrder_ = order.toVector();
        nextSnapshot_ *= 2;
    }
    return false;
}

// --- ports and connections ----------------------------------------------------------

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
    d.module = modules.find(entry.m_id);
    if (d.module) d.port = inputAt(*d.module, entry.id);
    return d;
}

// --- the three bookkeeping operations -----------------------------------------------

namespace {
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
    for (const ModulePtr& module : list) {
        if (!module) continue;
        modules.insert(module->id, module);
        module->dsp_index = 0;
        if (!isStartType(module->type)) continue;
        const bool connected =
            std::any_of(module->list_port_tx.vec.begin(), module->list_port_tx.vec.end(),
                        [](const auto& port) { return port && !port->list_next_port.vec.empty(); });
        if (!connected) continue;
        (module->type == 5 ? aecModule : startModule).push_back(module->id);
    }
}

int ITopo::resetOrdering(ModuleMap& modules, IdList& mlist) {
    for (const auto& id : mlist) {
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
    IdIndex<ModulePtr> inDocument;
    inDocument.reserve(list.size());
    for (const ModulePtr& module : list) {
        if (!module) continue;
        const auto [n, added] = inDocument.insert(module->id);
        if (added) inDocument.value(n) = module;
    }
    ModuleVec ordered;
    ordered.reserve(mlist.size());
    IdIndex<> placed;
    placed.reserve(mlist.size());
    for (const auto& id : mlist) {
        if (!placed.insert(id).second) continue;
        const uint32_t n = inDocument.find(id);
        ModulePtr module = n != IdIndex<>::kNone ? inDocument.value(n) : modules.findShared(id);
        if (module) ordered.push_back(std::move(module));
    }
    list.swap(ordered);
}
