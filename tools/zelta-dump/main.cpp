// zelta-dump: runs the Zelta stream SDK against a camera's event stream and prints one JSON line
// per picture, control message and audio packet (docs/zelta-dump.md).
#include <CLI/CLI.hpp>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "DumpClient.h"
#include "DumpUrl.h"
#include "Zelta_Print.h"
#include "Zelta_SDK.h"
#include "Zelta_SourceAsyncNet.h"

using namespace zeltadump;

namespace {

// The exit statuses qrmhost uses too: 2 bad usage, 3 the camera failed it, 4 an output not written.
constexpr int kExitUsage = 2;
constexpr int kExitStreamFailed = 3;
constexpr int kExitOutput = 4;

volatile std::sig_atomic_t g_stop = 0;
void onSignal(int) { g_stop = 1; }

struct Options {
  std::string url;
  double seconds = 0;  // 0: until interrupted
  bool thermal = false;
  bool audio = false;
  bool verbose = false;
  std::string saveFolder;
};

int fail(int code, const std::string& text) {
  std::cerr << "zelta-dump: " << text << std::endl;
  return code;
}

// The SDK's messages go to standard error with --verbose, credentials taken out; else nowhere.
void routeSdkMessages(bool verbose, const std::string& password) {
  Zelta::Zelta_Print::setSink([verbose, password](Zelta::Zelta_PrintKind, const std::string& text) {
    if (verbose) std::cerr << "sdk:" << withoutCredentials(text, password) << '\n';
  });
}

using Clock = std::chrono::steady_clock;

// What the dump saw, as the last line: {"kind":"summary","pictures":N,"control":N,"audio":N,"seconds":S}.
void printSummary(const PictureLines& pictures, const ControlLines& control, const AudioLines& audio,
                  Clock::time_point started) {
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  std::cout << "{\"kind\":\"summary\",\"pictures\":" << pictures.pictures() << ",\"control\":" << control.messages()
            << ",\"audio\":" << audio.packets() << ",\"seconds\":" << std::round(seconds * 100) / 100 << "}"
            << std::endl;
}

// "1.5 s  pictures 37  control 4  audio 0" on standard error, redrawn, when a person watches.
class Progress {
 public:
  Progress() : shown_(isatty(STDOUT_FILENO) == 1 && isatty(STDERR_FILENO) == 1) {}
  void update(const PictureLines& pictures, const ControlLines& control, const AudioLines& audio, Clock::time_point started) {
    if (!shown_ || Clock::now() < next_) return;
    next_ = Clock::now() + std::chrono::milliseconds(250);
    std::fprintf(stderr, "\r%.1f s  pictures %llu  control %llu  audio %llu\033[K",
                 std::chrono::duration<double>(Clock::now() - started).count(),
                 static_cast<unsigned long long>(pictures.pictures()),
                 static_cast<unsigned long long>(control.messages()), static_cast<unsigned long long>(audio.packets()));
    drawn_ = true;
  }
  ~Progress() {
    if (drawn_) std::fputc('\n', stderr);
  }

 private:
  const bool shown_;
  bool drawn_ = false;
  Clock::time_point next_{};
};

int dump(const Options& options, const CameraUrl& url) {
  routeSdkMessages(options.verbose, url.password);
  auto pictures = std::make_shared<PictureLines>(std::cout, options.saveFolder);
  auto credentials = std::make_shared<Credentials>(url.user, url.password);
  auto audio = std::make_shared<AudioLines>(std::cout);
  auto control = std::make_shared<ControlLines>(std::cout);
  auto sdk = Zelta::Zelta_SDK::create(audio, pictures, 0, credentials, control);
  if (sdk->stream_setup(url.streamUrl) != 1) return fail(kExitStreamFailed, url.shown + ": cannot set up the stream");
  sdk->audioOutput(options.audio);
  sdk->videoEnable(true);
  if (options.thermal) sdk->thermalRaw(true);
  sdk->live();

  const auto started = Clock::now();
  const auto end = started + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.seconds));
  Progress progress;
  while (!g_stop && (options.seconds == 0 || Clock::now() < end)) {
    sdk->stepLoop();
    progress.update(*pictures, *control, *audio, started);
    if (!pictures->saveError().empty()) return fail(kExitOutput, pictures->saveError());
    if (credentials->aborted()) return fail(kExitStreamFailed, url.shown + ": the camera refused the credentials");
    const int status = sdk->networkStatus();
    if (status == Zelta::eNetStatus_Error) return fail(kExitStreamFailed, url.shown + ": the connection failed");
    if (status == Zelta::eNetStatus_Closed) return fail(kExitStreamFailed, url.shown + ": the camera ended the stream");
  }
  sdk->close(false);
  printSummary(*pictures, *control, *audio, started);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  CLI::App app{
      "Runs the Zelta stream SDK against a camera's event stream and prints one JSON line per picture, "
      "control message and audio packet.",
      "zelta-dump"};
  app.add_option("URL", options.url, "http://user:password@host:port/ (path defaults to /control/eventstream.jpg)")
      ->required();
  app.add_option("--seconds", options.seconds, "stop after this many seconds (default: at Ctrl-C)")
      ->check(CLI::NonNegativeNumber);
  app.add_flag("--thermal", options.thermal, "ask for thermal raw data (setThermalRaw) and show each sensor's range");
  app.add_flag("--audio", options.audio, "switch the camera's audio output on and show the audio packets");
  app.add_option("--save", options.saveFolder, "write each picture into this folder as picture-<n>.jpg");
  app.add_flag("--verbose", options.verbose, "print the SDK's messages on standard error");
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::cout << app.help();
    return 0;
  } catch (const CLI::ParseError& error) {
    // CLI11 may quote the arguments; the URL (and its password) must not show.
    const CameraUrlParse url = parseCameraUrl(options.url);
    std::string text = error.what();
    if (url.url) text = withoutCredentials(text, url.url->password);
    return fail(kExitUsage, text + " (see --help)");
  }
  if (!std::isfinite(options.seconds)) return fail(kExitUsage, "--seconds: not a finite number (see --help)");
  const CameraUrlParse url = parseCameraUrl(options.url);
  if (!url.url) return fail(kExitUsage, "URL: " + url.error + "; http://user:password@host:port/ expected");
  if (!options.saveFolder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(options.saveFolder, ec);
    if (ec) return fail(kExitOutput, "--save: cannot create " + options.saveFolder + ": " + ec.message());
  }
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  std::signal(SIGPIPE, SIG_IGN);
  return dump(options, *url.url);
}
