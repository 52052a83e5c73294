// SPDX-License-Identifier: MIT
// The upstream table: for each module, the set of modules the walk reached it from. A module
// behind a DSP link is reached from nearly everything before the link, so the sets are as
// large as the ancestor sets; they are stored as persistent bit trees whose subtrees are
// shared between sets and copied only where a set differs, so the many sets that hold the
// same large ancestry share it instead of holding copies. A set only ever gains members and a
// node that was copied stays with the sets that still share it, so no node is freed before
// the table is cleared: nodes come from blocks that a clear drops whole.
#include <algorithm>

#include "engine/upstream_table.h"
#include "engine/walk_counters.h"

struct UpstreamTable::Node {
    uint32_t refs = 1;
    bool leaf = false;
    union {
        uint64_t bits[kLeafWords];
        Node* child[kFanout];
    };
    Node() { std::fill(std::begin(child), std::end(child), nullptr); }
};

namespace {
constexpr int kLeafBits = UpstreamTable::kLeafWords * 64;
} // namespace

UpstreamTable::~UpstreamTable() = default;

void UpstreamTable::BlockDeleter::operator()(Node* block) const {
    delete[] block;
}

void UpstreamTable::swap(UpstreamTable& other) noexcept {
    std::swap(ids_, other.ids_);
    roots_.swap(other.roots_);
    present_.swap(other.present_);
    std::swap(height_, other.height_);
    std::swap(empty_, other.empty_);
    blocks_.swap(other.blocks_);
    std::swap(blockUsed_, other.blockUsed_);
}

UpstreamTable::Node* UpstreamTable::share(Node* node) {
    if (node) ++node->refs;
    return node;
}

UpstreamTable::Node* UpstreamTable::newNode(bool leaf) {
    if (blocks_.empty() || blockUsed_ == kBlockNodes) {
        std::unique_ptr<Node[], BlockDeleter> block(new Node[kBlockNodes]);
        blocks_.push_back(std::move(block));
        blockUsed_ = 0;
    }
    Node* n = &blocks_.back()[blockUsed_++];
    n->leaf = leaf;
    if (leaf) std::fill(std::begin(n->bits), std::end(n->bits), 0);
    return n;
}

// A node this set may change: its own when no other set shares it, else a copy.
UpstreamTable::Node* UpstreamTable::own(Node*& slot, bool leaf) {
    if (!slot) {
        slot = newNode(leaf);
        return slot;
    }
    if (slot->refs == 1) return slot;
    Node* copy = newNode(slot->leaf);
    if (slot->leaf) {
        std::copy(std::begin(slot->bits), std::end(slot->bits), copy->bits);
    } else {
        for (int i = 0; i < kFanout; ++i)
            copy->child[i] = share(slot->child[i]);
    }
    --slot->refs;
    slot = copy;
    return copy;
}

uint64_t UpstreamTable::capacity() const {
    uint64_t c = kLeafBits;
    for (int h = 0; h < height_; ++h)
        c *= kFanout;
    return c;
}

// Room for number id: its slots in the per-number vectors and a tree tall enough for it.
void UpstreamTable::growTo(uint32_t id) {
    if (id >= roots_.size()) {
        roots_.resize(static_cast<size_t>(id) + 1, nullptr);
        present_.resize(static_cast<size_t>(id) + 1, false);
    }
    while (id >= capacity()) {
        // Every tree gets a new root above its old one, which becomes child 0.
        for (Node*& root : roots_) {
            if (!root) continue;
            Node* above = newNode(false);
            above->child[0] = root;
            root = above;
        }
        ++height_;
    }
}

uint32_t UpstreamTable::intern(const std::string& id) {
    if (!ids_) ids_ = std::make_shared<IdNumbers>();
    const uint32_t number = ids_->insert(id).first;
    growTo(number);
    return number;
}

uint32_t UpstreamTable::intern(const IdRef& ref) {
    if (!ids_ || ref.numbers != ids_.get()) return intern(ref.id ? *ref.id : std::string());
    growTo(ref.number);
    return ref.number;
}

uint32_t UpstreamTable::find(const IdRef& ref) const {
    if (!ids_) return IdNumbers::kNone;
    if (ref.numbers == ids_.get()) return ref.number;
    return ref.id ? ids_->find(*ref.id) : IdNumbers::kNone;
}

