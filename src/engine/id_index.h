// SPDX-License-Identifier: MIT
// Dense numbers for module ids: each id inserted gets the next number, and a lookup by id
// probes one open-addressed table of (hash, number) slots and compares one stored id, so the
// walks that look ids up millions of times touch two places in memory instead of a chain of
// nodes. Each id keeps one value beside it. Stored ids and values never move, so references
// to them stay valid until clear().
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

struct NoValue {};

template <class Value = NoValue> class IdIndex {
  public:
    static constexpr uint32_t kNone = UINT32_MAX;

    // The number of id, or kNone.
    uint32_t find(const std::string& id) const {
        if (slots_.empty()) return kNone;
        const uint64_t hash = std::hash<std::string>{}(id);
        const uint32_t tag = static_cast<uint32_t>(hash >> 32);
        for (size_t i = hash & mask_;; i = (i + 1) & mask_) {
            const Slot& slot = slots_[i];
            if (slot.number == kNone) return kNone;
            if (slot.tag == tag && entries_[slot.number].id == id) return slot.number;
        }
    }

    // The number of id, which gets the next number and a default value when it is new;
    // second tells whether it was new.
    std::pair<uint32_t, bool> insert(const std::string& id) {
        if ((entries_.size() + 1) * 2 > slots_.size()) grow();
        const uint64_t hash = std::hash<std::string>{}(id);
        const uint32_t tag = static_cast<uint32_t>(hash >> 32);
        size_t i = hash & mask_;
        for (;; i = (i + 1) & mask_) {
            const Slot& slot = slots_[i];
            if (slot.number == kNone) break;
            if (slot.tag == tag && entries_[slot.number].id == id) return {slot.number, false};
        }
        const auto number = static_cast<uint32_t>(entries_.size());
        entries_.push_back({id, Value{}});
        slots_[i] = {tag, number};
        return {number, true};
    }

    // Room for this many ids without growing the table on the way.
    void reserve(size_t count) {
        size_t size = slots_.empty() ? 16 : slots_.size();
        while (count * 2 > size)
            size *= 2;
        if (size != slots_.size()) rehash(size);
    }

    const std::string& id(uint32_t number) const { return entries_[number].id; }
    Value& value(uint32_t number) { return entries_[number].value; }
    const Value& value(uint32_t number) const { return entries_[number].value; }
    size_t size() const { return entries_.size(); }
    void clear() {
        entries_.clear();
        slots_.clear();
        mask_ = 0;
    }

  private:
    struct Entry {
        std::string id;
        Value value;
    };
    struct Slot {
        uint32_t tag = 0;
        uint32_t number = kNone;
    };

    // Doubles the table (at least 16 slots); the table is at most half full, so probes stay
    // short.
    void grow() { rehash(slots_.empty() ? 16 : slots_.size() * 2); }

    // Places every id again in a table of size slots, a power of two.
    void rehash(size_t size) {
        slots_.assign(size, Slot{});
        mask_ = size - 1;
        for (uint32_t n = 0; n < entries_.size(); ++n) {
            const uint64_t hash = std::hash<std::string>{}(entries_[n].id);
            size_t i = hash & mask_;
            while (slots_[i].number != kNone)
                i = (i + 1) & mask_;
            slots_[i] = {static_cast<uint32_t>(hash >> 32), n};
        }
    }

    std::deque<Entry> entries_;
    std::vector<Slot> slots_;
    size_t mask_ = 0;
};
