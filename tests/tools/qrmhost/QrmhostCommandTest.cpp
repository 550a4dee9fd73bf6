// qrmhost's command line, module loading, `models` and `device`, driven from outside.
#include <signal.h>

#include <filesystem>
#include <fstream>

#include "TestSupport.h"

namespace qrmhost_test {
namespace {

namespace fs = std::filesystem;

// A fresh folder under the test's temporary folder, removed afterwards.
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& name) : path_(fs::path(testing::TempDir()) / name) {
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

TEST(QrmhostCommandLine, HelpExitsZeroAndNamesEveryCommand) {
  const auto result = runQrmhost({"--help"});
  EXPECT_EQ(result.exitStatus, 0);
  for (const char* word : {"models", "device", "live", "--module", "--log-level", "--camera", "--save", "--set"})
    EXPECT_TRUE(contains(result.out, word)) << word;
  EXPECT_TRUE(result.err.empty()) << result.err;

  const auto live = runQrmhost({"live", "--help"});  // after a command: that command's options
  EXPECT_EQ(live.exitStatus, 0);
  EXPECT_TRUE(contains(live.out, "--frames")) << live.out;
  EXPECT_FALSE(contains(live.out, "--details")) << live.out;
}

// Our own checks, and CLI11's refusals where a password could show.
TEST(QrmhostCommandLine, UsageErrorsExitTwoWithOneLineAndNoPassword) {
  const struct {
    std::vector<std::string> arguments;
    const char* part;
  } cases[] = {
      {withFakeModule({"frobnicate"}), "frobnicate"},
      {{}, "no command"},
      {withFakeCamera({"live", "--frames", "0"}), "--frames"},
      {withFakeModule({"models", std::string("http://admin:") + kPassword + "@host/"}), "'http://host:80/'"},
      {withFakeModule({"--log-level", "4", "models"}), "--log-level"},
      {withFakeModule({std::string("--camra=") + kCamera, "device"}), "--camra"},
      {withFakeModule({"--camera", "ftp://admin:s3cret-pw@127.0.0.1/", "--model", "VX-S10", "device"}),
       "--camera: unsupported scheme 'ftp'"},
      {withFakeModule({"--camera", "http://admin:s3cret/pw@127.0.0.1/", "--model", "VX-S10", "device"}),
       "--camera: bad port"},  // a '/' in a password must be written %2F
      {withFakeModule({"--model", "VX-S10", "device"}), "--camera"},
      {withFakeModule({"--camera", kCamera, "device"}), "--model"},
      {withFakeModule({"--log-level", "3", "--camera", kCamera, "--model", "VX-NONE", "device"}),
       "unknown model VX-NONE"},
      {withFakeModule({"--log-level", "3", "--camera", kCamera, "--model", "VX-S10", "--vendor", "Other", "device"}),
       "unknown model VX-S10 (vendor Other"},
      {withFakeCamera({"live", "--set", "fps=fast:int"}), "--set fps"},
      {withFakeCamera({"live", "--set", "fps"}), "NAME=VALUE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.part);
    const auto result = runQrmhost(c.arguments);
    expectUsageExit(result, c.part);
    EXPECT_FALSE(contains(result.err, kPassword));
  }
}

TEST(QrmhostModuleLoading, ModulesThatCannotBeUsedExitTwo) {
  expectUsageExit(runQrmhost({"--module", "/nonexistent/folder/Missing.qrm", "models"}),
                  "cannot load module: /nonexistent/folder/Missing.qrm");
  expectUsageExit(runQrmhost({"--module", NO_ENTRY_MODULE_PATH, "models"}), "lacks the entry point initModule");
  expectUsageExit(runQrmhost(withFakeModule({"models"}), {"FAKE_MODULE_REFUSE=1"}), "initModule returned false");
}

TEST(QrmhostModuleLoading, DefaultModuleIsLookedForBesideTheProgram) {
  // A copy of qrmhost in a folder with no module beside it.
  ScratchFolder folder("qrmhost-alone");
  fs::create_directories(folder.path() / "bin");
  const fs::path program = folder.path() / "bin" / "qrmhost";
  fs::copy_file(QRMHOST_PATH, program);
  const auto result = runChild({program.string(), "models"});
  expectUsageExit(result, (folder.path() / "lib" / "Orsel.Vantrel.qrm").string());
}

TEST(QrmhostModuleLoading, ModuleLogHonoursTheLevel) {
  const auto quiet = runQrmhost(withFakeModule({"models"}));
  EXPECT_EQ(quiet.exitStatus, 0);
  EXPECT_EQ(quiet.errLines().size(), 1u) << quiet.err;
  EXPECT_TRUE(contains(quiet.err, "[warning] FakeModule.cpp:")) << quiet.err;
  EXPECT_TRUE(contains(quiet.err, " initModule: fake module ready")) << quiet.err;

  const auto chatty = runQrmhost(withFakeModule({"--log-level", "0", "models"}));
  EXPECT_EQ(chatty.exitStatus, 0);
  EXPECT_EQ(countContaining(chatty.errLines(), "[debug] FakeModule.cpp:"), 2u) << chatty.err;  // start and end
  EXPECT_TRUE(contains(chatty.err, "initModule: fake module started")) << chatty.err;
  EXPECT_TRUE(contains(chatty.err, "finiModule: fake module finished")) << chatty.err;

  const auto errorsOnly = runQrmhost(withFakeModule({"--log-level", "3", "models"}));
  EXPECT_TRUE(errorsOnly.err.empty()) << errorsOnly.err;
}

TEST(QrmhostModels, OneLinePerIdentity) {
  const auto result = runQrmhost(withFakeModule({"--log-level", "3", "models"}));
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  const std::vector<std::string> expected = {
      R"({"kind":"model","vendor":"Vantrel","model":"VX-S10","firmware":["1.0","1.1"]})",
      R"({"kind":"model","vendor":"Vantrel","model":"VX-S10B","firmware":[]})",
      R"({"kind":"model","vendor":"Vantrel","model":"VX-D20","firmware":["2.0"]})",
  };
  EXPECT_EQ(result.outLines(), expected);
}

TEST(QrmhostModels, DetailsCarryChannelsDetectorsAndProperties) {
  const auto result = runQrmhost(withFakeModule({"--log-level", "3", "models", "--details"}));
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  const auto lines = result.outLines();
  ASSERT_EQ(lines.size(), 3u) << result.out;
  EXPECT_EQ(lines[0], R"({"kind":"model","vendor":"Vantrel","model":"VX-S10","firmware":["1.0","1.1"],)"
                      R"("video":[{"streams":[["Zelta","MJPEG"],["MJPEG"]]}],"audio_sources":1,"audio_destinations":0,)"
                      R"("io":["iodev_3x1"],"telemetry":0,)"
                      R"("detectors":[{"id":"md","type":"motion"},{"id":"tamper","type":"tamper"}],)"
                      R"("properties":[{"name":"version","value":2},{"name":"build","value":"2"},)"
                      R"({"name":"ratio","value":2.5},{"name":"night","value":true},)"
                      R"({"name":"label","value":"Fixed \"dome\""}]})");
  EXPECT_TRUE(contains(lines[1], R"("model":"VX-S10B")"));
  EXPECT_TRUE(contains(lines[1], R"("video":[{"streams":[["Zelta","MJPEG"],["MJPEG"]]}])"));
  EXPECT_EQ(lines[2], R"({"kind":"model","vendor":"Vantrel","model":"VX-D20","firmware":["2.0"],)"
                      R"("video":[{"streams":[["Zelta","MJPEG"]]},{"streams":[["MJPEG"]]}],"audio_sources":0,)"
                      R"("audio_destinations":0,"io":[],"telemetry":1,"detectors":[],"properties":[]})");
}

