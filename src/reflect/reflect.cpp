// SPDX-License-Identifier: MIT
// Reflection registry: one process-wide table of class records, each mapping the byte
// offsets of a class's fields to their keys and value kinds, plus the conversions between a
// field's value and text that the serialiser uses.
#include "reflect/reflect.h"

#include "reflect/c_locale.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <mutex>
#include <typeinfo>

// Registration offsets beyond the slot table are a class layout error, never input.
#define REFLECT_ASSERT_OFFSET(offset, arr)                                                         \
    assert((offset) < static_cast<int>(sizeof(arr) / sizeof((arr)[0])) && "offset < ARR_LEN(arr)")

std::string Object::toString() const {
    // "0x" and hex digits, as glibc's "%p" has it; Windows' "%p" has no "0x".
    char buffer[32];
    // The prefix, at most 16 hex digits of a 64-bit address and the terminator take 19 bytes, so
    // the text fits the buffer.
    std::snprintf(buffer, sizeof buffer, "0x%" PRIxPTR, reinterpret_cast<uintptr_t>(this));
    return buffer;
}

std::string Object::className() const {
    const char* mangled = typeid(*this).name();
    int status = 0;
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string name = (status == 0 && demangled) ? demangled : mangled;
    // __cxa_demangle allocates its result with malloc, so it goes back through free once name
    // holds a copy; after a failed call the pointer is null, which free accepts.
    std::free(demangled);
    for (const char* keyword : {"class ", "struct "}) {
        if (name.rfind(keyword, 0) == 0) name.erase(0, std::strlen(keyword));
    }
    return name;
}

void SpinMutex::lock() {
    // exchange returns the previous value, so reading 0 means this caller took the lock. It is not
    // recursive: a thread locking it twice spins for ever.
    while (flag.exchange(1, std::memory_order_acquire) != 0) {
    }
}

void SpinMutex::unlock() {
    flag.store(0, std::memory_order_release);
}

// While a constructor runs, typeid names the class being constructed, so fields registered by a
// base class go under the base's key, not the derived one's.
TypeKey typeKeyOf(const Object& object) {
    return reinterpret_cast<TypeKey>(typeid(object).name());
}

// Returns one of its own literals, never the argument, so a slot can keep the pointer without
// owning it. Null and unlisted spellings such as "vector<int>" become "object".
const char* normaliseTypeName(const char* type) {
    static const char* const scalars[] = {"int", "bool", "float", "double", "string"};
    if (type) {
        for (const char* s : scalars) {
            if (std::strcmp(type, s) == 0) return s;
        }
    }
    return "object";
}

ReflectAttrMap::Data::Data(TypeKey key) : typeKey(key) {}

// The lock starts free and next stays null, so a copy belongs to no bucket list.
ReflectAttrMap::Data::Data(const Data& other) : SpinMutex(), typeKey(other.typeKey) {
    *this = other;
}

ReflectAttrMap::Data& ReflectAttrMap::Data::operator=(const Data& other) {
    if (this == &other) return *this;
    typeKey = other.typeKey;
    maxOffset.store(other.maxOffset.load());
    compiledOffset.store(other.compiledOffset.load());
    std::memcpy(slots, other.slots, sizeof slots);
    compiled = other.compiled;
    // The copy publishes its own list on first use (published stays null until then).
    return *this;
}

// maxOffset is a high-water mark: members are constructed in declaration order, so a class's
// offsets arrive rising. After 16 and 48 are recorded, the next object's 16 and 48 both return at
// once. The key pointer is stored, not copied, and must outlive the record.
void ReflectAttrMap::Data::setAttr(int offset, const char* type, const char* key) {
    // Every construction re-runs the registrars; only the first one of a class records.
    if (offset <= maxOffset.load(std::memory_order_acquire)) return;
    const char* name = normaliseTypeName(type);
    REFLECT_ASSERT_OFFSET(offset, slots);
    // The assertion vanishes under NDEBUG; this test still keeps the write inside slots.
    if (offset < 0 || offset >= kSlots) return;
    std::lock_guard<SpinMutex> guard(*this);
    // Another thread constructing the same class may have recorded this offset while this one
    // waited for the lock.
    if (offset <= maxOffset.load(std::memory_order_relaxed)) return;
    slots[offset].type = name;
    slots[offset].key = key;
    maxOffset.store(offset, std::memory_order_release);
}

