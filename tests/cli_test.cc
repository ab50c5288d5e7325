// The command as a user meets it: the built binary run with arguments, its
// standard output, standard error and exit status compared whole.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "run_cmd.h"

namespace {

// Every rejected command line and every help request is compared with this text byte for byte on
// standard error, so a change to a flag's name, default or wording must be made here too.
const char kUsage[] =
    "sondrak reads Vivado xsim waveform databases (.wdb).\n"
    "\n"
    "The .wdb format is undocumented. What this tool knows about it was\n"
    "worked out by an AI agent running experiments on files that Vivado\n"
    "2025.2 wrote for small designs, and reading the bytes that came out.\n"
    "No AMD documentation, source or binary was used. The decoding is\n"
    "checked against a truth file written per design from its VHDL or\n"
    "Verilog source, and every claim is scoped to Vivado 2025.2.\n"
    "It is not a specification. Where a wrong answer would be silent and\n"
    "expensive, open the database in Vivado instead.\n"
    "\n"
    "Flags:\n"
    "  -dump\n"
    "    \tdecode the file and print every known structure\n"
    "  -in string\n"
    "    \tthe .wdb file to inspect (required)\n"
    "  -max_blocks int\n"
    "    \thow many entropy blocks to print (default 16)\n"
    "  -max_strings int\n"
    "    \thow many printable runs to print (default 40)\n";

// The report of the sample file below, after its "file:" line.
const char kSampleHead[] =
    "size:          5000 bytes\n"
    "mean entropy:  7.064 bits/byte\n"
    "\n"
    "header:\n"
    "00000000  57 44 42 50 52 4f 42 45  88 89 8a 8b 71 75 6f 74  |WDBPROBE....quot|\n"
    "00000010  65 22 62 61 63 6b 5c 73  6c 61 73 68 9c 9d 73 68  |e\"back\\slash..sh|\n"
    "00000020  6f 72 74 a3 74 69 65 64  2d 31 aa 74 69 65 64 2d  |ort.tied-1.tied-|\n"
    "00000030  32 b1 b2 b3 b4 b5 b6 b7  b8 b9 ba bb bc bd be bf  |2...............|\n"
    "\n";

// Each test gets a fresh directory under /tmp holding sample_ and empty_, and TearDown deletes it
// with everything in it, so no two tests share a file.
class Cli : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the XXXXXX of tmpl in place and creates the directory, so after it succeeds
    // tmpl names the new directory; the ASSERT ends SetUp, and with it the test, if creation
    // failed.
    char tmpl[] = "/tmp/sondrak-cli-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // Printable runs of several lengths, two of them tied, one of 5 bytes that
    // must not show, one crossing the first block boundary, all between
    // bytes above 0x7f.
    std::string d(5000, '\0');
    // The filler byte at offset i is 0x80 | (i & 0x7f), cycling through 0x80..0xff every 128
    // bytes, so no filler byte is printable and none joins a neighbouring run; offsets 8 to 11,
    // for instance, hold 88 89 8a 8b, as the header dump in kSampleHead shows.
    for (size_t i = 0; i < d.size(); i++) d[i] = static_cast<char>(0x80 | (i & 0x7f));
    // Replacing s.size() bytes with s overwrites in place, so d stays 5000 bytes and every other
    // offset is unchanged.
    auto put = [&](size_t at, std::string_view s) { d.replace(at, s.size(), s); };
    put(0, "WDBPROBE");
    put(12, "quote\"back\\slash");
    put(30, "short");
    // "tied-1" ends at 41 and "tied-2" starts at 43, so the single filler byte at 42, 0x80 | 42 =
    // 0xaa, keeps them as two runs of equal length.
    put(36, "tied-1");
    put(43, "tied-2");
    // Starting at 4090, the 18 bytes end at 4108, past the first 4096-byte block, yet SampleReport
    // lists the run at 0xffa, so runs are found across block boundaries; the 5000 bytes make one
    // 4096-byte block and one of 904.
    put(4090, "crossing-the-block");
    sample_ = write("sample.bin", d);
    empty_ = write("empty.bin", "");
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The ofstream is a temporary that closes at the end of the statement, so the bytes are on disk
  // before the path is returned.
  std::string write(const std::string& name, const std::string& data) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << data;
    return path;
  }

  // SONDRAK_BIN becomes argv[0]; args is taken by value, so the caller's vector is left as it was.
  static CmdResult run(std::vector<std::string> args) {
    args.insert(args.begin(), SONDRAK_BIN);
    return RunCmd(args);
  }

  std::string dir_, sample_, empty_;
};

