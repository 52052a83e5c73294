// SPDX-License-Identifier: MIT
// JSON layer over cJSON: node handles that share their tree, and the generic serialiser that
// walks a class's registered attributes. Documents are written as text directly and read
// from the nodes of one parsed tree; values cross between fields and nodes as text would.
#include "reflect/json.h"

#include "reflect/c_locale.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// cJSON answers a failed allocation with NULL, which reads like text that does not parse or
// a node that was never made. Its allocations go through these hooks, so such a NULL is
// recognised and becomes std::bad_alloc, as any other allocation of the library.
thread_local bool allocationFailed = false;
thread_local long long allocationsLeft = -1;

void* countedMalloc(size_t size) {
    if (allocationsLeft == 0) {
        allocationFailed = true;
        return nullptr;
    }
    if (allocationsLeft > 0) --allocationsLeft;
    void* p = std::malloc(size);
    if (!p) allocationFailed = true;
    return p;
}

void countedFree(void* p) {
    std::free(p);
}

[[maybe_unused]] const bool hooksInstalled = [] {
    cJSON_Hooks hooks{countedMalloc, countedFree};
    cJSON_InitHooks(&hooks);
    return true;
}();

void throwIfAllocationFailed() {
    if (allocationFailed) throw std::bad_alloc();
}

std::shared_ptr<cJSON> ownTree(cJSON* node) {
    return std::shared_ptr<cJSON>(node, [](cJSON* n) { cJSON_Delete(n); });
}

bool startsWithByteOrderMark(const std::string& text) {
    return text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
           static_cast<unsigned char>(text[1]) == 0xBB &&
           static_cast<unsigned char>(text[2]) == 0xBF;
}

// cJSON skips a byte order mark; a text that starts with one is not JSON here.
cJSON* parseText(const std::string& text) {
    if (startsWithByteOrderMark(text)) return nullptr;
    cJSON* tree = cJSON_ParseWithOpts(text.c_str(), nullptr, false);
    if (!tree) throwIfAllocationFailed();
    return tree;
}

int saturatedInt(double value) {
    if (value >= INT_MAX) return INT_MAX;
    if (value <= static_cast<double>(INT_MIN)) return INT_MIN;
    if (value != value) return 0;
    return static_cast<int>(value);
}

// --- direct writes into cJSON nodes --------------------------------------------------
//
// The element handle gives a node a new value where it stands (its name and its place
// among its siblings kept) and appends behind a tail it remembers. cJSON's own calls for
// these replace the node or walk the list, so the handle writes the node's fields itself;
// every such write is in this section. It relies on the layout and ownership rules of
// cJSON 1.7.15 (Debian 12), to be checked again on an upgrade:
// - `type` holds the kind in its low byte and two flags: cJSON_IsReference (`child` and
//   `valuestring` are not owned by the node) and cJSON_StringIsConst (`string`, the
//   member's name, is not owned). A change of kind keeps the name flag.
// - `child` is the first element; the first element's `prev` is the last one (the tail),
//   the last one's `next` is NULL. cJSON_Delete frees a node with everything from it along
//   `next`, each with its `child`, its `valuestring` and its `string` unless flagged.
// - The printer reads a number from `valuedouble` alone; `valueint` holds the number as an
//   int, which the readers here take as it is.
// - Strings are allocated with cJSON_malloc, which goes through the hooks above.
namespace cjson_edit {

// Frees the node's children and string value; its name and siblings stay.
void clearValue(cJSON* node) {
    if (node->child) {
        cJSON_Delete(node->child);
        node->child = nullptr;
    }
    if (node->valuestring && !(node->type & cJSON_IsReference)) cJSON_free(node->valuestring);
    node->valuestring = nullptr;
}

void setKind(cJSON* node, int kind) {
    node->type = kind | (node->type & cJSON_StringIsConst);
}

void setNumber(cJSON* node, double value, int asInt) {
    setKind(node, cJSON_Number);
    node->valuedouble = value;
    node->valueint = asInt;
}

void setString(cJSON* node, const std::string& text) {
    setKind(node, cJSON_String);
    char* copy = static_cast<char*>(cJSON_malloc(text.size() + 1));
    if (!copy) throwIfAllocationFailed();
    if (copy) std::memcpy(copy, text.c_str(), text.size() + 1);
    node->valuestring = copy;
}

// Links item behind the tail of the node's children; last is that tail (NULL: no children).
void linkChild(cJSON* node, cJSON* last, cJSON* item) {
    if (!last) {
        node->child = item;
        item->prev = item;
    } else {
        last->next = item;
        item->prev = last;
        node->child->prev = item;
    }
}

// Moves the value of a freshly parsed tree into a node whose value was cleared, keeping the
// node's name and siblings, and frees what is left of the parsed tree.
void takeValue(cJSON* node, cJSON* parsed) {
    node->type = (parsed->type & ~cJSON_StringIsConst) | (node->type & cJSON_StringIsConst);
    node->valueint = parsed->valueint;
    node->valuedouble = parsed->valuedouble;
    node->valuestring = parsed->valuestring;
    node->child = parsed->child;
    parsed->valuestring = nullptr;
    parsed->child = nullptr;
    cJSON_Delete(parsed);
}

} // namespace cjson_edit

} // namespace

