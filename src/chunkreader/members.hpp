// Member tables: how a record that the readers fill from chunks publishes its members
// by upper-case tag name, so one generic decoder (Hydrate) fills any record without
// code per tag. A record type declares
//
//   static constexpr std::array members{
//       chunkreader::Member<Rec, std::string, bool>{"PFIL", &Rec::PFIL},
//       chunkreader::Member<Rec, std::string, bool>{"BMIS", &Rec::BMIS}, ...};
//
// listing every member once, in declaration order. `field` is a std::variant of
// pointers-to-member, so `std::visit([&](auto p) { use(rec.*p); }, m.field)` reaches
// the member with its real type (the JSON renderer does this too).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace quillmix::chunkreader {

// The kind of a member as the decoder sees it. Only Bool, Int64, Float64, String and
// Slice (list) members are decoded; the others exist so a refusal can name them.
enum class Kind : uint8_t {
  Invalid, Bool, Int, Int8, Int16, Int32, Int64, Uint, Uint8, Uint16, Uint32, Uint64,
  Float32, Float64, String, Slice, Struct, Ptr,
};

// Lower-case name of a kind, as refusals print it ("uint32").
constexpr std::string_view KindName(Kind k) {
  constexpr std::array<std::string_view, 18> names{
      "invalid", "bool", "int", "int8", "int16", "int32", "int64", "uint", "uint8",
      "uint16", "uint32", "uint64", "float32", "float64", "string", "slice", "struct", "ptr"};
  return names[static_cast<size_t>(k)];
}

namespace detail {
template <class T> struct IsVector : std::false_type {};
template <class E, class A> struct IsVector<std::vector<E, A>> : std::true_type { using Element = E; };
}  // namespace detail

// True for a list member: std::vector<E>, optionally inside std::optional (absent
// standing for "no list").
template <class T>
constexpr bool IsList = detail::IsVector<T>::value;
template <class T>
constexpr bool IsList<std::optional<T>> = detail::IsVector<T>::value;

// True for a list of bytes (std::vector<uint8_t>, optionally inside std::optional).
template <class T>
constexpr bool IsByteList = std::is_same_v<T, std::vector<uint8_t>> ||
                            std::is_same_v<T, std::optional<std::vector<uint8_t>>>;

// The kind of a member of type T.
template <class T>
constexpr Kind KindOf() {
  if constexpr (std::is_same_v<T, bool>) return Kind::Bool;
  else if constexpr (std::is_same_v<T, std::string>) return Kind::String;
  else if constexpr (IsList<T>) return Kind::Slice;
  else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    constexpr Kind bySize[] = {Kind::Invalid, Kind::Int8, Kind::Int16, Kind::Invalid, Kind::Int32,
                               Kind::Invalid, Kind::Invalid, Kind::Invalid, Kind::Int64};
    return bySize[sizeof(T)];
  } else if constexpr (std::is_integral_v<T>) {
    constexpr Kind bySize[] = {Kind::Invalid, Kind::Uint8, Kind::Uint16, Kind::Invalid, Kind::Uint32,
                               Kind::Invalid, Kind::Invalid, Kind::Invalid, Kind::Uint64};
    return bySize[sizeof(T)];
  } else if constexpr (std::is_same_v<T, float>) return Kind::Float32;
  else if constexpr (std::is_same_v<T, double>) return Kind::Float64;
  else if constexpr (std::is_pointer_v<T>) return Kind::Ptr;
  else if constexpr (std::is_class_v<T>) return Kind::Struct;
  else return Kind::Invalid;
}

// The name packed as a big-endian number when it is four bytes long, else 0 (such a
// name is then found only by the text lookup).
constexpr uint32_t PackName(std::string_view name) {
  if (name.size() != 4) return 0;
  uint32_t v = 0;
  for (char c : name) v = (v << 8) | static_cast<unsigned char>(c);
  return v;
}

// One entry of a record's member table: the member's exact upper-case name and a
// pointer to it. `Types` lists every member type the record uses.
template <class Record, class... Types>
struct Member {
  using RecordType = Record;
  using Pointer = std::variant<Types Record::*...>;

  std::string_view name;
  uint32_t packed;  // PackName(name)
  Pointer field;

  template <class T>
  constexpr Member(std::string_view n, T Record::*p) : name(n), packed(PackName(n)), field(p) {}

  constexpr Kind kind() const {
    return std::visit([](auto p) { return KindOf<std::remove_cvref_t<decltype(std::declval<Record&>().*p)>>(); },
                      field);
  }
};

// One member of one record instance, ready to be set; empty when the lookup found no
// member of that name.
template <class Record>
struct MemberHandle {
  using Entry = std::remove_cvref_t<decltype(Record::members[0])>;
  Record* record = nullptr;
  const Entry* member = nullptr;

  constexpr bool empty() const { return record == nullptr || member == nullptr; }
  explicit constexpr operator bool() const { return !empty(); }
};

// The member named exactly `name` (case-sensitive; callers upper-case tags first).
template <class Record>
constexpr MemberHandle<Record> FindMember(Record& r, std::string_view name) {
  for (const auto& m : Record::members) {
    if (m.name == name) return {&r, &m};
  }
  return {};
}

// The member whose four-byte name packs to `tag` (see PackName): the cheap lookup
// for chunk tags, which are always four bytes.
template <class Record>
constexpr MemberHandle<Record> FindMemberByTag(Record& r, uint32_t tag) {
  for (const auto& m : Record::members) {
    if (m.packed == tag && m.name.size() == 4) return {&r, &m};
  }
  return {};
}

}  // namespace quillmix::chunkreader
