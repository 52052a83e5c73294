// SPDX-License-Identifier: MIT
#include "topology_mutator.h"

#include <cjson/cJSON.h>

#include <climits>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "fuzz_support.h"

namespace topology_mutator {

namespace {

using Json = fuzz_support::JsonDoc;

// The returned pointer owns the whole tree and is null when the text does not parse, so callers
// test the root before building a Graph on it. The length is passed along, so the text needs no
// terminator.
Json parse(const std::string& text) {
    return Json(cJSON_ParseWithLength(text.data(), text.size()), cJSON_Delete);
}

// cJSON allocates the text, so it is copied and then released with cJSON_free. A failed print
// gives an empty string, which the topology fuzzer takes as "no result" and answers with
// libFuzzer's own mutation. Raw items are written out exactly as their token stands.
std::string print(const cJSON* root) {
    char* text = cJSON_PrintUnformatted(root);
    if (!text) return {};
    std::string out(text);
    cJSON_free(text);
    return out;
}

// Numbers where counters, indexes and 8-, 16- and 32-bit fields change behaviour.
constexpr long long kBoundaryIntegers[] = {0,       1,       -1,          2,          12,    100,
                                           127,     128,     255,         256,        65535, 65536,
                                           INT_MAX, INT_MIN, INT_MAX - 1, INT_MIN + 1};
// Tokens cJSON reads as numbers it cannot hold, or strings the readers turn into numbers.
constexpr const char* kRawNumbers[] = {"1e400",       "-1e400", "-0",     "2147483648",
                                       "-2147483649", "1e39",   "0.5",    "\"nan\"",
                                       "\"inf\"",     "\"-1\"", "\"12\"", "4294967296"};
// The types the passes treat apart (interfaces, links, echo reference and canceller, the
// mixers, routers and suppressors with their own cost rules, the start type) and a few
// ordinary or unknown ones.
constexpr int kRoleTypes[] = {1,  2,  3,  4,  5,  6,  7,  16, 17,  18,  19, 20, 21,  22,
                              30, 31, 36, 40, 46, 96, 97, 99, 100, 200, 0,  -1, 255, 256};
// Pairwise coprime, so rings of these lengths come back into step only after their full product,
// 9699690 steps. The source module in primeCycles has 8 outputs, one for each entry, so the two
// must change together.
constexpr int kPrimes[] = {2, 3, 5, 7, 11, 13, 17, 19};
// Figures a catalogue entry may hold that no cost computation should turn into a
// non-finite or negative load.
constexpr const char* kHostileCosts[] = {"\"nan\"", "\"inf\"", "\"-inf\"", "\"NaN\"", "1e39",
                                         "1e400",   "-1e400",  "-5",       "-0",      "3.4e38",
                                         "3e38",    "82.0001", "0",        "1e-45",   "\"\"",
                                         "null",    "true",    "\"1e5\"",  "65536",   "2147483647"};
// Replacing "module_type" moves an entry to another type, or to a value that is no type at all,
// while its cost fields stay as they were.
constexpr const char* kCatalogueFields[] = {"cpu_ulitity", "multiChannel", "level_num",
                                            "module_type"};
// boundaryNumber sets these by name whether or not the module already has them, so an optional
// field can appear on a module that came without it.
constexpr const char* kModuleFields[] = {"type",           "tag_id",    "rx_num",
                                         "tx_num",         "dsp_index", "level_num",
                                         "interface_type", "nid",       "standalone"};

// Taking the table by reference to an array lets the compiler deduce N, so a table can grow
// without any change at the call sites.
template <typename T, size_t N> const T& pick(const T (&table)[N], std::mt19937& rng) {
    return table[rng() % N];
}

// Yields a value in [0, n), and 0 for n == 0 to avoid a division by zero. That 0 is no valid index
// into an empty container, so callers check for emptiness before indexing.
size_t below(std::mt19937& rng, size_t n) {
    return n ? rng() % n : 0;
}

// One draw in four is a raw token: cJSON prints an infinite double as null, so a text such as
// 1e400 survives only when it is written verbatim. The item belongs to the caller until it is
// placed in a tree.
cJSON* boundaryValue(std::mt19937& rng) {
    if (rng() % 4 == 0) return cJSON_CreateRaw(pick(kRawNumbers, rng));
    return cJSON_CreateNumber(static_cast<double>(pick(kBoundaryIntegers, rng)));
}

// Both pointers are borrowed from the parsed tree. The list is kept beside the module because
// cJSON needs the parent array to detach an item.
struct Module {
    cJSON* list;
    cJSON* module;
};

// An index over a parsed topology that owns nothing: the document must outlive it, and edits made
// through its pointers change that document directly. The module pointers hold until an edit
// deletes a module, after which refresh must run. The lists are gathered once, since the edits
// here change what the arrays contain but never remove the arrays.
struct Graph {
    cJSON* root;
    std::vector<cJSON*> lists;
    std::vector<Module> modules;
    std::set<std::string> ids;
    // Not reset by refresh, so a number used for one name is not used again during the life of
    // this graph, even if that module is removed.
    unsigned counter = 0;

