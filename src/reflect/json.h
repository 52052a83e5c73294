// SPDX-License-Identifier: MIT
// JSON layer over cJSON: a handle on one node of a tree, the base class of every document
// (serialised by walking its registered attributes), reflected lists written as arrays, and
// the "contents" root of a document file.
#pragma once

#include <cassert>
#include <memory>
#include <string>
#include <vector>

#include "reflect/reflect.h"

struct cJSON;

class JsonElement : public Object {
  public:
    JsonElement() = default;
    explicit JsonElement(const std::string& text);
    JsonElement(cJSON* node, const JsonElement& treeOf);
    JsonElement(const JsonElement&) = default;
    JsonElement& operator=(const JsonElement&) = default;
    ~JsonElement() override = default;

    void load(const std::string& text);

    bool isNull() const;
    bool isArray() const;
    bool isObject() const;
    bool isString() const;
    bool hasNode() const { return node_ != nullptr; }

    JsonElement get(const char* key) const;
    JsonElement at(int index) const;
    JsonElement operator[](const char* key);
    JsonElement operator[](int index);
    int size() const;

    // Elements of an array node, following the sibling links (no walk from the head per
    // element).
    class iterator {
      public:
        iterator(cJSON* item, const JsonElement* tree) : item_(item), tree_(tree) {}
        JsonElement operator*() const { return JsonElement(item_, *tree_); }
        iterator& operator++();
        bool operator!=(const iterator& other) const { return item_ != other.item_; }

      private:
        cJSON* item_;
        const JsonElement* tree_;
    };
    iterator begin() const;
    iterator end() const { return iterator(nullptr, this); }

    JsonElement& operator=(int value);
    JsonElement& operator=(double value);
    JsonElement& operator=(bool value);
    JsonElement& operator=(const std::string& value);

    bool setJson(const std::string& text);
    std::string asString() const;
    int32_t asInt() const;
    std::string toString() const override;

    cJSON* node() const { return node_; }

  private:
    void makeFreshObject();

    cJSON* node_ = nullptr;
    std::shared_ptr<cJSON> root_;
};

// Nested documents cross as JSON text that the receiving object parses again. Printing and
// parsing a tree is done once per nesting level that way, so the reader hands nodes over
// directly and applies to them exactly what a print and a parse would change: a number
// becomes the value its printed text reads back as (a non-finite one becomes null); names,
// strings and structure come back as they were. `printed` tells a reader that its node
// stands for text that has been printed once already.
namespace json_detail {
// Whether the node reads as JSON null (absent, null, or a non-finite number once printed).
bool isNull(const cJSON* node, bool printed);
bool isArray(const cJSON* node);
bool isObject(const cJSON* node);
bool isStringArrayOrObject(const cJSON* node);
const cJSON* firstChild(const cJSON* node);
const cJSON* nextSibling(const cJSON* node);
std::string asString(const cJSON* node, bool printed);
int32_t asInt(const cJSON* node, bool printed);
// Parses a whole text as the element handle loads it: an empty text is an empty object;
// text that is not JSON (a byte order mark included) gives none. The caller deletes it.
cJSON* parse(const std::string& text, bool& emptyText);
void release(cJSON* tree);
// Frees a parsed tree when the read of it ends, also when the read throws.
class TreeGuard {
  public:
    explicit TreeGuard(cJSON* tree) : tree_(tree) {}
    ~TreeGuard() { json_detail::release(tree_); }
    TreeGuard(const TreeGuard&) = delete;
    TreeGuard& operator=(const TreeGuard&) = delete;
    cJSON* get() const { return tree_; }

  private:
    cJSON* tree_;
};
// Forgets a failure of an earlier call; the entry points start with it.
void clearAllocationFailure();
// The allocation budget of this thread: only the next count allocations of cJSON succeed
// (-1: no limit), as if memory ran out after them; also clears the failure. It lets the
// out-of-memory handling be driven to each of cJSON's allocations in turn.
void limitAllocations(long long count);
// Text forms exactly as cJSON prints them unformatted.
void writeString(std::string& out, const char* text);
void writeInt(std::string& out, int value);
} // namespace json_detail

