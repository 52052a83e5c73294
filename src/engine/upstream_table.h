// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/id_list.h"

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
