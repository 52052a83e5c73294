// SPDX-License-Identifier: MIT
#include "documents.h"

#include <cstdlib>

namespace tool {

// Checks the JSON text of a topology, a DSP resource catalogue or a device module list, and turns
// each problem into a Finding with its place in the text. The three checks take the same path:
// parsed() turns away blank or invalid text, a test of the root's shape follows, and only then are
// the parts read. A wrong shape ends the check, while a fault in one module, connection or entry
// is added to the findings and reading goes on. Offsets become lines and columns through a Placer,
// so they must come from parsing the very text it was built on.
Finding Placer::at(std::size_t offset, Severity s, std::string tag, std::string message) const {
    Finding f;
    f.severity = s;
    f.tag = std::move(tag);
    f.message = std::move(message);
    f.file = source_.shown;
    const auto [line, column] = lines_.at(offset);
    f.line = line;
    f.column = column;
    return f;
}

// Leaves line and column at 0, which is shown as the file name without a position.
Finding Placer::whole(Severity s, std::string tag, std::string message) const {
    Finding f;
    f.severity = s;
    f.tag = std::move(tag);
    f.message = std::move(message);
    f.file = source_.shown;
    return f;
}

namespace {

// What a document of the wrong kind looks like, to name it in the message.
std::string looksLike(const JsonValue& root) {
    // The first key that matches decides, so a document with both "contents" and "modules" is
    // called a topology. The hint starts with a space because it is appended to a message; an
    // empty one adds nothing.
    if (root.get("contents")) return " (this is a topology)";
    if (root.get("modules")) return " (this is a DSP resource catalogue)";
    if (root.get("ModuleList") || root.get("DeviceType")) return " (this is a device module list)";
    if (root.isObject() && root.items.empty()) return " (the document is an empty object)";
    return "";
}

// The article is part of the name, so a message reads "a module is a number, not an object".
const char* kindName(const JsonValue& v) {
    switch (v.kind) {
    case JsonValue::Kind::Null:
        return "null";
    case JsonValue::Kind::False:
    case JsonValue::Kind::True:
        return "a boolean";
    case JsonValue::Kind::Number:
        return "a number";
    case JsonValue::Kind::String:
        return "a string";
    case JsonValue::Kind::Array:
        return "an array";
    case JsonValue::Kind::Object:
        return "an object";
    }
    return "a value";
}

// Empty text and text that is not JSON; true when there is a document to look at.
bool parsed(const SourceText& source, const Placer& place, Findings& findings, JsonValue& root) {
    // Stays true for a text of no bytes. Through unsigned char, bytes from 128 up count as content
    // even where char is signed.
    bool blank = true;
    for (char c : source.text)
        blank = blank && static_cast<unsigned char>(c) <= 32;
    if (blank) {
        findings.add(place.whole(Severity::Error, "empty", "the file is empty"));
        return false;
    }
    // The parser's error carries an offset, so this finding can point at a place; a blank text has
    // none to point at.
    JsonError e;
    if (!parseJson(source.text, root, e)) {
        findings.add(place.at(e.offset, Severity::Error, "json", "not valid JSON: " + e.what));
        return false;
    }
    return true;
}

} // namespace

// Goes over the modules twice: first to collect the ids, then to follow the connections. A
// connection may therefore name a module that comes later in the list.
Design checkTopology(const SourceText& source, Findings& findings) {
    Design design;
    const Placer place(source);
    JsonValue root;
    if (!parsed(source, place, findings, root)) return design;
    const JsonValue* contents = root.get("contents");
    if (!contents || !contents->isObject()) {
        findings.add(place.at(root.offset, Severity::Error, "shape",
                              "not a topology: no \"contents\" object" + looksLike(root)));
        return design;
    }
    const JsonValue* topos = contents->get("list_topo");
    // An absent or null list is not reported; any other kind that is not an array is.
    if (topos && !topos->isArray() && topos->kind != JsonValue::Kind::Null) {
        findings.add(place.at(topos->offset, Severity::Error, "shape",
                              std::string("\"list_topo\" is ") + kindName(*topos) +
                                  ", not a list of topologies"));
        return design;
    }
    // Set before the topology itself is looked at, so an empty list still gives a readable design,
    // with no modules and no finding.
    design.readable = true;
    const std::vector<const JsonValue*> list = contents->elements("list_topo");
    if (list.empty() || !list.front()->isObject()) return design;
    // Only the first topology is read; later ones are not checked.
    const JsonValue& topo = *list.front();
    const JsonValue* mods = topo.get("list_module");
    if (mods && !mods->isArray() && mods->kind != JsonValue::Kind::Null) {
        findings.add(place.at(mods->offset, Severity::Error, "shape",
                              std::string("\"list_module\" is ") + kindName(*mods) +
                                  ", not a list of modules"));
        // Takes back the flag set above, since the modules cannot be read.
        design.readable = false;
        return design;
    }

    // Modules and their ids.
    const std::vector<const JsonValue*> modules = topo.elements("list_module");
    // The pointers lead into root and are good only inside this function; what goes into the
    // Design is copied.
    std::map<std::string, const JsonValue*> byId;
    for (const JsonValue* m : modules) {
        if (!m->isObject()) {
            findings.add(place.at(m->offset, Severity::Error, "shape",
                                  std::string("a module is ") + kindName(*m) + ", not an object"));
            continue;
        }
        DesignModule dm;
        dm.id = m->getString("id");
        dm.type = m->getInt("type");
        dm.matchModule = m->getString("match_module_id");
        dm.offset = m->offset;
        // The size before the push below is the index this module will get. For the list A, 7, B,
        // A the 7 is skipped, A gets 0 and B gets 1; the second A is stored at 2, but firstById
        // still gives 0.
        const auto [it, fresh] = design.firstById.emplace(dm.id, design.modules.size());
        if (!fresh) {
            findings.add(place.at(m->offset, Severity::Error, "duplicate-id",
                                  "module id '" + dm.id + "' is used twice"));
            findings.add(place.at(design.modules[it->second].offset, Severity::Note, "duplicate-id",
                                  "'" + dm.id + "' is first used here"));
        } else {
            // Only the first module of an id gets here, so connections are checked against its
            // inputs.
            byId.emplace(dm.id, m);
        }
        // A repeated id is stored as well. The move comes last because dm.id is still used above.
        design.modules.push_back(std::move(dm));
    }

    // Connections: every output's list of destinations.
    for (const JsonValue* m : modules) {
        if (!m->isObject()) continue;
        const std::string from = m->getString("id");
        const std::vector<const JsonValue*> outputs = m->elements("list_port_tx");
        for (std::size_t k = 0; k < outputs.size(); ++k) {
            for (const JsonValue* next : outputs[k]->elements("list_next_port")) {
                const std::string to = next->getString("m_id");
                const int position = next->getInt("id");
                // The second output of a leading to input 0 of b reads "a.out1 -> b.in0".
                const std::string edge = from + ".out" + std::to_string(k) + " -> " + to + ".in" +
                                         std::to_string(position);
                const auto dest = byId.find(to);
                if (dest == byId.end()) {
                    // The set holds the id once, while each connection to it gets its own finding.
                    design.missing.insert(to);
                    findings.add(place.at(next->offset, Severity::Error, "missing-module",
                                          edge + ": the design has no module " +
                                              (to.empty() ? "with an empty id" : to)));
                    continue;
                }
                const std::size_t inputs = dest->second->elements("list_port_rx").size();
                // With two inputs, positions 0 and 1 pass, and 2 and -1 are reported.
                if (position < 0 || static_cast<std::size_t>(position) >= inputs) {
                    design.overflowing.insert(to + " id:" + std::to_string(position));
                    findings.add(place.at(next->offset, Severity::Error, "overflow",
                                          edge + ": " + to + " has " + std::to_string(inputs) +
                                              (inputs == 1 ? " input" : " inputs")));
                }
            }
        }
    }
    return design;
}

// The result is readable only once at least one entry has been taken in; entries that are not
// objects are reported and passed over.
Catalogue checkCatalogue(const SourceText& source, Findings& findings) {
    Catalogue catalogue;
    const Placer place(source);
    JsonValue root;
    if (!parsed(source, place, findings, root)) return catalogue;
    const JsonValue* modules = root.get("modules");
    if (!root.isObject() || !modules || !modules->isArray()) {
        findings.add(
            place.at(root.offset, Severity::Error, "shape",
                     "not a DSP resource catalogue: no \"modules\" list" + looksLike(root)));
        return catalogue;
    }
    for (const JsonValue& e : modules->items) {
        if (!e.isObject()) {
            findings.add(
                place.at(e.offset, Severity::Error, "shape",
                         std::string("a catalogue entry is ") + kindName(e) + ", not an object"));
            continue;
        }
        CatalogueType t;
        t.name = e.getString("module_name");
        // The load may be a number or a string holding one. Text that does not start with a number
        // gives 0, and any other kind leaves the default 0.
        const JsonValue* cpu = e.get("cpu_ulitity");
        if (cpu && cpu->isNumber()) t.cpu = static_cast<float>(cpu->number);
        if (cpu && cpu->isString())
            t.cpu = static_cast<float>(std::strtod(cpu->text.c_str(), nullptr));
        // Only the low byte counts: 1 gives true, 256 gives false.
        t.multi = (e.getInt("multiChannel") & 0xff) != 0;
        // emplace leaves an existing key alone, so a later entry of the same type is dropped
        // without a finding.
        catalogue.types.emplace(e.getInt("module_type"), t);
    }
    if (catalogue.types.empty()) {
        findings.add(place.at(modules->offset, Severity::Error, "shape",
                              "the catalogue lists no module types"));
        return catalogue;
    }
    catalogue.readable = true;
    return catalogue;
}

// Looks at the outer shape only; the entries of ModuleList are not examined.
bool checkModuleList(const SourceText& source, Findings& findings) {
    const Placer place(source);
    JsonValue root;
    if (!parsed(source, place, findings, root)) return false;
    const JsonValue* list = root.get("ModuleList");
    const bool listOk = !list || list->isArray() || list->kind == JsonValue::Kind::Null;
    // DeviceType alone is enough and so is ModuleList alone, but a "contents" or "modules" key
    // rejects the document even beside them.
    if (!root.isObject() || root.get("contents") || root.get("modules") || !listOk ||
        (!list && !root.get("DeviceType"))) {
        findings.add(place.at(root.offset, Severity::Error, "shape",
                              "not a device module list: expected an object with DeviceType and "
                              "ModuleList" +
                                  looksLike(root)));
        return false;
    }
    return true;
}

} // namespace tool
