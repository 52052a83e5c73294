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
    bool isNumber() const;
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

class JsonReflect : public Object {
  public:
    ~JsonReflect() override = default;
    std::string toString() const override;
    virtual bool fromJson(const std::string& text);
    virtual bool copyFrom(const JsonReflect& other);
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
        JsonElement r;
        int i = 0;
        for (const auto& e : vec) {
            if constexpr (std::is_same_v<T, int>) {
                r[i] = static_cast<int>(e);
            } else {
                r[i].setJson(e->toString());
            }
            ++i;
        }
        return r.toString();
    }

    bool fromJson(const std::string& text) override {
        JsonElement s(text);
        if (s.isNull()) return true;
        if (!s.isArray()) return false;
        for (JsonElement e : s) {
            if constexpr (std::is_same_v<T, int>) {
                vec.push_back(e.asInt());
            } else {
                auto item = std::make_shared<T>();
                const bool ok = (e.isString() || e.isArray() || e.isObject())
                                    ? item->fromJson(e.toString())
                                    : item->fromJson(e.asString());
                if (!ok) return false;
                vec.push_back(std::move(item));
            }
        }
        return true;
    }

    bool copyFrom(const JsonReflect& other) override { return fromJson(other.toString()); }

    std::vector<Element> vec;
};

template <class T> class jIOT : public JsonReflect {
  public:
    REFLECT_FIELD(T, contents, "contents")
};
