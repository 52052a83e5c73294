// SPDX-License-Identifier: MIT
// The tool's own reading of the files a command is given, before the library sees them:
// what is wrong with them, placed at the line and column where it stands, in the design's
// own names; and the parts of them the report needs.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "findings.h"
#include "json_text.h"

namespace tool {

// A file the tool read: the name the caller typed (or "<stdin>") and its text.
struct SourceText {
    std::string shown;
    std::string text;
};

// Places findings on a text by offset.
class Placer {
  public:
    explicit Placer(const SourceText& source) : source_(source), lines_(source.text) {}
    Finding at(std::size_t offset, Severity s, std::string tag, std::string message) const;
    Finding whole(Severity s, std::string tag, std::string message) const;
    const std::string& file() const { return source_.shown; }

  private:
    const SourceText& source_;
    LineIndex lines_;
};

struct DesignModule {
    std::string id;
    int type = 0;
    std::string matchModule; // match_module_id
    std::size_t offset = 0;  // the module's object in the topology
};

// The modules of the first topology, as the caller drew them.
struct Design {
    bool readable = false; // valid JSON of the topology's shape
    std::vector<DesignModule> modules;
    std::map<std::string, std::size_t> firstById; // index into modules
    // What the checks reported, in the library's terms, so its own lines are not repeated:
    // "<module> id:<position>" of inputs past the end, ids of modules the design lacks.
    std::set<std::string> overflowing;
    std::set<std::string> missing;
};

// Checks the topology text and reads its modules.
Design checkTopology(const SourceText& source, Findings& findings);

struct CatalogueType {
    std::string name;
    float cpu = 0;
    bool multi = false;
};

struct Catalogue {
    bool readable = false;              // valid JSON of the catalogue's shape
    std::map<int, CatalogueType> types; // the first entry of each type
};

Catalogue checkCatalogue(const SourceText& source, Findings& findings);

// Checks a device module list (estimate); true when it has the shape of one.
bool checkModuleList(const SourceText& source, Findings& findings);

} // namespace tool