    // Repairs the document as it indexes it, so that the edits find "contents", "list_topo" and at
    // least one module array whatever the input lacked. The root itself must already be an object,
    // which the callers check.
    explicit Graph(cJSON* doc) : root(doc) {
        cJSON* contents = cJSON_GetObjectItemCaseSensitive(root, "contents");
        if (!cJSON_IsObject(contents)) {
            // A cJSON object accepts two members of one name and a lookup finds the first, so a
            // member of the wrong kind has to go before the new one is added.
            cJSON_DeleteItemFromObjectCaseSensitive(root, "contents");
            contents = cJSON_AddObjectToObject(root, "contents");
            cJSON_AddNumberToObject(contents, "version", 2);
        }
        cJSON* topos = cJSON_GetObjectItemCaseSensitive(contents, "list_topo");
        if (!cJSON_IsArray(topos)) {
            cJSON_DeleteItemFromObjectCaseSensitive(contents, "list_topo");
            topos = cJSON_AddArrayToObject(contents, "list_topo");
        }
        cJSON* topo = nullptr;
        cJSON_ArrayForEach(topo, topos) {
            cJSON* list = cJSON_GetObjectItemCaseSensitive(topo, "list_module");
            if (cJSON_IsArray(list)) lists.push_back(list);
        }
        // With no usable module array, a topology with an empty one is appended. This keeps
        // `lists` non-empty, which list() relies on when it indexes without a check.
        if (lists.empty()) {
            cJSON* t = cJSON_CreateObject();
            cJSON_AddStringToObject(t, "id", "t");
            // The pointer is stored before the topology joins the document; it stays valid because
            // cJSON links items in place instead of copying them.
            lists.push_back(cJSON_AddArrayToObject(t, "list_module"));
            cJSON_AddItemToArray(topos, t);
        }
        refresh();
    }

    // Rebuilds the index from the tree. Entries that are not objects are skipped; a module without
    // a text id is still listed but adds nothing to `ids`, and modules that share an id leave one
    // entry there.
    void refresh() {
        modules.clear();
        ids.clear();
        for (cJSON* list : lists) {
            cJSON* m = nullptr;
            cJSON_ArrayForEach(m, list) {
                if (!cJSON_IsObject(m)) continue;
                modules.push_back({list, m});
                const char* id = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(m, "id"));
                if (id) ids.insert(id);
            }
        }
    }

    // The name is reserved at once, so several calls in a row differ even before their modules are
    // in the tree. With the counter at 3 and "n3" taken, the stem "n" gives "n4".
    std::string freshId(const char* stem) {
        for (;;) {
            std::string id = std::string(stem) + std::to_string(counter++);
            if (!ids.count(id)) {
                ids.insert(id);
                return id;
            }
        }
    }

    // The id of an existing module; a new one's name when there is none.
    std::string anyId(std::mt19937& rng) {
        if (modules.empty()) return freshId("m");
        const char* id = cJSON_GetStringValue(
            cJSON_GetObjectItemCaseSensitive(modules[below(rng, modules.size())].module, "id"));
        // A missing or non-text id gives an empty name here, so a connection can be made to a name
        // that no module holds.
        return id ? id : "";
    }

