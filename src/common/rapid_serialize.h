#pragma once

// Binds plain structures to RapidJSON documents. A concrete serializer D derives from
// Serializer<D> and lists the members of each structure T it handles in one field list,
// either a public member `void D::DefineStruct(T&)` or a free function
// `void DefineStruct(D*, T&)` found by argument-dependent lookup. The same field list saves
// (structure -> JSON) and loads (JSON -> structure):
//
//   void FieldSerializer::DefineStruct(Order& o) {
//     AddItem(o.order_id, "order_id");
//     AddItem(o.direction, "direction");   // enum: names from DefineEnum(FieldSerializer*, const E&)
//   }
//
// Enumerations are written by name, through the map that `DefineEnum(D*, const E&)` returns
// (found by argument-dependent lookup) or through a map given to AddItemEnum.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <rapidjson/document.h>

namespace rapid_serialize {

// How ToString writes a NaN double: the bare token NaN, or the JSON string "-".
enum class NanStyle { kBare, kDash };

using Document = rapidjson::Document;
using Value = rapidjson::Value;

// Compact text of `root`; NaN as `nan_style` says, infinities as Infinity / -Infinity.
std::string WriteJson(const Value& root, NanStyle nan_style);
// Parses `text` (one UTF-8 JSON value, an optional byte-order mark first, NaN and Infinity
// accepted) into `doc`; on failure `doc` keeps its previous value and false is returned.
// Nesting deeper than kMaxJsonDepth is a failure.
bool ParseJson(Document* doc, const std::string& text);

// Arrays and objects nested deeper than this are refused by every reader of outside input.
constexpr size_t kMaxJsonDepth = 1000;
// Why a text nested too deeply is refused.
extern const char* const kTooDeepText;

// True when `text` nests arrays and objects deeper than kMaxJsonDepth. Brackets inside strings
// do not count; for a text that is not JSON the count may exceed what a parser reaches, never
// fall short of it.
bool NestsTooDeep(const char* text, size_t size);

// The library's own parse of `text` into `doc` (a byte-order mark skipped; NaN and Infinity
// only with `nan_and_inf`), without recursion and refusing nesting deeper than kMaxJsonDepth.
// On failure `doc` keeps its previous value, `*error` (when given) says why and false is returned.
bool ParseBounded(Document* doc, const std::string& text, std::string* error = nullptr, bool nan_and_inf = false);

namespace detail {

template <class T> struct IsVector : std::false_type {};
template <class T, class A> struct IsVector<std::vector<T, A>> : std::true_type {};

template <class T> struct IsStringMap : std::false_type {};
template <class V, class C, class A>
struct IsStringMap<std::map<std::string, V, C, A>> : std::true_type {};

template <class T> struct IsSharedPtr : std::false_type {};
template <class T> struct IsSharedPtr<std::shared_ptr<T>> : std::true_type {};

template <class D, class T, class = void> struct HasMemberDefineStruct : std::false_type {};
template <class D, class T>
struct HasMemberDefineStruct<D, T, std::void_t<decltype(std::declval<D&>().DefineStruct(std::declval<T&>()))>>
    : std::true_type {};

template <class D, class E, class = void> struct HasDefineEnum : std::false_type {};
template <class D, class E>
struct HasDefineEnum<D, E, std::void_t<decltype(DefineEnum(std::declval<D*>(), std::declval<const E&>()))>>
    : std::true_type {};

template <class T>
constexpr bool kIsInt64 = std::is_same_v<T, long> || std::is_same_v<T, long long>;

inline bool SameText(const Value& v, const char* name) {
  const size_t n = std::strlen(name);
  return v.GetStringLength() == n && std::memcmp(v.GetString(), name, n) == 0;
}

}  // namespace detail

template <class D>
class Serializer {
 public:
  Serializer() : own_document(true), document(new Document()), current(nullptr), is_save(false), has_error(false) {}
  virtual ~Serializer() {
    if (own_document) delete document;
  }
  Serializer(const Serializer&) = delete;
  Serializer& operator=(const Serializer&) = delete;

  bool own_document;
  Document* document;
  Value* current;  // the object the running field list writes into or reads from
  bool is_save;
  bool has_error;  // a load met a null member or a nested structure with an error

