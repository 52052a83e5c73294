// SPDX-License-Identifier: MIT
// What a command found, gathered before it is shown: each finding once (repeats are
// counted), with its place in a file where it has one, tagged by what it is. Shown as
// compilers show diagnostics, or as part of a --json document.
#pragma once

#include <cjson/cJSON.h>
#include <string>
#include <unordered_map>
#include <vector>

namespace tool {

enum class Severity { Error, Warning, Note };

struct Finding {
    Severity severity = Severity::Error;
    std::string tag;     // "loop", "json", "missing-module", ...
    std::string message; // for library lines, the library's text without its line end
    std::string file;    // empty: no file
    int line = 0;        // 0: no position
    int column = 0;
    int count = 1;
    bool fromLibrary = false;
    int level = -1; // the library's level and code, for its lines
    int code = -1;
};

class Findings {
  public:
    // Adds a finding, or counts one more of an equal one already there.
    void add(Finding f);
    const std::vector<Finding>& all() const { return list_; }
    int count(Severity s) const;
    bool any(Severity s) const { return count(s) > 0; }

    // Shows them on stderr: -q shows errors only. Beyond `perTag` of one tag the rest
    // are summed up in one note.
    void print(bool errorsOnly, std::size_t perTag = 10) const;
    cJSON* toJson() const;

  private:
    std::vector<Finding> list_;
    std::unordered_map<std::string, std::size_t> index_;
};

const char* severityName(Severity s);

} // namespace tool
