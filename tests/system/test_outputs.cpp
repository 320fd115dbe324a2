// The files `s3cev40 run` writes (--trace-io, --vcd, --audio, --screenshot):
// put in place whole when the run ends, left as they were when it fails
// before, every failed write reported with the path and a non-zero exit,
// and a recording killed on the way readable as far as it got.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

#include "common/command.hpp"
#include "system/child_process.hpp"

namespace s3cev40::testing {
namespace {

// Runs the simulator with its output options and looks at what is on disk afterwards, after a
// write error, a refusal, a failed setup, a normal end and a kill. Dir gives a test a private
// directory, and its names() lists the entries, so a stray temporary shows up as a difference
// between two sets. The first three tests wait for a shell command to finish; the last needs a
// Child, since it has to watch the recording grow and kill the process midway.
const std::string kImage = S3CEV40_FIRMWARE_DIR "/proyecto.elf";
const std::string kMedia = S3CEV40_BINARY_DIR "/media";

// A fresh directory of the test's own, removed with what it holds.
struct Dir {
  std::string path;
  Dir() {
    // mkdtemp writes the real name over the Xs, so it needs a buffer it may change. On failure the
    // path stays empty, which the tests assert against before they use it.
    std::string t = ::testing::TempDir() + "outputs-XXXXXX";
    path = ::mkdtemp(t.data()) ? t : "";
  }
  // Removes plain files only; a subdirectory would make rmdir fail. With an empty path names() is
  // empty and nothing is deleted.
  ~Dir() {
    for (const std::string& n : names()) std::remove((path + "/" + n).c_str());
    ::rmdir(path.c_str());
  }
  std::string operator/(const std::string& name) const { return path + "/" + name; }
  // A sorted set, so that comparisons do not depend on the order readdir gives. Empty if the
  // directory cannot be opened.
  std::set<std::string> names() const {
    std::set<std::string> out;
    if (DIR* d = ::opendir(path.c_str())) {
      while (const dirent* e = ::readdir(d))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") out.insert(e->d_name);
      ::closedir(d);
    }
    return out;
  }
};

// Each char passes through uint8_t first: where char is signed, 0xF0 would otherwise widen to
// 0xFFFFFFF0 and overwrite the higher bytes.
std::uint32_t le32(const std::string& s, std::size_t at) {
  return std::uint32_t(std::uint8_t(s[at])) | std::uint32_t(std::uint8_t(s[at + 1])) << 8 |
         std::uint32_t(std::uint8_t(s[at + 2])) << 16 | std::uint32_t(std::uint8_t(s[at + 3])) << 24;
}

TEST(Outputs, AFailedWriteIsReportedWithThePathAndEndsTheRunWithStatus2) {
  // On Linux each write to this device fails with "No space left on device", which gives a full
  // disk without filling one.
  const char* const options[] = {"--trace-io /dev/full", "--vcd /dev/full", "--audio /dev/full",
                                 "--screenshot 10ms:/dev/full"};
  for (const char* o : options) {
    const auto r =
        run_command("timeout 120 " + board_run(kImage, std::string("--no-stdin --for 100ms ") + o));
    EXPECT_EQ(r.status, 2) << o << ":\n" << r.output;
    EXPECT_NE(r.output.find("cannot write /dev/full: "), std::string::npos) << o << ":\n" << r.output;
    EXPECT_NE(r.output.find("No space left on device"), std::string::npos) << o << ":\n" << r.output;
    struct stat st {};
    ASSERT_EQ(::stat("/dev/full", &st), 0);
    // Renaming a finished temporary over the device would leave a regular file there, as a user
    // with the rights to do so would find out.
    EXPECT_TRUE(S_ISCHR(st.st_mode)) << o << ": a device is written in place, never replaced";
  }
}

// Every output checked before the run starts: one line naming it, status 2,
// and not an instruction run.
TEST(Outputs, AnOutputThatCannotBeWrittenIsRefusedBeforeTheRun) {
  Dir dir;
  ASSERT_FALSE(dir.path.empty());
  // The parent directory is what is missing, so the file could not be created there.
  const std::string missing = dir / "no-such-dir/x";
  const auto q = [](const std::string& p) { return "'" + p + "'"; };
  const struct {
    // The option as typed, and the text its refusal must contain.
    std::string option, names;
  } cases[] = {
      {"--trace-io " + q(missing), "--trace-io: " + missing + ": no directory"},
      {"--vcd " + q(missing), "--vcd: " + missing + ": no directory"},
      {"--audio " + q(missing), "--audio: " + missing + ": no directory"},
      {"--screenshot 5s:" + q(missing), "--screenshot: " + missing + ": no directory"},
      {"--audio " + q(dir.path), "--audio: " + dir.path + ": is a directory"},
      {"--trace-io ''", "--trace-io: an empty file name"},
  };
  for (const auto& c : cases) {
    const auto r = run_command("timeout 60 " + board_run(kImage, "--no-stdin --for 10s " + c.option));
    EXPECT_EQ(r.status, 2) << c.option << ":\n" << r.output;
    EXPECT_NE(r.output.find(c.names), std::string::npos) << c.option << ":\n" << r.output;
    EXPECT_EQ(r.output.find("Tarn Firmware"), std::string::npos) << "the run started:\n" << r.output;
  }
  // Root may write whatever the permission bits say, so the read-only directory is tried only as
  // another user.
  if (::geteuid() != 0) {
    ::chmod(dir.path.c_str(), 0555);
    // The mode is put back right after the run and before any check, so that Dir can still empty
    // the directory.
    const auto r = run_command(board_run(kImage, "--no-stdin --for 10s --vcd " + q(dir / "pins.vcd")));
    ::chmod(dir.path.c_str(), 0755);
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_NE(r.output.find("cannot write in " + dir.path), std::string::npos) << r.output;
  }
}

TEST(Outputs, TargetsAreReplacedWholeOrLeftAsTheyWere) {
  Dir dir;
  ASSERT_FALSE(dir.path.empty());
  struct Target {
    std::string name, option, starts;  // what a complete file starts with
  } targets[] = {
      {"io.txt", "--trace-io", "# time_s rw address"},
      {"pins.vcd", "--vcd", "$comment"},
      {"out.wav", "--audio", "RIFF"},
      {"shot.png", "--screenshot 50ms:", "\x89PNG"},
  };
  std::string options = "--no-stdin --for 100ms";
  for (const Target& t : targets) {
    // Known contents, so that a target which was touched can be told from one left alone.
    std::ofstream(dir / t.name) << "old";
    // An option ending in a colon takes the name directly behind it, as in --screenshot
    // 50ms:'...'; the others need a blank.
    options += " " + t.option + (t.option.back() == ':' ? "" : " ") + quoted(dir / t.name);
  }
  // Taken with just the four targets present; both runs must leave exactly these names.
  const std::set<std::string> names = dir.names();

  // A setup that fails after the outputs were opened: nothing is replaced.
  auto r = run_command("timeout 120 " + board_run(kImage, options + " --audio-in /etc/passwd"));
  EXPECT_EQ(r.status, 2) << r.output;
  for (const Target& t : targets) EXPECT_EQ(slurp(dir / t.name), "old") << t.name;
  EXPECT_EQ(dir.names(), names) << "no temporary left behind";

  // A run to its end: every target replaced by its complete file.
  r = run_command("timeout 120 " + board_run(kImage, options));
  EXPECT_EQ(r.status, 0) << r.output;
  for (const Target& t : targets) EXPECT_EQ(slurp(dir / t.name).rfind(t.starts, 0), 0u) << t.name;
  EXPECT_EQ(dir.names(), names) << "no temporary left behind";
}

TEST(Outputs, AKilledRecordingLeavesAReadableWavUpToTheLastSecond) {
  Dir dir;
  ASSERT_FALSE(dir.path.empty());
  // 15625 frames a second of 4 bytes each, 62500 bytes.
  const std::size_t kSecondOfFrames = 15625 * 4;  // 16-bit stereo
  Child run({S3CEV40_BINARY_DIR "/s3cev40", "run", kImage, "--headless", "--no-sound", "--speed", "fast",
             "--media", kMedia, "--no-stdin", "--type", "15\\r6\\r24\\r12\\r0\\r0\\r", "--key", "0@6s+200ms",
             "--for", "60min", "--audio", dir / "song.wav"},
            "killed-wav");
  // Killed once three seconds of the song are in the file.
  std::string temp;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Ends when the file is long enough, when the process has stopped by itself, or after 60 s, so a
  // broken run cannot hang the test.
  while (temp.empty() && run.running() && std::chrono::steady_clock::now() < end) {
    for (const std::string& n : dir.names()) {
      struct stat st {};
      // The recording grows under the target's name with a suffix. It is long enough at 44 + 3 *
      // 62500 = 187544 bytes, header included.
      if (n.rfind("song.wav.", 0) == 0 && ::stat((dir / n).c_str(), &st) == 0 &&
          std::size_t(st.st_size) >= 44 + 3 * kSecondOfFrames)
        temp = n;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // SIGKILL cannot be caught, so the process gets no chance to finish the file or its header.
  run.signal(SIGKILL);
  ASSERT_EQ(run.wait(10), 128 + SIGKILL) << run.err();
  ASSERT_FALSE(temp.empty()) << run.err();
  EXPECT_EQ(dir.names(), std::set<std::string>{temp}) << "the target itself is only put in place complete";

  const std::string wav = slurp(dir / temp);
  // Must hold before the header's fields are read, as le32 checks no bounds.
  ASSERT_GE(wav.size(), 44u);
  ASSERT_EQ(wav.substr(0, 4), "RIFF");
  ASSERT_EQ(wav.substr(36, 4), "data");
  const std::uint32_t data = le32(wav, 40);
  // The RIFF size leaves out its own first 8 bytes: the 44-byte header counts as 36.
  EXPECT_EQ(le32(wav, 4), 36 + data) << "the RIFF size agrees with the data's";
  // Three seconds were in the file, but the header may be behind by the last one, so two are
  // required.
  EXPECT_GE(data, 2 * kSecondOfFrames) << "the header counts every whole second written";
  // The header may count less than was written, not more, or a reader would run past the end.
  EXPECT_LE(data, wav.size() - 44);
  // Whole stereo frames only, 4 bytes each.
  EXPECT_EQ(data % 4, 0u);
}

}  // namespace
}  // namespace s3cev40::testing
