// Hydrate: decodes one field's payload into one member of a record, by the member's
// kind (flag, 64-bit integer, 64-bit float, byte list, UTF-8 text). Members are found
// through the record's member table (members.hpp); the whole decoder is a template,
// so each record gets a switch on its own member types and no run-time reflection.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "chunkreader/members.hpp"
#include "chunkreader/numbers.hpp"
#include "chunkreader/utf16.hpp"
#include "platform/error.hpp"

namespace quillmix::chunkreader {

// The flag forms a payload may take: "1", "t", "T", 0x01 and "TRUE", "True", "true" are
// true; "0", "f", "F", 0x00 and "FALSE", "False", "false" are false; nothing else.
std::optional<bool> ParseFlag(std::string_view data) noexcept;

// The error for a payload that is no flag: "error parsing bool: ..." quoting it.
Error FlagSyntaxError(std::string_view data);
// "invalid reflect value": the lookup found no member.
const Error& InvalidMemberError() noexcept;
// "unsupported kind: <kind>".
Error UnsupportedKindError(Kind kind);

// The four bytes of a byte-list member: the low 32 bits of HexBin2Int(data), least
// significant byte first (a 4-byte payload reversed).
inline std::vector<uint8_t> ByteListFrom(std::string_view data) {
  const auto low = static_cast<uint32_t>(HexBin2Int(data));
  return {static_cast<uint8_t>(low), static_cast<uint8_t>(low >> 8), static_cast<uint8_t>(low >> 16),
          static_cast<uint8_t>(low >> 24)};
}

// Decodes `data` into the member `v` names. On failure the member is unchanged.
template <class Record>
Status Hydrate(MemberHandle<Record> v, std::string_view data) {
  if (v.empty()) return std::unexpected(InvalidMemberError());
  return std::visit(
      [&](auto ptr) -> Status {
        auto& member = v.record->*ptr;
        using T = std::remove_cvref_t<decltype(member)>;
        constexpr Kind kind = KindOf<T>();
        if constexpr (kind == Kind::Bool) {
          const std::optional<bool> flag = ParseFlag(data);
          if (!flag) return std::unexpected(FlagSyntaxError(data));
          member = *flag;
        } else if constexpr (kind == Kind::Int64) {
          member = static_cast<T>(HexBin2Int(data));
        } else if constexpr (kind == Kind::Float64) {
          member = HexBin2Float(data);
        } else if constexpr (IsByteList<T>) {
          member = ByteListFrom(data);
        } else if constexpr (IsList<T>) {
          // A list of anything but bytes is accepted and left alone.
        } else if constexpr (kind == Kind::String) {
          member.clear();
          AppendUtf16BytesAsUtf8(member, data);
        } else {
          return std::unexpected(UnsupportedKindError(kind));
        }
        return {};
      },
      v.member->field);
}

}  // namespace quillmix::chunkreader
