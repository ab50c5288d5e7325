// The FST writer, judged by GTKWave's own reader: what fst2vcd reads back
// from a file must be the values written, whatever the block size, and the
// file's blocks must chain exactly from the header to the end.
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "fst/fst.h"
#include "vcdread.h"

namespace {

namespace fs = std::filesystem;

// Each name is prefixed with the process id, so test processes running side by side do not share a
// file: pid 123 and "frames.fst" give "<temp>/sondrak-fst-123-frames.fst".
std::string tempPath(const std::string& name) {
  return (fs::temp_directory_path() / ("sondrak-fst-" + std::to_string(::getpid()) + "-" + name)).string();
}

// A path that cannot be opened gives an empty string; writeFile passes that on, and
// NumbersAreTheirLetters treats empty bytes as a failure.
std::string readAll(const std::string& path) {
  std::string s;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return s;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  std::fclose(f);
  return s;
}

// Reads eight bytes at at as a big-endian number, most significant byte first; the caller keeps at
// + 8 within s. Bytes 00 00 00 00 00 00 01 02 give 0x102.
uint64_t be64(const std::string& s, size_t at) {
  uint64_t v = 0;
  for (size_t i = 0; i < 8; i++) v = v << 8 | static_cast<uint8_t>(s[at + i]);
  return v;
}

// blockTags walks the file by its block lengths; a length off by one byte
// anywhere derails the walk.
std::vector<int> blockTags(const std::string& s) {
  // The walk takes each block as one tag byte followed by an 8-byte big-endian length that counts
  // everything after the tag, so the next block starts at at + 1 + length.
  std::vector<int> tags;
  size_t at = 0;
  // The walk stops when fewer than 9 bytes remain, too few for a tag and a length.
  while (at + 9 <= s.size()) {
    tags.push_back(static_cast<uint8_t>(s[at]));
    at += 1 + be64(s, at + 1);
  }
  // Leftover bytes, or a last length that overshoots the end, add a -1 tag, so the expected
  // closing tag can never be last.
  if (at != s.size()) tags.push_back(-1);
  return tags;
}

// unescape undoes the C escapes fst2vcd writes string values with.
std::string unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    // A backslash that is the last byte of s has nothing to escape and is kept as it is.
    if (s[i] != '\\' || i + 1 == s.size()) {
      out.push_back(s[i]);
      continue;
    }
    char c = s[++i];
    switch (c) {
      case 'a': out.push_back('\a'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'v': out.push_back('\v'); break;
      default:
        // Three digits read as one octal byte: "\101" gives 1<<6 | 0<<3 | 1 = 65, 'A'. With fewer
        // than two bytes after the first digit, the digit is kept as it is.
        if (c >= '0' && c <= '7' && i + 2 < s.size()) {
          out.push_back(static_cast<char>((c - '0') << 6 | (s[i + 1] - '0') << 3 | (s[i + 2] - '0')));
          i += 2;
        } else {
          // Any other escaped byte, such as a backslash or a quote, stands for itself.
          out.push_back(c);
        }
    }
  }
  return out;
}

using Changes = std::vector<std::pair<uint64_t, std::string>>;

// The handles are filled by writeDesign, and want maps each path to its (time, value) changes in
// the order they were written.
struct Design {
  fst::Handle clk, bus, twin, wide, real, str, quiet, once;
  std::map<std::string, Changes> want;  // by the path fst2vcd prints
};

// Gives width letters, most significant first; positions 64 and above are always '0', so bits(5,
// 4) is "0101" and a 100-bit value carries v only in its low 64 letters.
std::string bits(uint64_t v, int width) {
  std::string s;
  for (int i = width - 1; i >= 0; i--) s.push_back(i < 64 && (v >> i & 1) ? '1' : '0');
  return s;
}

