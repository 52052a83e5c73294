// SPDX-License-Identifier: MIT
#include "json_reference.h"

#include <cjson/cJSON.h>

#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

#include "documents/catalogue.h"
#include "documents/topology.h"

namespace json_reference {
namespace {

// Every list type the documents hold. A list is known by its element type only, so a list
// of any other type stops the comparison instead of being passed over.
template <class... T> struct ListTypes {};
using DocumentLists = ListTypes<int, jNextPorts, jInPort, jOutPort, jModule, jRoutes, jTopo,
                                ModuleEntry, jModuleAttr>;

// Runs visit on doc as its concrete list type and returns true, or returns false when doc is a
// plain object. The functions below call it first and go on to the attribute loop only after
// false.
template <class Visit, class... T>
bool visitList(JsonReflect& doc, Visit&& visit, ListTypes<T...>) {
    const auto one = [&](auto* list) {
        if (!list) return false;
        visit(*list);
        return true;
    };
    // The fold tries the types in order and stops at the first cast that succeeds, so visit runs
    // at most once.
    if ((one(dynamic_cast<JsonReflectList<T>*>(&doc)) || ...)) return true;
    if (doc.className().rfind("JsonReflectList<", 0) == 0)
        throw std::logic_error("no reference for " + doc.className());
    return false;
}

// Serves const and non-const callers alike by casting const away. A visitor that came from a const
// document must therefore only read the list.
template <class Visit> bool visitList(const JsonReflect& doc, Visit&& visit) {
    return visitList(const_cast<JsonReflect&>(doc), visit, DocumentLists{});
}

// Finds a member by its byte offset from the owner. The attribute must be of type "object"; for
// any other type the cast would treat plain data as a document. The result is writable because
// literalRead fills members through it.
JsonReflect* memberAt(const JsonReflect* owner, const AttrInfo& attr) {
    return reinterpret_cast<JsonReflect*>(const_cast<char*>(reinterpret_cast<const char*>(owner)) +
                                          attr.offset);
}

bool isType(const AttrInfo& attr, const char* type) {
    return attr.type && std::strcmp(attr.type, type) == 0;
}

template <class T> std::string listLiteralText(const JsonReflectList<T>& list) {
    JsonElement r;
    int i = 0;
    for (const auto& e : list.vec) {
        if constexpr (std::is_same_v<T, int>) {
            r[i] = static_cast<int>(e);
        } else {
            // A null element crosses as empty text, which setJson turns into null.
            r[i].setJson(e ? literalText(*e) : std::string());
        }
        ++i;
    }
    return r.toString();
}

template <class T> bool listLiteralRead(JsonReflectList<T>& list, const std::string& text) {
    JsonElement s(text);
    // Text that does not parse gives a null element and is accepted with nothing added. Empty text
    // gives an object, so the next check refuses it.
    if (s.isNull()) return true;
    if (!s.isArray()) return false;
    for (JsonElement e : s) {
        if constexpr (std::is_same_v<T, int>) {
            list.vec.push_back(e.asInt());
        } else {
            auto item = std::make_shared<T>();
            // Strings keep their quotes here, so "x" is parsed as a JSON string and refused; as a
            // bare x it would fail to parse and be accepted as null. Other scalars cross as plain
            // text: 1 becomes "1.000000", parses as a number and is refused. A null element is
            // accepted and leaves a default item.
            const bool ok = (e.isString() || e.isArray() || e.isObject())
                                ? literalRead(*item, e.toString())
                                : literalRead(*item, e.asString());
            if (!ok) return false;
            list.vec.push_back(std::move(item));
        }
    }
    return true;
}

using Tree = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

// The cJSON constructors return null when memory runs out. Throwing instead lets the Tree holders
// up the call chain free what has been built.
cJSON* made(cJSON* node) {
    if (!node) throw std::bad_alloc();
    return node;
}

// The document's tree, or none where its text is empty.
cJSON* treeOf(const JsonReflect& doc) {
    cJSON* list = nullptr;
    if (visitList(doc, [&](const auto& l) {
            // This leaves only the visitor. The list pointer stays null, and treeOf returns it as
            // the sign of empty text.
            if (l.vec.empty()) return;
            Tree array(made(cJSON_CreateArray()), cJSON_Delete);
            for (const auto& e : l.vec) {
                if constexpr (std::is_same_v<std::decay_t<decltype(e)>, int32_t>) {
                    cJSON_AddItemToArray(array.get(), made(cJSON_CreateNumber(e)));
                } else {
                    cJSON* item = e ? treeOf(*e) : nullptr;
                    // An element without a tree still takes a slot as null, so later elements keep
                    // their positions.
                    cJSON_AddItemToArray(array.get(), item ? item : made(cJSON_CreateNull()));
                }
            }
            list = array.release();
        })) {
        return list;
    }
    const auto& attrs = ReflectAttrMap::instance().attrsView(doc);
    if (attrs.empty()) return nullptr;
    Tree r(made(cJSON_CreateObject()), cJSON_Delete);
    Object* self = const_cast<JsonReflect*>(&doc);
    for (const AttrInfo& attr : attrs) {
        cJSON* value = nullptr;
        if (isType(attr, "object")) {
            value = treeOf(*memberAt(&doc, attr));
            // The key is kept even when the member has no text, which is how an empty list comes
            // out as "buffer_num":null.
            if (!value) value = made(cJSON_CreateNull());
        } else if (isType(attr, "int")) {
            value = made(cJSON_CreateNumber(intAttr(self, attr)));
        } else if (isType(attr, "string")) {
            value = made(cJSON_CreateString(stringAttr(self, attr).c_str()));
        } else {
            const std::string t = attrToString(&doc, attr);
            // Unlike the three types above, a value whose text is empty drops its key altogether.
            if (t.empty()) continue;
            value = isType(attr, "bool") ? made(cJSON_CreateBool(t == "true"))
                                         : made(cJSON_CreateNumber(textToDouble(t.c_str())));
        }
        cJSON_AddItemToObject(r.get(), attr.key, value);
    }
    return r.release();
}

} // namespace

std::string literalText(const JsonReflect& doc) {
    std::string text;
    if (visitList(doc, [&](const auto& list) { text = listLiteralText(list); })) return text;
    JsonElement r;
    for (const AttrInfo& attr : ReflectAttrMap::instance().attrsView(doc)) {
        if (isType(attr, "object")) {
            r[attr.key].setJson(literalText(*memberAt(&doc, attr)));
            continue;
        }
        const std::string t = attrToString(&doc, attr);
        // This test comes before r[attr.key] is touched, because indexing with a key can add it to
        // the output. Empty strings pass and are written as "".
        if (!isType(attr, "string") && t.empty()) continue;
        // The slot is a handle into r, so assigning to it changes the document being built.
        JsonElement slot = r[attr.key];
        if (isType(attr, "int")) {
            slot = static_cast<int>(textToInt(t.c_str()));
        } else if (isType(attr, "bool")) {
            slot = (t == "true");
        } else if (isType(attr, "float") || isType(attr, "double")) {
            slot = textToDouble(t.c_str());
        } else {
            slot = t;
        }
    }
    return r.toString();
}

bool literalRead(JsonReflect& doc, const std::string& text) {
    bool ok = false;
    if (visitList(doc, [&](auto& list) { ok = listLiteralRead(list, text); })) return ok;
    JsonElement s(text);
    if (s.isNull()) return true;
    if (!s.isObject()) return false;
    // Fields are filled in attribute order, not in the order of the text, and the first failure
    // returns at once. Fields stored before it keep their new values and later ones are never
    // looked at.
    for (const AttrInfo& attr : ReflectAttrMap::instance().attrsView(doc)) {
        JsonElement v = s.get(attr.key);
        if (v.isNull()) continue;
        if (isType(attr, "object")) {
            if (!literalRead(*memberAt(&doc, attr), v.toString())) return false;
            continue;
        }
        const std::string t = v.asString();
        // Arrays and objects have empty text, so {"source":[1]} leaves an int field unchanged
        // while {"m_id":[1]} clears a string field.
        if (!isType(attr, "string") && t.empty()) continue;
        if (!attrFromString(&doc, attr, t)) return false;
    }
    return true;
}

std::string treeText(const JsonReflect& doc) {
    Tree tree(treeOf(doc), cJSON_Delete);
    if (!tree) return std::string();
    char* printed = cJSON_PrintUnformatted(tree.get());
    if (!printed) throw std::bad_alloc();
    std::string text(printed);
    // The buffer belongs to cJSON's allocator, so it is copied first and then released with the
    // matching call.
    cJSON_free(printed);
    return text;
}

} // namespace json_reference
