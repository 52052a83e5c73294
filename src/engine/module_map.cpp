// SPDX-License-Identifier: MIT
#include "engine/module_map.h"

#include <algorithm>

// Keeps modules in a vector indexed by the number a shared numbering gives each id, so a text
// lookup goes from id to number to slot, and a reference in that numbering skips the first step.
// Lists can share the numbering, so having a number does not prove a module is held.
ModuleMap::ModuleMap() : numbers_(std::make_shared<IdNumbers>()) {}

jModule* ModuleMap::find(const std::string& id) const {
    const uint32_t n = numbers_->find(id);
    return n < byNumber_.size() ? byNumber_[n].get() : nullptr;
}

jModule* ModuleMap::find(const IdRef& ref) const {
    // A number from another numbering could select an unrelated module, so the text decides.
    if (ref.numbers != numbers_.get()) return ref.id ? find(*ref.id) : nullptr;
    return ref.number < byNumber_.size() ? byNumber_[ref.number].get() : nullptr;
}

IdRef ModuleMap::refOf(const std::string& id) const {
    const uint32_t n = numbers_->find(id);
    // Points at the caller's string, which must outlive the reference.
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

bool ModuleMap::insert(const std::string& id, ModulePtr module) {
    if (!module) return false;
    const uint32_t n = numbers_->insert(id).first;
    // Numbers may skip slots: n = 5 with 3 slots grows to 6, leaving 3 and 4 null.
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

const std::vector<std::pair<const std::string*, jModule*>>& ModuleMap::inKeyOrder() const {
    // After an insertion, the next call refills the vector handed out earlier, invalidating
    // iterators into it.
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
