// Working containers of one analysis: the module map, the ordered id lists the walks use and
// the upstream table, plus the one way every pass follows a connection or checks an index.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "documents/topology.h"
#include "engine/id_index.h"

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
    jModule* find(const std::string& id) const;
    ModulePtr findShared(const std::string& id) const;
    bool contains(const std::string& id) const { return index_.find(id) != Index::kNone; }
    // false (and nothing changed) when the id is present already.
    bool insert(const std::string& id, ModulePtr module);
    size_t size() const { return index_.size(); }
    // Entries in ascending byte-wise order of their ids.
    const std::vector<std::pair<const std::string*, jModule*>>& inKeyOrder() const;

  private:
    using Index = IdIndex<ModulePtr>;
    Index index_;
    mutable std::vector<std::pair<const std::string*, jModule*>> sorted_;
    mutable bool sortedValid_ = false;
};

// An ordered list of module ids with the operations the walks need: append at the back,
// read and remove the front, remove every occurrence of an id, size, iteration from the
// front. Each distinct id is stored once and numbered; an entry holds the number and the
// position of the previous entry with the same id, so removing an id follows its own chain
// instead of scanning, and the walks stay linear in the moves they make. Do not change a
// list while iterating over it.
class IdList {
  public:
    IdList() = default;
    IdList(std::initializer_list<std::string> ids);

    void push_back(const std::string& id);
    const std::string& front() const;
    // Sequence number of the front entry: tells a walk whether the entry it took is still
    // the one at the front.
    uint64_t frontSeq() const;
    void pop_front();
    size_t removeAll(const std::string& id);
    bool contains(const std::string& id) const;
    size_t size() const { return live_; }
    bool empty() const { return live_ == 0; }
    void clear();
    std::vector<std::string> toVector() const;

    class const_iterator {
      public:
        const_iterator(const IdList* list, size_t pos) : list_(list), pos_(pos) { skip(); }
        const std::string& operator*() const { return list_->ids_.id(list_->items_[pos_].key); }
        const_iterator& operator++() {
            ++pos_;
            skip();
            return *this;
        }
        bool operator!=(const const_iterator& o) const { return pos_ != o.pos_; }
        bool operator==(const const_iterator& o) const { return pos_ == o.pos_; }

      private:
        void skip() {
            while (pos_ < list_->items_.size() && !list_->items_[pos_].alive)
                ++pos_;
        }
        const IdList* list_;
        size_t pos_;
    };
    const_iterator begin() const { return const_iterator(this, head_); }
    const_iterator end() const { return const_iterator(this, items_.size()); }

  private:
    static constexpr uint32_t kNone = UINT32_MAX;
    struct Item {
        uint64_t seq;
        uint32_t key;
        // Position of the previous entry with the same id, or kNone.
        uint32_t prev;
        bool alive;
    };
    size_t frontPos() const;
    void compact();

    std::vector<Item> items_;
    size_t head_ = 0;
    size_t live_ = 0;
    uint64_t nextSeq_ = 0;
    // Every id the list has held since it was cleared, with the position of its newest entry
    // (kNone once removed). Entries die only at the front or through removeAll, so when the
    // newest entry of an id is dead, all of its entries are.
    IdIndex<uint32_t> ids_;
};

// For each module id, the ids of the modules from which the walk reached it. Only
// membership is asked.
class UpstreamTable {
  public:
    static constexpr int kLeafWords = 8; // 512 ids per leaf
    static constexpr int kFanout = 16;

    UpstreamTable() = default;
    ~UpstreamTable();
    UpstreamTable(const UpstreamTable&) = delete;
    UpstreamTable& operator=(const UpstreamTable&) = delete;
    UpstreamTable(UpstreamTable&& other) noexcept { swap(other); }
    UpstreamTable& operator=(UpstreamTable&& other) noexcept {
        swap(other);
        return *this;
    }
    void swap(UpstreamTable& other) noexcept;

    bool contains(const std::string& of, const std::string& member) const;
    // upstream[dest] gains src and every member of upstream[src].
    void addFeeder(const std::string& dest, const std::string& src);
    bool has(const std::string& id) const;
    std::vector<std::string> members(const std::string& id) const;
    // Empties every set; ids keep their numbers.
    void clear();
    bool empty() const { return empty_; }
    // Numbers ids in this order ahead of the walk, so that modules drawn together sit in
    // the same leaves and a set's own members touch few of them.
    void internAll(const std::vector<std::string>& ids);

  private:
    struct Node;
    static Node* share(Node* node);
    static void release(Node* node);
    static Node* newNode(bool leaf);
    static Node* own(Node*& slot, bool leaf);
    uint64_t capacity() const;
    void growTo(uint32_t id);
    uint32_t intern(const std::string& id);
    bool test(const Node* node, uint32_t id) const;
    void set(Node*& root, uint32_t id);
    void unite(Node*& into, Node* from);

    IdIndex<> ids_;
    // Per id: the root of its set (shared subtrees, copied on write) and whether it has one.
    std::vector<Node*> roots_;
    std::vector<bool> present_;
    int height_ = 0;
    bool empty_ = true;
};

// Detects a walk that cannot finish. The ordering walks are deterministic in their work
// list and order, so the same pair seen again at a restart proves a cycle. One exact
// snapshot is kept, retaken at restarts 1, 2, 4, 8, ...: a cycle of any length meets its
// snapshot once the interval outgrows it, a restart costs at most one comparison that stops
// at the first difference, and a walk that finishes is never cut short.
class WalkGuard {
  public:
    // true when the walk must stop.
    bool repeated(const IdList& work, const IdList& order);

  private:
    uint64_t restarts_ = 0;
    uint64_t nextSnapshot_ = 1;
    std::vector<std::string> snapWork_, snapOrder_;
};

// Ports by position; nullptr when the position is outside the list.
jInPort* inputAt(const jModule& module, long long position);
jOutPort* outputAt(const jModule& module, long long position);

// The destination of one connection: nulls when the module is missing or the position does
// not name one of its inputs.
struct Destination {
    jModule* module = nullptr;
    jInPort* port = nullptr;
};
Destination follow(const ModuleMap& modules, const jNextPorts& entry);

// Ids of a module list, for tests and logs.
std::vector<std::string> idsOf(const IdList& list);
