// The kind of each failure, as a caller that acts on it without reading the
// message sees it: one database damaged a way at a time, and the real file
// that was copied while the simulator still wrote it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "wdb/wdb.h"
#include "wdbgen/wdbgen.h"

namespace wdb {
namespace {

// Errorf without a kind gives Damaged. Wrapf keeps the inner kind and prefixes its context.
// WithKind returns a copy that differs only in kind, with the same message and root.
TEST(ErrorKind, WrapKeepsTheKindAndWithKindChangesOnlyIt) {
  EXPECT_EQ(Error().kind(), ErrorKind::None);
  EXPECT_EQ(Errorf("x {}", 1).kind(), ErrorKind::Damaged);
  const Error cut = Errorf(ErrorKind::CutShort, "page at {:#x}", 16);
  const Error wrapped = Wrapf(Wrapf(cut, "arena 2"), "{}", "x.wdb");
  EXPECT_EQ(wrapped.kind(), ErrorKind::CutShort);
  EXPECT_EQ(wrapped.message(), "x.wdb: arena 2: page at 0x10");

  const Error other = wrapped.WithKind(ErrorKind::Unsupported);
  EXPECT_EQ(other.kind(), ErrorKind::Unsupported);
  EXPECT_EQ(other.message(), wrapped.message());
  EXPECT_EQ(other.root().message(), "page at 0x10");
  EXPECT_EQ(wrapped.kind(), ErrorKind::CutShort);  // the original is untouched

  const Error sys = Wrapf(Error::Sys(ENOENT, "open x"), "context");
  EXPECT_EQ(sys.kind(), ErrorKind::IO);
  EXPECT_EQ(sys.Errno(), ENOENT);
  // Moving an error away from IO makes Errno read 0.
  EXPECT_EQ(sys.WithKind(ErrorKind::Damaged).Errno(), 0);
}

// A design every stage reads: one VHDL integer, logged, with one change.
wdbgen::Plan design(int dbgVersion = 6) {
  // dbgVersion selects the version of the debug section the generator writes, 6 unless a case asks
  // for an older one.
  wdbgen::Plan s;
  s.dbgVersion = dbgVersion;
  s.types = {wdbgen::Integer("integer", INT32_MIN, INT32_MAX)};
  s.files = {{"/src/top.vhd", "top.vhd"}};
  s.scopes = {{}, {.name = "top"}};
  s.units = {{.name = "top", .arch = "rtl", .kind = 9, .numDecls = 1}};
  s.decls = {{.name = "count", .type = 0, .ranges = {}}};
  s.objects = {{.handle = 0, .scope = 1, .decl = 0}};
  s.logged = {{0, 0}};
  s.writes = {{0, 0, {5, 0, 0, 0}, {}}};
  return s;
}

// Bytes are produced by a function so each case builds or cuts its own input only when the loop
// runs it.
struct KindCase {
  const char* name;
  std::function<wdbgen::Bytes()> bytes;
  ErrorKind want;
};

// Builds the design and lets damage patch the bytes through Built's helpers, at the section and
// page offsets Build reports.
wdbgen::Bytes built(const std::function<void(wdbgen::Built&)>& damage, int dbgVersion = 6) {
  wdbgen::Built b = wdbgen::Build(design(dbgVersion));
  damage(b);
  return b.bytes;
}

wdbgen::Bytes cut(wdbgen::Bytes b, size_t n) {
  b.resize(n);
  return b;
}

// Bytes of plain 'a' with no database structure, used for the NotDatabase cases.
wdbgen::Bytes text(size_t n) {
  wdbgen::Bytes b(n, 'a');
  return b;
}

// Every input must make Read fail with the expected kind. Empty and text inputs are NotDatabase,
// truncations are CutShort, unknown versions or kinds are Unsupported, and bad contents are
// Damaged.
TEST(ErrorKind, OfEachWayAnOpenFails) {
  const wdbgen::Bytes whole = wdbgen::Build(design()).bytes;
  const std::vector<KindCase> cases = {
      {"empty input", [] { return wdbgen::Bytes(); }, ErrorKind::NotDatabase},
      {"a few bytes of text", [] { return text(40); }, ErrorKind::NotDatabase},
      {"a page of text", [] { return text(4096); }, ErrorKind::NotDatabase},
      {"the header's first 100 bytes", [&] { return cut(whole, 100); }, ErrorKind::CutShort},
      {"cut in the middle", [&] { return cut(whole, whole.size() / 2); }, ErrorKind::CutShort},
      {"cut before the last page ends", [&] { return cut(whole, whole.size() - 1); }, ErrorKind::CutShort},
      {"a debug version of the future",
       [] { return built([](wdbgen::Built& b) { b.put8(b.dbg + 18, '9'); }); }, ErrorKind::Unsupported},
      {"no debug magic", [] { return built([](wdbgen::Built& b) { b.put8(b.dbg, 'Q'); }); }, ErrorKind::Damaged},
      {"an older version with its page cut off",
       [] {
         wdbgen::Built b = wdbgen::Build(design(4));
         // Keeps only 4 bytes past the start of the first page, so the older format's page runs
         // past the end of the file.
         return cut(b.bytes, b.pages[0][0] + 4);
       },
       ErrorKind::CutShort},
      {"a type of a kind never seen",
       [] {
         wdbgen::Plan s = design();
         wdbgen::Type t;
         // Kind 9 is a value the reader rejects as Unsupported rather than Damaged.
         t.kind = 9;
         t.name = "k";
         s.types.push_back(t);
         return wdbgen::Build(s).bytes;
       },
       ErrorKind::Unsupported},
      {"a scope's name outside the pool",
       [] { return built([](wdbgen::Built& b) { b.put32(b.dbg + b.dbgOffsets[0] + 36, uint32_t(-1)); }); },
       ErrorKind::Damaged},
      {"a page that does not inflate", [] { return built([](wdbgen::Built& b) { b.put8(b.pages[0][0], 0); }); },
       ErrorKind::Damaged},
  };
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.name);
    const wdbgen::Bytes b = c.bytes();
    File f;
    const Error e = Read(b, &f);
    // Error converts to true when it holds a failure, so a successful read stops the case here.
    ASSERT_TRUE(e);
    // Prints the kind's name and the message when the kind differs.
    EXPECT_EQ(e.kind(), c.want) << String(e.kind()) << ": " << e.message();
  }
}

// Failures to open are IO and keep the system errno. The message reads "open <path>: " followed by
// the lowercase system text.
TEST(ErrorKind, OfTheFileSystem) {
  File f;
  const Error missing = ReadFile("/nonexistent/x.wdb", &f);
  EXPECT_EQ(missing.kind(), ErrorKind::IO);
  EXPECT_EQ(missing.Errno(), ENOENT);
  EXPECT_EQ(missing.message(), "open /nonexistent/x.wdb: no such file or directory");

  // Reading a directory also fails as IO, with EISDIR.
  const Error dir = ReadFile(SONDRAK_SOURCE_DIR, &f);
  EXPECT_EQ(dir.kind(), ErrorKind::IO);
  EXPECT_EQ(dir.Errno(), EISDIR);
}

TEST(ErrorKind, OfARealFileCopiedWhileTheSimulatorWrote) {
  // The usual reading's message names the debug version it wants; the
  // general reading, which judges a file of this shape, finds its arena
  // records past the end of the file.
  File f;
  const Error e = ReadFile(SONDRAK_SOURCE_DIR "/tests/golden/real/ccby-balbi-fir-truncated.wdb", &f);
  EXPECT_EQ(e.kind(), ErrorKind::CutShort) << e.message();
}

}  // namespace
}  // namespace wdb
