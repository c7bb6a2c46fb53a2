// Arbitrary entry trees built from the input bytes, encoded. What must hold:
// - a list encodes to its entries' chunks one after another, and a failing list
//   reports exactly its first failing entry's error;
// - the bytes read back with the chunk reader give the same tree: the same tags, a
//   container's children, flags, numbers' widths, raw bytes, and texts as UTF-16
//   that decode to the text (bytes that are not UTF-8 as U+FFFD).
#include <string>

#include "chunkreader/byte_source.hpp"
#include "chunkreader/primitives.hpp"
#include "chunkreader/utf16.hpp"
#include "fuzz_support.hpp"
#include "seratowriter/entry.hpp"

namespace {

using quillmix::fuzz::check;
using namespace quillmix::seratowriter;
namespace ck = quillmix::chunkreader;

// A cursor over the fuzz input that consumes from the front; once it is used up every read yields
// zero or an empty string, so generation always ends.
struct Input {
  const uint8_t* p;
  size_t n;
  uint8_t byte() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
  // Returns at most k bytes, fewer near the end of the input.
  std::string bytes(size_t k) {
    k = std::min(k, n);
    std::string s(reinterpret_cast<const char*>(p), k);
    p += k;
    n -= k;
    return s;
  }
  // Reads sizeof(T) bytes big-endian, with missing bytes read as zero; e.g. int16_t from 0x12 0x34
  // gives 0x1234.
  template <class T>
  T number() {
    T v{};
    for (size_t i = 0; i < sizeof(T); ++i) v = static_cast<T>((static_cast<uint64_t>(v) << 8) | byte());
    return v;
  }
};

// Declared ahead because makeList and makeEntry call each other.
Entry makeEntry(Input& in, int depth, int& budget);

// Asks for 0 to 5 entries, but stops early once the shared budget or the input runs out.
EntryList makeList(Input& in, int depth, int& budget) {
  EntryList list;
  const int count = in.byte() % 6;
  for (int i = 0; i < count && budget > 0 && in.n > 0; ++i) list.push_back(makeEntry(in, depth + 1, budget));
  return list;
}

// The budget is shared by reference across the whole tree and every top-level entry, so at most
// 200 entries are built per input.
Entry makeEntry(Input& in, int depth, int& budget) {
  --budget;
  // The first byte picks the tag: 0xFF gives "vrsn", 0xF0 to 0xFE a tag of 0 to 7 raw bytes,
  // anything else a type letter from this table, where b, o, t and u appear more than once and so
  // come up more often.
  static constexpr char kLetters[] = "bboorptttsuux";
  Entry e;
  const uint8_t first = in.byte();
  if (first == 0xFF) {
    e.Field = "vrsn";
  } else if (first >= 0xF0) {
    // e.g. 0xF3 takes 3 bytes, 0xF8 takes none.
    e.Field = in.bytes(first & 7);  // a tag of the wrong length
  } else {
    // A letter plus up to 3 more bytes, so the tag can be shorter than 4 at the end of the input.
    e.Field.push_back(kLetters[first % (sizeof kLetters - 1)]);
    e.Field += in.bytes(3);
  }
  // The value kind comes from its own byte, not from the tag letter, so a tag and its value need
  // not agree; the check below compares whatever encodeEntry gives.
  switch (in.byte() % 11) {
    case 0: e.Value = Value(); break;
    case 1: e.Value = Value(in.bytes(in.byte())); break;
    case 2: e.Value = Value((in.byte() & 1) != 0); break;
    case 3: e.Value = Value(in.number<int16_t>()); break;
    case 4: e.Value = Value(in.number<int32_t>()); break;
    case 5: e.Value = Value(in.number<int64_t>()); break;
    case 6: e.Value = Value(in.number<uint16_t>()); break;
    case 7: e.Value = Value(in.number<uint32_t>()); break;
    case 8: e.Value = Value(in.number<uint64_t>()); break;
    case 9: {
      const std::string raw = in.bytes(in.byte());
      e.Value = Value(ByteList(raw.begin(), raw.end()));
      break;
    }
    // Case 10 nests a list, but at depth 6 it yields an empty Value instead, which caps the
    // nesting.
    default: e.Value = depth < 6 ? Value(makeList(in, depth, budget)) : Value(); break;
  }
  return e;
}

void checkDecodes(std::string_view bytes, const EntryList& entries);

// Runs only after every entry encoded, so the value's kind is taken to match its tag's type
// letter.
void checkChunk(const ck::FieldView& f, const Entry& e) {
  check(f.name() == e.Field, "a chunk's tag differs from its entry's", e.Field);
  const auto& v = e.Value.storage();
  switch (fieldType(e.Field)) {
    case 'b':
      check(f.data.size() == 1 && f.data[0] == (std::get<bool>(v) ? 1 : 0), "a flag payload is wrong", e.Field);
      break;
    case 'o':
    case 'r': checkDecodes(f.data, std::get<EntryList>(v)); break;
    case 'p':
    case 't': {
      const auto* s = std::get_if<std::string>(&v);
      // A 'p' or 't' entry whose value is not a string is compared through textForm; invalid UTF-8
      // is replaced by U+FFFD before comparing.
      const std::string text = s ? *s : textForm(e.Value);
      check(ck::Utf16BytesToString(f.data) == quillmix::fuzz::replaceInvalidUtf8(text), "a text does not read back",
            text);
      break;
    }
    // For 's' and 'u' only the payload width is checked, not the number itself.
    case 's': check(f.data.size() == 2, "a 16-bit payload is not 2 bytes", e.Field); break;
    case 'u': check(f.data.size() == 4, "a 32-bit payload is not 4 bytes", e.Field); break;
    // Any other letter, and any tag that is not a known type, is compared as its raw byte list.
    default: {
      const auto& raw = std::get<ByteList>(v);
      check(f.data == std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()),
            "raw bytes do not read back", e.Field);
    }
  }
}

// Reads one chunk per entry, in order; bytes left over mean the encoding held more than its
// entries.
void checkDecodes(std::string_view bytes, const EntryList& entries) {
  ck::ByteSource source(bytes);
  for (const Entry& e : entries) {
    const auto f = ck::Field(source);
    check(f.has_value(), "an encoded chunk does not read back", e.Field);
    checkChunk(*f, e);
  }
  check(source.buffered().empty(), "bytes are left after the encoded chunks");
}

}  // namespace

// Builds top-level entries until the input or the budget runs out.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in{data, size};
  int budget = 200;
  EntryList entries;
  while (in.n > 0 && budget > 0) entries.push_back(makeEntry(in, 0, budget));

  // The whole list is encoded, then each entry alone; at the first entry that fails, the list must
  // have failed with the same text, e.g. if entry 2 of 5 fails, the list reports entry 2's error.
  const auto encoded = EncodeEntries(entries);
  std::string concatenated;
  for (const Entry& e : entries) {
    const auto one = encodeEntry(e);
    if (!one) {
      check(!encoded && encoded.error().text() == one.error().text(), "a list did not report its first failing entry",
            one.error().text());
      return 0;
    }
    concatenated += *one;
  }
  // Reached only when every entry encoded alone, so the list must encode too and match their
  // concatenation.
  check(encoded.has_value(), "a list of encodable entries failed", encoded ? "" : encoded.error().text());
  check(*encoded == concatenated, "a list encodes differently from its entries one by one");
  checkDecodes(*encoded, entries);
  return 0;
}
