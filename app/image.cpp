// `s3cev40 image IN OUT`: the picture converter (as s3cev40-image), and
// `s3cev40 media DIR`: the jukebox's default media (as s3cev40-media, which
// it runs from beside the s3cev40 command).
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "app/feature.hpp"
#include "tools/lib/picture.hpp"

namespace s3cev40::app {
namespace {

// The parser writes the arguments straight into in_ and out_, so the object must outlive the
// parse; run() reads them afterwards.
class ImageCommand : public Command {
 public:
  CLI::App* add(CLI::App& cli) override {
    CLI::App* sub = cli.add_subcommand(
        "image", "convert a picture (PNG, JPEG, BMP) into a jukebox picture: 320x240, 16 greys, dithered");
    sub->add_option("in", in_, "the picture")->required();
    sub->add_option("out", out_, "the bitmap to write")->required();
    return sub;
  }
  int run() override {
    // Caught here rather than in main, so that the message names the subcommand.
    try {
      media::convert_picture(in_, out_);
    } catch (const std::exception& e) {
      std::cerr << "s3cev40 image: " << e.what() << '\n';
      return kExitUsage;
    }
    return kExitDone;
  }

 private:
  std::string in_, out_;
};

ImageCommand g_image;
// Needs g_image above it: objects of one file are constructed in order of declaration.
CommandRegistration g_image_reg(g_image);

class MediaCommand : public Command {
 public:
  CLI::App* add(CLI::App& cli) override {
    CLI::App* sub = cli.add_subcommand(
        "media", "write the jukebox's default pictures and songs into DIR (for run --media DIR)");
    sub->add_option("dir", dir_, "the directory (made if missing)")->required();
    return sub;
  }
  int run() override {
    std::error_code ec;
    // The link names the running binary whatever the current directory or PATH: /opt/bin/s3cev40
    // leads to /opt/bin/s3cev40-media. With ec passed, a failure to read the link does not throw
    // but shows in the test below.
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    const std::string tool = (self.parent_path() / "s3cev40-media").string();
    if (ec || ::access(tool.c_str(), X_OK) != 0) {
      std::cerr << "s3cev40 media: " << tool << " is missing (it is built beside s3cev40)\n";
      return kExitUsage;
    }
    ::execl(tool.c_str(), tool.c_str(), dir_.c_str(), static_cast<char*>(nullptr));
    // Reached only when execl fails: on success the tool replaces this process, and its exit
    // status becomes the command's.
    std::cerr << "s3cev40 media: cannot run " << tool << ": " << std::strerror(errno) << '\n';
    return kExitUsage;
  }

 private:
  std::string dir_;
};

MediaCommand g_media_command;
CommandRegistration g_media_command_reg(g_media_command);

}  // namespace
}  // namespace s3cev40::app
