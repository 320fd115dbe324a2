// How the two media converters write their output: through a temporary of
// their own beside the target, never through a file or symlink already
// there, and on failure leaving the target as it was and nothing else.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "tools/lib/png.hpp"

namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A converter, an input it converts and the size of what it writes.
struct Tool {
  const char* name;
  const char* in;
  const char* out;
  std::uintmax_t out_size;
};
const Tool kTools[] = {
    {"s3cev40-image", "in.png", "out.bmp", 38518},
    {"s3cev40-song", "in.wav", "out.raw", 640000},
};

class ConverterOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("s3cev40-output-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    media::GreyImage g;
    g.width = g.height = 8;
    g.pixels.assign(64, 100);
    media::write_grey_png(path("in.png"), g);
    SF_INFO info{};
    info.samplerate = 15625;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path("in.wav").c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    const short frames[8] = {100, -100, 200, -200, 300, -300, 400, -400};
    sf_writef_short(f, frames, 4);
    sf_close(f);
    std::ofstream(path("garbage")) << "neither a picture nor a sound";
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  std::set<std::string> names() const {
    std::set<std::string> s;
    for (const auto& e : fs::directory_iterator(dir_)) s.insert(e.path().filename().string());
    return s;
  }
  // Exit status; the message it printed in `err_`.
  int run(const Tool& t, const std::string& in, const std::string& out) {
    const fs::path err = dir_.string() + ".err";
    const std::string cmd =
        std::string(S3CEV40_BINARY_DIR "/") + t.name + " '" + in + "' '" + out + "' 2>'" + err.string() + "'";
    const int status = std::system(cmd.c_str());
    err_ = slurp(err);
    fs::remove(err);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  fs::path dir_;
  std::string err_;
};

// Whatever sits at the old fixed temporary name OUT.tmp is left alone: a
// symlink to another file is not followed, a file of the user's is kept.
TEST_F(ConverterOutput, AFileOrSymlinkAtTheTemporaryNameIsLeftAlone) {
  const mode_t mask = ::umask(022);
  ::umask(mask);
  for (const Tool& t : kTools) {
    for (bool symlink : {true, false}) {
      SCOPED_TRACE(std::string(t.name) + (symlink ? ", symlink" : ", file") + " at OUT.tmp");
      const std::string out = path(t.out), planted = out + ".tmp";
      fs::remove(out);
      fs::remove(planted);
      std::ofstream(path("victim")) << "precious";
      if (symlink)
        fs::create_symlink(path("victim"), planted);
      else
        std::ofstream(planted) << "mine";
      const std::set<std::string> before = names();

      ASSERT_EQ(run(t, path(t.in), out), 0) << err_;
      EXPECT_TRUE(slurp(path("victim")) == "precious") << "the symlink's target was overwritten";
      EXPECT_EQ(fs::is_symlink(planted), symlink);
      EXPECT_EQ(slurp(planted), symlink ? "precious" : "mine");
      ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(out)));
      EXPECT_EQ(fs::file_size(out), t.out_size);
      struct stat st {};
      ASSERT_EQ(::stat(out.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask) << "the mode of a new file";
      std::set<std::string> expected = before;
      expected.insert(t.out);
      EXPECT_EQ(names(), expected) << "no temporary left";
    }
  }
}

// A failure before or after the temporary is written: the target keeps its
// old content and no temporary is left.
TEST_F(ConverterOutput, OnFailureTheTargetIsUnchangedAndNoTemporaryIsLeft) {
  for (const Tool& t : kTools) {
    const struct {
      const char* what;
      std::string in;
      bool target_is_directory;  // the final rename fails
    } cases[] = {
        {"unreadable input", path("garbage"), false},
        {"target is a directory", path(t.in), true},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(t.name) + ", " + c.what);
      const std::string out = path(t.out);
      fs::remove_all(out);
      if (c.target_is_directory) {
        fs::create_directory(out);
        std::ofstream(out + "/inside") << "old";
      } else {
        std::ofstream(out) << "old";
      }
      const std::set<std::string> before = names();

      EXPECT_EQ(run(t, c.in, out), 2) << "bad input or an output that cannot be written";
      EXPECT_NE(err_.find(std::string(t.name) + ": cannot"), std::string::npos) << err_;
      EXPECT_NE(err_.find(c.target_is_directory ? out : c.in), std::string::npos) << err_;
      EXPECT_EQ(slurp(c.target_is_directory ? out + "/inside" : out), "old");
      EXPECT_EQ(names(), before);
    }
  }
}

}  // namespace
