// The records the library reader decodes, and the adat field-number table.
//
// Each record publishes `static constexpr std::array members`: one entry per data
// member, in declaration order, with the member's exact name (`m.name`, the chunk tag
// in capitals) and a pointer-to-member variant (`m.field`). Hydrate finds members
// through it by upper-case tag; the JSON renderer walks it to emit members in order:
//
//   for (const auto& m : MediaEntity::members)
//     std::visit([&](auto p) { emit(m.name, record.*p); }, m.field);
//
// where `record.*p` is a std::string, bool, int64_t or std::optional<std::vector<uint8_t>>.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chunkreader/members.hpp"

namespace quillmix::seratoreader {

// One top-level otrk or oent chunk of a database, crate or history file.
struct MediaEntity {
  std::string DVOL;
  std::string PTRK;  // a crate's track path
  std::string PFIL;  // the database's track file path
  std::string TART;  // artist
  std::string TSNG;  // title
  std::string TBPM;  // tempo, as text
  std::string TKEY;  // musical key
  bool BMIS = false;
  bool BCRT = false;
  int64_t UADD = 0;  // time added, seconds since 1970
  std::optional<std::vector<uint8_t>> ULBL;  // absent unless a ulbl chunk set it

  bool operator==(const MediaEntity&) const = default;

  using Member = chunkreader::Member<MediaEntity, std::string, bool, int64_t, std::optional<std::vector<uint8_t>>>;
  static constexpr std::array<Member, 11> members{{
      {"DVOL", &MediaEntity::DVOL},
      {"PTRK", &MediaEntity::PTRK},
      {"PFIL", &MediaEntity::PFIL},
      {"TART", &MediaEntity::TART},
      {"TSNG", &MediaEntity::TSNG},
      {"TBPM", &MediaEntity::TBPM},
      {"TKEY", &MediaEntity::TKEY},
      {"BMIS", &MediaEntity::BMIS},
      {"BCRT", &MediaEntity::BCRT},
      {"UADD", &MediaEntity::UADD},
      {"ULBL", &MediaEntity::ULBL},
  }};
};

// One adat chunk of a history session: one played track.
struct HistoryEntity {
  int64_t RROW = 0;
  std::string RDIR;
  int64_t TTMS = 0;
  int64_t TTME = 0;
  int64_t TDCK = 0;
  std::string RDTE;
  int64_t RSRT = 0;
  int64_t REND = 0;
  int64_t TPTM = 0;
  int64_t RSES = 0;
  int64_t RPLY = 0;
  int64_t RADD = 0;
  int64_t RUPD = 0;
  std::string RSWR;
  int64_t RSWB = 0;
  std::string RDEV;
  std::string TART;
  std::string TSNG;
  int64_t TBPM = 0;  // an integer here, unlike MediaEntity's text
  std::string TKEY;

  bool operator==(const HistoryEntity&) const = default;

  using Member = chunkreader::Member<HistoryEntity, int64_t, std::string>;
  static constexpr std::array<Member, 20> members{{
      {"RROW", &HistoryEntity::RROW}, {"RDIR", &HistoryEntity::RDIR}, {"TTMS", &HistoryEntity::TTMS},
      {"TTME", &HistoryEntity::TTME}, {"TDCK", &HistoryEntity::TDCK}, {"RDTE", &HistoryEntity::RDTE},
      {"RSRT", &HistoryEntity::RSRT}, {"REND", &HistoryEntity::REND}, {"TPTM", &HistoryEntity::TPTM},
      {"RSES", &HistoryEntity::RSES}, {"RPLY", &HistoryEntity::RPLY}, {"RADD", &HistoryEntity::RADD},
      {"RUPD", &HistoryEntity::RUPD}, {"RSWR", &HistoryEntity::RSWR}, {"RSWB", &HistoryEntity::RSWB},
      {"RDEV", &HistoryEntity::RDEV}, {"TART", &HistoryEntity::TART}, {"TSNG", &HistoryEntity::TSNG},
      {"TBPM", &HistoryEntity::TBPM}, {"TKEY", &HistoryEntity::TKEY},
  }};
};

// The adat field numbers the system knows, and the member names they map to.
// Number 54 maps to RUNK, which no HistoryEntity member bears.
struct AdatField {
  int64_t number;
  std::string_view name;
};

class AdatFieldTable {
 public:
  static constexpr std::array<AdatField, 21> rows{{
      {1, "RROW"},  {2, "RDIR"},  {6, "TSNG"},  {7, "TART"},  {15, "TBPM"}, {28, "TTMS"}, {29, "TTME"},
      {31, "TDCK"}, {41, "RDTE"}, {43, "RSRT"}, {44, "REND"}, {45, "TPTM"}, {48, "RSES"}, {50, "RPLY"},
      {51, "TKEY"}, {52, "RADD"}, {53, "RUPD"}, {54, "RUNK"}, {57, "RSWR"}, {58, "RSWB"}, {63, "RDEV"},
  }};

  // The member name for a field number, or nothing.
  constexpr std::optional<std::string_view> find(int64_t number) const {
    if (number < 0 || number >= kSpan) return std::nullopt;
    const int8_t row = byNumber_[static_cast<size_t>(number)];
    if (row < 0) return std::nullopt;
    return rows[static_cast<size_t>(row)].name;
  }

  constexpr size_t size() const { return rows.size(); }

 private:
  static constexpr int64_t kSpan = 64;  // every number in the table is below this
  static constexpr std::array<int8_t, kSpan> byNumber_ = [] {
    std::array<int8_t, kSpan> idx{};
    idx.fill(-1);
    for (size_t i = 0; i < rows.size(); ++i) idx[static_cast<size_t>(rows[i].number)] = static_cast<int8_t>(i);
    return idx;
  }();
};

// Built at compile time, read-only: safe to share between all requests.
inline constexpr AdatFieldTable SeratoAdatMap{};

}  // namespace quillmix::seratoreader