// writeDesign declares a small design of every kind of signal and gives it
// steps changes, recording what a reader must see.
void writeDesign(fst::Writer& w, int steps, Design* d) {
  // The scopes nest as top, then top.inner; each Upscope closes the most recent Scope, which
  // yields the paths the want keys use.
  w.Scope(fst::ScopeType::Module, "top");
  d->clk = w.Bits(fst::VarType::Wire, fst::Dir::Input, "clk", 1);
  // The alias takes clk's handle rather than a new one, so the file holds 9 variable records but
  // only 8 handles, as the header checks below expect.
  w.Alias(fst::VarType::Wire, fst::Dir::Implicit, "clk_alias", d->clk);
  d->bus = w.Bits(fst::VarType::Reg, fst::Dir::Implicit, "bus [3:0]", 4);
  d->twin = w.Bits(fst::VarType::Reg, fst::Dir::Implicit, "twin [3:0]", 4);
  w.Scope(fst::ScopeType::VhdlArchitecture, "inner");
  d->wide = w.Bits(fst::VarType::Logic, fst::Dir::Implicit, "wide [99:0]", 100);
  d->real = w.Real(fst::VarType::Real, fst::Dir::Implicit, "r");
  d->str = w.String(fst::VarType::String, fst::Dir::Implicit, "s");
  w.Upscope();
  d->quiet = w.Bits(fst::VarType::Wire, fst::Dir::Implicit, "quiet", 3);
  d->once = w.Bits(fst::VarType::Wire, fst::Dir::Implicit, "once", 1);
  w.Upscope();

  // Nine one-bit letters, cycled by i % 9, so every letter is written at least once within the
  // first nine steps.
  static const char kOneBit[] = "01xzuwlh-";
  // Each real is paired with the text fst2vcd prints for it at the same index, cycled by i % 5.
  static const double kReals[] = {1.5, std::numeric_limits<double>::quiet_NaN(), INFINITY, -INFINITY, -2.25};
  static const char* const kRealText[] = {"1.5", "nan", "inf", "-inf", "-2.25"};
  std::string every;
  // Every byte value except NUL, written as the string value every fourth step; it comes back
  // through unescape.
  for (int c = 1; c < 256; c++) every.push_back(static_cast<char>(c));
  for (int i = 0; i < steps; i++) {
    // A step of 2^40 now and then: times are 64-bit.
    const uint64_t t = uint64_t(i) * 10 + (i >= steps / 2 ? uint64_t{1} << 40 : 0);
    // Times rise by 10 per step, and from steps / 2 on they also carry 2^40: with 40 steps, i = 19
    // is at 190 and i = 20 at 2^40 + 200, so times still only increase.
    w.Time(t);
    const char c = kOneBit[i % 9];
    w.SetBits(d->clk, std::string(1, c));
    d->want["top.clk"].emplace_back(t, std::string(1, c));
    d->want["top.clk_alias"].emplace_back(t, std::string(1, c));
    // Every third step bus gets "z1X0", with a capital X; otherwise it gets i in binary, so i = 5
    // gives "0101".
    const std::string b = i % 3 == 2 ? "z1X0" : bits(uint64_t(i), 4);
    w.SetBits(d->bus, b);
    // twin changes with bus at every step, to exactly the same values.
    w.SetBits(d->twin, b);
    d->want["top.bus [3:0]"].emplace_back(t, b);
    d->want["top.twin [3:0]"].emplace_back(t, b);
    // wide changes only on even steps, which also tests signals that skip times.
    if (i % 2 == 0) {
      // The odd 64-bit multiplier spreads i over many bits; the top 36 of the 100 letters stay '0'
      // because of bits().
      std::string v = bits(uint64_t(i) * 0x9e3779b97f4a7c15ULL, 100);
      // When i % 4 == 2 one letter becomes 'x', at index i % 100; i = 6 puts it at index 6.
      if (i % 4 == 2) v[i % 100] = 'x';
      w.SetBits(d->wide, v);
      d->want["top.inner.wide [99:0]"].emplace_back(t, v);
    }
    w.SetReal(d->real, kReals[i % 5]);
    d->want["top.inner.r"].emplace_back(t, kRealText[i % 5]);
    // The string cycles through all 255 bytes (i % 4 == 0), the empty string (i % 4 == 1) and "v
    // <i>", so i = 3 gives "v 3".
    const std::string s = i % 4 == 0 ? every : i % 4 == 1 ? std::string() : "v " + std::to_string(i);
    w.SetString(d->str, s);
    d->want["top.inner.s"].emplace_back(t, s);
    // once changes only at time 0, and quiet is never set; the test checks that quiet shows no
    // changes.
    if (i == 0) {
      w.SetBits(d->once, "1");
      d->want["top.once"].emplace_back(t, "1");
    }
  }
}

