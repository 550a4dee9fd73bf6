// qrmhost with the real module against the camera simulator: what a person sees when trying the
// module, end to end through dlopen, the contract and the camera's HTTP interface.
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "CamsimProcess.h"
#include "ScratchFolder.h"
#include "TestSupport.h"

namespace qrmhost_test {
namespace {

namespace fs = std::filesystem;

const char* const kSimPassword = "pw-9f3k";

// A whole-number field of a line, or -1.
long long numberField(const std::string& line, const std::string& name) {
  const std::string key = "\"" + name + "\":";
  const size_t at = line.find(key);
  return at == std::string::npos ? -1 : std::stoll(line.substr(at + key.size()));
}

class QrmhostCamsimTest : public ::testing::Test {
 protected:
  std::vector<std::string> against(std::vector<std::string> command, const std::string& model = "VX-S10",
                                   const std::string& logLevel = "3") {
    return qrmhost_test::against(addressOf(camera, kSimPassword), model, std::move(command), logLevel);
  }
  void TearDown() override {
    for (const ChildResult& run : runs) {
      EXPECT_FALSE(contains(run.out + run.err, kSimPassword));
      EXPECT_FALSE(contains(run.err, "never destroyed")) << run.err;
    }
  }
  ChildResult run(const std::vector<std::string>& arguments) {
    runs.push_back(runQrmhost(arguments));
    return runs.back();
  }
  bool requested(const std::string& target) const {
    const auto targets = camera.requestTargets();
    return std::find(targets.begin(), targets.end(), target) != targets.end();
  }

