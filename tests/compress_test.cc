/*
 * Checks the compressed container and the CRC-32 routines. Each container CompressFile writes must
 * equal, byte for byte, one built here directly with zlib: the signature, the deflate stream, then
 * the CRC-32 and length of the input, then an end mark. Each container must also decompress back
 * to its input. Damaged or truncated containers must be refused, while padded ones must still be
 * read. Crc32Buffer is the reference for Crc32Fast, and CompressFile is the reference for the
 * piecewise writer. Every test works in its own TempDir, writing inputs with WriteFileBytes and
 * reading results back with ReadFileBytes.
 */
#include "qsmlib/compress.h"
#include "qsmlib/crc32_fast.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>

#include "support/testutil.h"

namespace {

using testutil::FileIsThere;
using testutil::ReadFileBytes;
using testutil::TempDir;
using testutil::WriteFileBytes;

// The container written the way the format describes it, with its 32 KB
// reads and 32 KB output buffers and Z_FINISH given with the last read.
std::string ReferenceContainer(const std::string& input, int level) {
  // The three signature bytes come first, and the compressed stream follows them directly.
  std::string out = "FX\x08";
  z_stream zs{};
  // deflateInit produces the zlib-wrapped stream, so its own header and checksum sit inside the
  // container ahead of the appended CRC-32.
  deflateInit(&zs, level);
  const size_t chunk = 32768;
  size_t pos = 0;
  std::string buf(chunk, '\0');
  for (;;) {
    // With an empty input, n is 0 and pos already equals the size, so the first pass is also the
    // final one. With 65536 bytes, two full 32768-byte reads are made, and only the second carries
    // Z_FINISH.
    const size_t n = std::min(chunk, input.size() - pos);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data() + pos));
    zs.avail_in = uInt(n);
    pos += n;
    const int flush = pos == input.size() ? Z_FINISH : Z_NO_FLUSH;
    // A buffer that deflate filled completely may mean more output is pending, so the step repeats
    // with the same flush value until space is left over.
    do {
      zs.next_out = reinterpret_cast<Bytef*>(buf.data());
      zs.avail_out = uInt(chunk);
      deflate(&zs, flush);
      out.append(buf.data(), chunk - zs.avail_out);
    } while (zs.avail_out == 0);
    // After Z_FINISH has left room in the buffer the stream is complete, and no more input is
    // read.
    if (flush == Z_FINISH) break;
  }
  deflateEnd(&zs);
  // The CRC covers the uncompressed input and the length is cut to 32 bits; both are appended as
  // their four bytes in the machine's byte order.
  const uint32_t crc = Crc32Buffer(0, input.data(), input.size());
  const uint32_t len = uint32_t(input.size());
  out.append(reinterpret_cast<const char*>(&crc), 4);
  out.append(reinterpret_cast<const char*>(&len), 4);
  // The container is 3 signature bytes, the stream, 8 trailer bytes and 3 mark bytes, which is why
  // the tests below strip 3 bytes from the front and 14 in total to reach the bare stream.
  return out + "EOZ";
}

// Text with the repetition of package text, and some noise so that deflate
// has to choose.
std::string SampleInput(size_t size, unsigned seed) {
  // A fixed seed makes each input repeatable, so a failing size or level can be rerun on the same
  // bytes.
  std::mt19937 rng(seed);
  std::string s;
  s.reserve(size);
  while (s.size() < size) {
    // About one step in four adds a single random byte, which may be zero or above 127. The other
    // steps add a repeated line with a number below 1000.
    if (rng() % 4 == 0)
      s.push_back(char(rng() % 256));
    else
      s += "TM4CLIENTE " + std::to_string(rng() % 1000) + "\r\n";
  }
  // The last line may overshoot the target, so the result is cut to exact sizes such as 32767 and
  // 32769.
  s.resize(size);
  return s;
}

TEST(Crc32, StandardValues) {
  // 0xCBF43926 is the standard CRC-32 check value of the nine digits. The test expects a null
  // buffer to give 0 whatever the starting value, and an empty buffer to keep the starting 0.
  EXPECT_EQ(Crc32Buffer(0, "123456789", 9), 0xCBF43926u);
  EXPECT_EQ(Crc32Buffer(0x12345678u, nullptr, 10), 0u);
  EXPECT_EQ(Crc32Buffer(0, "", 0), 0u);
  // Chaining over pieces gives the CRC of the whole.
  EXPECT_EQ(Crc32Buffer(Crc32Buffer(0, "1234", 4), "56789", 5), 0xCBF43926u);
}

