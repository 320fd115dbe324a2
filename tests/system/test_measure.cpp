// Measuring the jukebox from the command line, read by the tools people use:
// --coverage gives a tracefile that genhtml renders (a function never called
// shows 0), `lcov --list` lists and `lcov -a` merges; callgrind_annotate reads
// --profile (the idle menu's drawing functions on top), and --profile-folded
// has one stack per line, their cycles adding up to the run's. --summary
// ends a run with one line for a CI log. A tool that is missing skips its
// test, saying so (scripts/setup.sh installs them all).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/command.hpp"

namespace s3cev40::testing {
namespace {

namespace fs = std::filesystem;

// Runs the simulator as a shell command and checks what it leaves behind: its exit status, its
// printed output and the tracefile, callgrind and folded files it was told to write. Each test
// that needs files takes a directory from fresh_dir, builds a command line with board_run, and
// reads the results back through slurp. line_counts and summary_of turn those texts into values,
// so that two runs, or a run and its own profile, can be compared number by number. Two suites are
// driven by tables, one for how a run ends and one for options refused at the start; their rows
// hold placeholder words which the test bodies replace with real paths.
const std::string kImage = S3CEV40_FIRMWARE_DIR "/proyecto.elf";
const std::string kMedia = S3CEV40_BINARY_DIR "/media";
// The date dialogue answered at once: the menu is up from about 6 s on.
const std::string kToMenu = "--media " + quoted(kMedia) + " --type '15\r6\r24\r12\r0\r0\r'";

// `command -v` exits with 0 only if the shell can find the name, so nothing of the tool itself is
// run.
bool have(const std::string& tool) { return run_command("command -v " + tool).status == 0; }
// A macro because GTEST_SKIP returns from the function it stands in: inside a helper it would
// leave only the helper and the test would go on. The argument has to be a string literal, as it
// is joined to the message at compile time.
#define REQUIRE_TOOL(tool) \
  if (!have(tool)) GTEST_SKIP() << tool " is missing (scripts/setup.sh installs it)"

// The process id keeps test processes running side by side apart, and the removal clears what an
// earlier process with the same id left. Within one process the name must be unique to a test,
// since a second call with it empties the first directory.
std::string fresh_dir(const std::string& name) {
  const fs::path d = fs::path(::testing::TempDir()) / ("measure-" + name + "-" + std::to_string(::getpid()));
  fs::remove_all(d);
  fs::create_directories(d);
  return d.string();
}

// A file that cannot be opened gives an empty string, so a missing output shows up in the caller
// as a failed comparison or search.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// (source, line) -> count, from the DA records of a tracefile.
std::map<std::pair<std::string, unsigned>, std::uint64_t> line_counts(const std::string& info) {
  std::map<std::pair<std::string, unsigned>, std::uint64_t> out;
  std::istringstream in(info);
  std::string line, file;
  while (std::getline(in, line)) {
    // An SF record names the source for the DA records after it, so the file is remembered from
    // line to line.
    if (line.rfind("SF:", 0) == 0) file = line.substr(3);
    if (line.rfind("DA:", 0) != 0) continue;
    const auto comma = line.find(',');
    const auto comma2 = line.find(',', comma + 1);  // lcov -a may add a checksum
    // Added rather than assigned: a source line listed in more than one record gets the sum of its
    // counts.
    out[{file, static_cast<unsigned>(std::stoul(line.substr(3, comma - 3)))}] +=
        std::stoull(line.substr(comma + 1, comma2 - comma - 1));
  }
  return out;
}

TEST(Coverage, GenhtmlRendersItAndAFunctionNeverCalledShowsZero) {
  REQUIRE_TOOL("genhtml");
  REQUIRE_TOOL("lcov");
  const std::string dir = fresh_dir("genhtml");
  const auto r =
      run_command(board_run(kImage, kToMenu + " --for 8s --coverage " + quoted(dir + "/jukebox.info")));
  ASSERT_EQ(r.status, 0) << r.output;
  const std::string info = slurp(dir + "/jukebox.info");
  // rfind with position 0 tests only the start of the string, so the tracefile must open with the
  // test name and a source record.
  EXPECT_EQ(info.rfind("TN:proyecto\nSF:", 0), 0u) << info.substr(0, 200);
  EXPECT_NE(info.find("FNDA:0,led_toggle\n"), std::string::npos) << "never called";
  EXPECT_EQ(info.find("FNDA:0,mostrarLista\n"), std::string::npos) << "the menu was drawn";
  // Counted before genhtml runs, because its html directory goes into the same place and would be
  // a second entry.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1) << "no temporary left";

  const auto g = run_command("genhtml " + quoted(dir + "/jukebox.info") + " -o " + quoted(dir + "/html"));
  ASSERT_EQ(g.status, 0) << g.output;
  // Checked apart from the status, so an error genhtml merely prints still fails the test.
  EXPECT_EQ(g.output.find("ERROR"), std::string::npos) << g.output;
  EXPECT_NE(g.output.find("Overall coverage rate"), std::string::npos) << g.output;
  // genhtml's table of leds.cpp's functions: led_toggle with 0 calls, led_on... not.
  const std::string funcs = slurp(dir + "/html/src/leds.cpp.func.html");
  // The page is searched in steps: the function's link, then the next cell whose class starts with
  // coverFn, then the text between that cell's '>' and the following '<'. The class is matched by
  // its beginning because its ending depends on whether the function was hit.
  const auto at = funcs.find(">led_toggle</a>");
  ASSERT_NE(at, std::string::npos) << funcs;
  const auto cell = funcs.find("<td class=\"coverFn", at);
  ASSERT_NE(cell, std::string::npos);
  const auto value = funcs.find('>', cell) + 1;
  EXPECT_EQ(funcs.substr(value, funcs.find('<', value) - value), "0");

  const auto list = run_command("lcov --list " + quoted(dir + "/jukebox.info"));
  ASSERT_EQ(list.status, 0) << list.output;
  EXPECT_NE(list.output.find("proyecto.cpp"), std::string::npos) << list.output;
  EXPECT_NE(list.output.find("lcd.cpp"), std::string::npos) << list.output;
}

TEST(Coverage, LcovMergesRunsAndTheCountsAddUp) {
  REQUIRE_TOOL("lcov");
  const std::string dir = fresh_dir("merge");
  // The dialogue alone, then a run on to the menu: the merged counts are the sums.
  ASSERT_EQ(run_command(board_run(kImage, "--media " + quoted(kMedia) +
                                              " --for 3s --coverage-name dialogue --coverage " +
                                              quoted(dir + "/a.info")))
                .status,
            0);
  // The two runs differ on purpose: the first records lines as reached or not, this one with real
  // counts, and the merge has to add both kinds.
  ASSERT_EQ(run_command(
                board_run(kImage,
                          kToMenu + " --for 8s --coverage-name 'to the menu' --coverage-counts --coverage " +
                              quoted(dir + "/b.info")))
                .status,
            0);
  const auto m = run_command("lcov -a " + quoted(dir + "/a.info") + " -a " + quoted(dir + "/b.info") +
                             " -o " + quoted(dir + "/all.info"));
  ASSERT_EQ(m.status, 0) << m.output;
  const auto a = line_counts(slurp(dir + "/a.info")), b = line_counts(slurp(dir + "/b.info"));
  const auto all = line_counts(slurp(dir + "/all.info"));
  // The blanks of the name given on the command line come out as underscores in the TN record.
  EXPECT_NE(slurp(dir + "/b.info").find("TN:to_the_menu\n"), std::string::npos);
  // Equal sizes come first because the loop looks up every merged key in both maps, and at()
  // throws for a key that is absent.
  ASSERT_EQ(all.size(), a.size());
  ASSERT_EQ(all.size(), b.size()) << "both runs list the same lines, run or not";
  int only_b = 0;
  for (const auto& [key, n] : all) {
    EXPECT_EQ(n, a.at(key) + b.at(key)) << key.first << ":" << key.second;
    // The comparison is a bool, so it adds 1 for a line that only the second run reached and 0
    // otherwise.
    only_b += a.at(key) == 0 && b.at(key) > 0;
  }
  EXPECT_GT(only_b, 10) << "the menu's lines ran in the second run only";
}

TEST(Profile, CallgrindAnnotateNamesTheMenusDrawingFunctionsAtTheTop) {
  REQUIRE_TOOL("callgrind_annotate");
  const std::string dir = fresh_dir("callgrind");
  const auto r =
      run_command(board_run(kImage, kToMenu + " --for 20s --profile " + quoted(dir + "/menu.callgrind") +
                                        " --profile-folded " + quoted(dir + "/menu.folded")));
  ASSERT_EQ(r.status, 0) << r.output;
  const auto a = run_command("callgrind_annotate " + quoted(dir + "/menu.callgrind"));
  ASSERT_EQ(a.status, 0) << a.output;
  // The table of functions, most cycles first: "N (P%)  FILE:FUNCTION".
  std::istringstream in(a.output);
  std::string line;
  std::vector<std::pair<std::string, double>> rows;
  while (std::getline(in, line)) {
    // In "1,234 (56.78%)  lcd.cpp:lcd_putchar" open is 5 and pct is 12, so the share is the 5
    // characters from 7, "56.78", and the location starts at 16, after the four characters "%)  ".
    const auto open = line.find(" ("), pct = line.find("%)  ");
    // Headings lack one of the two marks. The totals line can have both, and as the largest figure
    // it would take the place of the first function.
    if (open == std::string::npos || pct == std::string::npos ||
        line.find("PROGRAM TOTALS") != std::string::npos)
      continue;
    const std::string where = line.substr(pct + 4);
    // The last colon parts the function from its path, so only the function's name is kept.
    rows.emplace_back(where.substr(where.rfind(':') + 1), std::stod(line.substr(open + 2, pct - open - 2)));
  }
  // Has to stop the test here, as rows[0] is read next.
  ASSERT_GE(rows.size(), 3u) << a.output;
  EXPECT_EQ(rows[0].first, "lcd_putchar") << a.output;
  // Sum of percentages, not cycles. hspan and vspan are matched up to the parenthesis because
  // their names carry a parameter list, while lcd_putchar stands bare.
  double drawing = 0;
  for (const auto& [fn, share] : rows)
    if (fn == "lcd_putchar" || fn.rfind("hspan(", 0) == 0 || fn.rfind("vspan(", 0) == 0) drawing += share;
  EXPECT_GT(drawing, 75.0) << a.output;
  EXPECT_NE(a.output.find("/firmware/common/src/lcd.cpp:lcd_putchar"), std::string::npos)
      << "with its source";

  // Folded stacks: "frame;frame;... cycles", the menu's drawing under main,
  // the clock line's under the tick interrupt, the same total as the callgrind file.
  const std::string folded = slurp(dir + "/menu.folded");
  std::uint64_t sum = 0;
  std::istringstream f(folded);
  while (std::getline(f, line)) {
    // The count follows the last space, so a space inside a frame's name does no harm.
    const auto space = line.rfind(' ');
    ASSERT_NE(space, std::string::npos) << line;
    sum += std::stoull(line.substr(space + 1));
  }
  // The newline in front ties the match to the outermost frame, and the blank behind it to the
  // innermost: these are cycles spent in lcd_putchar itself. The interrupt's pattern ends in a
  // semicolon instead, so anything called below isr_tick will do.
  EXPECT_NE(folded.find("\nmain;mostrarLista;lcd_puts;lcd_putchar "), std::string::npos) << folded;
  EXPECT_NE(folded.find("\n[IRQ];isr_tick;"), std::string::npos) << folded;
  const std::string cg = slurp(dir + "/menu.callgrind");
  // The searched text is 10 characters long with its newline, so the number starts at summary + 10
  // and runs to the next newline. With summary at 100 and that newline at 115, it is the 5
  // characters from 110.
  const auto summary = cg.find("\nsummary: ");
  ASSERT_NE(summary, std::string::npos);
  EXPECT_EQ(std::to_string(sum), cg.substr(summary + 10, cg.find('\n', summary + 1) - summary - 10));
}

// The --summary line of a run's output: its fields, or empty ones.
struct SummaryLine {
  // Kept as the printed text, so that times are compared exactly, to the last digit, without
  // rounding.
  std::string virt, ratio, why;
  std::uint64_t instructions = 0, cycles = 0;
  // A value the pattern cannot yield, since it accepts digits only; it marks a status that was not
  // read.
  int status = -1;
  bool found = false;
};
// Callers must look at found first: without a match the numbers stay 0 and the texts empty. Only
// the first summary line is read.
SummaryLine summary_of(const std::string& output) {
  // Static, so the pattern is compiled once. The host time is matched but not captured, as it
  // differs between runs. The reason may hold parentheses: the greedy group runs to the last ")"
  // before the newline, which keeps "interrupted (Ctrl-C or a signal)" whole.
  static const std::regex kLine(
      R"(s3cev40: summary: virtual (\d+\.\d{6}s), host \d+\.\d{3}s, (\d+\.\d{2})x, (\d+) instructions, (\d+) cycles, exit (\d+) \((.*)\)\n)");
  std::smatch m;
  SummaryLine s;
  if (!std::regex_search(output, m, kLine)) return s;
  s.found = true;
  s.virt = m[1];
  s.ratio = m[2];
  s.instructions = std::stoull(m[3]);
  s.cycles = std::stoull(m[4]);
  s.status = std::stoi(m[5]);
  s.why = m[6];
  return s;
}

// One way for a run to end, with what the summary line must then say.
struct Ending {
  // Becomes the last part of the test's name and part of its directory's, so it must be unique and
  // made of letters, digits and underscores.
  const char* name;
  // SCRIPT_OK and SCRIPT_BAD stand for the two script files the test writes.
  const char* options;
  const char* virt;  // nullptr: not known in advance
  int status;
  // The text expected between the parentheses of the summary line; SCRIPT_OK may stand in it too.
  const char* why;
};

// The third row has no --for, so the scripts decide the end. In the last one the bad script waits
// 200 ms and then up to 5 s, so the run stops at 1 s with it unfinished: the reason is the time
// limit, yet the status is still 1.
const Ending kEndings[] = {
    {"for", "--for 2s", "2.000000s", 0, "--for 2s reached"},
    {"script_passes", "--script SCRIPT_OK", nullptr, 0, "SCRIPT_OK done"},
    {"script_fails", "--script SCRIPT_OK --script SCRIPT_BAD", nullptr, 1, "1 of 2 scripts failed"},
    {"run_ends_in_a_script", "--for 1s --script SCRIPT_BAD", "1.000000s", 1, "--for 1s reached"},
};

// Found by GoogleTest through the argument's namespace; without it a failing case would be shown
// as the raw bytes of the struct.
void PrintTo(const Ending& e, std::ostream* os) { *os << e.name; }

class SummaryEnding : public ::testing::TestWithParam<Ending> {};

TEST_P(SummaryEnding, SaysHowTheRunEnded) {
  const Ending& e = GetParam();
  const std::string dir = fresh_dir(std::string("summary-") + e.name);
  // Each stream is a temporary, closed and so flushed at the end of its statement, before the
  // simulator reads the file.
  std::ofstream(dir + "/ok.script") << "on \"  - Dia: \"\n";
  std::ofstream(dir + "/bad.script") << "after 200ms\nexpect \"no such text\" within 5s\n";
  std::string options = e.options, why = e.why;
  for (const auto& [key, file] :
       {std::pair<std::string, std::string>{"SCRIPT_OK", "ok.script"}, {"SCRIPT_BAD", "bad.script"}}) {
    // Replaces every occurrence, which ends only because the inserted path does not contain the
    // placeholder. The path is quoted here for the shell; in the reason below it is bare, the way
    // the program got it.
    for (std::string::size_type at; (at = options.find(key)) != std::string::npos;)
      options.replace(at, key.size(), quoted(dir + "/" + file));
    if (const auto at = why.find(key); at != std::string::npos) why.replace(at, key.size(), dir + "/" + file);
  }
  const auto r = run_command(board_run(kImage, options + " --summary"));
  EXPECT_EQ(r.status, e.status) << r.output;
  const SummaryLine s = summary_of(r.output);
  ASSERT_TRUE(s.found) << r.output;
  // First and last occurrence are at the same place only if there is exactly one.
  EXPECT_EQ(r.output.find("s3cev40: summary:"), r.output.rfind("s3cev40: summary:")) << "one line";
  // A std::string must not be compared with a null pointer, so rows without a known time are left
  // out.
  if (e.virt) {
    EXPECT_EQ(s.virt, e.virt);
  }
  EXPECT_EQ(s.status, e.status);
  EXPECT_EQ(s.why, why);
  EXPECT_GT(s.instructions, 100000u);
  EXPECT_GT(s.cycles, s.instructions);
}

// The lambda names each case after its row, as in Runs/SummaryEnding.SaysHowTheRunEnded/for,
// instead of by index.
INSTANTIATE_TEST_SUITE_P(Runs, SummaryEnding, ::testing::ValuesIn(kEndings),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Summary, IsTheSameOnEveryRunButTheHostTimeAndSaysWhenInterrupted) {
  // Two identical commands: virtual time, instructions and cycles must match exactly, so nothing
  // of the host's timing may leak into them.
  const auto a = run_command(board_run(kImage, kToMenu + " --for 7s --summary"));
  const auto b = run_command(board_run(kImage, kToMenu + " --for 7s --summary"));
  const SummaryLine x = summary_of(a.output), y = summary_of(b.output);
  ASSERT_TRUE(x.found && y.found) << a.output << b.output;
  EXPECT_EQ(x.virt, "7.000000s");
  EXPECT_EQ(x.virt, y.virt);
  EXPECT_EQ(x.instructions, y.instructions);
  EXPECT_EQ(x.cycles, y.cycles);
  // Ctrl-C: the run ends with 130, the line says so.
  const auto c =
      run_command("timeout --preserve-status -s INT 1 " + board_run(kImage, "--for 100000s --summary"));
  // 128 + 2, the number of SIGINT. With --preserve-status timeout hands on the simulator's own
  // status instead of its 124, and the long --for keeps the run going until the signal comes after
  // one second of host time.
  EXPECT_EQ(c.status, 130) << c.output;
  const SummaryLine z = summary_of(c.output);
  ASSERT_TRUE(z.found) << c.output;
  EXPECT_EQ(z.why, "interrupted (Ctrl-C or a signal)");
}

// Every cycle of the run is in the profile: the callgrind file's functions,
// its summary and the folded stacks all add up to the core's count.
TEST(Profile, AddsUpToTheRunsCycleCount) {
  const std::string dir = fresh_dir("profile-sum");
  const auto r = run_command(board_run(kImage, kToMenu + " --for 9s --summary --profile " +
                                                   quoted(dir + "/p.callgrind") + " --profile-folded " +
                                                   quoted(dir + "/p.folded")));
  ASSERT_EQ(r.status, 0) << r.output;
  const SummaryLine s = summary_of(r.output);
  ASSERT_TRUE(s.found) << r.output;
  // Callgrind: the cost line right after each fn= line is that function's own.
  std::istringstream cg(slurp(dir + "/p.callgrind"));
  std::string line;
  std::uint64_t self = 0, summary = 0;
  bool after_fn = false;
  while (std::getline(cg, line)) {
    // The text before the number is 9 characters long; the value is kept for the comparison below.
    if (line.rfind("summary: ", 0) == 0) summary = std::stoull(line.substr(9));
    // after_fn still speaks of the line before, as it is updated last. A cost line such as "12
    // 340" adds 340. Cost lines after a call record are passed over: they hold the callee's
    // cycles, which would be counted twice.
    if (after_fn) self += std::stoull(line.substr(line.find(' ') + 1));
    after_fn = line.rfind("fn=", 0) == 0;
  }
  std::istringstream fo(slurp(dir + "/p.folded"));
  std::uint64_t folded = 0;
  while (std::getline(fo, line)) folded += std::stoull(line.substr(line.rfind(' ') + 1));
  // Three independent sums against the core's count, so a failure tells which of the outputs lost
  // or doubled cycles.
  EXPECT_EQ(self, s.cycles);
  EXPECT_EQ(summary, s.cycles);
  EXPECT_EQ(folded, s.cycles);
}

// The same run recorded both ways: counted lines are exactly the reached ones.
TEST(Coverage, CountsAndReachedAgreeOnWhatRan) {
  const std::string dir = fresh_dir("agree");
  ASSERT_EQ(
      run_command(board_run(kImage, kToMenu + " --for 8s --coverage " + quoted(dir + "/r.info"))).status, 0);
  ASSERT_EQ(run_command(board_run(kImage, kToMenu + " --for 8s --coverage-counts --coverage " +
                                              quoted(dir + "/c.info")))
                .status,
            0);
  const auto reached = line_counts(slurp(dir + "/r.info")), counted = line_counts(slurp(dir + "/c.info"));
  ASSERT_EQ(reached.size(), counted.size());
  int many = 0;
  for (const auto& [key, n] : counted) {
    // Without --coverage-counts a line holds 1 or 0, however often it ran: a count of 7 must face
    // a 1, a count of 0 a 0.
    EXPECT_EQ(reached.at(key), n > 0 ? 1u : 0u) << key.first << ":" << key.second;
    // Shows that the counts are real ones, not just the same marks again.
    many += n > 1;
  }
  EXPECT_GT(many, 50) << "loops counted";
}

// A command line that has to be turned down, and a part of the message it must give.
struct BadCoverage {
  const char* name;
  const char* options;  // IMAGE is the image, DIR a fresh directory
  const char* message;
};

// STRIPPED is no option but a mark for the test, which cuts it off and runs an image without debug
// information. It must come last in its row.
const BadCoverage kBadCoverage[] = {
    {"no_directory", "--coverage DIR/missing/out.info", "--coverage: "},
    {"no_line_tables", "--coverage DIR/out.info STRIPPED", "no DWARF line tables"},
    {"counts_alone", "--coverage-counts", "--coverage-counts: needs --coverage"},
    {"profile_no_directory", "--profile DIR/missing/out.callgrind", "--profile: "},
    {"folded_no_directory", "--profile-folded DIR/missing/out.folded", "--profile-folded: "},
};

void PrintTo(const BadCoverage& b, std::ostream* os) { *os << b.name; }

class BadMeasure : public ::testing::TestWithParam<BadCoverage> {};

// The run does not start: a clear message, status 2, nothing written.
TEST_P(BadMeasure, IsRefusedBeforeTheRun) {
  const BadCoverage& c = GetParam();
  const std::string dir = fresh_dir(c.name);
  std::string options = c.options, image = kImage;
  // As with the script names above, the loop ends only if the directory's own path does not
  // contain DIR.
  for (std::string::size_type at; (at = options.find("DIR")) != std::string::npos;)
    options.replace(at, 3, dir);
  if (const auto at = options.find(" STRIPPED"); at != std::string::npos) {
    // Drops everything from the mark to the end of the options.
    options.erase(at);
    image = dir + "/stripped.elf";
    // Writes a second file, so the shared image keeps its debug sections. quoted is qualified
    // because image is not const: argument-dependent lookup could otherwise prefer std::quoted,
    // which takes a string by non-const reference.
    ASSERT_EQ(
        run_command("arm-none-eabi-objcopy --strip-debug " + quoted(kImage) + " " + testing::quoted(image))
            .status,
        0);
  }
  const auto r = run_command(board_run(image, options + " --for 1s"));
  EXPECT_EQ(r.status, 2) << r.output;
  EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("Tarn Firmware"), std::string::npos) << "the run started";
  std::size_t files = 0;
  // The stripped image is the test's own input; any other file, at any depth, counts as an output
  // left behind.
  for (const auto& e : fs::recursive_directory_iterator(dir)) files += e.path().filename() != "stripped.elf";
  EXPECT_EQ(files, 0u);
}

INSTANTIATE_TEST_SUITE_P(Options, BadMeasure, ::testing::ValuesIn(kBadCoverage),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace s3cev40::testing