// Runs come longest first, 18, 16 and 8 bytes, then the two 6-byte runs, tied on length, in order
// of offset. A quote and a backslash inside a run are printed escaped, and the 5-byte run counts
// in neither the list nor the "of 5" total.
TEST_F(Cli, SampleReport) {
  CmdResult r = run({"-in", sample_});
  EXPECT_EQ(r.out, "file:          " + sample_ + "\n" + kSampleHead +
                       "entropy by 4096-byte block (first 16):\n"
                       "  0x0000000000   4096 B  7.062\n"
                       "  0x0000001000    904 B  7.054\n"
                       "\n"
                       "longest printable runs (5 of 5):\n"
                       "  0x0000000ffa  \"crossing-the-block\"\n"
                       "  0x000000000c  \"quote\\\"back\\\\slash\"\n"
                       "  0x0000000000  \"WDBPROBE\"\n"
                       "  0x0000000024  \"tied-1\"\n"
                       "  0x000000002b  \"tied-2\"\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

// A block limit below the number of blocks adds a "... N more blocks" line, while a string limit
// only changes the count in the heading and the lines listed, with no line for the rest; the
// second case uses the -flag=value form with limits of 0.
TEST_F(Cli, ReportLimits) {
  struct Case {
    std::vector<std::string> flags;
    std::string tail;  // the report from its block heading on
  } cases[] = {
      {{"-max_blocks", "1", "-max_strings", "2"},
       "entropy by 4096-byte block (first 1):\n"
       "  0x0000000000   4096 B  7.062\n"
       "  ... 1 more blocks\n"
       "\n"
       "longest printable runs (2 of 5):\n"
       "  0x0000000ffa  \"crossing-the-block\"\n"
       "  0x000000000c  \"quote\\\"back\\\\slash\"\n"},
      {{"-max_blocks=0", "-max_strings=0"},
       "entropy by 4096-byte block (first 0):\n"
       "  ... 2 more blocks\n"
       "\n"
       "longest printable runs (0 of 5):\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-in", sample_};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    CmdResult r = run(args);
    EXPECT_EQ(r.out, "file:          " + sample_ + "\n" + kSampleHead + c.tail);
    EXPECT_EQ(r.status, 0);
  }
}

// An empty file still prints every heading: the mean entropy is 0.000, no header bytes or blocks
// are listed, and no "more blocks" line appears.
TEST_F(Cli, EmptyFileReport) {
  CmdResult r = run({"-in", empty_});
  EXPECT_EQ(r.out, "file:          " + empty_ +
                       "\n"
                       "size:          0 bytes\n"
                       "mean entropy:  0.000 bits/byte\n"
                       "\n"
                       "header:\n"
                       "\n"
                       "entropy by 4096-byte block (first 16):\n"
                       "\n"
                       "longest printable runs (0 of 0):\n");
  EXPECT_EQ(r.status, 0);
}

// Each bad command line gives its own one-line message, then the full usage text on standard
// error, nothing on standard output and exit status 2. In the integer cases 08 is refused because
// a leading 0 means octal; an underscore may not lead, trail or repeat; 9223372036854775808 is one
// past the largest signed 64-bit value; a value both too long and ending in a stray character is
// reported as out of range; negative values parse but are then refused.
TEST_F(Cli, BadCommandLines) {
  struct Case {
    std::vector<std::string> args;
    std::string msg;
  } cases[] = {
      {{"-nope"}, "flag provided but not defined: -nope"},
      {{"--nope=1"}, "flag provided but not defined: -nope"},
      {{"-in"}, "flag needs an argument: -in"},
      {{"-dump", "--in"}, "flag needs an argument: -in"},
      {{"---in", "x"}, "bad flag syntax: ---in"},
      {{"-max_blocks", "ten"}, "invalid value \"ten\" for flag -max_blocks: parse error"},
      {{"-max_blocks="}, "invalid value \"\" for flag -max_blocks: parse error"},
      {{"-max_blocks", "0x"}, "invalid value \"0x\" for flag -max_blocks: parse error"},
      {{"-max_blocks", "08"}, "invalid value \"08\" for flag -max_blocks: parse error"},
      {{"-max_blocks", "_1"}, "invalid value \"_1\" for flag -max_blocks: parse error"},
      {{"-max_blocks", "1__0"}, "invalid value \"1__0\" for flag -max_blocks: parse error"},
      {{"-max_blocks", "1_"}, "invalid value \"1_\" for flag -max_blocks: parse error"},
      {{"-max_blocks=9223372036854775808"},
       "invalid value \"9223372036854775808\" for flag -max_blocks: value out of range"},
      {{"-max_strings", "-9223372036854775809"},
       "invalid value \"-9223372036854775809\" for flag -max_strings: value out of range"},
      {{"-max_strings", "0x1ffffffffffffffffz"},
       "invalid value \"0x1ffffffffffffffffz\" for flag -max_strings: value out of range"},
      {{"-dump=yes"}, "invalid boolean value \"yes\" for -dump: parse error"},
      {{"-max_strings", "-1"}, "invalid value \"-1\" for flag -max_strings: must not be negative"},
      {{"-max_blocks=-0x10"}, "invalid value \"-0x10\" for flag -max_blocks: must not be negative"},
  };
  for (const Case& c : cases) {
    // Labels any failure inside the loop with the expected message, so the failing case can be
    // told apart.
    SCOPED_TRACE(c.msg);
    CmdResult r = run(c.args);
    EXPECT_EQ(r.err, c.msg + "\n" + kUsage);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 2);
  }
}

// Help goes to standard error with exit status 0, not 2, even after a valid flag or when given as
// -help=no.
TEST_F(Cli, Help) {
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"-h"}, {"-help"}, {"--help"}, {"-in", "x", "-h"}, {"-help=no"}}) {
    CmdResult r = run(args);
    EXPECT_EQ(r.err, kUsage) << args[0];
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0);
  }
}