// blockBytes is passed to the writer as Options::BlockBytes. manyBlocks says whether more than ten
// value blocks are expected rather than exactly one, and chains picks the Pack for the writer.
struct BlockCase {
  const char* name;
  size_t blockBytes;
  int steps;
  bool manyBlocks;
  fst::Pack chains;
};

class FstBlocks : public ::testing::TestWithParam<BlockCase> {};

TEST_P(FstBlocks, Fst2vcdReadsBackEveryValue) {
  const BlockCase& bc = GetParam();
  const std::string path = tempPath(std::string(bc.name) + ".fst");
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  fst::Options o;
  // A timescale exponent of -12 is read back by fst2vcd as "1ps".
  o.Timescale = -12;
  o.Version = "test";
  o.BlockBytes = bc.blockBytes;
  o.Chains = bc.chains;
  Design d;
  {
    // The writer lives in its own block, so it is destroyed before the descriptor is closed.
    fst::Writer w(fd, o);
    writeDesign(w, bc.steps, &d);
    wdb::Error err = w.Close();
    ASSERT_FALSE(err) << err.message();
  }
  ::close(fd);

  const std::string bytes = readAll(path);
  std::vector<int> tags = blockTags(bytes);
  // At least the header, one value block and the two closing blocks: tag 0 first, then 3 and 4
  // last.
  ASSERT_GE(tags.size(), 4u);
  EXPECT_EQ(tags.front(), 0);
  EXPECT_EQ(tags[tags.size() - 2], 3);
  EXPECT_EQ(tags.back(), 4);
  // Every tag except the header and the two closing blocks counts as a value block.
  const size_t valueBlocks = tags.size() - 3;
  EXPECT_EQ(be64(bytes, 65), valueBlocks);  // the header's block count
  EXPECT_EQ(be64(bytes, 49), 9u);           // var records, the alias included
  EXPECT_EQ(be64(bytes, 57), 8u);           // handles
  if (bc.manyBlocks) EXPECT_GT(valueBlocks, 10u);
  else EXPECT_EQ(valueBlocks, 1u);

  VcdFile got = Fst2Vcd(path);
  ASSERT_EQ(got.err, "");
  EXPECT_EQ(got.timescale, "1ps");
  for (auto& [name, want] : d.want) {
    auto it = got.sigs.find(name);
    ASSERT_NE(it, got.sigs.end()) << name;
    // String values are printed with C escapes, so they are unescaped before the comparison.
    Changes have = it->second.changes;
    if (name == "top.inner.s")
      for (auto& [t, v] : have) v = unescape(v);
    // The one-bit letters of clk and its alias are compared in lower case.
    if (name == "top.clk" || name == "top.clk_alias")
      for (auto& [t, v] : want) v[0] = static_cast<char>(std::tolower(v[0]));
    EXPECT_EQ(have, want) << name;
  }
  // A signal that was declared but never set still appears, with no changes.
  ASSERT_TRUE(got.sigs.count("top.quiet"));
  EXPECT_TRUE(got.sigs["top.quiet"].changes.empty());
  EXPECT_EQ(got.sigs["top.inner.r"].type, "real");
  EXPECT_EQ(got.sigs["top.inner.s"].type, "string");
  EXPECT_EQ(got.sigs["top.inner.wide [99:0]"].width, 100);
  fs::remove(path);
}