TEST(Crc32, FastRoutineAgreesWithTheTableWalk) {
  // A mebibyte of sample data; reading it from 16 starting offsets covers unaligned starts.
  const std::string data = SampleInput(1 << 20, 5);
  EXPECT_EQ(Crc32Fast(0, "123456789", 9), 0xCBF43926u);
  EXPECT_EQ(Crc32Fast(7, nullptr, 5), 0u);
  // Every length around the 16- and 64-byte folding steps, at every alignment.
  for (size_t offset = 0; offset < 16; ++offset)
    for (size_t len = 0; len < 300; ++len)
      ASSERT_EQ(Crc32Fast(0x1234u, data.data() + offset, len),
                Crc32Buffer(0x1234u, data.data() + offset, len))
          << "offset " << offset << " length " << len;
  // Both the whole buffer and a split at the odd position 100001 must agree with the table walk,
  // so chaining also holds for the fast routine over long inputs.
  const uint32_t whole = Crc32Buffer(0, data.data(), data.size());
  EXPECT_EQ(Crc32Fast(0, data.data(), data.size()), whole);
  EXPECT_EQ(Crc32Fast(Crc32Fast(0, data.data(), 100001), data.data() + 100001, data.size() - 100001),
            whole);
}

TEST(Compress, OutputIsTheFormatsByteForByte) {
  TempDir dir;
  // Sizes around the 32768-byte read cover an exact multiple, one byte less, one byte more and an
  // empty input.
  const size_t sizes[] = {0, 1, 32767, 32768, 32769, 65536, 200000};
  for (size_t size : sizes) {
    const std::string input = SampleInput(size, unsigned(size));
    WriteFileBytes(dir / "in", input);
    // Every level must match the reference exactly, so CompressFile has to feed deflate in the
    // same 32 KB pieces with the same flush values.
    for (int level : {0, 1, 6, 9}) {
      ASSERT_TRUE(CompressFile(dir / "in", dir / "out", level));
      EXPECT_EQ(ReadFileBytes(dir / "out"), ReferenceContainer(input, level))
          << "size " << size << " level " << level;
    }
    // At level 6 the stream does not depend on how the input was handed
    // over: one call with everything gives the same bytes.
    std::string oneShot(compressBound(uLong(size)) + 16, '\0');
    // n goes in as the buffer size and comes back as the length that compress2 wrote.
    uLongf n = uLongf(oneShot.size());
    compress2(reinterpret_cast<Bytef*>(oneShot.data()), &n,
              reinterpret_cast<const Bytef*>(input.data()), uLong(size), 6);
    ASSERT_TRUE(CompressFile(dir / "in", dir / "out", 6));
    const std::string ours = ReadFileBytes(dir / "out");
    // Dropping the 3 signature bytes and the 11 trailing bytes leaves only the zlib stream, which
    // is then compared with the one-shot result.
    EXPECT_EQ(ours.substr(3, ours.size() - 14), oneShot.substr(0, n)) << "size " << size;

    // Round trip: the container must expand back to the input, and no back.part file may remain
    // after a success.
    ASSERT_TRUE(DecompressFile(dir / "out", dir / "back"));
    EXPECT_EQ(ReadFileBytes(dir / "back"), input);
    EXPECT_FALSE(FileIsThere(dir / "back.part"));
  }
}

TEST(Compress, PiecewiseWriterMatchesTheFileCompressor) {
  TempDir dir;
  // The sizes are empty, exactly one read, and an odd size of just over three reads.
  for (size_t size : {size_t(0), size_t(32768), size_t(100003)}) {
    const std::string input = SampleInput(size, 11);
    WriteFileBytes(dir / "in", input);
    ASSERT_TRUE(CompressFile(dir / "in", dir / "whole", 0));
    TCompressWriter w;
    ASSERT_TRUE(CompressBegin(w, dir / "pieces", 0));
    // Step sizes follow step*7 % 40000 + 1, giving 1, 8, 57, 400, 2801, 19608, 17257, and so on.
    // Writes therefore range from single bytes to pieces larger than a read, and the last write is
    // cut to what remains.
    for (size_t pos = 0, step = 1; pos < size; pos += step, step = step * 7 % 40000 + 1)
      ASSERT_TRUE(CompressWrite(w, input.data() + pos, std::min(step, size - pos)));
    ASSERT_TRUE(CompressEnd(w));
    // At level 0 the piecewise output must equal, byte for byte, what CompressFile writes for the
    // same input.
    EXPECT_EQ(ReadFileBytes(dir / "pieces"), ReadFileBytes(dir / "whole")) << size;
  }
  {
    TCompressWriter dropped;  // never ended: nothing is left
    ASSERT_TRUE(CompressBegin(dropped, dir / "dropped", 6));
    ASSERT_TRUE(CompressWrite(dropped, "abc", 3));
  }
  EXPECT_FALSE(FileIsThere(dir / "dropped"));
}