  // Puts the serializer in save mode at an empty root object, for callers that run a
  // field list themselves.
  void BeginSave() {
    is_save = true;
    document->SetObject();
    current = document;
  }

  // Save: the root becomes an object holding the members of `obj`.
  template <class T>
  void FromVar(T& obj) {
    is_save = true;
    CurrentRestorer restore(this);
    document->SetObject();
    current = document;
    RunDefineStruct(obj);
  }

  bool ToString(std::string* out, NanStyle nan_style = NanStyle::kBare) {
    *out = WriteJson(*document, nan_style);
    return true;
  }

  // Parses `text` into the document; false (and the root unchanged) on a parse error.
  bool FromString(const std::string& text) { return ParseJson(document, text); }

  // Load: reads the members of `obj` from the root; returns has_error.
  template <class T>
  bool ToVar(T& obj) {
    is_save = false;
    has_error = false;
    CurrentRestorer restore(this);
    current = document;
    RunDefineStruct(obj);
    return has_error;
  }

  template <class T>
  void AddItem(T&& member, const char* key) {
    auto& m = member;
    if (is_save) {
      Value v;
      Process(m, v);
      current->AddMember(Value(key, Alloc()), v, Alloc());
      return;
    }
    Value* v = FindMember(key);
    if (v == nullptr) return;
    if (v->IsNull()) {
      has_error = true;
      return;
    }
    if (Process(m, *v)) has_error = true;
  }

  template <class E>
  void AddItemEnum(E& member, const char* key, std::map<E, const char*> names) {
    static_assert(std::is_enum_v<E>, "AddItemEnum binds enumerations");
    if (is_save) {
      auto it = names.find(member);
      if (it == names.end()) throw std::logic_error("enum value has no name");
      Value v(it->second, Alloc());
      current->AddMember(Value(key, Alloc()), v, Alloc());
      return;
    }
    Value* v = FindMember(key);
    if (v == nullptr) return;
    std::string text;
    if (Process(text, *v)) {
      has_error = true;
      return;
    }
    for (const auto& [value, name] : names) {
      if (text == name) {
        member = value;
        return;
      }
    }
    throw std::invalid_argument("enum match failed");
  }

  // Converts between one value and one JSON value; on load returns true when the value was
  // unusable (see the member kinds below).
  template <class T>
  bool Process(T& obj, Value& v) {
    using U = std::remove_cv_t<T>;
    if constexpr (std::is_same_v<U, bool>) {
      if (is_save) {
        v.SetBool(obj);
      } else {
        if (!v.IsBool()) throw std::invalid_argument("type dismatch, expected: boolean");
        obj = v.GetBool();
      }
      return false;
    } else if constexpr (std::is_enum_v<U>) {
      static_assert(detail::HasDefineEnum<D, U>::value,
                    "enumeration without DefineEnum(D*, const E&): bind it with AddItemEnum");
      const auto& names = DefineEnum(static_cast<D*>(this), obj);
      if (is_save) {
        auto it = names.find(obj);
        v.SetString(it == names.end() ? "" : it->second, Alloc());
        return false;
      }
      if (!v.IsString()) return true;
      for (const auto& [value, name] : names) {
        if (detail::SameText(v, name)) {
          obj = value;
          break;
        }
      }
      return false;
    } else if constexpr (std::is_same_v<U, int>) {
      if (is_save) {
        v.SetInt(obj);
        return false;
      }
      if (v.IsInt()) {
        obj = v.GetInt();
        return false;
      }
      // A floating-point number holding an exact 32-bit integer (3.0) is that integer;
      // anything else would be a wrapped or truncated value.
      if (v.IsDouble()) {
        const double d = v.GetDouble();
        if (d >= -2147483648.0 && d <= 2147483647.0 && d == std::trunc(d)) {
          obj = static_cast<int>(d);
          return false;
        }
      }
      return true;
    } else if constexpr (detail::kIsInt64<U>) {
      if (is_save) {
        v.SetInt64(obj);
        return false;
      }
      if (!v.IsInt64()) throw std::invalid_argument("type dismatch, expected: number");
      obj = static_cast<U>(v.GetInt64());
      return false;
    } else if constexpr (std::is_same_v<U, double> || std::is_same_v<U, float>) {
      if (is_save) {
        v.SetDouble(static_cast<double>(obj));
        return false;
      }
      // Every JSON number reads as its value (integers beyond 32 bits included); anything
      // else is NaN. Never an error.
      obj = static_cast<U>(v.IsNumber() ? v.GetDouble() : std::numeric_limits<double>::quiet_NaN());
      return false;
    } else if constexpr (std::is_same_v<U, std::string>) {
      if (is_save) {
        v.SetString(obj.data(), static_cast<rapidjson::SizeType>(obj.size()), Alloc());
        return false;
      }
      if (v.IsNull()) return true;
      if (!v.IsString()) throw std::invalid_argument("type dismatch, expected: string");
      obj.assign(v.GetString());  // up to the first NUL byte
      return false;
    } else if constexpr (detail::IsVector<U>::value) {
      return ProcessSeq(obj, v);
    } else if constexpr (detail::IsStringMap<U>::value) {
      return ProcessMap(obj, v);
    } else if constexpr (std::is_class_v<U>) {
      return ProcessStruct(obj, v);
    } else {
      static_assert(sizeof(U) == 0, "unsupported member type");
      return false;
    }
  }

