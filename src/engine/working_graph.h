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

// Module id -> module. Lookup by id in constant time; the byte-wise ascending id order that
// two passes walk is built on demand and cached until the next insertion. Insertion never
// replaces an entry. The map shares ownership of the modules, so the modules passes create
// live as long as the analysis and are freed with it unless the document took them.
class ModuleMap {
  public:
    ModuleMap();
    jModule* find(const std::string& id) const;
    jModule* find(const IdRef& ref) const;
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
            while (pos_ < list_->items_.size() && !list_->items_[pos_].alive)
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
        uint64_t seq;
        uint32_t key;
        // Position of the previous entry with the same id, or kNone.
        uint32_t prev;
        bool alive;
    };
    size_t frontPos() const;
    void skipDead();
    void compact();
    // The number of ref in this list's numbering, or kNone when the numbering lacks it.
    uint32_t keyOf(const IdRef& ref) const;
    IdRef refOf(uint32_t key) const { return {&ids_->id(key), key, ids_.get()}; }
    void append(uint32_t key);
    size_t removeKey(uint32_t key);
    uint32_t& newest(uint32_t key);
    uint32_t newestOf(uint32_t key) const { return key < newest_.size() ? newest_[key] : kNone; }

    std::vector<Item> items_;
    size_t head_ = 0;
    size_t live_ = 0;
    uint64_t nextSeq_ = 0;
    std::shared_ptr<IdNumbers> ids_;
    // Per number: the position of the id's newest entry (kNone once removed, or never
    // held). Entries die only at the front or through removeAll, so when the newest entry
    // of an id is dead, all of its entries are.
    std::vector<uint32_t> newest_;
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
    bool contains(const IdRef& of, const IdRef& member) const;
    // upstream[dest] gains src and every member of upstream[src].
    void addFeeder(const std::string& dest, const std::string& src);
    void addFeeder(const IdRef& dest, const IdRef& src);
    bool has(const std::string& id) const;
    std::vector<std::string> members(const std::string& id) const;
    // Empties every set; ids keep their numbers.
    void clear();
    bool empty() const { return empty_; }
    // Empties every set and numbers ids from now on in the given numbering, which the
    // module map numbered in document order: modules drawn together then sit in the same
    // leaves, and a set's own members touch few of them.
    void shareNumbering(std::shared_ptr<IdNumbers> numbering);

  private:
    struct Node;
    static constexpr size_t kBlockNodes = 4096;
    static Node* share(Node* node);
    Node* newNode(bool leaf);
    Node* own(Node*& slot, bool leaf);
    uint64_t capacity() const;
    void growTo(uint32_t id);
    uint32_t intern(const std::string& id);
    uint32_t intern(const IdRef& ref);
    uint32_t find(const IdRef& ref) const;
    void addFeederNumbers(uint32_t dest, uint32_t src);
    bool containsNumbers(uint32_t of, uint32_t member) const;
    bool test(const Node* node, uint32_t id) const;
    bool set(Node*& root, uint32_t id);
    bool unite(Node*& into, Node* from);

    std::shared_ptr<IdNumbers> ids_;
    // Per number (up to the highest one this table used): the root of its set (shared
    // subtrees, copied on write) and whether it has one.
    std::vector<Node*> roots_;
    std::vector<bool> present_;
    int height_ = 0;
    bool empty_ = true;
    struct BlockDeleter {
        void operator()(Node* block) const;
    };
    std::vector<std::unique_ptr<Node[], BlockDeleter>> blocks_;
    size_t blockUsed_ = 0;
};

// Detects a walk that cannot finish. The ordering walks are deterministic in their work
// list and order, so the same pair seen again at a restart proves a cycle. One exact
// snapshot is kept, retaken at restarts 1, 2, 4, 8, ...: a cycle of any length meets its
// snapshot once the interval outgrows it, a restart costs at most one comparison that stops
// at the first difference, and a walk that finishes is never cut short.
class WalkGuard {
  public:
    // true when the walk must stop. Takes the same two lists at every restart: the
    // snapshot holds their entries as numbers.
    bool repeated(const IdList& work, const IdList& order);