// A block size of 1 gives a block per time; 24 MiB holds all 40 steps in one block; 300 bytes over
// 400 steps gives several times per block. Each case is named after its param's name.
INSTANTIATE_TEST_SUITE_P(Sizes, FstBlocks,
                         ::testing::Values(BlockCase{"one_block", size_t{24} << 20, 40, false, fst::Pack::Lz4},
                                           BlockCase{"a_block_per_time", 1, 40, true, fst::Pack::Lz4},
                                           BlockCase{"blocks_of_some_times", 300, 400, true, fst::Pack::Lz4},
                                           BlockCase{"one_block_zlib", size_t{24} << 20, 40, false, fst::Pack::Zlib},
                                           BlockCase{"blocks_of_some_times_zlib", 300, 400, true, fst::Pack::Zlib}),
                         [](const auto& info) { return std::string(info.param.name); });

// writeFile runs write on a writer of small blocks, so that frames are
// written too, and gives the file's bytes.
std::string writeFile(const std::string& name, void (*write)(fst::Writer&, bool), bool numbers) {
  // Returns an empty string if the file cannot be opened or Close fails, so the caller can test
  // for empty bytes.
  const std::string path = tempPath(name);
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return "";
  fst::Options o;
  // A 64-byte block limit forces several value blocks, so frames are written too.
  o.BlockBytes = 64;
  fst::Writer w(fd, o);
  write(w, numbers);
  wdb::Error err = w.Close();
  ::close(fd);
  std::string bytes = err ? "" : readAll(path);
  fs::remove(path);
  return bytes;
}

// A number set as such is the same change, byte for byte in chains and
// frames, as its letters set by SetBits, which fst2vcd reads back above;
// bits past the width are not part of the value.
TEST(FstWriter, NumbersAreTheirLetters) {
  auto write = [](fst::Writer& w, bool numbers) {
    // The widths sit on both sides of the byte and word edges; values wider than a width check
    // that SetUint drops the extra high bits.
    static const int kWidths[] = {1, 2, 7, 8, 9, 31, 32, 33, 63, 64};
    static const uint64_t kValues[] = {0, 1, 5, 0x80, 0xdeadbeef, 0x8000000000000001ULL, ~uint64_t{0},
                                       0x0123456789abcdefULL};
    std::vector<fst::Handle> hs;
    for (int width : kWidths) hs.push_back(w.Bits(fst::VarType::Integer, fst::Dir::Implicit, std::to_string(width), width));
    uint64_t t = 0;
    for (uint64_t v : kValues) {
      // One time per value, so each value lands in its own step.
      w.Time(t++);
      // Last handle first: a value that spilled into its neighbour's place
      // in the frame would stay there.
      for (size_t i = hs.size(); i-- > 0;) {
        if (numbers) w.SetUint(hs[i], v);
        else w.SetBits(hs[i], bits(v, kWidths[i]));
      }
    }
  };
  // The same sequence is written twice, once as letters and once as numbers; the two files must be
  // byte-for-byte the same.
  const std::string letters = writeFile("letters.fst", write, false);
  const std::string numbers = writeFile("numbers.fst", write, true);
  ASSERT_FALSE(letters.empty());
  // More than five tags means at least three value blocks besides the header and the two closing
  // blocks.
  ASSERT_GT(blockTags(letters).size(), 5u);  // several value blocks
  EXPECT_TRUE(letters == numbers);
}