TEST(Compress, EmptyInputGivesTheBareContainer) {
  TempDir dir;
  WriteFileBytes(dir / "empty", "");
  ASSERT_TRUE(CompressFile(dir / "empty", dir / "e.zfx", 6));
  const std::string c = ReadFileBytes(dir / "e.zfx");
  // An empty input still gets the signature and a deflate stream, then a trailer of zero CRC and
  // zero length, then the mark.
  EXPECT_EQ(c.substr(0, 3), "FX\x08");
  EXPECT_EQ(c.substr(c.size() - 11), std::string("\0\0\0\0\0\0\0\0EOZ", 11));
  // The target already exists with content, and decompressing the empty container must leave it
  // empty rather than keep the old bytes.
  WriteFileBytes(dir / "back", "old content");
  ASSERT_TRUE(DecompressFile(dir / "e.zfx", dir / "back"));
  EXPECT_TRUE(FileIsThere(dir / "back"));
  EXPECT_EQ(ReadFileBytes(dir / "back"), "");
}

TEST(Decompress, DamagedOrTruncatedContainersAreRefused) {
  TempDir dir;
  const std::string input = SampleInput(300000, 7);
  WriteFileBytes(dir / "in", input);
  ASSERT_TRUE(CompressFile(dir / "in", dir / "good", 6));
  const std::string good = ReadFileBytes(dir / "good");
  const size_t n = good.size();
  // XOR with 0x55 always changes the byte, so every flipped copy differs from the good container.
  auto flip = [&](size_t at) {
    std::string b = good;
    b[at] = char(b[at] ^ 0x55);
    return b;
  };
  // Offsets counted from the end: n-11 is the first CRC byte, n-6 lies inside the length, n-3
  // starts the end mark and n-1 is its last byte.
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"not compressed at all", input.substr(0, 1000)},
      {"signature only", "FX\x08"},
      {"wrong signature byte", flip(2)},
      {"stream cut in the middle", good.substr(0, n / 2)},
      {"trailer missing", good.substr(0, n - 11)},
      {"end mark missing", good.substr(0, n - 3)},
      {"end mark cut", good.substr(0, n - 1)},
      {"byte of the stream changed", flip(n / 3)},
      {"CRC changed", flip(n - 11)},
      {"length changed", flip(n - 6)},
      {"end mark changed", flip(n - 1)},
      {"empty file", ""},
  };
  // A stale output file is put in place before each case, and a refusal must remove it together
  // with any .part file.
  for (const Case& c : cases) {
    WriteFileBytes(dir / "bad.zfx", c.bytes);
    WriteFileBytes(dir / "out", "left from before");
    EXPECT_FALSE(DecompressFile(dir / "bad.zfx", dir / "out")) << c.what;
    EXPECT_FALSE(FileIsThere(dir / "out")) << c.what;
    EXPECT_FALSE(FileIsThere(dir / "out.part")) << c.what;
  }
  // A container path that does not exist is refused as well.
  EXPECT_FALSE(DecompressFile(dir / "missing.zfx", dir / "out"));

  // A transfer that pads the file after the end mark: the verified content
  // is read, what follows the trailer is not.
  const std::string paddings[] = {"X", std::string(1, '\0'), std::string(117, '\x1A'),
                                  std::string(4096, '\0'), "EOZ"};
  // Bytes after the end mark are ignored once the trailer checks out, even when they form a second
  // end mark.
  for (const std::string& pad : paddings) {
    WriteFileBytes(dir / "padded.zfx", good + pad);
    ASSERT_TRUE(DecompressFile(dir / "padded.zfx", dir / "out")) << pad.size();
    EXPECT_EQ(ReadFileBytes(dir / "out"), input) << pad.size();
  }
  // Still verified when padded: a damaged trailer is refused all the same.
  WriteFileBytes(dir / "padded.zfx", flip(n - 11) + std::string(100, '\0'));
  EXPECT_FALSE(DecompressFile(dir / "padded.zfx", dir / "out"));
  ASSERT_TRUE(DecompressFile(dir / "GOOD", dir / "out"));  // found without regard to case
  EXPECT_EQ(ReadFileBytes(dir / "out"), input);
}

TEST(Decompress, InspectorSeesAllOutputAndMayRefuseIt) {
  TempDir dir;
  const std::string input = SampleInput(500000, 3);
  WriteFileBytes(dir / "in", input);
  ASSERT_TRUE(CompressFile(dir / "in", dir / "c", 6));
  std::string seen;
  // The inspector receives each piece of decompressed output in order, so the pieces joined
  // together equal the input.
  ASSERT_TRUE(DecompressFile(dir / "c", dir / "out", [&](const char* p, size_t n) {
    seen.append(p, n);
    return true;
  }));
  EXPECT_EQ(seen, input);
  size_t total = 0;
  // Returning false once 200000 bytes have been seen makes decompression fail partway, and then no
  // output file is left behind.
  EXPECT_FALSE(DecompressFile(dir / "c", dir / "out", [&](const char*, size_t n) {
    total += n;
    return total < 200000;
  }));
  EXPECT_FALSE(FileIsThere(dir / "out"));
}

}  // namespace
