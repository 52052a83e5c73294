// SPDX-License-Identifier: MIT
// Module ids of one analysis as dense numbers, and the ordered id lists the walks use.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "engine/id_index.h"

// Dense numbers for the module ids of one analysis. The module map, the work lists and the
// upstream table of an analysis share one numbering, so a walk hashes the id of a connection
// once and the structures it then updates index arrays by the number.
using IdNumbers = IdIndex<>;

// A module id together with its number in one numbering. A structure that shares the
// numbering uses the number; any other looks the id up, so a reference is valid everywhere.
struct IdRef {
    const std::string* id = nullptr;
    uint32_t number = IdNumbers::kNone;
    const IdNumbers* numbers = nullptr;
};

// An ordered list of module ids with the operations the walks need: append at the back,
// read and remove the front, remove every occurrence of an id, size, iteration from the
// front. Each distinct id is numbered once; an entry holds the number and the position of
// the previous entry with the same id, so removing an id follows its own chain instead of
// scanning, and the walks stay linear in the moves they make. A list made with a numbering
// shares it (copies of a list share it too); otherwise it numbers its ids itself. Do not
// change a list while iterating over it.
class IdList {
  public:
    IdList() = default;
    explicit IdList(std::shared_ptr<IdNumbers> numbering) : ids_(std::move(numbering)) {}
    IdList(std::initializer_list<std::string> ids);

    void push_back(const std::string& id);
    void push_back(const IdRef& ref);
    const std::string& front() const;
    IdRef frontRef() const;
    // Sequence number of the front entry: tells a walk whether the entry it took is still
    // the one at the front.
    uint64_t frontSeq() const;
    void pop_front();
    size_t removeAll(const std::string& id);
    size_t removeAll(const IdRef& ref);
    bool contains(const std::string& id) const;
    // Asks the processor early for what removing the id numbered key touches: at stage 0
    // its state, at stage 1 its newest entry.
    void prefetch(uint32_t key, int stage) const {
        if (key >= state_.size()) return;
        if (stage == 0) {
            __builtin_prefetch(&state_[key]);
        } else if (state_[key].live != 0) {
            __builtin_prefetch(&alive_[state_[key].newest / 64]);
        }
    }
    // The numbering the list keeps its ids in (null before it holds one).
    const IdNumbers* numbering() const { return ids_.get(); }
    size_t size() const { return live_; }
    bool empty() const { return live_ == 0; }
    void clear();
    std::vector<std::string> toVector() const;
    // The entries as numbers in the list's numbering, which a list never changes once it
    // holds an id: a snapshot that compares without touching the ids.
    std::vector<uint32_t> keys() const;
    bool hasKeys(const std::vector<uint32_t>& keys) const;
    // The entries as numbers in another numbering (kNone for an id it lacks).
    std::vector<uint32_t> keysIn(const IdNumbers* numbering) const;

    // Yields the ids, or with AsRef their references: a pass that looks each entry up in
    // the map whose numbering the list shares then reads the map without hashing.
    template <bool AsRef> class basic_iterator {
      public:
        basic_iterator(const IdList* list, size_t pos) : list_(list), pos_(pos) { skip(); }
        decltype(auto) operator*() const {
            const uint32_t key = list_->items_[pos_].key;
            if constexpr (AsRef) {
                return list_->refOf(key);
            } else {
                return static_cast<const std::string&>(list_->ids_->id(key));
            }
        }
        basic_iterator& operator++() {
            ++pos_;
            skip();
            return *this;
        }
        bool operator!=(const basic_iterator& o) const { return pos_ != o.pos_; }
        bool operator==(const basic_iterator& o) const { return pos_ == o.pos_; }

      private:
        void skip() {
            while (pos_ < list_->items_.size() && !list_->isAlive(pos_))
                ++pos_;
        }
        const IdList* list_;
        size_t pos_;
    };
    using const_iterator = basic_iterator<false>;
    const_iterator begin() const { return const_iterator(this, head_); }
    const_iterator end() const { return const_iterator(this, items_.size()); }
    struct RefRange {
        const IdList* list;
        basic_iterator<true> begin() const { return {list, list->head_}; }
        basic_iterator<true> end() const { return {list, list->items_.size()}; }
    };
    RefRange refs() const { return {this}; }

  private:
    static constexpr uint32_t kNone = UINT32_MAX;
    struct Item {
        uint32_t key;
        // Position of the previous entry with the same id, or kNone.
        uint32_t prev;
        uint64_t seq;
    };
    // Whether the entry at a position is live: a bit per entry, apart from the entries, so
    // that removing the one live entry of an id (nearly every removal) reads no entry and
    // writes to a table 128 times smaller, which stays in the cache on a large design.
    bool isAlive(size_t pos) const { return (alive_[pos / 64] >> (pos % 64)) & 1u; }
    void kill(size_t pos) { alive_[pos / 64] &= ~(uint64_t{1} << (pos % 64)); }
    size_t frontPos() const;
    void skipDead();
    void compact();
    // The number of ref in this list's numbering, or kNone when the numbering lacks it.
    uint32_t keyOf(const IdRef& ref) const;
    IdRef refOf(uint32_t key) const { return {&ids_->id(key), key, ids_.get()}; }
    void append(uint32_t key);
    size_t removeKey(uint32_t key);
    // Per number: the position of the id's newest entry and how many of its entries are
    // live. Entries die only at the front (the oldest of all, so the oldest of their id) or
    // all of an id at once, so the live entries of an id are the newest ones: a removal
    // follows the chain from the newest entry for just as many steps, and reads no entry
    // when none is live. A compaction relinks the live entries only; the oldest live entry
    // of an id may then point anywhere, and is never followed.
    struct State {
        uint32_t newest = kNone;
        uint32_t live = 0;
    };
    State& state(uint32_t key);

    std::vector<Item> items_;
    std::vector<uint64_t> alive_; // bit pos % 64 of word pos / 64, for each entry
    size_t head_ = 0;
    size_t live_ = 0;
    uint64_t nextSeq_ = 0;
    std::shared_ptr<IdNumbers> ids_;
    std::vector<State> state_;
};