void UpstreamTable::shareNumbering(std::shared_ptr<IdNumbers> numbering) {
    clear();
    roots_.clear();
    present_.clear();
    height_ = 0;
    ids_ = std::move(numbering);
}

bool UpstreamTable::test(const Node* node, uint32_t id) const {
    for (int h = height_; node; --h) {
        if (node->leaf) return (node->bits[(id % kLeafBits) / 64] >> (id % 64)) & 1u;
        uint64_t span = kLeafBits;
        for (int k = 1; k < h; ++k)
            span *= kFanout;
        node = node->child[(id / span) % kFanout];
    }
    return false;
}

bool UpstreamTable::set(Node*& root, uint32_t id) {
    Node** slot = &root;
    for (int h = height_; h > 0; --h) {
        Node* inner = own(*slot, false);
        uint64_t span = kLeafBits;
        for (int k = 1; k < h; ++k)
            span *= kFanout;
        slot = &inner->child[(id / span) % kFanout];
    }
    Node* leaf = own(*slot, true);
    uint64_t& word = leaf->bits[(id % kLeafBits) / 64];
    const uint64_t bit = uint64_t{1} << (id % 64);
    const bool added = (word & bit) == 0;
    word |= bit;
    return added;
}

// into |= from, sharing every subtree of from that into does not have yet; true when into
// gained a member.
bool UpstreamTable::unite(Node*& into, Node* from) {
    if (!from || into == from) return false;
    if (!into) {
        into = share(from);
        return true;
    }
    if (from->leaf) {
        bool subset = true;
        for (int w = 0; w < kLeafWords && subset; ++w)
            subset = (from->bits[w] & ~into->bits[w]) == 0;
        if (subset) return false;
        Node* mine = own(into, true);
        for (int w = 0; w < kLeafWords; ++w)
            mine->bits[w] |= from->bits[w];
        return true;
    }
    bool differs = false;
    for (int i = 0; i < kFanout && !differs; ++i) {
        differs = from->child[i] && from->child[i] != into->child[i];
    }
    if (!differs) return false;
    Node* mine = own(into, false);
    bool gained = false;
    for (int i = 0; i < kFanout; ++i)
        gained = unite(mine->child[i], from->child[i]) || gained;
    return gained;
}

bool UpstreamTable::containsNumbers(uint32_t of, uint32_t member) const {
    // A number past the table's capacity was never set in any tree.
    if (of >= roots_.size() || !roots_[of] || member >= capacity()) return false;
    return test(roots_[of], member);
}

bool UpstreamTable::contains(const std::string& of, const std::string& member) const {
    if (!ids_) return false;
    return containsNumbers(ids_->find(of), ids_->find(member));
}

bool UpstreamTable::contains(const IdRef& of, const IdRef& member) const {
    return containsNumbers(find(of), find(member));
}

void UpstreamTable::addFeederNumbers(uint32_t d, uint32_t s) {
    present_[d] = true;
    empty_ = false;
    [[maybe_unused]] bool changed = s != d && unite(roots_[d], roots_[s]);
    changed = set(roots_[d], s) || changed;
    CORVEL_COUNT(unions);
    CORVEL_COUNT_IF(unionsChanged, changed);
}

void UpstreamTable::addFeeder(const std::string& dest, const std::string& src) {
    const uint32_t d = intern(dest);
    addFeederNumbers(d, intern(src));
}

void UpstreamTable::addFeeder(const IdRef& dest, const IdRef& src) {
    const uint32_t d = intern(dest);
    addFeederNumbers(d, intern(src));
}

std::vector<std::string> UpstreamTable::members(const std::string& id) const {
    std::vector<std::string> out;
    if (!ids_) return out;
    const uint32_t n = ids_->find(id);
    if (n >= roots_.size()) return out;
    for (uint32_t m = 0; m < roots_.size(); ++m) {
        if (test(roots_[n], m)) out.push_back(ids_->id(m));
    }
    std::sort(out.begin(), out.end());
    return out;
}

void UpstreamTable::clear() {
    std::fill(roots_.begin(), roots_.end(), nullptr);
    blocks_.clear();
    blockUsed_ = 0;
    std::fill(present_.begin(), present_.end(), false);
    empty_ = true;
}