// frames gives the frame of every value-change block of an FST file,
// found by walking the blocks by their lengths; "?" for one that does not
// unpack.
std::vector<std::string> frames(const std::string& s) {
  // Blocks are walked the same way as in blockTags; only those with tag 8 are read.
  std::vector<std::string> out;
  size_t at = 0;
  while (at + 9 <= s.size()) {
    if (s[at] == 8) {
      // Skips the tag, the 8-byte length and 24 more bytes of the block header, which lands on the
      // three varints that come before the frame.
      size_t p = at + 33;
      // Little-endian base-128: each byte gives 7 bits, and a byte with its top bit set means more
      // follow. Bytes ac 02 give 0x2c | 2 << 7 = 300.
      auto varint = [&] {
        uint64_t v = 0;
        for (int shift = 0; p < s.size(); shift += 7) {
          const uint8_t b = static_cast<uint8_t>(s[p++]);
          v |= uint64_t{b & 0x7fu} << shift;
          if (!(b & 0x80)) break;
        }
        return v;
      };
      const uint64_t plain = varint(), stored = varint();
      varint();  // the handles it covers
      std::string f = s.substr(p, stored);
      // Equal plain and stored lengths mean the frame is stored as it is; otherwise zlib must
      // unpack it to exactly plain bytes, else "?" is recorded.
      if (stored != plain) {
        std::string u(plain, '\0');
        uLongf n = plain;
        const bool ok = uncompress(reinterpret_cast<Bytef*>(u.data()), &n, reinterpret_cast<const Bytef*>(f.data()),
                                   f.size()) == Z_OK && n == plain;
        f = ok ? u : "?";
      }
      out.push_back(f);
    }
    at += 1 + be64(s, at + 1);
  }
  return out;
}

// Every block's frame is each signal's value at the block's start: a
// viewer opening the file at a later time shows it, where fst2vcd never
// prints it. A block per time, values of every path of the writer.
TEST(FstWriter, FramesHoldTheValuesAtEachBlocksStart) {
  const std::string path = tempPath("frames.fst");
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  fst::Options o;
  // A one-byte block limit starts a new block at every time, so block t's frame holds the values
  // after step t - 1.
  o.BlockBytes = 1;
  struct Step {
    const char* bit;
    const char* vec;  // 10 letters
    uint64_t num;     // 12 bits
    double real;
  };
  const Step steps[] = {
      {"1", "0110011001", 0xabc, 1.5},
      {"z", "01xz-HLWU1", 0x5, -2},
      {"0", "1111111111", 0xfff, INFINITY},
      {"h", "0000000000", 0x800, 0.25},
  };
  // The eight bytes of the double in the machine's own byte order.
  auto realBytes = [](double v) { return std::string(reinterpret_cast<const char*>(&v), 8); };
  std::vector<std::string> want;
  {
    fst::Writer w(fd, o);
    const fst::Handle bit = w.Bits(fst::VarType::Wire, fst::Dir::Implicit, "bit", 1);
    const fst::Handle vec = w.Bits(fst::VarType::Wire, fst::Dir::Implicit, "vec", 10);
    // A string signal takes no place in a frame, so the frame is bit, vec, num and real only.
    w.String(fst::VarType::String, fst::Dir::Implicit, "s");  // nothing in a frame
    const fst::Handle num = w.Bits(fst::VarType::Integer, fst::Dir::Implicit, "num", 12);
    const fst::Handle real = w.Real(fst::VarType::Real, fst::Dir::Implicit, "real");
    // Before any value is set, every bit letter is 'x' (1 + 10 + 12 = 23 of them) and the real is
    // NaN.
    std::string now = std::string(23, 'x') + realBytes(std::numeric_limits<double>::quiet_NaN());
    for (uint64_t t = 0; t < std::size(steps); t++) {
      // The frame expected for the block of time t is pushed before that step's values are set.
      want.push_back(now);
      const Step& st = steps[t];
      w.Time(t);
      w.SetBits(bit, st.bit);
      w.SetBits(vec, st.vec);
      w.SetUint(num, st.num);
      w.SetReal(real, st.real);
      // After step 0 this is "1" + "0110011001" + "101010111100" (0xabc in 12 letters) + the bytes
      // of 1.5.
      now = st.bit + std::string(st.vec) + bits(st.num, 12) + realBytes(st.real);
    }
    wdb::Error err = w.Close();
    ASSERT_FALSE(err) << err.message();
  }
  ::close(fd);
  EXPECT_EQ(frames(readAll(path)), want);
  fs::remove(path);
}

