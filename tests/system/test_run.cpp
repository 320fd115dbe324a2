// `s3cev40 run` as a user runs it: the console both ways, the ways a run
// ends, and its errors.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "board/board.hpp"
#include "common/command.hpp"

namespace s3cev40::testing {
namespace {

// Runs the built board program as a separate process and judges it from outside, by its exit
// status and the text that run_command captures. board_run puts the command line together from the
// image and the options, and a second argument to run_command is the text piped in. Where a test
// needs firmware that misbehaves, it loads the ELF into a Board of its own just to look up an
// address, then lays a four-byte patch over the image with --load. The statuses met here are 0 for
// a finished run, 2 for bad usage, 3 for the fatal-error path and 4 for a fault.
const std::string kImage = S3CEV40_FIRMWARE_DIR "/proyecto.elf";
const std::string kMedia = S3CEV40_BINARY_DIR "/media";

TEST(RunCommand, BootsToTheBannerAndTheDialogueEchoesTypedLines) {
  // The three lines answer day 1, month 2 and year 13. The input is then used up at the hour
  // prompt, and --until-idle ends the run there.
  const CommandResult r = run_command(board_run(kImage, "--media " + kMedia + " --until-idle"), "1\n2\n13\n");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("Tarn Firmware 0.01"), std::string::npos) << r.output;
  // Piped line feeds end lines as the Enter key does (CR), and come back echoed.
  EXPECT_NE(r.output.find("  - Dia: 1\r  - Mes: 2\r  - A\xF1o (2 digitos): 13\rIntroduzca nueva hora"),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("  - Hora: "), std::string::npos) << "then it waits, idle";
}

TEST(RunCommand, InterpretedTheRunIsTheSame) {
  // Every register access, its time and its PC, and the console alike.
  std::string traces[2];
  CommandResult runs[2];
  // Pass 0 runs as usual and pass 1 adds --interpret. A fixed virtual time and --no-stdin keep the
  // host's timing and input out of both runs, so their traces can be compared byte for byte.
  for (int i = 0; i < 2; ++i) {
    const std::string trace = ::testing::TempDir() + "interpret_" + std::to_string(i) + ".trace";
    runs[i] = run_command(board_run(kImage, "--media " + kMedia + " --for 50ms --no-stdin --trace-io " +
                                                trace + (i ? " --interpret" : "")));
    EXPECT_EQ(runs[i].status, 0) << runs[i].output;
    std::ifstream in(trace, std::ios::binary);
    traces[i].assign(std::istreambuf_iterator<char>(in), {});
    std::remove(trace.c_str());
  }
  EXPECT_EQ(runs[0].output, runs[1].output);
  // Two trace files that were missing or empty would compare equal, so the size has to show that
  // something was recorded.
  EXPECT_GT(traces[0].size(), 1000u);
  // A plain comparison inside EXPECT_TRUE keeps a mismatch from printing both traces in full.
  EXPECT_TRUE(traces[0] == traces[1]) << "the register accesses differ";
}

TEST(RunCommand, StopsAfterAVirtualDuration) {
  // 100 ms of board time is enough for the banner but far short of the 2 s splash, so a first
  // prompt in the output would mean the run went past its limit.
  const CommandResult r = run_command(board_run(kImage, "--media " + kMedia + " --for 100ms --no-stdin"));
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("Tarn Firmware 0.01"), std::string::npos);
  EXPECT_EQ(r.output.find("Introduzca"), std::string::npos) << "the splash lasts 2 s";
}

