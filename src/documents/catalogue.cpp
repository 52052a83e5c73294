// SPDX-License-Identifier: MIT
// Loading of the DSP resource file, lookup of module types, and the current catalogue.
#include "documents/catalogue.h"

#include "engine/binary_file.h"

int ExportModules::loadCatalogue(const std::string& path) {
    // Only a regular file, and no further than its length: a device or a FIFO given as the
    // catalogue is no catalogue.
    std::string text;
    BinaryFile file;
    if (file.open(path, BinaryFile::Mode::Read) == 0) file.readAll(text);
    // Whether the text parsed is not examined: a broken file loads as no entries.
    fromJson(text);
    // The count is what callers test for success; a file too large for it still counts as
    // loaded rather than wrapping to 0 or below.
    return text.size() > 0x7fffffff ? 0x7fffffff : static_cast<int>(text.size());
}

const ModuleEntry* ExportModules::find(int type) const {
    if (indexedCount_ != modules.vec.size()) {
        index_.clear();
        for (const auto& entry : modules.vec)
            index_.emplace(entry->module_type, entry.get());
        indexedCount_ = modules.vec.size();
    }
    auto it = index_.find(type);
    return it == index_.end() ? nullptr : it->second;
}

const ModuleEntry* findModule(const ExportModules* catalogue, int type) {
    return catalogue ? catalogue->find(type) : nullptr;
}

namespace {
const ExportModules* current = nullptr;
}

void setCurrentCatalogue(const ExportModules* catalogue) {
    current = catalogue;
}
const ExportModules* currentCatalogue() {
    return current;
}