JsonElement::JsonElement(const std::string& text) {
    load(text);
}

JsonElement::JsonElement(cJSON* node, const JsonElement& treeOf)
    : node_(node), root_(node ? treeOf.root_ : nullptr) {}

void JsonElement::makeFreshObject() {
    node_ = cJSON_CreateObject();
    if (!node_) throwIfAllocationFailed();
    root_ = ownTree(node_);
}

void JsonElement::load(const std::string& text) {
    if (node_) {
        setJson(text);
        return;
    }
    if (text.empty()) {
        makeFreshObject();
        return;
    }
    cJSON* parsed = parseText(text);
    if (!parsed) return;
    node_ = parsed;
    root_ = ownTree(parsed);
}

bool JsonElement::isNull() const {
    return !node_ || cJSON_IsNull(node_);
}
bool JsonElement::isArray() const {
    return node_ && cJSON_IsArray(node_);
}
bool JsonElement::isObject() const {
    return node_ && cJSON_IsObject(node_);
}
bool JsonElement::isString() const {
    return node_ && cJSON_IsString(node_);
}

JsonElement JsonElement::get(const char* key) const {
    if (!node_ || !cJSON_IsObject(node_)) return JsonElement();
    return JsonElement(cJSON_GetObjectItem(node_, key), *this);
}

JsonElement JsonElement::at(int index) const {
    if (!node_ || index < 0) return JsonElement();
    cJSON* child = node_->child;
    for (int i = 0; child && i < index; ++i)
        child = child->next;
    return JsonElement(child, *this);
}

JsonElement JsonElement::operator[](const char* key) {
    JsonElement found = get(key);
    if (found.node_) return found;
    if (!node_) makeFreshObject();
    cJSON* member = cJSON_CreateNull();
    if (!member) throwIfAllocationFailed();
    cJSON_AddItemToObject(node_, key, member);
    return JsonElement(member, *this);
}

JsonElement JsonElement::operator[](int index) {
    JsonElement found = at(index);
    if (found.node_) return found;
    if (!node_) makeFreshObject();
    if (!node_->child) cjson_edit::setKind(node_, cJSON_Array);
    assert((isArray() || node_->child == NULL) && "isArray() || elem->child == NULL");
    if (!isArray() || index < 0) return JsonElement();
    // Appending walks to the tail once per element; remember the tail instead.
    cJSON* last = node_->child ? node_->child->prev : nullptr;
    int count = cJSON_GetArraySize(node_);
    while (count <= index) {
        cJSON* fresh = cJSON_CreateObject();
        if (!fresh) {
            throwIfAllocationFailed();
            return JsonElement();
        }
        cjson_edit::linkChild(node_, last, fresh);
        last = fresh;
        ++count;
    }
    return JsonElement(last, *this);
}

int JsonElement::size() const {
    return node_ ? cJSON_GetArraySize(node_) : 0;
}

JsonElement::iterator& JsonElement::iterator::operator++() {
    item_ = item_ ? item_->next : nullptr;
    return *this;
}

JsonElement::iterator JsonElement::begin() const {
    return iterator(node_ && isArray() ? node_->child : nullptr, this);
}

JsonElement& JsonElement::operator=(int value) {
    if (!node_) makeFreshObject();
    assert(node_->child == NULL && "item->child == NULL");
    cjson_edit::clearValue(node_);
    cjson_edit::setNumber(node_, value, value);
    return *this;
}

JsonElement& JsonElement::operator=(double value) {
    if (!node_) makeFreshObject();
    assert(node_->child == NULL && "item->child == NULL");
    cjson_edit::clearValue(node_);
    cjson_edit::setNumber(node_, value, saturatedInt(value));
    return *this;
}

