// SPDX-License-Identifier: MIT
// Reflection registry: classes announce their fields at construction time, and the JSON
// serialiser walks the record instead of hand-written per-class code. A record maps a field's
// byte offset to its JSON key and one of six value kinds.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

class Object {
  public:
    virtual ~Object() = default;
    // The object's address, as glibc's "%p" formats it; documents override it with their JSON text.
    virtual std::string toString() const;
    // The dynamic class's own name (jModule for a jModule object).
    virtual std::string className() const;
};

// Busy-wait lock: held only for a few stores or one rebuild of an attribute list.
class SpinMutex : public Object {
  public:
    void lock();
    void unlock();

  private:
    std::atomic<int32_t> flag{0};
};

struct AttrSlot {
    const char* type = nullptr;
    const char* key = nullptr;
};

struct AttrInfo {
    int32_t offset;
    const char* key;
    const char* type;
};

using TypeKey = std::uintptr_t;

// Identity of an object's dynamic class: the address of its type-info name string.
TypeKey typeKeyOf(const Object& object);

class ReflectAttrMap {
  public:
    static constexpr int kBuckets = 10000;
    static constexpr int kSlots = 10000;

    class Data : public SpinMutex {
      public:
        explicit Data(TypeKey key);
        Data(const Data& other);
        Data& operator=(const Data& other);
        void setAttr(int offset, const char* type, const char* key);
        std::vector<AttrInfo> attrs();
        // The up-to-date list itself, without a copy: lists are never changed once built
        // (a rebuild publishes a new one and keeps the old alive), so a reader needs no lock.
        const std::vector<AttrInfo>& attrsView();

        std::atomic<int32_t> maxOffset{-1};
        std::atomic<int32_t> compiledOffset{-1};
        TypeKey typeKey;
        AttrSlot slots[kSlots];
        std::vector<AttrInfo> compiled;
        std::atomic<const std::vector<AttrInfo>*> published{nullptr};
        std::vector<std::unique_ptr<const std::vector<AttrInfo>>> builtLists;
        // Records of one bucket form a list that only grows at its tail; readers walk it
        // without the registry lock, so the link is published with release ordering.
        std::atomic<Data*> next{nullptr};
    };

    static ReflectAttrMap& instance();

    void registerAttr(const Object* owner, const void* field, const char* type, const char* key);
    void registerObjectAttr(const Object* owner, const Object* field, const char* type,
                            const char* key);
    std::vector<AttrInfo> attrs(TypeKey key);
    std::vector<AttrInfo> attrs(const Object& object) { return attrs(typeKeyOf(object)); }
    // The serialiser's form: the class's current list, not copied; empty without a record.
    const std::vector<AttrInfo>& attrsView(const Object& object);

    static int bucketOf(TypeKey key) { return static_cast<int>((key >> 3) % kBuckets); }

    ReflectAttrMap();
    ~ReflectAttrMap();
    ReflectAttrMap(const ReflectAttrMap&) = delete;
    ReflectAttrMap& operator=(const ReflectAttrMap&) = delete;

  private:
    Data* findRecord(TypeKey key);
    void registerAt(TypeKey key, int offset, const char* type, const char* attrKey);

    SpinMutex lock_;
    std::atomic<Data*> buckets_[kBuckets];
};

// Maps a free-form type string onto one of "int", "bool", "float", "double", "string",
// "object".
const char* normaliseTypeName(const char* type);

// Type string a field declaration passes for a C++ field type.
template <class T> constexpr const char* reflectTypeName(const char* spelled) {
    if constexpr (std::is_same_v<T, int32_t>)
        return "int";
    else if constexpr (std::is_same_v<T, bool>)
        return "bool";
    else if constexpr (std::is_same_v<T, float>)
        return "float";
    else if constexpr (std::is_same_v<T, double>)
        return "double";
    else if constexpr (std::is_same_v<T, std::string>)
        return "string";
    else
        return spelled;
}

// The one-byte member that follows every reflected field and registers it.
struct AttrRegistrar {
    template <class F>
    AttrRegistrar(const Object* owner, const F* field, const char* type, const char* key) {
        if constexpr (std::is_base_of_v<Object, F>) {
            ReflectAttrMap::instance().registerObjectAttr(owner, field, type, key);
        } else {
            ReflectAttrMap::instance().registerAttr(owner, field, type, key);
        }
    }
};

// Declares a reflected field with its default value, followed by its registrar.
#define REFLECT_FIELD(Type, name, key, ...)                                                        \
    Type name{__VA_ARGS__};                                                                        \
    AttrRegistrar name##Registrar_{this, &name, reflectTypeName<Type>(#Type), key};

std::string attrToString(const Object* object, const AttrInfo& attr);
// The field itself, for the serialiser's shortcuts on "int" and "string" attributes.
int32_t& intAttr(Object* object, const AttrInfo& attr);
std::string& stringAttr(Object* object, const AttrInfo& attr);
bool attrFromString(Object* object, const AttrInfo& attr, const std::string& text);

// Number conversions as atoi and atof read text, but defined for every input: atoi
// saturates on overflow instead of being undefined, and both read a '.' whatever the
// process's locale.
int32_t textToInt(const char* text);
double textToDouble(const char* text);
// "%f" rendering, always with a '.'.
std::string formatFixed(double value);