  CamsimProcess camera{{"--user", "admin", "--password", kSimPassword}};
  std::vector<ChildResult> runs;
};

TEST_F(QrmhostCamsimTest, DeviceConnectsAndDisconnectsAndTheModuleLogHonoursTheLevel) {
  const auto chatty = run(against({"device", "--seconds", "1"}, "VX-S10", "0"));
  EXPECT_EQ(chatty.exitStatus, 0) << chatty.err;
  const std::vector<std::string> expected = {R"({"kind":"device","state":"connected","code":0})",
                                             R"({"kind":"device","state":"disconnected","code":0})"};
  EXPECT_EQ(chatty.outLines(), expected);
  EXPECT_TRUE(contains(chatty.err, "connecting to " + addressOf(camera) + " as VX-S10")) << chatty.err;
  EXPECT_GE(countContaining(chatty.errLines(), "[debug] Device:"), 1u) << chatty.err;

  const auto quiet = run(against({"device", "--seconds", "0.2"}));
  EXPECT_EQ(quiet.outLines(), expected);
  EXPECT_TRUE(quiet.err.empty()) << quiet.err;
}

TEST_F(QrmhostCamsimTest, InterruptDisconnectsBeforeTheTime) {
  ChildProcess child(QRMHOST_PATH, against({"device", "--seconds", "600"}));
  ASSERT_TRUE(child.waitForOutLine(R"("state":"connected")", Clock::now() + std::chrono::seconds(30)));
  child.sendSignal(SIGINT);
  const auto result = child.finish(Clock::now() + std::chrono::seconds(30));
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.outLines().back(), R"({"kind":"device","state":"disconnected","code":0})");
}

TEST_F(QrmhostCamsimTest, LiveVideoWithAudioSettingsAndSavedPictures) {
  ScratchFolder folder;
  const auto result = run(against({"live", "--channel", "0", "--stream", "0", "--frames", "30", "--audio", "--save",
                                   folder.path().string(), "--set", "compression=3"}));
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  // The video source's lines carry no "source".
  expectOnce(result, {R"({"kind":"started"})", R"({"kind":"stopped"})", R"({"kind":"started","source":"audio"})",
                      R"({"kind":"stopped","source":"audio"})", R"({"kind":"settings","code":0})",
                      R"({"kind":"device","state":"connected","code":0})",
                      R"({"kind":"device","state":"disconnected","code":0})"});
  const auto frames = linesOfKind(result, "frame");
  ASSERT_GE(frames.size(), 30u) << result.out;
  EXPECT_EQ(frames[0].rfind(R"({"kind":"frame","codec":"Zelta","key":true,"size":)", 0), 0u) << frames[0];
  EXPECT_GE(countContaining(frames, R"("codec":"Zelta","key":false)"), 1u) << result.out;
  const auto audio = linesOfKind(result, "audio");
  EXPECT_GE(audio.size(), 1u) << result.out;

  const std::string summary = result.outLines().back();
  ASSERT_EQ(summary.rfind(R"({"kind":"summary",)", 0), 0u) << summary;
  EXPECT_EQ(numberField(summary, "frames"), static_cast<long long>(frames.size()));
  EXPECT_EQ(numberField(summary, "key_frames"), static_cast<long long>(countContaining(frames, "\"key\":true")));
  EXPECT_EQ(numberField(summary, "audio_frames"), static_cast<long long>(audio.size()));
  EXPECT_EQ(numberField(summary, "failures"), 0);

  // Key pictures are saved as .jpg, delta pictures (which need the key's tables) as .zelta.
  for (size_t i = 0; i < frames.size(); ++i) {
    char number[24];
    std::snprintf(number, sizeof number, "%06zu", i + 1);
    const std::string saved = folder.file(number + std::string(contains(frames[i], "\"key\":true") ? ".jpg" : ".zelta"));
    std::error_code missing;
    EXPECT_EQ(static_cast<long long>(fs::file_size(saved, missing)), numberField(frames[i], "size")) << saved;
  }
  EXPECT_TRUE(requested("/control/control?section=imagecontrol&quality=70"));
  EXPECT_TRUE(requested("/admin/audio?setMicro=1"));
}

// The camera names its model once asked; another --model streams, with one warning.
TEST_F(QrmhostCamsimTest, AModelOtherThanTheCamerasIsNamedOnce) {
  const auto other = run(against({"live", "--frames", "30"}, "VX-P50"));
  EXPECT_EQ(other.exitStatus, 0) << other.err;
  EXPECT_EQ(countContaining(other.errLines(), "qrmhost: the camera says it is a VX-S10, not the VX-P50 of --model"),
            1u)
      << other.err;
  EXPECT_FALSE(contains(run(against({"live", "--frames", "30"})).err, "says it is"));
}

TEST_F(QrmhostCamsimTest, LiveReportsAnOutageOnceAndGoesOn) {
  camera.fault("path=/control/faststream.jpg&drop_after_parts=5&count=1");
  const auto result = run(against({"live", "--frames", "15"}, "VX-S10", "0"));
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  expectOnce(result, {R"({"kind":"failed")"});
  EXPECT_GE(linesOfKind(result, "frame").size(), 15u);
}

// The end of a timed run against a camera that stopped sending: the source stops at once, its
// read is not left to the silence guard (which would log error 110 after 5 s).
TEST_F(QrmhostCamsimTest, TimedLiveStopsAtOnceWhenTheCameraStalls) {
  camera.fault("path=/control/faststream.jpg&stall_after_parts=3");
  const auto result = run(against({"live", "--seconds", "2"}, "VX-S10", "0"));
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(linesOfKind(result, "frame").size(), 3u) << result.out;
  expectOnce(result, {R"({"kind":"stopped"})"});
  EXPECT_TRUE(linesOfKind(result, "failed").empty()) << result.out;
  EXPECT_EQ(result.outLines().back().rfind(R"({"kind":"summary",)", 0), 0u) << result.out;
  EXPECT_FALSE(contains(result.err, "system:110")) << result.err;
}

// The exit status tells a script what happened, and every non-zero code has its reason beside it
// (a live run without a single picture ends with 3). Usage mistakes are found before anything
// connects: the camera sees no request for them.
TEST_F(QrmhostCamsimTest, ExitStatusesAndReasons) {
  camera.fault("path=/control/faststream.jpg&status=500");
  ScratchFolder folder;
  std::ofstream(folder.file("plain")) << "a file, not a folder";
  std::ofstream(folder.file("fleet.json"))
      << R"([{"camera":"http://a:b@127.0.0.1:1/","model":"VX-S10","live":[{}]},)"
      << R"({"camera":"http://a:b@127.0.0.1:2/","model":"vx-s10","live":[{}]}])";
  const struct {
    std::vector<std::string> arguments;
    int status;
    const char* part;  // in stdout, else in stderr
  } cases[] = {
      {qrmhost_test::against("http://admin:s3cret-pw@127.0.0.1:1/", "VX-S10", {"device", "--seconds", "1"}), 3,
       R"({"kind":"device","state":"failed","code":111,"error":"connection refused"})"},
      {qrmhost_test::against(addressOf(camera, "wrong"), "VX-S10", {"device", "--seconds", "1"}), 3,
       R"("code":401,"error":"HTTP 401 wrong user name or password"})"},
      {withModule({"autodetect", "http://127.0.0.1:1/"}), 3,
       R"({"kind":"autodetect","code":111,"error":"connection refused"})"},
      {against({"ptz", "preset-go", "64"}, "VX-P50"), 3,
       R"({"kind":"ptz","code":6,"error":"argument outside the model's limits"})"},
      {against({"live", "--seconds", "1"}), 3, R"("code":500,"error":"HTTP 500 internal server error")"},
      {against({"live", "--seconds", "1", "--save", folder.file("plain") + "/pictures"}), 4, "cannot use --save"},
      {against({"live", "--seconds", "nan"}), 2, "--seconds"},
      {against({"recordings", "--from", "yesterday"}), 2, "--from"},
      {against({"thermal", "--detector", "temperatures", "--range", "9:1"}), 2, "--range takes MIN:MAX"},
      {against({"device"}, "vx-s10"), 2, "did you mean VX-S10?"},
      {withModule({"fleet", "--config", folder.path().string()}), 2, "is a folder"},
      {withModule({"fleet", "--config", folder.file("fleet.json")}), 2, "entry 2 (127.0.0.1:2): unknown model vx-s10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.part);
    const auto result = run(c.arguments);
    EXPECT_EQ(result.exitStatus, c.status) << result.out << result.err;
    EXPECT_TRUE(contains(c.status == 2 || c.status == 4 ? result.err : result.out, c.part)) << result.out << result.err;
  }
  EXPECT_TRUE(camera.requestTargets("/control/event.jpg").empty()) << "a bad --from asks the camera nothing";
  EXPECT_TRUE(camera.requestTargets("/control/click.cgi").empty()) << "a preset outside the limits is not sent";
}

TEST_F(QrmhostCamsimTest, PtzAreaAndAutodetect) {
  const auto area = run(against({"ptz", "area", "0", "0", "1", "1"}, "VX-P50"));
  EXPECT_EQ(area.exitStatus, 0) << area.err;
  expectOnce(area, {R"({"kind":"ptz","code":0})"});
  EXPECT_EQ(camera.requestTargets("/control/click.cgi"),
            std::vector<std::string>{"/control/click.cgi?rect=0,0,1279,959"});

  const auto found = run(withModule({"autodetect", addressOf(camera, kSimPassword)}));
  EXPECT_EQ(found.exitStatus, 0) << found.err;
  EXPECT_EQ(found.out, "{\"kind\":\"autodetect\",\"brand\":\"Vantrel\",\"model\":\"VX-S10\",\"firmware\":\"4.2.1\"}\n");
}

TEST_F(QrmhostCamsimTest, IoReportsInputsAndSwitchesOutputs) {
  camera.get("/sim/io?cts=1");
  const auto result = run(against({"io", "--seconds", "1", "--output", "0=on", "--output", "3=off"}, "VX-IO60"));
  EXPECT_EQ(result.exitStatus, 3) << "an output answered 6\n" << result.err;
  expectOnce(result, {R"({"kind":"started"})", R"({"kind":"input","index":1,"active":true,"time":)",
                      R"({"kind":"output","index":0,"code":0})", R"({"kind":"output","index":3,"code":6,"error":)",
                      R"({"kind":"stopped"})"});
  EXPECT_TRUE(contains(camera.get("/sim/io"), "\"output\":true"));
  EXPECT_EQ(run(against({"io", "--output", "on"}, "VX-IO60")).exitStatus, 2);
}

// A board learns its inputs from the event sections of the stream qrmhost runs beside it.
TEST_F(QrmhostCamsimTest, IoOfABoardFollowsTheBackgroundStream) {
  camera.get("/sim/io?board=ZL232&input=0&state=1");
  const auto result = run(against({"io", "--index", "1", "--seconds", "3", "--output", "1=on"}, "VX-IO60"));
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  expectOnce(result, {R"({"kind":"input","index":0,"active":true,"time":)", R"({"kind":"output","index":1,"code":0})",
                      R"({"kind":"output_state","index":1,"active":true,"time":)", R"({"kind":"stopped"})"});
  EXPECT_TRUE(linesOfKind(result, "frame").empty()) << "the background stream's pictures are not shown";
  EXPECT_EQ(camera.requestTargets("/control/faststream.jpg").size(), 1u);
}

// The loudspeaker: the file's bytes reach the camera in 20 ms buffers, the level is set first, and
// the call's two lines frame the run. A model without a destination is a usage error.
TEST_F(QrmhostCamsimTest, SpeakSendsTheFileToTheLoudspeaker) {
  ScratchFolder folder;
  std::ofstream(folder.file("audio.raw"), std::ios::binary) << std::string(1000, '\x55');
  const auto result = run(against({"speak", "--file", folder.file("audio.raw"), "--set", "volume=80"}));
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(linesOfKind(result, "call"), (std::vector<std::string>{R"({"kind":"call","state":"established","code":0})",
                                                                   R"({"kind":"call","state":"ended","code":0})"}))
      << result.out;
  expectOnce(result, {R"({"kind":"settings","code":0})", R"({"kind":"sent","buffers":7,"bytes":1000})"});
  const std::string speaker = camera.get("/sim/speaker");
  EXPECT_EQ(numberField(speaker, "calls"), 1);
  EXPECT_LE(numberField(speaker, "bytes"), 1000) << speaker;
  EXPECT_GT(numberField(speaker, "bytes"), 0) << "the hang-up may come before the last 20 ms are out";
  EXPECT_TRUE(requested("/control/control?set&section=audio&SPEAKERLEVEL=80"));
  EXPECT_EQ(run(against({"speak"}, "VX-IO60")).exitStatus, 2);
}

}  // namespace
}  // namespace qrmhost_test