// The built list is reused until a registration moves maxOffset past compiledOffset. With fields
// at 16 and 48 it has two entries; one more at 80 makes the next call build a list of three.
const std::vector<AttrInfo>& ReflectAttrMap::Data::attrsView() {
    const std::vector<AttrInfo>* list = published.load(std::memory_order_acquire);
    if (list && compiledOffset.load(std::memory_order_acquire) >=
                    maxOffset.load(std::memory_order_acquire)) {
        return *list;
    }
    std::lock_guard<SpinMutex> guard(*this);
    const int top = maxOffset.load(std::memory_order_relaxed);
    list = published.load(std::memory_order_relaxed);
    if (list && compiledOffset.load(std::memory_order_relaxed) >= top) return *list;
    auto built = std::make_unique<std::vector<AttrInfo>>();
    // Scanning upwards leaves the entries sorted by offset, which is also the order the serialiser
    // meets them in.
    for (int offset = 0; offset <= top; ++offset) {
        if (slots[offset].key) built->push_back({offset, slots[offset].key, slots[offset].type});
    }
    compiled = *built;
    list = built.get();
    // Moving the unique_ptr leaves the vector at its address, so list stays valid, and references
    // handed out earlier last as long as the record.
    builtLists.push_back(std::move(built));
    published.store(list, std::memory_order_release);
    compiledOffset.store(top, std::memory_order_release);
    return *list;
}

std::vector<AttrInfo> ReflectAttrMap::Data::attrs() {
    return attrsView();
}

ReflectAttrMap::ReflectAttrMap() {
    for (auto& bucket : buckets_)
        bucket.store(nullptr, std::memory_order_relaxed);
}

ReflectAttrMap::~ReflectAttrMap() {
    for (auto& bucket : buckets_) {
        Data* record = bucket.load(std::memory_order_relaxed);
        while (record) {
            // The link is read before the delete, as it lives inside the record.
            Data* next = record->next.load(std::memory_order_relaxed);
            delete record;
            record = next;
        }
    }
}

ReflectAttrMap& ReflectAttrMap::instance() {
    static ReflectAttrMap registry;
    return registry;
}

// Built during static initialisation, before any reflected object can exist.
static ReflectAttrMap& registryAtLoad = ReflectAttrMap::instance();

// Different keys can share a bucket, for example 16 and 80016 both land in bucket 2, so the key is
// compared along the chain. Null means the class has no record.
ReflectAttrMap::Data* ReflectAttrMap::findRecord(TypeKey key) {
    Data* record = buckets_[bucketOf(key)].load(std::memory_order_acquire);
    while (record && record->typeKey != key)
        record = record->next.load(std::memory_order_acquire);
    return record;
}

void ReflectAttrMap::registerAt(TypeKey key, int offset, const char* type, const char* attrKey) {
    if (Data* record = findRecord(key)) {
        record->setAttr(offset, type, attrKey);
        return;
    }
    std::lock_guard<SpinMutex> guard(lock_);
    // Searched again under the lock, since another thread may have added the record after the
    // first search; a second one would split the class's fields.
    Data* record = findRecord(key);
    if (!record) {
        // The registry owns the record until its destructor. With 8-byte pointers the slot table
        // alone takes 160,000 bytes, too much to put on a stack casually.
        record = new Data(key);
        // Append at the tail; the release store publishes the fully built record.
        std::atomic<Data*>* link = &buckets_[bucketOf(key)];
        while (Data* next = link->load(std::memory_order_acquire))
            link = &next->next;
        link->store(record, std::memory_order_release);
    }
    record->setAttr(offset, type, attrKey);
}

void ReflectAttrMap::registerAttr(const Object* owner, const void* field, const char* type,
                                  const char* key) {
    // Measured from the Object base, the same pointer fieldAt later adds the offset to.
    const auto offset = reinterpret_cast<const char*>(field) - reinterpret_cast<const char*>(owner);
    registerAt(typeKeyOf(*owner), static_cast<int>(offset), type, key);
}

void ReflectAttrMap::registerObjectAttr(const Object* owner, const Object* field, const char* type,
                                        const char* key) {
    // A member whose bucket holds no record at all is not registered.
    if (!buckets_[bucketOf(typeKeyOf(*field))].load(std::memory_order_acquire)) return;
    registerAttr(owner, field, type, key);
}