    cJSON* anyModule(std::mt19937& rng) {
        return modules.empty() ? nullptr : modules[below(rng, modules.size())].module;
    }

    cJSON* list(std::mt19937& rng) { return lists[below(rng, lists.size())]; }
};

// Raw items, text and missing members all read as 0.
int intField(const cJSON* module, const char* name) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(module, name);
    if (!cJSON_IsNumber(item)) return 0;
    const double v = item->valuedouble;
    // Casting a double outside int's range is undefined, so the range is tested first. Written as
    // a negation, the test also turns away NaN, for which both comparisons are false. The two
    // limits themselves read as 0 as well.
    if (!(v > INT_MIN && v < INT_MAX)) return 0;
    return static_cast<int>(v);
}

// Sets a member, replacing one of that name; the value is freed when it cannot be placed.
void setItem(cJSON* object, const char* name, cJSON* value) {
    // Adding does not replace a member of the same name, hence the lookup to choose between the
    // two calls. Either one takes over the value when it succeeds.
    const bool placed = cJSON_GetObjectItemCaseSensitive(object, name)
                            ? cJSON_ReplaceItemInObjectCaseSensitive(object, name, value)
                            : cJSON_AddItemToObject(object, name, value);
    if (!placed) cJSON_Delete(value);
}

// Builds a module that belongs to no list yet; the caller has to attach it. Ports are numbered
// from 0, so rx = 2 gives inputs 0 and 1, and each output starts with an empty connection list for
// connect to fill.
cJSON* makeModule(const std::string& id, int type, int rx, int tx) {
    cJSON* m = cJSON_CreateObject();
    cJSON_AddStringToObject(m, "id", id.c_str());
    cJSON_AddNumberToObject(m, "type", type);
    cJSON_AddNumberToObject(m, "tag_id", 0);
    cJSON_AddNumberToObject(m, "rx_num", rx);
    cJSON_AddNumberToObject(m, "tx_num", tx);
    cJSON* rxPorts = cJSON_AddArrayToObject(m, "list_port_rx");
    for (int i = 0; i < rx; ++i) {
        cJSON* p = cJSON_CreateObject();
        cJSON_AddNumberToObject(p, "id", i);
        cJSON_AddItemToArray(rxPorts, p);
    }
    cJSON* txPorts = cJSON_AddArrayToObject(m, "list_port_tx");
    for (int i = 0; i < tx; ++i) {
        cJSON* p = cJSON_CreateObject();
        cJSON_AddNumberToObject(p, "id", i);
        cJSON_AddArrayToObject(p, "list_next_port");
        cJSON_AddItemToArray(txPorts, p);
    }
    return m;
}

// Connects output `txPort` of `from` to input `rxPort` of the module named `to`, making the
// output's entry when the module has none.
void connect(cJSON* from, int txPort, const std::string& to, int rxPort) {
    cJSON* txPorts = cJSON_GetObjectItemCaseSensitive(from, "list_port_tx");
    if (!cJSON_IsArray(txPorts)) {
        cJSON_DeleteItemFromObjectCaseSensitive(from, "list_port_tx");
        txPorts = cJSON_AddArrayToObject(from, "list_port_tx");
    }
    cJSON* port = nullptr;
    cJSON* p = nullptr;
    cJSON_ArrayForEach(p, txPorts) {
        // intField reads a missing or non-numeric id as 0, so such an entry is taken for output 0.
        if (intField(p, "id") == txPort) {
            port = p;
            break;
        }
    }
    if (!port) {
        port = cJSON_CreateObject();
        cJSON_AddNumberToObject(port, "id", txPort);
        cJSON_AddItemToArray(txPorts, port);
    }
    cJSON* next = cJSON_GetObjectItemCaseSensitive(port, "list_next_port");
    if (!cJSON_IsArray(next)) {
        cJSON_DeleteItemFromObjectCaseSensitive(port, "list_next_port");
        next = cJSON_AddArrayToObject(port, "list_next_port");
    }
    // Nothing checks that the target exists, that the input is in its range, or that the same
    // connection is already there. Dangling, out-of-range and parallel connections are therefore
    // possible results, and "tx_num" keeps its value even when an output was added.
    cJSON* n = cJSON_CreateObject();
    cJSON_AddNumberToObject(n, "id", rxPort);
    cJSON_AddStringToObject(n, "m_id", to.c_str());
    cJSON_AddItemToArray(next, n);
}