// The module copied alone into `folder`, with `repository` (if any) as its .rep beside it.
fs::path moduleCopyIn(const fs::path& folder, const std::string* repository) {
  const fs::path module = folder / "fake_module.qrm";
  fs::copy_file(FAKE_MODULE_PATH, module);
  if (repository) std::ofstream(folder / "fake_module.rep") << *repository;
  return module;
}

TEST(QrmhostModels, MissingBrokenOrEmptyRepositoryExitsTwo) {
  const std::string broken = "{\"models\": [", noModels = "{\"name\": \"Fake\"}";
  const struct {
    const std::string* repository;
    const char* part;
  } cases[] = {
      {nullptr, "cannot read repository"}, {&broken, "cannot read repository"}, {&noModels, "no \"models\" list"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.part);
    ScratchFolder folder("qrmhost-repository");
    // The fake module wants its repository too unless told otherwise.
    const auto result =
        runQrmhost({"--log-level", "3", "--module", moduleCopyIn(folder.path(), c.repository).string(), "models"},
                   {"FAKE_MODULE_SKIP_REPOSITORY=1"});
    expectUsageExit(result, c.part);
    if (c.repository != &noModels) {
      EXPECT_TRUE(contains(result.err, "fake_module.rep"));
    }
  }
}

TEST(QrmhostDevice, ReportsConnectedThenDisconnectedAndExitsZero) {
  const auto result = runQrmhost(withFakeCamera({"--log-level", "0", "device", "--seconds", "0.2"}));
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  const std::vector<std::string> expected = {
      R"({"kind":"device","state":"connected","code":0})",
      R"({"kind":"device","state":"disconnected","code":0})",
  };
  EXPECT_EQ(result.outLines(), expected);
  EXPECT_TRUE(contains(result.err, "connecting to http://127.0.0.1:9/ as VX-S10")) << result.err;
  EXPECT_FALSE(contains(result.out + result.err, kPassword));
  EXPECT_FALSE(contains(result.err, "never destroyed"));
}

TEST(QrmhostDevice, InterruptDisconnectsBeforeTheTime) {
  ChildProcess child(QRMHOST_PATH, withFakeCamera({"--log-level", "3", "device", "--seconds", "600"}));
  ASSERT_TRUE(child.waitForOutLine(R"("state":"connected")", Clock::now() + std::chrono::seconds(30)));
  child.sendSignal(SIGINT);
  const auto result = child.finish(Clock::now() + std::chrono::seconds(30));
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.outLines().back(), R"({"kind":"device","state":"disconnected","code":0})");
}

}  // namespace
}  // namespace qrmhost_test