JsonElement& JsonElement::operator=(bool value) {
    if (!node_) makeFreshObject();
    assert(node_->child == NULL && "item->child == NULL");
    cjson_edit::clearValue(node_);
    cjson_edit::setKind(node_, value ? cJSON_True : cJSON_False);
    return *this;
}

JsonElement& JsonElement::operator=(const std::string& value) {
    if (!node_) makeFreshObject();
    assert(node_->child == NULL && "item->child == NULL");
    cjson_edit::clearValue(node_);
    cjson_edit::setString(node_, value);
    return *this;
}

bool JsonElement::setJson(const std::string& text) {
    if (!node_) {
        if (text.empty()) return true;
        makeFreshObject();
    }
    cjson_edit::clearValue(node_);
    if (text.empty()) {
        cjson_edit::setKind(node_, cJSON_NULL);
        node_ = nullptr;
        root_.reset();
        return true;
    }
    // Parsed straight into the node: no white space is skipped before the value.
    const unsigned char first = static_cast<unsigned char>(text[0]);
    if (first <= ' ') return false;
    cJSON* parsed = parseText(text);
    if (!parsed) return false;
    cjson_edit::takeValue(node_, parsed);
    return true;
}

std::string JsonElement::asString() const {
    if (!node_) return std::string();
    if (cJSON_IsFalse(node_)) return "false";
    if (cJSON_IsTrue(node_)) return "true";
    if (cJSON_IsString(node_)) return node_->valuestring ? node_->valuestring : "";
    if (cJSON_IsNumber(node_)) return formatFixed(node_->valuedouble);
    return std::string();
}

int32_t JsonElement::asInt() const {
    if (node_ && cJSON_IsNumber(node_)) return node_->valueint;
    return textToInt(asString().c_str());
}

std::string JsonElement::toString() const {
    if (!node_) return std::string();
    char* printed = cJSON_PrintUnformatted(node_);
    if (!printed) throwIfAllocationFailed();
    if (!printed) return std::string();
    std::string text(printed);
    cJSON_free(printed);
    return text;
}

// --- JsonReflect --------------------------------------------------------------------

namespace {

JsonReflect* memberAt(const JsonReflect* owner, const AttrInfo& attr) {
    return reinterpret_cast<JsonReflect*>(const_cast<char*>(reinterpret_cast<const char*>(owner)) +
                                          attr.offset);
}

bool isType(const AttrInfo& attr, const char* type) {
    return attr.type && std::strcmp(attr.type, type) == 0;
}

} // namespace

bool JsonReflect::copyFrom(const JsonReflect& other) {
    const std::vector<AttrInfo> mine = ReflectAttrMap::instance().attrs(*this);
    const std::vector<AttrInfo> theirs = ReflectAttrMap::instance().attrs(other);
    for (const AttrInfo& a : mine) {
        if (!isType(a, "object")) {
            const AttrInfo* b = nullptr;
            for (const AttrInfo& candidate : theirs) {
                if (std::strcmp(candidate.key, a.key) == 0) {
                    b = &candidate;
                    break;
                }
            }
            if (!b) continue;
            const std::string t = attrToString(&other, *b);
            if (!isType(a, "string") && t.empty()) continue;
            if (!attrFromString(this, a, t)) return false;
            continue;
        }
        for (const AttrInfo& candidate : theirs) {
            if (std::strcmp(candidate.key, a.key) == 0 && isType(candidate, "object")) {
                if (!memberAt(this, a)->copyFrom(*memberAt(&other, candidate))) return false;
                break;
            }
        }
    }
    return true;
}

// --- nodes handed over directly -------------------------------------------------------