  template <class T, class A>
  bool ProcessSeq(std::vector<T, A>& seq, Value& v) {
    if (is_save) {
      v.SetArray();
      v.Reserve(static_cast<rapidjson::SizeType>(seq.size()), Alloc());
      for (auto& item : seq) {
        Value e;
        Process(item, e);
        v.PushBack(e, Alloc());
      }
      return false;
    }
    if (!v.IsArray()) return false;  // neither read nor changed
    seq.clear();
    seq.resize(v.Size());
    for (rapidjson::SizeType i = 0; i < v.Size(); ++i) {
      Value& e = v[i];
      if (e.IsNull()) continue;
      if (Process(seq[i], e)) has_error = true;
    }
    return false;
  }

 private:
  struct CurrentRestorer {
    explicit CurrentRestorer(Serializer* s) : s_(s), saved_(s->current) {}
    ~CurrentRestorer() { s_->current = saved_; }
    Serializer* s_;
    Value* saved_;
  };

  Document::AllocatorType& Alloc() { return document->GetAllocator(); }

  Value* FindMember(const char* key) {
    if (current == nullptr || !current->IsObject()) return nullptr;
    auto it = current->FindMember(key);
    return it == current->MemberEnd() ? nullptr : &it->value;
  }

  template <class T>
  void RunDefineStruct(T& obj) {
    if constexpr (detail::HasMemberDefineStruct<D, T>::value) {
      static_cast<D*>(this)->DefineStruct(obj);
    } else {
      DefineStruct(static_cast<D*>(this), obj);
    }
  }

  template <class T>
  bool ProcessStruct(T& obj, Value& v) {
    if (is_save) {
      v.SetObject();
      CurrentRestorer restore(this);
      current = &v;
      RunDefineStruct(obj);
      return false;
    }
    if (!v.IsObject()) return false;
    const bool before = has_error;
    has_error = false;
    {
      CurrentRestorer restore(this);
      current = &v;
      RunDefineStruct(obj);
    }
    const bool inner = has_error;
    has_error = before || inner;
    return inner;
  }

  template <class V, class C, class A>
  bool ProcessMap(std::map<std::string, V, C, A>& map, Value& v) {
    if (is_save) {
      v.SetObject();
      for (auto& [key, item] : map) {
        Value e;
        if constexpr (detail::IsSharedPtr<V>::value) {
          if (item) Process(*item, e);
        } else {
          Process(item, e);
        }
        v.AddMember(Value(key.data(), static_cast<rapidjson::SizeType>(key.size()), Alloc()), e, Alloc());
      }
      return false;
    }
    if (!v.IsObject()) return false;
    for (auto& m : v.GetObject()) {
      std::string key(m.name.GetString(), m.name.GetStringLength());
      if (m.value.IsNull()) {
        map.erase(key);
        continue;
      }
      auto& item = map[key];
      bool error;
      if constexpr (detail::IsSharedPtr<V>::value) {
        if (!item) item = std::make_shared<typename V::element_type>();
        error = Process(*item, m.value);
      } else {
        error = Process(item, m.value);
      }
      if (error) {
        map.erase(key);
        has_error = true;
      }
    }
    return false;
  }
};

}  // namespace rapid_serialize