// Every connection entry of a module (the objects with "m_id").
std::vector<cJSON*> connections(cJSON* module) {
    std::vector<cJSON*> out;
    cJSON* port = nullptr;
    cJSON_ArrayForEach(port, cJSON_GetObjectItemCaseSensitive(module, "list_port_tx")) {
        cJSON* n = nullptr;
        cJSON_ArrayForEach(n, cJSON_GetObjectItemCaseSensitive(port, "list_next_port")) {
            if (cJSON_IsObject(n)) out.push_back(n);
        }
    }
    return out;
}

// Every number below `node`, with the object or array that holds it.
void numbers(cJSON* node, std::vector<std::pair<cJSON*, cJSON*>>& out) {
    cJSON* child = nullptr;
    cJSON_ArrayForEach(child, node) {
        // Raw items count as numbers because boundaryValue may have placed one earlier in the same
        // mutation; cJSON_IsNumber alone would miss it.
        if (cJSON_IsNumber(child) || cJSON_IsRaw(child))
            out.emplace_back(node, child);
        else if (cJSON_IsObject(child) || cJSON_IsArray(child))
            numbers(child, out);
    }
}

// A ring of `length` new modules of one type; returns the id of the one with a free input.
std::string addRing(Graph& g, int length, int type, std::mt19937& rng) {
    cJSON* list = g.list(rng);
    std::vector<std::string> ids;
    const std::string stem = "c" + std::to_string(length) + "_";
    // All names are drawn before any module is built, since each module's connection names the
    // next one.
    for (int i = 0; i < length; ++i)
        ids.push_back(g.freshId(stem.c_str()));
    std::vector<cJSON*> ring;
    for (int i = 0; i < length; ++i) {
        // The first module gets two inputs: input 0 receives the connection that closes the ring,
        // input 1 stays free for a feeder.
        ring.push_back(makeModule(ids[i], type, i == 0 ? 2 : 1, 1));
        cJSON_AddItemToArray(list, ring.back());
    }
    // The modulo sends the last module back to the first: for length 3 the connections run 0 to 1,
    // 1 to 2 and 2 to 0.
    for (int i = 0; i < length; ++i)
        connect(ring[i], 0, ids[(i + 1) % length], 0);
    return ids[0];
}

void addModule(Graph& g, std::mt19937& rng) {
    const int rx = static_cast<int>(below(rng, 4));
    const int tx = static_cast<int>(below(rng, 4));
    cJSON* m = makeModule(g.freshId("n"), pick(kRoleTypes, rng), rx, tx);
    // The new module is not in g.modules yet, so its outputs go to modules that were there before.
    // The input is drawn from 0 to 2 without regard to how many the target has.
    for (int i = 0; i < tx; ++i)
        if (!g.modules.empty()) connect(m, i, g.anyId(rng), static_cast<int>(below(rng, 3)));
    // A module with inputs also gets one incoming connection, so that it is not cut off from the
    // graph. The source may lack the drawn output, in which case connect makes it.
    if (rx > 0 && !g.modules.empty()) {
        const char* id = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(m, "id"));
        connect(g.anyModule(rng), static_cast<int>(below(rng, 2)), id, 0);
    }
    cJSON_AddItemToArray(g.list(rng), m);
}

void removeModule(Graph& g, std::mt19937& rng) {
    if (g.modules.empty()) return;
    const Module& m = g.modules[below(rng, g.modules.size())];
    // Detaching unlinks the module without freeing it, so the delete has to follow. Connections
    // elsewhere that name the module stay, and now lead nowhere.
    cJSON_Delete(cJSON_DetachItemViaPointer(m.list, m.module));
}