TEST_F(Cli, FlagForms) {
  // The plain two-argument form sets the expected output; the ASSERT keeps a run that printed
  // nothing from letting every comparison below pass on empty output.
  std::string want = run({"-in", empty_}).out;
  ASSERT_NE(want, "");
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"--in=" + empty_},
           {"--in", empty_},
           {"-in=" + empty_},
           {"-in", empty_, "-dump=false"},
           {"-dump=0", "-in", empty_},
           {"-in", "elsewhere", "-in", empty_},  // the last one wins
           // Parsing stops at the first non-flag; what follows is ignored.
           {"-in", empty_, "stray", "-nope"},
           {"-in", empty_, "--", "-nope"},
           {"-in", empty_, "-", "-nope"},
       }) {
    SCOPED_TRACE(args[0]);
    // Each spelling must give the same report, no message and status 0, whether the flag has one
    // dash or two, its value is joined by = or given separately, or -dump is set to false.
    CmdResult r = run(args);
    EXPECT_EQ(r.out, want);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
}

// The empty file is used so only the "(first N)" heading depends on the value: 0b101 is 4 + 1 = 5,
// 017 and 0o17 are 1 * 8 + 7 = 15 and 0X1F is 31; an underscore may follow a base prefix or
// separate digits, a leading + is accepted and -0 is zero, which is not negative.
TEST_F(Cli, IntegerSyntax) {
  struct Case {
    std::string value;
    std::string shown;
  } cases[] = {
      {"1_000", "1000"}, {"0x_1f", "31"}, {"0X1F", "31"}, {"0o17", "15"}, {"017", "15"},
      {"0b101", "5"},    {"0B1_01", "5"}, {"+3", "3"},    {"-0", "0"},    {"0_7", "7"},
  };
  for (const Case& c : cases) {
    CmdResult r = run({"-in", empty_, "-max_blocks", c.value});
    // r.err goes into the failure text so a rejected value shows its parse message.
    EXPECT_NE(r.out.find("(first " + c.shown + "):\n"), std::string::npos) << c.value << r.err;
    EXPECT_EQ(r.status, 0);
  }
}