namespace {

bool nearlyEqual(double a, double b) {
    const double largest = std::fabs(a) > std::fabs(b) ? std::fabs(a) : std::fabs(b);
    return std::fabs(a - b) <= largest * 2.220446049250313e-16;
}

// The value a number node reads back as after cJSON prints it and parses the text: printed
// with 15 significant digits when those read back as nearly the same value, else with 17.
// false: it prints as null (not finite).
bool reprintedNumber(const cJSON* node, double& value) {
    const double d = node->valuedouble;
    if (std::isnan(d) || std::isinf(d)) return false;
    // Integers below 10^15 print with all their digits and read back unchanged.
    if (std::fabs(d) < 1e15 && d == std::trunc(d)) {
        value = d;
        return true;
    }
    std::string text = cLocaleGeneral(d, 15);
    if (!nearlyEqual(cLocaleStrtod(text.c_str()), d)) text = cLocaleGeneral(d, 17);
    value = cLocaleStrtod(text.c_str());
    return true;
}

int parsedValueInt(double d) {
    if (d >= INT_MAX) return INT_MAX;
    if (d <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(d);
}

// A scalar node's text as cJSON prints it unformatted; the node is deleted.
std::string printAndDelete(cJSON* node) {
    char* printed = cJSON_PrintUnformatted(node);
    cJSON_Delete(node);
    if (!printed) throwIfAllocationFailed();
    if (!printed) return std::string();
    std::string text(printed);
    cJSON_free(printed);
    return text;
}

} // namespace

namespace json_detail {

bool isNull(const cJSON* node, bool printed) {
    if (!node || cJSON_IsNull(node)) return true;
    double ignored;
    return printed && cJSON_IsNumber(node) && !reprintedNumber(node, ignored);
}

bool isArray(const cJSON* node) {
    return node && cJSON_IsArray(node);
}
bool isObject(const cJSON* node) {
    return node && cJSON_IsObject(node);
}
bool isStringArrayOrObject(const cJSON* node) {
    return node && (cJSON_IsString(node) || cJSON_IsArray(node) || cJSON_IsObject(node));
}
const cJSON* firstChild(const cJSON* node) {
    return node ? node->child : nullptr;
}
const cJSON* nextSibling(const cJSON* node) {
    return node ? node->next : nullptr;
}

std::string asString(const cJSON* node, bool printed) {
    if (!node) return std::string();
    if (cJSON_IsFalse(node)) return "false";
    if (cJSON_IsTrue(node)) return "true";
    if (cJSON_IsString(node)) return node->valuestring ? node->valuestring : "";
    if (cJSON_IsNumber(node)) {
        double value = node->valuedouble;
        if (printed && !reprintedNumber(node, value)) return std::string();
        return formatFixed(value);
    }
    return std::string();
}

int32_t asInt(const cJSON* node, bool printed) {
    if (node && cJSON_IsNumber(node)) {
        if (!printed) return node->valueint;
        double value;
        if (!reprintedNumber(node, value)) return 0;
        return parsedValueInt(value);
    }
    return textToInt(asString(node, printed).c_str());
}

cJSON* parse(const std::string& text, bool& emptyText) {
    emptyText = text.empty();
    if (emptyText) return nullptr;
    return parseText(text);
}

void release(cJSON* tree) {
    if (tree) cJSON_Delete(tree);
}

void clearAllocationFailure() {
    allocationFailed = false;
}

void limitAllocations(long long count) {
    allocationsLeft = count;
    allocationFailed = false;
}

// An integral number read into an "int" field renders as "<n>.000000" and reads back as n;
// a string read into a "string" field is its own text. Both skip the text detour.
bool setScalarDirectly(JsonReflect* object, const AttrInfo& attr, const cJSON* v, bool printed) {
    if (cJSON_IsNumber(v) && isType(attr, "int")) {
        double d = v->valuedouble;
        if (printed && !reprintedNumber(v, d)) return false;
        if (d == std::trunc(d) && d >= -2147483648.0 && d <= 2147483647.0) {
            intAttr(object, attr) = static_cast<int32_t>(d);
            return true;
        }
        return false;
    }
    if (cJSON_IsString(v) && isType(attr, "string")) {
        stringAttr(object, attr) = v->valuestring ? v->valuestring : "";
        return true;
    }
    return false;
}

void writeString(std::string& out, const char* text) {
    static const char hex[] = "0123456789abcdef";
    out += '"';
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        // Runs of characters printed as they are go out in one append.
        const unsigned char* run = p;
        while (*p > 31 && *p != '"' && *p != '\\')
            ++p;
        out.append(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
        if (!*p) break;
        const unsigned char c = *p;
        out += '\\';
        switch (c) {
        case '\\':
            out += '\\';
            break;
        case '"':
            out += '"';
            break;
        case '\b':
            out += 'b';
            break;
        case '\f':
            out += 'f';
            break;
        case '\n':
            out += 'n';
            break;
        case '\r':
            out += 'r';
            break;
        case '\t':
            out += 't';
            break;
        default:
            out += "u00";
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    out += '"';
}

void writeInt(std::string& out, int value) {
    char buffer[16];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

} // namespace json_detail

std::string JsonReflect::toString() const {
    std::string out;
    writeText(out);
    return out;
}

std::string JsonReflect::toString(size_t room) const {
    std::string out;
    out.reserve(room);
    writeText(out);
    return out;
}

bool JsonReflect::writeText(std::string& out) const {
    const auto& attrs = ReflectAttrMap::instance().attrsView(*this);
    if (attrs.empty()) return false;
    Object* self = const_cast<JsonReflect*>(this);
    out += '{';
    bool first = true;
    for (const AttrInfo& attr : attrs) {
        if (isType(attr, "object")) {
            if (!first) out += ',';
            first = false;
            json_detail::writeString(out, attr.key);
            out += ':';
            if (!memberAt(this, attr)->writeText(out)) out += "null";
            continue;
        }
        if (isType(attr, "int")) {
            if (!first) out += ',';
            first = false;
            json_detail::writeString(out, attr.key);
            out += ':';
            json_detail::writeInt(out, intAttr(self, attr));
            continue;
        }
        if (isType(attr, "string")) {
            if (!first) out += ',';
            first = false;
            json_detail::writeString(out, attr.key);
            out += ':';
            json_detail::writeString(out, stringAttr(self, attr).c_str());
            continue;
        }
        // Booleans and floating fields are rare: cJSON prints their value, so a number has
        // exactly its printer's digits.
        const std::string t = attrToString(this, attr);
        if (t.empty()) continue;
        cJSON* value = isType(attr, "bool") ? cJSON_CreateBool(t == "true")
                                            : cJSON_CreateNumber(textToDouble(t.c_str()));
        if (!value) throwIfAllocationFailed();
        if (!value) continue;
        const std::string printed = printAndDelete(value);
        if (!first) out += ',';
        first = false;
        json_detail::writeString(out, attr.key);
        out += ':';
        out += printed;
    }
    out += '}';
    return true;
}

bool JsonReflect::fromJson(const std::string& text) {
    bool emptyText = false;
    json_detail::TreeGuard tree(json_detail::parse(text, emptyText));
    // An empty text loads as an empty object: every field keeps its value.
    return emptyText ? true : fromNode(tree.get(), false);
}

bool JsonReflect::fromJsonText(const std::string& text, bool& wasJson) {
    bool emptyText = false;
    json_detail::TreeGuard tree(json_detail::parse(text, emptyText));
    wasJson = emptyText || tree.get();
    return emptyText ? true : fromNode(tree.get(), false);
}

namespace {

// Key comparison as cJSON's member lookup makes it: ASCII letters in either case.
bool sameKey(const char* a, const char* b) {
    for (;; ++a, ++b) {
        unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y) return false;
        if (x == 0) return true;
    }
}

} // namespace

bool JsonReflect::fromNode(const cJSON* node, bool printed) {
    if (json_detail::isNull(node, printed)) return true;
    if (!json_detail::isObject(node)) return false;
    const auto& attrs = ReflectAttrMap::instance().attrsView(*this);
    // The first member of each key, found in one pass over the members instead of one
    // lookup per key: members mostly come in key order, so the key after the last match is
    // tried first. The keys of one class are distinct, so a member names at most one.
    const cJSON* inline_found[32];
    std::vector<const cJSON*> many;
    const cJSON** found = inline_found;
    if (attrs.size() > 32) {
        many.resize(attrs.size());
        found = many.data();
    }
    std::fill(found, found + attrs.size(), nullptr);
    size_t hint = 0;
    for (const cJSON* m = node->child; m; m = m->next) {
        if (!m->string) continue;
        size_t k = attrs.size();
        if (hint < attrs.size() && sameKey(m->string, attrs[hint].key)) {
            k = hint;
        } else {
            for (size_t i = 0; i < attrs.size(); ++i) {
                if (sameKey(m->string, attrs[i].key)) {
                    k = i;
                    break;
                }
            }
        }
        if (k == attrs.size()) continue;
        if (!found[k]) found[k] = m;
        hint = k + 1;
    }
    for (size_t i = 0; i < attrs.size(); ++i) {
        const AttrInfo& attr = attrs[i];
        const cJSON* v = found[i];
        if (json_detail::isNull(v, printed)) continue;
        if (isType(attr, "object")) {
            if (!memberAt(this, attr)->fromNode(v, true)) return false;
            continue;
        }
        if (json_detail::setScalarDirectly(this, attr, v, printed)) continue;
        const std::string t = json_detail::asString(v, printed);
        if (!isType(attr, "string") && t.empty()) continue;
        if (!attrFromString(this, attr, t)) return false;
    }
    return true;
}