TEST(RunCommand, ReportsTheFatalErrorPathInOneLine) {
  // The image with an SWI planted where the dialogue first reads a number.
  Board b;
  // This board never runs; it is loaded for its symbols, so the patch follows the function
  // wherever a rebuild puts it.
  b.load_elf(kImage);
  const std::string patch = ::testing::TempDir() + "swi-" + std::to_string(getpid()) + ".bin";
  const std::uint32_t swi = 0xEF000000;
  // The stream is a temporary that closes at the end of the statement, so the four bytes are
  // written out before the board program opens the file.
  std::ofstream(patch, std::ios::binary).write(reinterpret_cast<const char*>(&swi), 4);
  char addr[32];
  std::snprintf(addr, sizeof addr, "0x%08X", b.symbol("uart0_getint"));
  // The number is read after the splash, hence a limit well above 2 s. If the planted instruction
  // were not reached, --for would end the run and the status would not be 3.
  const CommandResult r = run_command(
      board_run(kImage, "--media " + kMedia + " --no-stdin --for 10s --load " + patch + "@" + addr));
  std::remove(patch.c_str());
  EXPECT_EQ(r.status, 3) << r.output;
  EXPECT_NE(r.output.find("\r\n\r\n*** ERROR FATAL: ejecutando isr_SWI_dummy"), std::string::npos)
      << r.output;
  // This search and the next leave out the address between them, which can change with the build.
  EXPECT_NE(r.output.find("s3cev40: the firmware reached its fatal-error path at "), std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find(": ejecutando isr_SWI_dummy\n"), std::string::npos) << r.output;
}

TEST(RunCommand, BadInputIsAClearErrorAndANonZeroExit) {
  const std::string not_elf = ::testing::TempDir() + "not-elf-" + std::to_string(getpid());
  std::ofstream(not_elf) << "plain text, not an image\n";
  // The 25-byte text file serves twice: as an image it is not ELF, and as a --load patch its
  // content does not matter, so the address is what gets refused. From 0x0C7FFFFF just one byte
  // lies below 0x0C800000 and the other 24 do not fit.
  struct Case {
    std::string args;
    std::string message;
  } cases[] = {
      {"", "image is required"},
      {quoted("/nonexistent.elf"), "File does not exist"},
      {quoted(not_elf), "not an ELF file"},
      {quoted(kImage) + " --for soon", "not a duration"},
      {quoted(kImage) + " --load nofile", "expected FILE@ADDR"},
      {quoted(kImage) + " --load " + quoted(not_elf) + "@0x0C7FFFFF", "do not fit"},
      {quoted(kImage) + " --load " + quoted(not_elf) + "@zz", "not an address"},
      {quoted(kImage) + " --speed warp", "speed"},
      {quoted(kImage) + " --no-such-option", "no-such-option"},
      {quoted(kImage) + " --scale 99", "--scale"},
      {quoted(kImage) + " --for", "--for"},
      {quoted(kImage) + " --window --headless", "excludes"},
  };
  for (const Case& c : cases) {
    // The first case has no image, so the command is spelled out here instead of being built by
    // board_run.
    const CommandResult r =
        run_command(quoted(S3CEV40_BINARY_DIR "/s3cev40") + " run --headless --no-sound " + c.args);
    EXPECT_EQ(r.status, 2) << c.args << ": every usage error is status 2";
    EXPECT_NE(r.output.find(c.message), std::string::npos) << c.args << ":\n" << r.output;
    EXPECT_LT(r.output.size(), 4000u) << "one clear message, not a flood";
  }
  std::remove(not_elf.c_str());
}

