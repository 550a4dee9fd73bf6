// qrmhost's command line, module loading and `models`, driven from outside.
#include <filesystem>
#include <fstream>

#include "ScratchFolder.h"
#include "TestSupport.h"

namespace qrmhost_test {
namespace {

namespace fs = std::filesystem;

// Our own checks, and CLI11's refusals where a password could show. A channel the model lacks is
// refused before the camera is asked anything (no "connecting" in the log at level 1). A fleet's
// camera list names the entry of each mistake.
TEST(QrmhostCommandLine, UsageErrorsExitTwoWithOneLineAndNoPassword) {
  const auto withCamera = [](Lines command) { return against(kCamera, "VX-S10", command, "1"); };
  ScratchFolder folder;
  auto fleet = [&, configs = 0](const std::string& text) mutable {
    const std::string path = folder.file("fleet-" + std::to_string(++configs) + ".json");
    if (!text.empty()) std::ofstream(path) << text;
    return withModule({"fleet", "--config", path, "--seconds", "1"});
  };
  const std::string camera = std::string(R"("camera":")") + kCamera + "\"";
  const auto entry = [&](const std::string& rest) { return fleet("[{" + camera + "," + rest + "}]"); };
  const std::string good = "{" + camera + R"(,"model":"VX-S10","live":[{"channel":0}]})";
  const struct {
    Lines arguments;
    std::string part;
  } cases[] = {
      {withModule({"frobnicate"}), "frobnicate"},
      {{}, "no command"},
      {withCamera({"live", "--frames", "0"}), "--frames"},
      {withModule({"models", std::string("http://admin:") + kPassword + "@host/"}), "'http://host:80/'"},
      {withModule({"--log-level", "4", "models"}), "--log-level"},
      {withModule({std::string("--camra=") + kCamera, "device"}), "--camra"},
      {withModule({"--camera", "ftp://admin:s3cret-pw@127.0.0.1/", "--model", "VX-S10", "device"}),
       "--camera: unsupported scheme 'ftp'"},
      {withModule({"--camera", "http://admin:s3cret/pw@127.0.0.1/", "--model", "VX-S10", "device"}),
       "--camera: bad port"},  // a '/' in a password must be written %2F
      {withModule({"--model", "VX-S10", "device"}), "--camera"},
      {withModule({"--camera", kCamera, "device"}), "--model"},
      {withModule({"--log-level", "3", "--camera", kCamera, "--model", "VX-NONE", "--vendor", "Other", "device"}),
       "unknown model VX-NONE (vendor Other"},
      {withCamera({"live", "--set", "fps=fast:int"}), "--set fps"},
      {withCamera({"live", "--set", "fps"}), "NAME=VALUE"},
      {withCamera({"live", "--set", "title=" + std::string(1025, 't')}),
       "--set title: a text of 1025 characters, a camera takes at most 1024"},
      {withCamera({"live", "--channel", "7"}), "no video source for channel 7 stream 0 of VX-S10"},
      {withCamera({"live", "--audio", "--channel", "0", "--stream", "9"}), "no video source for channel 0 stream 9"},
      {withCamera({"speak", "--channel", "7"}), "no audio destination 7 for VX-S10"},
      {withCamera({"io", "--index", "99"}), "no I/O channel 99 for VX-S10"},
      {withCamera({"detect", "--detector", "nonesuch"}), "no detector 'nonesuch' on channel 0"},
      {withCamera({"ptz", "--index", "5", "preset-go", "1"}), "no telemetry channel 5 for VX-S10"},
      {against(kCamera, "VX-D20", {"detect", "--detector", "motion", "--window=0.5,0.5,0.6,0.1"}), "--window"},
      {against(kCamera, "VX-D20", {"detect", "--detector", "motion", "--window=a,b,c,d"}), "--window"},
      {against(kCamera, "VX-D20", {"detect", "--detector", "motion", "--polyline=0,0"}), "--polyline"},
      {fleet("[" + good + ", {"), "not JSON"},
      {fleet(R"({"camera":"x"})"), "a list of cameras expected"},
      {fleet("[" + good + R"(, {"model":"VX-S10","live":[{}]}])"), "entry 2: 'camera' is missing"},
      {fleet(R"([{"camera":"http://a:s3cret-pw@[::1/","model":"VX-S10","live":[{}]}])"), "entry 1: 'camera': "},
      {entry(R"("live":[{}])"), "entry 1 (127.0.0.1:9): 'model' is missing"},
      {entry(R"("model":"VX-S10")"), "entry 1 (127.0.0.1:9): 'live' is missing"},
      {entry(R"("model":"VX-S10","live":[{"stream":-1}])"), "live[0]: 'stream' must be a whole number from 0"},
      {entry(R"("model":"VX-S10","live":[{"audio":1}])"), "live[0]: 'audio' must be true or false"},
      {entry(R"("model":"VX-S10","live":[{},{"channel":0}])"), "live[1]: channel 0 stream 0 is listed twice"},
      {entry(R"("model":"VX-S10","lve":[])"), "unknown key 'lve'"},
      {entry(R"("model":"VX-S10","live":[{"settings":{"fps":[25]}}])"),
       "live[0]: setting 'fps' must be a number, true/false or a text"},
      {fleet("[" + good + "," + good + "]"), "entry 2 (127.0.0.1:9): the camera is listed twice"},
      {entry(R"("model":"VX-S10","live":[{"settings":{"t":")" + std::string(2000, 't') + R"("}}])"),
       "live[0]: setting 't': a text of 2000 characters, a camera takes at most 1024"},
      {entry(R"("model":"VX-NONE","live":[{}])"), "unknown model VX-NONE"},
      {fleet("[" + good + R"(,{"camera":"http://a:s3cret-pw@127.0.0.1:10/","model":"VX-S10","live":[{"channel":7}]}])"),
       "127.0.0.1:10: the module has no video source for channel 7 stream 0 of VX-S10"},
      {fleet(""), "cannot be read"},
      {withModule({"fleet", "--config", folder.path().string()}), "is a folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.part);
    const auto result = runQrmhost(c.arguments);
    expectUsageExit(result, c.part);
    EXPECT_FALSE(contains(result.err, kPassword));
  }
}

// The module copied into `folder` as Orsel.Vantrel.qrm, with `repository` (if any) beside it.
fs::path moduleCopyIn(const fs::path& folder, const char* repository) {
  const fs::path module = folder / "Orsel.Vantrel.qrm";
  fs::copy_file(VANTREL_MODULE_PATH, module);
  if (repository) fs::copy_file(repository, folder / "Orsel.Vantrel.rep");
  return module;
}

TEST(QrmhostModuleLoading, ModulesThatCannotBeUsedOrAreNotBesideTheProgramExitTwo) {
  expectUsageExit(runQrmhost({"--module", "/nonexistent/folder/Missing.qrm", "models"}),
                  "cannot load module: /nonexistent/folder/Missing.qrm");
  expectUsageExit(runQrmhost({"--module", NO_ENTRY_MODULE_PATH, "models"}), "lacks the entry point initModule");
  // Without its repository the module refuses to start; it says why on its own line.
  ScratchFolder folder;
  const auto refused = runQrmhost({"--module", moduleCopyIn(folder.path(), nullptr).string(), "models"});
  EXPECT_EQ(refused.exitStatus, 2);
  ASSERT_FALSE(refused.errLines().empty());
  EXPECT_TRUE(contains(refused.errLines().back(), "initModule returned false")) << refused.err;
  // A copy of qrmhost in a folder with no module beside it.
  fs::create_directories(folder.path() / "bin");
  const fs::path program = folder.path() / "bin" / "qrmhost";
  fs::copy_file(QRMHOST_PATH, program);
  expectUsageExit(runChild({program.string(), "models"}), (folder.path() / "lib" / "Orsel.Vantrel.qrm").string());
}

// The module beside a repository of our own, whose entries show every kind of value.
ChildResult modelsOfOurRepository(Lines arguments) {
  ScratchFolder folder;
  arguments.insert(arguments.begin(),
                   {"--log-level", "3", "--module", moduleCopyIn(folder.path(), MODELS_REPOSITORY).string()});
  return runQrmhost(arguments);
}

TEST(QrmhostModels, OneLinePerIdentityWithDetailsOnRequest) {
  const auto result = modelsOfOurRepository({"models"});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.outLines(), (Lines{
                                   R"({"kind":"model","vendor":"Vantrel","model":"VX-S10","firmware":["1.0","1.1"]})",
                                   R"({"kind":"model","vendor":"Vantrel","model":"VX-S10B","firmware":[]})",
                                   R"({"kind":"model","vendor":"Vantrel","model":"VX-D20","firmware":["2.0"]})",
                               }));
  const auto details = modelsOfOurRepository({"models", "--details"});
  const auto lines = details.outLines();
  ASSERT_EQ(lines.size(), 3u) << details.out << details.err;
  EXPECT_EQ(lines[0], R"({"kind":"model","vendor":"Vantrel","model":"VX-S10","firmware":["1.0","1.1"],)"
                      R"("video":[{"streams":[["Zelta","MJPEG"],["MJPEG"]]}],"audio_sources":1,"audio_destinations":0,)"
                      R"("io":["iodev_3x1"],"telemetry":0,)"
                      R"("detectors":[{"id":"md","type":"motion"},{"id":"tamper","type":"tamper"}],)"
                      R"("properties":[{"name":"version","value":2},{"name":"build","value":"2"},)"
                      R"({"name":"ratio","value":2.5},{"name":"night","value":true},)"
                      R"({"name":"label","value":"Fixed \"dome\""}]})");
  EXPECT_EQ(lines[2], R"({"kind":"model","vendor":"Vantrel","model":"VX-D20","firmware":["2.0"],)"
                      R"("video":[{"streams":[["Zelta","MJPEG"]]},{"streams":[["MJPEG"]]}],"audio_sources":0,)"
                      R"("audio_destinations":0,"io":[],"telemetry":1,"detectors":[],"properties":[]})");
}

}  // namespace
}  // namespace qrmhost_test