const std::vector<AttrInfo>& ReflectAttrMap::attrsView(const Object& object) {
    // A lasting empty list, so the returned reference is valid for a class without a record too.
    static const std::vector<AttrInfo> none;
    Data* record = findRecord(typeKeyOf(object));
    return record ? record->attrsView() : none;
}

std::vector<AttrInfo> ReflectAttrMap::attrs(TypeKey key) {
    Data* record = findRecord(key);
    return record ? record->attrs() : std::vector<AttrInfo>{};
}

// --- number conversions -------------------------------------------------------------

int32_t textToInt(const char* text) {
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    bool negative = false;
    // One sign at most is taken: "+-5" stops at the second sign and gives 0, as does text without
    // leading digits.
    if (*p == '+' || *p == '-') negative = (*p++ == '-');
    long long value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + (*p - '0');
        // Capping at 2147483648 after each digit keeps the next multiplication far from overflow.
        // The extra one above INT_MAX lets "-2147483648" come out exactly, while "2147483648"
        // saturates to 2147483647.
        if (value > static_cast<long long>(INT_MAX) + 1)
            value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) value = -value;
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int32_t>(value);
}

double textToDouble(const char* text) {
    return cLocaleStrtod(text);
}

std::string formatFixed(double value) {
    return cLocaleFixed(value);
}

// --- field <-> text -----------------------------------------------------------------

// ASCII only, so the host's locale cannot change what reads as true.
static bool equalsIgnoringCase(const std::string& text, const char* word) {
    // Only text is lowered, so word must be given in lower case.
    size_t i = 0;
    for (; i < text.size() && word[i]; ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != word[i]) return false;
    }
    // Both must end together: "tru" and "true " do not match "true".
    return i == text.size() && word[i] == 0;
}

static char* fieldAt(const Object* object, const AttrInfo& attr) {
    return const_cast<char*>(reinterpret_cast<const char*>(object)) + attr.offset;
}

// The kind is not checked here; the caller must have seen "int" in attr.type.
int32_t& intAttr(Object* object, const AttrInfo& attr) {
    return *reinterpret_cast<int32_t*>(fieldAt(object, attr));
}

std::string& stringAttr(Object* object, const AttrInfo& attr) {
    return *reinterpret_cast<std::string*>(fieldAt(object, attr));
}

// Floating values get six decimals, so 1.5 gives "1.500000". A field of kind "object" gives an
// empty text.
std::string attrToString(const Object* object, const AttrInfo& attr) {
    if (!attr.type) return std::string();
    char* field = fieldAt(object, attr);
    if (std::strcmp(attr.type, "int") == 0)
        return std::to_string(*reinterpret_cast<int32_t*>(field));
    if (std::strcmp(attr.type, "bool") == 0)
        return *reinterpret_cast<bool*>(field) ? "true" : "false";
    if (std::strcmp(attr.type, "float") == 0)
        return formatFixed(static_cast<double>(*reinterpret_cast<float*>(field)));
    if (std::strcmp(attr.type, "double") == 0)
        return formatFixed(*reinterpret_cast<double*>(field));
    if (std::strcmp(attr.type, "string") == 0) return *reinterpret_cast<std::string*>(field);
    return std::string();
}

// False means the field cannot be set from plain text, not that the text was malformed: "abc" sets
// an int to 0 and returns true.
bool attrFromString(Object* object, const AttrInfo& attr, const std::string& text) {
    if (!attr.type || std::strcmp(attr.type, "object") == 0) return false;
    char* field = fieldAt(object, attr);
    if (std::strcmp(attr.type, "string") == 0) {
        *reinterpret_cast<std::string*>(field) = text;
        return true;
    }
    // An empty text leaves numbers and bools at their present value, whereas a string has already
    // been emptied above. For a bool, other text than "true" in any case, "1" included, stores
    // false.
    if (text.empty()) return true;
    if (std::strcmp(attr.type, "int") == 0) {
        *reinterpret_cast<int32_t*>(field) = textToInt(text.c_str());
    } else if (std::strcmp(attr.type, "bool") == 0) {
        *reinterpret_cast<bool*>(field) = equalsIgnoringCase(text, "true");
    } else if (std::strcmp(attr.type, "float") == 0) {
        *reinterpret_cast<float*>(field) = static_cast<float>(textToDouble(text.c_str()));
    } else if (std::strcmp(attr.type, "double") == 0) {
        *reinterpret_cast<double*>(field) = textToDouble(text.c_str());
    }
    return true;
}