  private:
    uint64_t restarts_ = 0;
    uint64_t nextSnapshot_ = 1;
    std::vector<uint32_t> snapWork_, snapOrder_;
};

// Ports by position; nullptr when the position is outside the list.
jInPort* inputAt(const jModule& module, long long position);
jOutPort* outputAt(const jModule& module, long long position);

// The destination of one connection: nulls when the module is missing or the position does
// not name one of its inputs.
struct Destination {
    jModule* module = nullptr;
    jInPort* port = nullptr;
    // The module's id in the map's numbering, when the module is there.
    IdRef ref;
};
Destination follow(const ModuleMap& modules, const jNextPorts& entry);

// The connections of every module a walk can reach from a start list, each followed once:
// a walk that meets a module many times reads its links instead of hashing every
// connection's id again. Valid while no port list or connection changes, so a walk builds
// its own at its start. Modules are reached over connections into any module the map
// holds, whatever the input position. Reached modules get local numbers 0, 1, ... in the
// order they are reached; the tables are as large as the reach, not as the map, so a walk
// over a small part of a large design costs only that part.
class ResolvedConnections {
  public:
    static constexpr uint32_t kNone = IdNumbers::kNone;
    struct Link {
        const jNextPorts* entry = nullptr;
        jModule* module = nullptr; // null when the map lacks the destination
        jInPort* port = nullptr;   // null also when the position names no input
        IdRef ref;                 // the destination, in the map's numbering when it is there
        uint32_t to = kNone;       // the destination's local number, when the map has it
    };
    struct Links {
        const Link* first;
        const Link* last;
        const Link* begin() const { return first; }
        const Link* end() const { return last; }
    };

    ResolvedConnections(const ModuleMap& modules, const IdList& start);
    // The local number of ref's module, or kNone when it was not reached.
    uint32_t localOf(const IdRef& ref) const;
    // The links of the module with local number n in output and connection order (none
    // for kNone).
    Links of(uint32_t n) const {
        if (n >= spans_.size()) return {nullptr, nullptr};
        const Link* base = links_.data();
        return {base + spans_[n].first, base + spans_[n].first + spans_[n].count};
    }
    // Modules reached, the start modules the map holds included.
    size_t reached() const { return spans_.size(); }
    // The strongly connected part of each reached module (by local number), over the
    // links into an input (anyInput false) or into any module (true). Two modules share a
    // part exactly when each reaches the other.
    std::vector<uint32_t> parts(bool anyInput) const;
    // Whether a cycle (a self-loop included) runs through the reached modules, over the
    // links into any module.
    bool hasCycle() const;

  private:
    struct Span {
        uint32_t first, count;
    };
    struct Slot {
        uint32_t number = kNone; // in the map's numbering
        uint32_t local = kNone;
    };
    uint32_t find(uint32_t number) const;
    // The local number of a module number, given the next one when it is new.
    std::pair<uint32_t, bool> insert(uint32_t number);

    const ModuleMap& modules_;
    std::vector<Link> links_;
    std::vector<Span> spans_;
    std::vector<Slot> slots_; // open addressing, at most half full
};

// Appends to port a connection into input position inputPos of moduleId.
void addConnection(jOutPort& port, int inputPos, const std::string& moduleId);

// Calls visit(entry) for each connection of the module's outputs, in output and connection
// order, passing over empty slots. The outputs are read by index up to the current size: a
// walk never changes the port lists, and the reads would stay in bounds even if one did.
template <class Visit> void forEachConnection(const jModule& module, Visit&& visit) {
    const auto& outputs = module.list_port_tx.vec;
    for (size_t o = 0; o < outputs.size(); ++o) {
        const jOutPort* output = outputs[o].get();
        if (!output) continue;
        for (const auto& entry : output->list_next_port.vec) {
            if (entry) visit(*entry);
        }
    }
}

// Ids of a module list, for tests and logs.
std::vector<std::string> idsOf(const IdList& list);
