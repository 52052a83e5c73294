// Loading of the DSP resource file, lookup of module types, and the current catalogue.
#include "documents/catalogue.h"

#include <cstdio>

int ExportModules::loadCatalogue(const std::string& path) {
    std::string text;
    if (FILE* file = std::fopen(path.c_str(), "r")) {
        char chunk[65536];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0)
            text.append(chunk, n);
        std::fclose(file);
    }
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
