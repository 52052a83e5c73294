// SPDX-License-Identifier: MIT
#include "findings.h"

#include <cstdio>
#include <map>

#include "console.h"

namespace tool {

// Gathers findings, folds equal ones into one with a count, and gives them out as coloured lines
// on stderr or as a cJSON array. list_ keeps them in the order they were first added, and index_
// maps a key made from a finding to its position there. The two must change together; positions
// stay valid because nothing is removed or reordered. print() can hold back a flood, while
// toJson() gives the whole list.
const char* severityName(Severity s) {
    switch (s) {
    case Severity::Error:
        return "error";
    case Severity::Warning:
        return "warning";
    case Severity::Note:
        return "note";
    }
    return "note";
}

void Findings::add(Finding f) {
    // The library flag, level and code are not in the key: a finding that differs only there is
    // counted on the first one, whose values stay.
    const std::string key = std::to_string(static_cast<int>(f.severity)) + '\n' + f.tag + '\n' +
                            f.message + '\n' + f.file + '\n' + std::to_string(f.line) + ':' +
                            std::to_string(f.column);
    // The size before the push is the position the new finding will get.
    const auto [it, fresh] = index_.emplace(key, list_.size());
    if (!fresh) {
        // Adds the count that came with it, so a finding that already stands for several keeps its
        // total.
        list_[it->second].count += f.count;
        return;
    }
    list_.push_back(std::move(f));
}

// Counts distinct findings; repeats folded into one do not raise the number.
int Findings::count(Severity s) const {
    int n = 0;
    for (const Finding& f : list_)
        n += f.severity == s;
    return n;
}

namespace {

// A placed finding reads "a.json:3:7: error: the message [tag]".
void show(const Finding& f, bool c) {
    std::string where;
    if (!f.file.empty()) {
        where = f.file;
        if (f.line > 0) where += ":" + std::to_string(f.line) + ":" + std::to_string(f.column);
        where += ":";
    } else {
        where = "corvel:";
    }
    const char* colour = f.severity == Severity::Error     ? "1;31"
                         : f.severity == Severity::Warning ? "1;35"
                                                           : "1;36";
    std::string line = paint(c, "1", where) + " " +
                       paint(c, colour, std::string(severityName(f.severity)) + ":") + " " +
                       f.message;
    if (f.count > 1) line += " (" + std::to_string(f.count) + " times)";
    if (!f.tag.empty()) line += " " + paint(c, "2", "[" + f.tag + "]");
    std::fprintf(stderr, "%s\n", line.c_str());
}

} // namespace

void Findings::print(bool errorsOnly, std::size_t perTag) const {
    const bool c = useColour(stderr);
    std::map<std::string, std::size_t> shown, left;
    for (const Finding& f : list_) {
        if (errorsOnly && f.severity != Severity::Error) continue;
        // Errors are never held back; a flood of one kind of warning or note is.
        const std::string key = std::string(severityName(f.severity)) + " " + f.tag;
        if (f.severity != Severity::Error && shown[key] >= perTag) {
            // Keyed by tag alone, so held-back warnings and notes of one tag share a summary. With
            // a limit of 10, 13 equal-tagged warnings show ten lines and "3 more".
            ++left[f.tag];
            continue;
        }
        ++shown[key];
        show(f, c);
    }
    for (const auto& [tag, n] : left) {
        Finding more;
        more.severity = Severity::Note;
        more.tag = tag;
        more.message = std::to_string(n) + " more like this not shown (--json lists them all)";
        show(more, c);
    }
}

cJSON* Findings::toJson() const {
    cJSON* a = cJSON_CreateArray();
    for (const Finding& f : list_) {
        cJSON* o = cJSON_CreateObject();
        cJSON_AddStringToObject(o, "severity", severityName(f.severity));
        cJSON_AddStringToObject(o, "tag", f.tag.c_str());
        cJSON_AddStringToObject(o, "message", f.message.c_str());
        if (f.file.empty())
            cJSON_AddNullToObject(o, "file");
        else
            cJSON_AddStringToObject(o, "file", f.file.c_str());
        // Without a position both keys are still written, as null, so a reader finds them in each
        // object.
        if (f.line > 0) {
            cJSON_AddNumberToObject(o, "line", f.line);
            cJSON_AddNumberToObject(o, "column", f.column);
        } else {
            cJSON_AddNullToObject(o, "line");
            cJSON_AddNullToObject(o, "column");
        }
        cJSON_AddNumberToObject(o, "count", f.count);
        cJSON_AddStringToObject(o, "source", f.fromLibrary ? "library" : "tool");
        if (f.fromLibrary) {
            cJSON_AddNumberToObject(o, "level", f.level);
            cJSON_AddNumberToObject(o, "code", f.code);
        }
        cJSON_AddItemToArray(a, o);
    }
    // The caller owns the array.
    return a;
}

} // namespace tool
