// SPDX-License-Identifier: MIT
#include "engine/id_list.h"

#include <algorithm>

IdList::IdList(std::initializer_list<std::string> ids) {
    for (const auto& id : ids)
        push_back(id);
}

// Grows at once to the numbering's size: a list of a large design then fills its states
// once instead of copying them at every doubling.
IdList::State& IdList::state(uint32_t key) {
    if (key >= state_.size()) state_.resize(std::max<size_t>(size_t{key} + 1, ids_->size()));
    return state_[key];
}

void IdList::append(uint32_t key) {
    State& st = state(key);
    const auto pos = static_cast<uint32_t>(items_.size());
    if (pos % 64 == 0) alive_.push_back(0);
    alive_[pos / 64] |= uint64_t{1} << (pos % 64);
    items_.push_back({key, st.newest, nextSeq_++});
    st.newest = pos;
    ++st.live;
    ++live_;
}

void IdList::push_back(const std::string& id) {
    if (!ids_) ids_ = std::make_shared<IdNumbers>();
    append(ids_->insert(id).first);
}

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
    while (head_ < items_.size() && !isAlive(head_)) {
        // A word with no live entry is passed over whole.
        if (head_ % 64 == 0 && alive_[head_ / 64] == 0)
            head_ += 64;
        else
            ++head_;
    }
    head_ = std::min(head_, items_.size());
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

uint64_t IdList::frontSeq() const {
    const size_t pos = frontPos();
    return pos < items_.size() ? static_cast<uint64_t>(items_[pos].seq) : UINT64_MAX;
}

void IdList::pop_front() {
    if (head_ >= items_.size()) return;
    --state_[items_[head_].key].live;
    kill(head_);
    ++head_;
    --live_;
    skipDead();
    compact();
}

size_t IdList::removeKey(uint32_t key) {
    if (key >= state_.size() || state_[key].live == 0) return 0;
    State& st = state_[key];
    const uint32_t removed = st.live;
    uint32_t pos = st.newest;
    for (uint32_t k = 0;; ++k) {
        kill(pos);
        if (k + 1 == removed) break;
        pos = items_[pos].prev;
    }
    st.live = 0;
    live_ -= removed;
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

bool IdList::contains(const std::string& id) const {
    if (!ids_) return false;
    const uint32_t key = ids_->find(id);
    return key < state_.size() && state_[key].live != 0;
}

// The numbering stays: it may be shared, and its numbers never change.
void IdList::clear() {
    items_.clear();
    alive_.clear();
    state_.clear();
    head_ = 0;
    live_ = 0;
}

std::vector<uint32_t> IdList::keys() const {
    std::vector<uint32_t> keys;
    keys.reserve(live_);
    for (size_t pos = head_; pos < items_.size(); ++pos) {
        if (isAlive(pos)) keys.push_back(items_[pos].key);
    }
    return keys;
}

bool IdList::hasKeys(const std::vector<uint32_t>& keys) const {
    if (keys.size() != live_) return false;
    size_t i = 0;
    for (size_t pos = head_; pos < items_.size(); ++pos) {
        if (isAlive(pos) && items_[pos].key != keys[i++]) return false;
    }
    return true;
}

std::vector<uint32_t> IdList::keysIn(const IdNumbers* numbering) const {
    if (numbering == ids_.get()) return keys();
    std::vector<uint32_t> keys;
    keys.reserve(live_);
    for (const auto& id : *this)
        keys.push_back(numbering ? numbering->find(id) : kNone);
    return keys;
}

std::vector<std::string> IdList::toVector() const {
    std::vector<std::string> ids;
    ids.reserve(live_);
    for (const auto& id : *this)
        ids.push_back(id);
    return ids;
}

// Dead entries are dropped once they outnumber the live ones, which keeps every operation
// amortised constant. The ids keep their numbers; only the live entries' chains are
// relinked (see State).
void IdList::compact() {
    const size_t dead = items_.size() - live_;
    if (dead < 64 || dead < live_) return;
    size_t to = 0;
    for (size_t pos = head_; pos < items_.size(); ++pos) {
        if (!isAlive(pos)) continue;
        Item item = items_[pos];
        State& st = state_[item.key];
        item.prev = st.newest;
        st.newest = static_cast<uint32_t>(to);
        items_[to++] = item;
    }
    items_.resize(to);
    alive_.assign((to + 63) / 64, ~uint64_t{0});
    if (to % 64 != 0) alive_.back() = (uint64_t{1} << (to % 64)) - 1;
    head_ = 0;
}
