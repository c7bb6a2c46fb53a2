/*
 * Tests ByteSource over its three kinds of input: an in-memory string (optionally with an error
 * reported once its bytes run out), a regular file from platform::openRead, and a pipe fed by
 * PipeFeed. Each test drives the chunk readers across the buffer's block and window edges and
 * checks that files and pipes give the same results as memory. AllocProbe records the largest
 * allocation, so tests can bound what a huge declared chunk length costs. Errors are checked both
 * by text and by identity with ErrEndOfInput, ErrReadFailure or the source's own error. The define
 * comes before every include so the headers that follow see it.
 */
#define QUILLMIX_DEFINE_ALLOC_PROBE
#include "chunkreader/byte_source.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "chunkreader/primitives.hpp"
#include "platform/files.hpp"
#include "testing/alloc_probe.hpp"
#include "testing/chunk_builder.hpp"
#include "testing/pipe_feed.hpp"
#include "testing/temp_folder.hpp"

namespace quillmix::chunkreader {
namespace {

using testing::chunk;
using testing::hex;

// Builds count otrk chunks, each wrapping a pfil text child; the track numbers differ in digit
// count, so the chunks vary in length and fall on block edges at different offsets.
std::string sampleChunks(int count) {
  std::string bytes;
  for (int i = 0; i < count; ++i) bytes += chunk("otrk", testing::text("pfil", "Music/track" + std::to_string(i) + ".mp3"));
  return bytes;
}

TEST(ByteSource, RegularFileReadsLikeMemory) {
  testing::TempFolder dir;
  const std::string bytes = sampleChunks(500);  // well over one 4096-byte block
  const std::string path = dir.write("f.bin", bytes);
  auto file = platform::openRead(path);
  ASSERT_TRUE(file);
  ByteSource b(*file);
  int count = 0;
  // Field fails at end of input, which ends the loop; reaching 500 means every chunk split across
  // a block edge was joined correctly.
  while (auto f = Field(b)) {
    EXPECT_EQ(f->name(), "otrk");
    ++count;
  }
  EXPECT_EQ(count, 500);
  // After the last chunk, a peek of even one byte returns ErrEndOfInput itself, whereas Field
  // wraps failures as ErrReadFailure.
  auto end = FieldPeek(b, 1);
  ASSERT_FALSE(end);
  EXPECT_TRUE(end.error().is(ErrEndOfInput));
}

TEST(ByteSource, PipeIsReadInBlocksWithTheSameResults) {
  // The input ends with a 9000-byte chunk, bigger than one block, and three stray bytes. The pipe
  // reader must gather the big chunk over several reads and then hand back a short tail.
  const std::string bytes = sampleChunks(500) + chunk("pfil", std::string(9000, 'x')) + "abc";
  testing::PipeFeed feed(bytes);
  ByteSource b(feed.reader);
  int count = 0;
  for (;;) {
    // Peeking at the tag before calling Field lets the loop stop at the first non-otrk chunk
    // without consuming it.
    auto peek = FieldPeek(b, 4);
    ASSERT_TRUE(peek);
    if (*peek != "otrk") break;
    auto f = Field(b);
    ASSERT_TRUE(f);
    ++count;
  }
  EXPECT_EQ(count, 500);
  auto big = Field(b);  // longer than the buffer: gathered whole
  ASSERT_TRUE(big);
  EXPECT_EQ(big->data, std::string(9000, 'x'));
  // Three bytes remain: a 3-byte peek succeeds, a 4-byte peek hits end of input, and CString finds
  // no terminator and fails with the read-failure text.
  EXPECT_EQ(FieldPeek(b, 3).value(), "abc");
  auto tooFar = FieldPeek(b, 4);
  ASSERT_FALSE(tooFar);
  EXPECT_TRUE(tooFar.error().is(ErrEndOfInput));
  EXPECT_EQ(CString(b).error().text(), "failed to read from buffer");
}

TEST(ByteSource, PipeCStringAcrossBlocks) {
  // The 0x00 terminator lies beyond the first block, so CString must keep scanning into later
  // reads. The single byte after it must still be readable, and the next read must fail.
  std::string bytes(6000, 'a');
  bytes.push_back('\0');
  bytes += "b";
  testing::PipeFeed feed(bytes);
  ByteSource b(feed.reader);
  EXPECT_EQ(CString(b).value(), std::string(6000, 'a'));
  EXPECT_EQ(FileByte(b).value(), 'b');
  EXPECT_FALSE(FileByte(b));
}

TEST(ByteSource, FolderOpensButCannotBeRead) {
  testing::TempFolder dir;
  // openRead succeeds on a directory. The failure appears only at the first read, carries the OS
  // error text and is not end of input; Field turns that same failure into ErrReadFailure.
  auto file = platform::openRead(dir.path());
  ASSERT_TRUE(file);
  ByteSource b(*file);
  auto peek = FieldPeek(b, 1);
  ASSERT_FALSE(peek);
  EXPECT_EQ(peek.error().text(), "read " + dir.path() + ": is a directory");
  EXPECT_FALSE(peek.error().is(ErrEndOfInput));
  auto field = Field(b);
  ASSERT_FALSE(field);
  EXPECT_TRUE(field.error().is(ErrReadFailure));
}

TEST(AllocProbe, SeesLargeAllocations) {
  testing::AllocProbe probe;
  // Checks the probe itself: if a 1 MiB string were not recorded, the upper-bound checks below
  // would pass without proving anything.
  std::string big(1 << 20, 'x');
  EXPECT_GE(probe.largest(), size_t{1} << 20);
}

TEST(ByteSource, HugeLengthInShortFileAllocatesOnlyWhatIsThere) {
  testing::TempFolder dir;
  // The header claims 2^32-1 payload bytes but only 100 follow. Field must fail without reserving
  // the claimed length, allocating no more than one file window.
  const std::string bytes = hex("6F 74 72 6B FF FF FF FF") + std::string(100, 'x');
  const std::string path = dir.write("short.bin", bytes);
  auto file = platform::openRead(path);
  ASSERT_TRUE(file);
  ByteSource b(*file);
  testing::AllocProbe probe;
  auto f = Field(b);
  EXPECT_FALSE(f);
  EXPECT_LE(probe.largest(), ByteSource::kFileWindow);
}

TEST(ByteSource, HugeLengthInPipeAllocatesOnlyWhatIsThere) {
  // Same claim through a pipe, where the total length is not known in advance: 10000 bytes arrive,
  // yet the largest allocation must stay within kFileWindow.
  testing::PipeFeed feed(hex("6F 74 72 6B FF FF FF FF") + std::string(10000, 'x'));
  ByteSource b(feed.reader);
  testing::AllocProbe probe;
  auto f = Field(b);
  EXPECT_FALSE(f);
  EXPECT_LE(probe.largest(), ByteSource::kFileWindow);
}

TEST(ByteSource, HugeLengthInMemoryAllocatesNothingLarge) {
  // In memory the payload bytes are already present, so a failing Field should allocate next to
  // nothing; 1024 bytes is the bound.
  const std::string bytes = hex("6F 74 72 6B FF FF FF FF 01 02");
  ByteSource b(bytes);
  testing::AllocProbe probe;
  EXPECT_FALSE(Field(b));
  EXPECT_LT(probe.largest(), 1024u);
}

TEST(ByteSource, ErrorAtTheEndStopsReadsThere) {
  const Error io("read /x: input/output error");
  const std::string bytes = chunk("tvcn", "ab") + "ot";
  // The source reports io once its bytes are exhausted. Peeking within the two trailing bytes
  // succeeds, and peeking past them returns io unchanged. Field wraps it as ErrReadFailure after
  // consuming the tail, so later one-byte peeks still return io, not end of input.
  ByteSource b(bytes, io);
  EXPECT_TRUE(Field(b));
  EXPECT_EQ(FieldPeek(b, 2).value(), "ot");
  auto peek = FieldPeek(b, 4);
  ASSERT_FALSE(peek);
  EXPECT_TRUE(peek.error().is(io));
  auto field = Field(b);
  ASSERT_FALSE(field);
  EXPECT_TRUE(field.error().is(ErrReadFailure));
  EXPECT_TRUE(FieldPeek(b, 1).error().is(io));
}

TEST(ByteSource, ChunkLongerThanTheWindowComesWhole) {
  testing::TempFolder dir;
  // A payload of three windows plus 17 bytes sits between two small chunks. Field must return it
  // whole, allocate at most twice its size, and leave the reader exactly at the third chunk.
  const std::string big(3 * ByteSource::kFileWindow + 17, 'q');
  const std::string path = dir.write("f.bin", chunk("aaaa", "first") + chunk("bbbb", big) + chunk("cccc", "third"));
  auto file = platform::openRead(path);
  ASSERT_TRUE(file);
  ByteSource b(*file);
  EXPECT_EQ(Field(b).value().data, "first");
  testing::AllocProbe probe;
  auto second = Field(b);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->data, big);
  EXPECT_LE(probe.largest(), 2 * big.size());
  EXPECT_EQ(Field(b).value().data, "third");
  EXPECT_FALSE(Field(b));
}

TEST(ByteSource, HugeLengthInLongFileAllocatesAtMostTwiceTheFile) {
  testing::TempFolder dir;
  const std::string rest(1 << 20, 'z');
  // The claimed length runs far beyond a 1 MiB remainder. Field may gather the whole remainder,
  // but the largest allocation stays within twice it plus a small margin, and afterwards the
  // source is at end of input.
  const std::string path = dir.write("f.bin", hex("6F 74 72 6B FF FF FF FF") + rest);
  auto file = platform::openRead(path);
  ASSERT_TRUE(file);
  ByteSource b(*file);
  testing::AllocProbe probe;
  EXPECT_FALSE(Field(b));
  EXPECT_LE(probe.largest(), 2 * rest.size() + 16);
  EXPECT_TRUE(FieldPeek(b, 1).error().is(ErrEndOfInput));
}

TEST(ByteSource, TagAcrossWindowBoundaryPeeksWhole) {
  testing::TempFolder dir;
  // The tag starts two bytes before the first window ends. After skipping there only two bytes are
  // buffered, so a 4-byte peek must pull in the next window and join the pieces.
  std::string bytes(ByteSource::kFileWindow - 2, 'x');
  bytes += "oent";
  const std::string path = dir.write("f.bin", bytes);
  auto file = platform::openRead(path);
  ASSERT_TRUE(file);
  ByteSource b(*file);
  ASSERT_TRUE(FileLen(b, static_cast<int64_t>(ByteSource::kFileWindow - 2)));
  EXPECT_EQ(b.buffered().size(), 2u);
  EXPECT_EQ(FieldPeek(b, 4).value(), "oent");
}

TEST(ByteSource, NulInPathNeverReachesTheOs) {
  // A path with an embedded NUL is rejected with EINVAL before reaching the OS. The error text
  // keeps the whole path, NUL included, which is why the expected string is built with an explicit
  // length of 31.
  const std::string path("/tmp/a\0b", 8);
  auto file = platform::openRead(path);
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().text(), std::string("open /tmp/a\0b: invalid argument", 31));
  auto st = platform::statFollow(path);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().errnum(), EINVAL);
}

}  // namespace
}  // namespace quillmix::chunkreader