void duplicateModule(Graph& g, std::mt19937& rng) {
    cJSON* m = g.anyModule(rng);
    if (!m) return;
    // The deep copy brings the outgoing connections along, so its targets gain a second source.
    // Incoming connections go by name and reach the copy only if it keeps the id.
    cJSON* copy = cJSON_Duplicate(m, true);
    // Now and then the copy keeps the id, so two modules share it.
    if (rng() % 4 != 0) setItem(copy, "id", cJSON_CreateString(g.freshId("d").c_str()));
    cJSON_AddItemToArray(g.list(rng), copy);
}

void rewire(Graph& g, std::mt19937& rng) {
    cJSON* m = g.anyModule(rng);
    if (!m) return;
    std::vector<cJSON*> links = connections(m);
    // A module without connections gains one, and so does one in three of the others; the rest
    // have an existing connection redirected.
    if (links.empty() || rng() % 3 == 0) {
        connect(m, static_cast<int>(below(rng, 3)), g.anyId(rng), static_cast<int>(below(rng, 3)));
        return;
    }
    cJSON* link = links[below(rng, links.size())];
    const std::string to = g.anyId(rng);
    setItem(link, "m_id", cJSON_CreateString(to.c_str()));
    // An input in range of the target, or just past its last one.
    int rx = 1;
    // The scan does not stop at the first match, so among modules sharing the id the last one sets
    // the input count. With no match the count stays 1.
    for (const Module& t : g.modules) {
        const char* id = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(t.module, "id"));
        if (id && to == id) rx = intField(t.module, "rx_num");
    }
    // For a target with 3 inputs the draw is 0 to 3, where 3 is the one past the end. Counts that
    // are not positive, or are 1024 and up, give 0 or 1, which keeps a boundary value in "rx_num"
    // from producing huge port numbers.
    const int port = static_cast<int>(below(rng, rx > 0 && rx < 1024 ? rx + 1 : 2));
    setItem(link, "id", cJSON_CreateNumber(port));
}

void selfLoop(Graph& g, std::mt19937& rng) {
    cJSON* m = g.anyModule(rng);
    if (!m) return;
    const char* id = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(m, "id"));
    connect(m, static_cast<int>(below(rng, 2)), id ? id : "", static_cast<int>(below(rng, 2)));
}

void cycle(Graph& g, std::mt19937& rng) {
    // Three times in four the ring has 2 to 7 modules, otherwise 2 to 31.
    const int length = 2 + static_cast<int>(below(rng, rng() % 4 == 0 ? 30 : 6));
    // Chosen before the ring is built, so the feeder is an older module. In an empty graph there
    // is none, and the ring stays without a source.
    cJSON* feeder = g.anyModule(rng);
    const std::string entry = addRing(g, length, rng() % 2 ? 40 : pick(kRoleTypes, rng), rng);
    if (feeder) connect(feeder, 0, entry, 1);
}

// One source into separate rings of every prime length up to 19, each from its own output:
// the shape whose joint state repeats only after the product of the lengths.
void primeCycles(Graph& g, std::mt19937& rng) {
    cJSON* src = makeModule(g.freshId("src"), 1, 0, 8);
    cJSON_AddItemToArray(g.list(rng), src);
    // The rings add 77 modules in all, the sum of the primes. Each call of addRing draws its own
    // list, so in a document with several topologies the rings may lie in other lists than the
    // source.
    for (size_t k = 0; k < std::size(kPrimes); ++k)
        connect(src, static_cast<int>(k), addRing(g, kPrimes[k], 40, rng), 1);
}

void boundaryNumber(Graph& g, std::mt19937& rng) {
    cJSON* m = g.anyModule(rng);
    if (!m) return;
    if (rng() % 2) {
        // The field is set even where the module did not have it.
        setItem(m, pick(kModuleFields, rng), boundaryValue(rng));
        return;
    }
    std::vector<std::pair<cJSON*, cJSON*>> found;
    numbers(m, found);
    if (found.empty()) return;
    const auto& [parent, item] = found[below(rng, found.size())];
    cJSON_ReplaceItemViaPointer(parent, item, boundaryValue(rng));
}

