/*
 * Encodes entry trees into chunk bytes by appending into one growing string. Each chunk's header
 * is written with a zero length, its payload (child chunks included, recursively) follows, and the
 * length is patched in afterwards. Text payloads go through a UTF-16 big-endian writer that copies
 * ASCII quickly, and non-text values under text tags use the shared text form. Numeric conversions
 * narrow by casting, and the public encoders return either the whole buffer or only the first
 * error.
 */
#include "seratowriter/entry.hpp"

#include <limits>

#include "platform/unicode.hpp"

namespace quillmix::seratowriter {

namespace {

// Merges several lambdas into one visitor for std::visit; C++20 aggregate deduction builds it from
// the braced list without a deduction guide.
template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};

// Writes the four bytes most significant first, so 0x00012345 becomes 00 01 23 45.
void appendBigEndian32(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v >> 24));
  out.push_back(static_cast<char>(v >> 16));
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v));
}

void appendUnit(std::string& out, uint16_t unit) {
  out.push_back(static_cast<char>(unit >> 8));
  out.push_back(static_cast<char>(unit));
}

void appendUTF16(std::string& out, std::string_view text) {
  // Most library texts are ASCII paths and names: copy those bytes as units
  // directly and decode only from the first byte above 0x7F.
  size_t i = 0;
  const size_t start = out.size();
  // Reserves two bytes per input byte, which is enough for the ASCII run; the units of non-ASCII
  // code points are appended past the shrunk end instead.
  out.resize(start + 2 * text.size());
  char* dst = out.data() + start;
  for (; i < text.size() && static_cast<unsigned char>(text[i]) < 0x80; ++i) {
    *dst++ = '\0';
    *dst++ = text[i];
  }
  // Drops the unused reserved tail. For "aé" (3 bytes), the buffer keeps 2 bytes for "a", and the
  // decoding loop appends the 2 bytes of é after them.
  out.resize(start + 2 * i);
  while (i < text.size()) {
    const char32_t cp = unicode::decodeUtf8(text, i);
    // Code points above the 16-bit range become a surrogate pair: U+1F600 gives v = 0xF600, so the
    // units D83D then DE00 are written.
    if (cp > 0xFFFF) {
      const char32_t v = cp - 0x10000;
      appendUnit(out, static_cast<uint16_t>(0xD800 | (v >> 10)));
      appendUnit(out, static_cast<uint16_t>(0xDC00 | (v & 0x3FF)));
    } else {
      appendUnit(out, static_cast<uint16_t>(cp));
    }
  }
}

void appendTextForm(std::string& out, const Value& value);

void appendEntryTextForm(std::string& out, const Entry& e) {
  out.push_back('{');
  out.append(e.Field);
  out.push_back(' ');
  appendTextForm(out, e.Value);
  out.push_back('}');
}

void appendTextForm(std::string& out, const Value& value) {
  // Numbers not named by an earlier lambda reach the generic one. Byte values print in decimal, as
  // in "[1 2 3]", and child entries print as "{tag value}" separated by spaces.
  std::visit(Overloaded{
                 [&](std::monostate) { out.append("<nil>"); },
                 [&](const std::string& s) { out.append(s); },
                 [&](bool b) { out.append(b ? "true" : "false"); },
                 [&](const ByteList& bytes) {
                   out.push_back('[');
                   for (size_t i = 0; i < bytes.size(); ++i) {
                     if (i > 0) out.push_back(' ');
                     out.append(std::to_string(bytes[i]));
                   }
                   out.push_back(']');
                 },
                 [&](const EntryList& children) {
                   out.push_back('[');
                   for (size_t i = 0; i < children.size(); ++i) {
                     if (i > 0) out.push_back(' ');
                     appendEntryTextForm(out, children[i]);
                   }
                   out.push_back(']');
                 },
                 [&](auto number) { out.append(std::to_string(number)); },
             },
             value.storage());
}

Error fieldError(std::string_view before, std::string_view field, std::string_view after) {
  std::string text(before);
  text.append(field).append(after);
  return Error(std::move(text));
}

Status appendEntries(std::string& out, const std::vector<Entry>& entries);

