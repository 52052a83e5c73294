// SPDX-License-Identifier: MIT
#include "topology.h"

#include <cjson/cJSON.h>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>

namespace tool {

namespace {

using Json = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

// Truncates toward zero: 3.9 gives 3, -3.9 gives -3, and 1e10 is clamped to the largest int.
int toInt(double v) {
    // Out-of-range and NaN values would be undefined to convert; clamp them instead.
    if (std::isnan(v)) return 0;
    if (v >= static_cast<double>(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (v <= static_cast<double>(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}

// Never fails: cJSON returns null for an absent key, and its type tests are false for null, so
// that case falls through to 0. strtod reads the leading number of a string, so "12ab" gives 12
// and "ab" gives 0.
int getInt(const cJSON* obj, const char* key) {
    const cJSON* item = cJSON_GetObjectItem(obj, key);
    if (cJSON_IsNumber(item)) return toInt(item->valuedouble);
    if (cJSON_IsString(item)) return toInt(std::strtod(item->valuestring, nullptr));
    if (cJSON_IsBool(item)) return cJSON_IsTrue(item) ? 1 : 0;
    return 0;
}

// Returns a copy, so the result stays valid after the cJSON tree is freed. The number 3 reads as
// "3.000000"; other kinds and absent keys read as empty.
std::string getString(const cJSON* obj, const char* key) {
    const cJSON* item = cJSON_GetObjectItem(obj, key);
    if (cJSON_IsString(item)) return item->valuestring;
    if (cJSON_IsNumber(item)) {
        // The library turns a number given for a string into its six-decimal text.
        char buf[64];
        std::snprintf(buf, sizeof buf, "%f", item->valuedouble);
        return buf;
    }
    return {};
}

// Elements of an array member; an absent member, null or another kind gives none.
template <typename F> void eachElement(const cJSON* obj, const char* key, F f) {
    const cJSON* arr = cJSON_GetObjectItem(obj, key);
    if (!cJSON_IsArray(arr)) return;
    // Elements are passed on whatever their kind. One that is not an object still counts, and its
    // members read as 0 or empty.
    for (const cJSON* e = arr->child; e; e = e->next)
        f(e);
}

// Connections keep the order of the file, and a port's place in its module's list is its position,
// which Connection::input refers to.
Port readPort(const cJSON* p) {
    Port port;
    port.id = getInt(p, "id");
    port.bid = getInt(p, "bid");
    port.phyId = getInt(p, "phy_id");
    port.intType = getInt(p, "int_type");
    port.matchDsp = getInt(p, "match_dsp_index");
    port.loopChecked = getInt(p, "loop_checked");
    eachElement(p, "list_next_port", [&](const cJSON* n) {
        port.next.push_back({getInt(n, "id"), getString(n, "m_id")});
    });
    return port;
}

} // namespace

// The tree is owned by root and freed on every return. out is reset only once "contents" is found,
// so a false result leaves the caller's structure as it was.
bool parseTopology(const std::string& text, Topology& out, std::string& why) {
    Json root(cJSON_ParseWithLength(text.data(), text.size()), cJSON_Delete);
    if (!root) {
        why = "not valid JSON";
        return false;
    }
    const cJSON* contents = cJSON_GetObjectItem(root.get(), "contents");
    if (!cJSON_IsObject(contents)) {
        why = "no \"contents\" object: not a topology document";
        return false;
    }
    out = Topology{};
    out.version = getInt(contents, "version");
    const cJSON* topos = cJSON_GetObjectItem(contents, "list_topo");
    // Only the first entry is read. If it is missing or not an object, the result is still true,
    // with just the version filled in.
    const cJSON* topo = cJSON_IsArray(topos) ? topos->child : nullptr;
    if (!cJSON_IsObject(topo)) return true;
    out.name = getString(topo, "id");
    eachElement(topo, "buffer_num", [&](const cJSON* b) {
        // An entry that is not a number is stored as 0, not skipped, so later entries keep their
        // index.
        out.buffers.push_back(cJSON_IsNumber(b) ? toInt(b->valuedouble) : 0);
    });
    eachElement(topo, "list_route", [&](const cJSON*) { ++out.routes; });
    eachElement(topo, "list_module", [&](const cJSON* m) {
        Module mod;
        mod.id = getString(m, "id");
        mod.matchModuleId = getString(m, "match_module_id");
        mod.type = getInt(m, "type");
        mod.tag = getInt(m, "tag_id");
        mod.nid = getInt(m, "nid");
        mod.levels = getInt(m, "level_num");
        mod.interfaceType = getInt(m, "interface_type");
        mod.rxNum = getInt(m, "rx_num");
        mod.txNum = getInt(m, "tx_num");
        mod.dsp = getInt(m, "dsp_index");
        eachElement(m, "list_port_rx", [&](const cJSON* p) { mod.inputs.push_back(readPort(p)); });
        eachElement(m, "list_port_tx", [&](const cJSON* p) { mod.outputs.push_back(readPort(p)); });
        out.modules.push_back(std::move(mod));
    });
    return true;
}

} // namespace tool