void roleType(Graph& g, std::mt19937& rng) {
    cJSON* m = g.anyModule(rng);
    // Ports, counts and connections keep their old values, so the new type may sit on a module of
    // a shape unusual for it.
    if (m) setItem(m, "type", cJSON_CreateNumber(pick(kRoleTypes, rng)));
}

// Echo cancellers and echo reference modules: an empty id, a reference naming any module.
void echoEdit(Graph& g, std::mt19937& rng) {
    cJSON* m = g.anyModule(rng);
    if (!m) return;
    switch (rng() % 3) {
    case 0: {
        // Type 100 and tag 250 match the canceller in the fixed catalogue topology of the harness.
        setItem(m, "type", cJSON_CreateNumber(100));
        setItem(m, "tag_id", cJSON_CreateNumber(250));
        // The passes add inputs and outputs to a canceller's own counts.
        if (rng() % 2) setItem(m, rng() % 2 ? "rx_num" : "tx_num", boundaryValue(rng));
        if (rng() % 2) {
            cJSON_DeleteItemFromObjectCaseSensitive(m, "id");
            cJSON_AddStringToObject(m, "id", "");
        }
        break;
    }
    case 1: {
        cJSON* ref = makeModule(g.freshId("ref"), 20, 0, 0);
        // One reference in four names nothing. The others name any existing module, which need not
        // be a canceller.
        const std::string target = rng() % 4 == 0 ? std::string() : g.anyId(rng);
        cJSON_AddStringToObject(ref, "match_module_id", target.c_str());
        cJSON_AddItemToArray(g.list(rng), ref);
        break;
    }
    default: {
        // A reference chain (type 5) into a canceller input.
        cJSON* chain = makeModule(g.freshId("far"), 5, 0, 1);
        // The target is drawn from all modules, so the chain meets a canceller only when the draw
        // lands on one.
        connect(chain, 0, g.anyId(rng), static_cast<int>(below(rng, 3)));
        cJSON_AddItemToArray(g.list(rng), chain);
        break;
    }
    }
}

// The document's format version decides how some engines read the modules.
void version(Graph& g, std::mt19937& rng) {
    constexpr int kVersions[] = {0, 1, 2, 3, -1};
    // The Graph constructor made sure "contents" is an object, so the lookup needs no check.
    setItem(cJSON_GetObjectItemCaseSensitive(g.root, "contents"), "version",
            cJSON_CreateNumber(pick(kVersions, rng)));
}

void edit(Graph& g, std::mt19937& rng) {
    // The number of labels sets the weight: boundary numbers take 4 draws in 21 and rewiring 3,
    // while the prime rings, which add 78 modules at once, take 1. A new edit needs its own label
    // and a larger modulus.
    switch (rng() % 21) {
    case 0:
    case 1:
        addModule(g, rng);
        break;
    case 2:
    case 3:
        removeModule(g, rng);
        break;
    case 4:
        duplicateModule(g, rng);
        break;
    case 5:
    case 6:
    case 7:
        rewire(g, rng);
        break;
    case 8:
        selfLoop(g, rng);
        break;
    case 9:
    case 10:
        cycle(g, rng);
        break;
    case 11:
        primeCycles(g, rng);
        break;
    case 12:
    case 13:
    case 14:
    case 15:
        boundaryNumber(g, rng);
        break;
    case 16:
    case 17:
        roleType(g, rng);
        break;
    case 20:
        version(g, rng);
        break;
    case 18:
    case 19:
        echoEdit(g, rng);
        break;
    }
    // Edits leave the index stale: a removed module's pointer dangles and new modules are not
    // listed. Refreshing here lets the next edit of the same mutation start from the real tree.
    g.refresh();
}

} // namespace

// An empty result means the text is not a JSON object, and the fuzzer then falls back to
// byte-level mutation. Otherwise one to three edits are applied in place, each building on the one
// before.
std::string mutateTopology(const std::string& topology, std::mt19937& rng) {
    Json doc = parse(topology);
    if (!cJSON_IsObject(doc.get())) return {};
    Graph g(doc.get());
    const int edits = 1 + static_cast<int>(below(rng, 3));
    for (int i = 0; i < edits; ++i)
        edit(g, rng);
    return print(doc.get());
}