// Appends one chunk to `out`. The length is patched in once the payload is
// written, so nested containers are built in the one output buffer.
Status appendEntry(std::string& out, const Entry& entry) {
  // The header layout assumes exactly four tag bytes, so any other length is rejected before a
  // byte is written.
  if (entry.Field.size() != 4) return std::unexpected(fieldError("invalid field identifier: ", entry.Field, ""));
  const size_t header = out.size();
  out.append(entry.Field);
  // A placeholder length is written here and overwritten once the payload size is known. The
  // header is remembered as an offset because later appends may reallocate out.
  appendBigEndian32(out, 0);
  const size_t payloadStart = out.size();
  const Value::Storage& v = entry.Value.storage();

  switch (fieldType(entry.Field)) {
    case 'b': {
      const bool* flag = std::get_if<bool>(&v);
      if (flag == nullptr) return std::unexpected(fieldError("field ", entry.Field, " expects boolean value"));
      out.push_back(*flag ? '\x01' : '\x00');
      break;
    }
    case 'o':
    case 'r': {
      const EntryList* children = std::get_if<EntryList>(&v);
      if (children == nullptr) return std::unexpected(fieldError("field ", entry.Field, " expects child entries"));
      // Children are written straight into out after this chunk's header, so each level patches
      // its own length over everything nested below it. A child's error is returned unchanged.
      if (auto st = appendEntries(out, *children); !st) return st;
      break;
    }
    case 'p':
    case 't':
      // Text tags take a string as is. Any other value, such as a number or flag, is written as
      // its text form, so 128 stored under a t tag becomes "128".
      if (const std::string* text = std::get_if<std::string>(&v)) {
        appendUTF16(out, *text);
      } else {
        appendUTF16(out, textForm(entry.Value));
      }
      break;
    case 's': {
      // toInt16 keeps the low 16 bits of wider integers by casting.
      auto n = toInt16(entry.Value);
      if (!n) return std::unexpected(n.error());
      appendUnit(out, static_cast<uint16_t>(*n));
      break;
    }
    case 'u': {
      // Signed and 64-bit inputs are cast to their low 32 bits, so int32 -1 is stored as FF FF FF
      // FF; 16-bit values and non-numbers fail.
      auto n = toUint32(entry.Value);
      if (!n) return std::unexpected(n.error());
      appendBigEndian32(out, *n);
      break;
    }
    // Any other tag letter needs a byte list, which is copied verbatim.
    default: {
      const ByteList* bytes = std::get_if<ByteList>(&v);
      if (bytes == nullptr) return std::unexpected(fieldError("unsupported field type for ", entry.Field, ""));
      out.append(reinterpret_cast<const char*>(bytes->data()), bytes->size());
      break;
    }
  }

  // Measured after the payload, so for a container it includes every nested header and payload.
  const size_t length = out.size() - payloadStart;
  // The length field cannot describe a larger payload; writing a wrapped length
  // would make every later chunk unreadable.
  if (length > std::numeric_limits<uint32_t>::max()) {
    return std::unexpected(fieldError("field ", entry.Field, " payload exceeds 4294967295 bytes"));
  }
  const auto n = static_cast<uint32_t>(length);
  out[header + 4] = static_cast<char>(n >> 24);
  out[header + 5] = static_cast<char>(n >> 16);
  out[header + 6] = static_cast<char>(n >> 8);
  out[header + 7] = static_cast<char>(n);
  return {};
}

// Stops at the first failure; chunks already written stay in out, which is why the public encoders
// discard the buffer on error.
Status appendEntries(std::string& out, const std::vector<Entry>& entries) {
  for (const Entry& e : entries) {
    if (auto st = appendEntry(out, e); !st) return st;
  }
  return {};
}

}  // namespace

std::string_view Value::typeName() const {
  return std::visit(Overloaded{
                        [](std::monostate) { return std::string_view("nil"); },
                        [](const std::string&) { return std::string_view("string"); },
                        [](bool) { return std::string_view("bool"); },
                        [](int16_t) { return std::string_view("int16"); },
                        [](int32_t) { return std::string_view("int32"); },
                        [](int64_t) { return std::string_view("int64"); },
                        [](uint16_t) { return std::string_view("uint16"); },
                        [](uint32_t) { return std::string_view("uint32"); },
                        [](uint64_t) { return std::string_view("uint64"); },
                        [](const ByteList&) { return std::string_view("[]uint8"); },
                        [](const EntryList&) { return std::string_view("[]Entry"); },
                    },
                    v_);
}

Result<std::string> EncodeEntries(const std::vector<Entry>& entries) {
  std::string out;
  if (auto st = appendEntries(out, entries); !st) return std::unexpected(st.error());
  return out;
}

Result<std::string> encodeEntry(const Entry& entry) {
  std::string out;
  if (auto st = appendEntry(out, entry); !st) return std::unexpected(st.error());
  return out;
}

char fieldType(std::string_view field) {
  if (field == "vrsn") return 't';
  return field.empty() ? '\0' : field.front();
}

std::string encodeUTF16(const Value& value) {
  std::string out;
  if (const std::string* text = std::get_if<std::string>(&value.storage())) {
    appendUTF16(out, *text);
  } else {
    appendUTF16(out, textForm(value));
  }
  return out;
}

std::string textForm(const Value& value) {
  std::string out;
  appendTextForm(out, value);
  return out;
}

Result<uint32_t> toUint32(const Value& value) {
  const Value::Storage& v = value.storage();
  if (auto p = std::get_if<int32_t>(&v)) return static_cast<uint32_t>(*p);
  if (auto p = std::get_if<int64_t>(&v)) return static_cast<uint32_t>(*p);
  if (auto p = std::get_if<uint32_t>(&v)) return *p;
  if (auto p = std::get_if<uint64_t>(&v)) return static_cast<uint32_t>(*p);
  return std::unexpected(Error("expected numeric value, received " + std::string(value.typeName())));
}

// uint16 values above 32767 wrap to negative, so 40000 becomes -25536; 32-bit and 64-bit unsigned
// values fail.
Result<int16_t> toInt16(const Value& value) {
  const Value::Storage& v = value.storage();
  if (auto p = std::get_if<int16_t>(&v)) return *p;
  if (auto p = std::get_if<int32_t>(&v)) return static_cast<int16_t>(*p);
  if (auto p = std::get_if<int64_t>(&v)) return static_cast<int16_t>(*p);
  if (auto p = std::get_if<uint16_t>(&v)) return static_cast<int16_t>(*p);
  return std::unexpected(Error("expected numeric value for int16, received " + std::string(value.typeName())));
}

}  // namespace quillmix::seratowriter