// Misuse is reported by Close, and nothing after it is written.
TEST(FstWriter, MisuseIsAnError) {
  // Each case misuses a fresh writer once; the error surfaces only from Close, as the full
  // message.
  struct Case {
    const char* name;
    void (*use)(fst::Writer&);
    const char* want;
  };
  const Case cases[] = {
      {"declared late",
       [](fst::Writer& w) {
         w.Time(0);
         w.Bits(fst::VarType::Wire, fst::Dir::Implicit, "late", 1);
       },
       "fst: variable late declared after the first time"},
      {"time backwards",
       [](fst::Writer& w) {
         w.Time(5);
         w.Time(4);
       },
       "fst: time 4 after time 5"},
      {"wrong width",
       [](fst::Writer& w) {
         fst::Handle h = w.Bits(fst::VarType::Wire, fst::Dir::Implicit, "a", 3);
         w.Time(0);
         w.SetBits(h, "01");
       },
       "fst: value of 2 letters for a signal of 3"},
      {"no logic letter",
       [](fst::Writer& w) {
         fst::Handle h = w.Bits(fst::VarType::Wire, fst::Dir::Implicit, "a", 3);
         w.Time(0);
         w.SetBits(h, "0q1");
       },
       "fst: a value of handle 1 holds a byte that is no logic value"},
      {"number wider than 64 bits",
       [](fst::Writer& w) {
         fst::Handle h = w.Bits(fst::VarType::Wire, fst::Dir::Implicit, "a", 65);
         w.Time(0);
         w.SetUint(h, 1);
       },
       "fst: a number set on a signal of 65 letters"},
      {"real set as bits",
       [](fst::Writer& w) {
         fst::Handle h = w.Real(fst::VarType::Real, fst::Dir::Implicit, "r");
         w.Time(0);
         w.SetBits(h, "0");
       },
       "fst: handle 1 is not a signal of that kind"},
      {"value before time",
       [](fst::Writer& w) {
         fst::Handle h = w.Bits(fst::VarType::Wire, fst::Dir::Implicit, "a", 1);
         w.SetBits(h, "0");
       },
       "fst: a value set before the first time"},
      {"name with NUL",
       [](fst::Writer& w) { w.Bits(fst::VarType::Wire, fst::Dir::Implicit, std::string_view("a\0b", 3), 1); },
       "fst: variable name holds a NUL byte"},
      {"alias of nothing",
       [](fst::Writer& w) { w.Alias(fst::VarType::Wire, fst::Dir::Implicit, "a", 1); },
       "fst: alias a of unknown handle 1"},
  };
  for (const Case& c : cases) {
    const std::string path = tempPath("misuse.fst");
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // The file path is reused by every case and removed after each one.
    fst::Writer w(fd, fst::Options{});
    c.use(w);
    wdb::Error err = w.Close();
    EXPECT_EQ(err.message(), c.want) << c.name;
    ::close(fd);
    fs::remove(path);
  }
}

TEST(FstWriter, WriteErrorIsReported) {
  // Every write to /dev/full fails with ENOSPC, whose system text is expected at the end of
  // Close's message.
  int fd = ::open("/dev/full", O_WRONLY);
  if (fd < 0) GTEST_SKIP() << "no /dev/full";
  fst::Writer w(fd, fst::Options{});
  fst::Handle h = w.Bits(fst::VarType::Wire, fst::Dir::Implicit, "a", 1);
  w.Time(0);
  w.SetBits(h, "1");
  wdb::Error err = w.Close();
  EXPECT_EQ(err.message(), "fst: write: No space left on device");
  ::close(fd);
}

}  // namespace
