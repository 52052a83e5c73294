// SPDX-License-Identifier: MIT
// The module map of one analysis, the walk over a list's modules in the map, and the size
// of the per-DSP tables every pass checks a module against.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "documents/topology.h"
#include "engine/id_list.h"

// Per-DSP tables of the passes and of the image hold this many entries.
constexpr int kDspTableSize = 12;
inline bool isDspTableIndex(long long dsp) {
    return dsp >= 0 && dsp < kDspTableSize;
}

// Module id -> module. Lookup by id in constant time; the byte-wise ascending id order that
// two passes walk is built on demand and cached until the next insertion. Insertion never
// replaces an entry. The map shares ownership of the modules, so the modules passes create
// live as long as the analysis and are freed with it unless the document took them.
class ModuleMap {
  public:
    ModuleMap();
    jModule* find(const std::string& id) const;
    jModule* find(const IdRef& ref) const;
    // The module of a number in the map's numbering, or null.
    jModule* at(uint32_t number) const {
        return number < byNumber_.size() ? byNumber_[number].get() : nullptr;
    }
    // The reference of id in this map's numbering; an id never numbered gets a reference
    // by its text alone.
    IdRef refOf(const std::string& id) const;
    ModulePtr findShared(const std::string& id) const;
    ModulePtr findShared(const IdRef& ref) const;
    bool contains(const std::string& id) const { return find(id) != nullptr; }
    // false (and nothing changed) when the id is present already or module is null.
    bool insert(const std::string& id, ModulePtr module);
    void reserve(size_t count);
    size_t size() const { return size_; }
    // Entries in ascending byte-wise order of their ids.
    const std::vector<std::pair<const std::string*, jModule*>>& inKeyOrder() const;
    // Asks the processor early for the parts of a module a pass reads first: a pass over a
    // large design meets its modules out of memory order, and each first touch would
    // otherwise wait for memory.
    void prefetch(const IdRef& ref) const {
        if (ref.numbers != numbers_.get() || ref.number >= byNumber_.size()) return;
        if (const jModule* m = byNumber_[ref.number].get()) {
            __builtin_prefetch(&m->type);
            __builtin_prefetch(&m->dsp_index);
            __builtin_prefetch(&m->list_port_tx.vec);
        }
    }
    // The numbering of this map's ids, for the lists and tables of the same analysis.
    const std::shared_ptr<IdNumbers>& numbering() const { return numbers_; }

  private:
    std::shared_ptr<IdNumbers> numbers_;
    // Module by number; null for numbers of ids the map does not hold.
    std::vector<ModulePtr> byNumber_;
    size_t size_ = 0;
    mutable std::vector<std::pair<const std::string*, jModule*>> sorted_;
    mutable bool sortedValid_ = false;
};

// The modules of a list in its order, as the map holds them (null for an id it lacks); the
// modules a few entries ahead are prefetched.
class ModulesInOrder {
  public:
    static constexpr int kAhead = 8;
    using ListIterator = IdList::basic_iterator<true>;
    class iterator {
      public:
        iterator(const ModuleMap& modules, ListIterator at, ListIterator ahead, ListIterator end)
            : modules_(&modules), at_(at), ahead_(ahead), end_(end) {}
        jModule* operator*() const { return modules_->find(*at_); }
        iterator& operator++() {
            ++at_;
            if (ahead_ != end_) {
                modules_->prefetch(*ahead_);
                ++ahead_;
            }
            return *this;
        }
        bool operator!=(const iterator& o) const { return at_ != o.at_; }

      private:
        const ModuleMap* modules_;
        ListIterator at_, ahead_, end_;
    };
    ModulesInOrder(const ModuleMap& modules, const IdList& list) : modules_(modules), list_(list) {}
    iterator begin() const {
        const auto refs = list_.refs();
        ListIterator ahead = refs.begin();
        for (int i = 0; i < kAhead && ahead != refs.end(); ++i, ++ahead)
            modules_.prefetch(*ahead);
        return {modules_, refs.begin(), ahead, refs.end()};
    }
    iterator end() const {
        const auto refs = list_.refs();
        return {modules_, refs.end(), refs.end(), refs.end()};
    }

  private:
    const ModuleMap& modules_;
    const IdList& list_;
};
inline ModulesInOrder inOrder(const ModuleMap& modules, const IdList& list) {
    return {modules, list};
}