TEST(RunCommand, UsageErrorsOutsideRunAreStatusTwoAndHelpIsPlain) {
  const std::string board = quoted(S3CEV40_BINARY_DIR "/s3cev40");
  // An empty argument list counts as bad usage too, not as a request for help.
  for (const char* args : {"", "fly", "--nonsense"}) {
    const CommandResult r = run_command(board + " " + args);
    EXPECT_EQ(r.status, 2) << args << ": " << r.output;
  }
  for (const char* args : {"--help", "run --help"}) {
    const CommandResult r = run_command(board + " " + args);
    EXPECT_EQ(r.status, 0) << args;
    EXPECT_NE(
        r.output.find("Exit status: 0 done; 1 a scenario script failed or a replay diverged; 2 bad usage"),
        std::string::npos)
        << r.output;
    for (const char* label :
         {" TEXT", " UINT", " INT", "Excludes", "REQUIRED", "TEXT:FILE", "[1 - 8]", "VALUE"})
      EXPECT_EQ(r.output.find(label), std::string::npos) << args << ": the parser's " << label << "\n"
                                                         << r.output;
  }
  const CommandResult top = run_command(board + " --help");
  // The newline, the two spaces and the trailing space pin each name to an entry of the subcommand
  // list; a bare "run" could also be found in the prose.
  for (const char* sub : {"run", "song", "image", "media"})
    EXPECT_NE(top.output.find(std::string("\n  ") + sub + " "), std::string::npos) << sub << ":\n"
                                                                                   << top.output;
  const CommandResult run = run_command(board + " run --help");
  EXPECT_NE(run.output.find("--for DURATION"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("--screenshot TIME:FILE (repeatable)"), std::string::npos) << run.output;
}

// The converters as subcommands: the same files as the converter commands,
// and what the song converter did to fit the length.
TEST(RunCommand, TheConvertersAreSubcommandsToo) {
  const std::string board = quoted(S3CEV40_BINARY_DIR "/s3cev40");
  const std::string dir = ::testing::TempDir() + "subcommands-" + std::to_string(getpid());
  const CommandResult media = run_command(board + " media " + quoted(dir));
  ASSERT_EQ(media.status, 0) << media.output;
  std::ifstream a(dir + "/splash.bmp", std::ios::binary), b(kMedia + "/splash.bmp", std::ios::binary);
  const std::string mine((std::istreambuf_iterator<char>(a)), {}),
      built((std::istreambuf_iterator<char>(b)), {});
  // The fixed size keeps two unreadable files, both giving empty strings, from passing as equal.
  EXPECT_TRUE(mine == built && mine.size() == 38518u);
  const CommandResult image =
      run_command(board + " image " + quoted(dir + "/nothing.png") + " " + quoted(dir + "/x.bmp"));
  EXPECT_EQ(image.status, 2) << image.output;
  EXPECT_NE(image.output.find("s3cev40 image: "), std::string::npos) << image.output;
  const CommandResult song =
      run_command(board + " song " + quoted(kMedia + "/varo.raw") + " " + quoted(dir + "/s.raw"));
  EXPECT_EQ(song.status, 2) << "headerless audio is refused:\n" << song.output;
  std::filesystem::remove_all(dir);
}

// A program that returns from its entry: the board stops on a fault, status 4.
TEST(RunCommand, TheBoardStoppingOnAFaultIsStatusFour) {
  Board b;
  b.load_elf(kImage);
  const std::string patch = ::testing::TempDir() + "bx-lr-" + std::to_string(getpid()) + ".bin";
  const std::uint32_t bx_lr = 0xE12FFF1E;
  std::ofstream(patch, std::ios::binary).write(reinterpret_cast<const char*>(&bx_lr), 4);
  char addr[32];
  std::snprintf(addr, sizeof addr, "0x%08X", b.image().entry);
  // The patched word is the first instruction executed, so the fault comes at once; --for 1s
  // bounds a run in which it does not.
  const CommandResult r = run_command(board_run(kImage, "--no-stdin --for 1s --load " + patch + "@" + addr));
  std::remove(patch.c_str());
  EXPECT_EQ(r.status, 4) << r.output;
  EXPECT_NE(r.output.find("s3cev40: the board stopped at "), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("the program returned from its entry"), std::string::npos) << r.output;
}

// --until-idle on a firmware that waits on the keypad, not the console:
// bounded, and it says what the firmware waits on.
TEST(RunCommand, UntilIdleThatNeverComesEndsSayingWhatTheFirmwareWaitsOn) {
  // The six typed lines answer the date and time questions, after which the firmware leaves the
  // console alone. Should the program hang instead of giving up by itself, timeout ends it after
  // 60 s of real time with status 124.
  const CommandResult r = run_command(
      "timeout 60 " + board_run(kImage, "--media " + kMedia +
                                            " --no-stdin --until-idle --type '15\\n6\\n24\\n12\\n0\\n0\\n'"));
  EXPECT_EQ(r.status, 0) << r.output;
  // Only the whole seconds are pinned, so 30.0 and 30.9 both match.
  EXPECT_NE(r.output.find("s3cev40: --until-idle: in 30."), std::string::npos) << r.output;
  EXPECT_NE(r.output.find(
                "the firmware neither used the console nor waited for it; it waits on the interrupts of "),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("EINT1 (keypad)"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("polling "), std::string::npos) << r.output;
}

}  // namespace
}  // namespace s3cev40::testing