class JsonReflect : public Object {
  public:
    ~JsonReflect() override = default;
    std::string toString() const override;
    // toString(), with room for a text of about this many bytes made ahead.
    std::string toString(size_t room) const;
    virtual bool fromJson(const std::string& text);
    // As fromJson; wasJson tells whether the text was JSON at all (an empty text counts).
    bool fromJsonText(const std::string& text, bool& wasJson);
    virtual bool copyFrom(const JsonReflect& other);

    // Reads the object from a node (none reads like text that did not parse).
    virtual bool fromNode(const cJSON* node, bool printed);
    // Appends the object's text to out, exactly as cJSON prints the object's tree
    // unformatted, without building the tree; false (nothing appended) where that text is
    // empty.
    virtual bool writeText(std::string& out) const;
};

template <class T> class JsonReflectList : public JsonReflect {
  public:
    using Element = std::conditional_t<std::is_same_v<T, int>, int32_t, std::shared_ptr<T>>;

    JsonReflectList() {
        if constexpr (std::is_same_v<T, int>) {
            ReflectAttrMap::instance().registerAttr(this, &vec, "vector<int>", "vec");
        } else {
            ReflectAttrMap::instance().registerAttr(this, &vec, "vector<shared_ptr<DATA_TYPE>>",
                                                    "vec");
        }
    }
    JsonReflectList(const JsonReflectList&) = default;
    JsonReflectList& operator=(const JsonReflectList&) = default;
    ~JsonReflectList() override = default;

    std::string toString() const override {
        std::string out;
        writeText(out);
        return out;
    }

    bool writeText(std::string& out) const override {
        if (vec.empty()) return false;
        out += '[';
        for (size_t i = 0; i < vec.size(); ++i) {
            if (i) out += ',';
            if constexpr (std::is_same_v<T, int>) {
                json_detail::writeInt(out, static_cast<int>(vec[i]));
            } else {
                // The elements may lie anywhere in memory (a list put in a new order): the
                // one a few places ahead is asked for while this one is written.
                constexpr size_t kAhead = 4;
                if (i + kAhead < vec.size()) {
                    if (const T* next = vec[i + kAhead].get()) {
                        for (size_t at = 0; at < sizeof(T); at += 64)
                            __builtin_prefetch(reinterpret_cast<const char*>(next) + at);
                    }
                }
                const auto& e = vec[i];
                if (!e || !e->writeText(out)) out += "null";
            }
        }
        out += ']';
        return true;
    }

    bool fromJson(const std::string& text) override {
        bool emptyText = false;
        json_detail::TreeGuard tree(json_detail::parse(text, emptyText));
        // An empty text loads as an empty object, which a list refuses.
        return emptyText ? false : fromNode(tree.get(), false);
    }

    bool copyFrom(const JsonReflect& other) override { return fromJson(other.toString()); }

    bool fromNode(const cJSON* node, bool printed) override {
        if (json_detail::isNull(node, printed)) return true;
        if (!json_detail::isArray(node)) return false;
        size_t count = 0;
        for (const cJSON* e = json_detail::firstChild(node); e; e = json_detail::nextSibling(e)) {
            ++count;
        }
        vec.reserve(vec.size() + count);
        for (const cJSON* e = json_detail::firstChild(node); e; e = json_detail::nextSibling(e)) {
            if constexpr (std::is_same_v<T, int>) {
                vec.push_back(json_detail::asInt(e, printed));
            } else {
                auto item = std::make_shared<T>();
                const bool ok = json_detail::isStringArrayOrObject(e)
                                    ? item->fromNode(e, true)
                                    : item->fromJson(json_detail::asString(e, printed));
                if (!ok) return false;
                vec.push_back(std::move(item));
            }
        }
        return true;
    }

    std::vector<Element> vec;
};

template <class T> class jIOT : public JsonReflect {
  public:
    REFLECT_FIELD(T, contents, "contents")
};