// These command lines parse, so the tool itself fails: one "sondrak: " line, no usage text, and
// exit status 1 rather than 2. An empty -in= counts as not given.
TEST_F(Cli, ModeErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{}, "sondrak: -in is required\n"},
      {{"-dump"}, "sondrak: -in is required\n"},
      {{"-dump", "-in="}, "sondrak: -in is required\n"},
      // A non-flag ends parsing before -in is seen.
      {{"stray", "-in", "x"}, "sondrak: -in is required\n"},
      {{"-in", "/nonexistent/x.wdb"}, "sondrak: open /nonexistent/x.wdb: no such file or directory\n"},
  };
  for (const Case& c : cases) {
    CmdResult r = run(c.args);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 1);
  }

  // A directory can be opened, so the failure comes from the first read and is reported with the
  // offset being read.
  CmdResult r = run({"-in", dir_});
  EXPECT_EQ(r.err, "sondrak: reading at offset 0: read " + dir_ + ": is a directory\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 1);
}

// Only the shape is checked: the error must start with "sondrak: ", which rfind at position 0
// tests, and hold exactly one newline, at its end.
TEST_F(Cli, DumpOfMissingFileIsOneLine) {
  CmdResult r = run({"-dump", "-in", "/nonexistent/x.wdb"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("sondrak: ", 0), 0u) << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  EXPECT_EQ(r.status, 1);
}

// With /dev/full taking the tool's output, the write of the report fails with no space left; the
// tool must report that and exit 1 instead of 0.
TEST_F(Cli, LostReportIsAFailure) {
  CmdResult r = RunCmd({SONDRAK_BIN, "-in", sample_}, "/dev/full");
  EXPECT_EQ(r.err, "sondrak: write /dev/stdout: no space left on device\n");
  EXPECT_EQ(r.status, 1);
}

}  // namespace

namespace {

// A reader that closes the pipe after reading nothing: the tool must end
// quietly, killed by SIGPIPE as Unix tools are, with nothing on stderr.
TEST(CliPipe, ClosedPipeEndsQuietly) {
  // out carries the tool's standard output and err its standard error; index 0 is each pipe's read
  // end and index 1 its write end.
  int out[2], err[2];
  ASSERT_EQ(pipe(out), 0);
  ASSERT_EQ(pipe(err), 0);
  const std::string demo = std::string(SONDRAK_SOURCE_DIR) + "/examples/demo.wdb";
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // An ignored signal stays ignored across execl, so the tool starts with SIGPIPE ignored and
    // its writes to the closed pipe fail with EPIPE instead of killing it.
    signal(SIGPIPE, SIG_IGN);  // the tool must not depend on what it inherits
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(err[0]);
    execl(SONDRAK_BIN, SONDRAK_BIN, "-dump", "-in", demo.c_str(), static_cast<char*>(nullptr));
    // Reached only if execl fails; _exit leaves at once without running the forked copy's exit
    // handlers.
    _exit(127);
  }
  close(out[0]);  // the reader is gone before the first write
  // The parent drops its write ends too, so the child is err's only writer and the read loop below
  // sees end of file once it exits.
  close(out[1]);
  close(err[1]);
  std::string errText;
  char buf[256];
  // Standard error is drained to end of file before waitpid, so the child cannot block on a full
  // pipe while the parent waits for it.
  for (ssize_t n; (n = read(err[0], buf, sizeof buf)) > 0;) errText.append(buf, static_cast<size_t>(n));
  close(err[0]);
  int ws = 0;
  ASSERT_EQ(waitpid(pid, &ws, 0), pid);
  EXPECT_EQ(errText, "");
  // Death by SIGPIPE or a normal exit with status 0 passes; any other exit status or signal fails
  // and prints the raw wait status.
  EXPECT_TRUE(WIFSIGNALED(ws) ? WTERMSIG(ws) == SIGPIPE : WEXITSTATUS(ws) == 0) << ws;
}

}  // namespace