std::string mutateCatalogue(const std::string& catalogue, std::mt19937& rng) {
    // An input without a catalogue starts from the fixed one, so the first mutation already works
    // on realistic entries. Text that does not parse to an object is replaced by it too, so the
    // steps below have an object to work on.
    Json doc = parse(catalogue.empty() ? std::string(fuzz_support::kCatalogue) : catalogue);
    if (!cJSON_IsObject(doc.get())) doc = parse(fuzz_support::kCatalogue);
    cJSON* entries = cJSON_GetObjectItemCaseSensitive(doc.get(), "modules");
    if (!cJSON_IsArray(entries)) {
        cJSON_DeleteItemFromObjectCaseSensitive(doc.get(), "modules");
        entries = cJSON_AddArrayToObject(doc.get(), "modules");
    }
    const int count = cJSON_GetArraySize(entries);
    const unsigned what = rng() % 8;
    // An empty list forces an addition, which is why the branches below can draw an index under
    // `count` without checking. Of 8 draws, one adds, one deletes, one duplicates and five change
    // a field.
    if (count == 0 || what == 0) {
        cJSON* e = cJSON_CreateObject();
        cJSON_AddNumberToObject(e, "module_type", pick(kRoleTypes, rng));
        // Raw, so that quoted text, null and figures too large for a double reach the loader just
        // as the table spells them.
        cJSON_AddItemToObject(e, "cpu_ulitity", cJSON_CreateRaw(pick(kHostileCosts, rng)));
        cJSON_AddNumberToObject(e, "level_num", 1);
        cJSON_AddItemToArray(entries, e);
    } else if (what == 1) {
        cJSON_DeleteItemFromArray(entries, static_cast<int>(below(rng, count)));
    } else if (what == 2) {
        // The copy keeps its "module_type", so the loader meets two entries for one type.
        cJSON_AddItemToArray(
            entries, cJSON_Duplicate(
                         cJSON_GetArrayItem(entries, static_cast<int>(below(rng, count))), true));
    } else {
        cJSON* e = cJSON_GetArrayItem(entries, static_cast<int>(below(rng, count)));
        // The cost is favoured: half the draws name it outright and a quarter of the rest pick it
        // from the table, 5 in 8 together.
        const char* field = rng() % 2 ? "cpu_ulitity" : pick(kCatalogueFields, rng);
        cJSON* value = rng() % 3 ? cJSON_CreateRaw(pick(kHostileCosts, rng)) : boundaryValue(rng);
        // An entry may itself be something other than an object and cannot hold a member; the
        // value is still owned here, so it is freed.
        if (cJSON_IsObject(e))
            setItem(e, field, value);
        else
            cJSON_Delete(value);
    }
    return print(doc.get());
}

// Returns nothing when either text is not an object or the second has no modules, and the fuzzer
// then splices the raw bytes instead. The result is the first document with modules of the second
// added.
std::string crossTopologies(const std::string& first, const std::string& second,
                            std::mt19937& rng) {
    Json a = parse(first);
    Json b = parse(second);
    if (!cJSON_IsObject(a.get()) || !cJSON_IsObject(b.get())) return {};
    Graph ga(a.get());
    Graph gb(b.get());
    if (gb.modules.empty()) return {};
    // A run of the second one's modules, keeping their ids so that their connections to each
    // other (and to like-named modules of the first) still hold.
    const size_t start = below(rng, gb.modules.size());
    // The run stays inside the list: with 5 modules and start 2 the length is 1 to 3. The modules
    // of all topologies are indexed in one sequence, so a run may span two of them.
    const size_t length = 1 + below(rng, gb.modules.size() - start);
    // Deep copies, because the second document is freed on return. Each copy goes into a list
    // drawn anew, so the run may be spread over several topologies of the first.
    for (size_t i = start; i < start + length; ++i)
        cJSON_AddItemToArray(ga.list(rng), cJSON_Duplicate(gb.modules[i].module, true));
    // Without this, rewire would not see the copies and could neither pick one nor connect to it.
    ga.refresh();
    if (!ga.modules.empty()) rewire(ga, rng);
    return print(a.get());
}

} // namespace topology_mutator
