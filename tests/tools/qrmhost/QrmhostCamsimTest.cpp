// qrmhost with the real module against the camera simulator: what a person sees when trying the
// module, end to end through dlopen, the contract and the camera's HTTP(S) interface (and its RTSP
// server, read back by ffprobe; heat maps decoded again with libpng), credentials and certificates.
#include <png.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include <nlohmann/json.hpp>

#include "CamsimProcess.h"
#include "HeatMap.h"
#include "ScratchFolder.h"
#include "TestSupport.h"

namespace qrmhost_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const char* const kSimPassword = "pw-9f3k";

// A whole-number field of a line, or -1.
long long numberField(const std::string& line, const std::string& name) {
  const std::string key = "\"" + name + "\":";
  const size_t at = line.find(key);
  return at == std::string::npos ? -1 : std::stoll(line.substr(at + key.size()));
}

class QrmhostCamsimTest : public ::testing::Test {
 protected:
  // A fresh simulator with `arguments` (the user admin with kSimPassword unless they name one).
  void restart(Lines arguments) {
    if (std::find(arguments.begin(), arguments.end(), "--user") == arguments.end())
      arguments.insert(arguments.end(), {"--user", "admin", "--password", kSimPassword});
    camera.reset();
    camera = std::make_unique<CamsimProcess>(arguments);
  }
  Lines against(Lines command, const std::string& model = "VX-S10", const std::string& logLevel = "3",
                const std::string& password = kSimPassword) {
    return qrmhost_test::against(addressOf(*camera, password), model, std::move(command), logLevel);
  }
  void TearDown() override {
    for (const ChildResult& run : runs) {
      EXPECT_FALSE(contains(run.out + run.err, kSimPassword));
      EXPECT_FALSE(contains(run.err, "never destroyed")) << run.err;
    }
  }
  ChildResult run(const Lines& arguments) {
    runs.push_back(runQrmhost(arguments));
    return runs.back();
  }
  static bool answered(const nlohmann::json& entry) { return entry["status"].get<int>() / 100 == 2; }
  // Requests of the camera's log whose target starts with `prefix` and that `match`.
  size_t logged(const std::string& prefix, bool (*match)(const nlohmann::json&) = answered) const {
    size_t count = 0;
    for (const auto& line : splitLines(camera->get("/sim/requests"))) {
      const auto entry = nlohmann::json::parse(line);
      count += entry["target"].get<std::string>().rfind(prefix, 0) == 0 && match(entry);
    }
    return count;
  }

  std::unique_ptr<CamsimProcess> camera =
      std::make_unique<CamsimProcess>(Lines{"--user", "admin", "--password", kSimPassword});
  std::vector<ChildResult> runs;
};

TEST_F(QrmhostCamsimTest, DeviceConnectsAndDisconnectsAndTheModuleLogHonoursTheLevel) {
  const auto chatty = run(against({"device", "--seconds", "1"}, "VX-S10", "0"));
  EXPECT_EQ(chatty.exitStatus, 0) << chatty.err;
  const Lines expected = {R"({"kind":"device","state":"connected","code":0})",
                          R"({"kind":"device","state":"disconnected","code":0})"};
  EXPECT_EQ(chatty.outLines(), expected);
  EXPECT_TRUE(contains(chatty.err, "connecting to " + addressOf(*camera) + " as VX-S10")) << chatty.err;
  EXPECT_GE(countContaining(chatty.errLines(), "[debug] Device:"), 1u) << chatty.err;

  const auto quiet = run(against({"device", "--seconds", "0.2"}));
  EXPECT_EQ(quiet.outLines(), expected);
  EXPECT_TRUE(quiet.err.empty()) << quiet.err;

  ChildProcess child(QRMHOST_PATH, against({"device", "--seconds", "600"}));
  ASSERT_TRUE(child.waitForOutLine(R"("state":"connected")", Clock::now() + 30s));
  child.sendSignal(SIGINT);
  const auto interrupted = child.finish(Clock::now() + 30s);
  EXPECT_EQ(interrupted.exitStatus, 0) << "an interrupt disconnects before the time\n" << interrupted.err;
  EXPECT_EQ(interrupted.outLines(), expected);
}

// Live video with audio, settings and saved pictures; an outage; a model other than the camera's
// named once.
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
    char name[32];
    std::snprintf(name, sizeof name, "%06zu.%s", i + 1, contains(frames[i], "\"key\":true") ? "jpg" : "zelta");
    std::error_code missing;
    EXPECT_EQ(static_cast<long long>(fs::file_size(folder.file(name), missing)), numberField(frames[i], "size"))
        << name;
  }
  EXPECT_EQ(logged("/control/control?section=imagecontrol&quality=70"), 1u);
  EXPECT_EQ(logged("/admin/audio?setMicro=1"), 1u);

  // An outage is reported once, and the stream goes on.
  camera->fault("path=/control/faststream.jpg&drop_after_parts=5&count=1");
  const auto outage = run(against({"live", "--frames", "15"}, "VX-S10", "0"));
  EXPECT_EQ(outage.exitStatus, 0) << outage.err;
  expectOnce(outage, {R"({"kind":"failed")"});
  EXPECT_GE(linesOfKind(outage, "frame").size(), 15u);

  // The camera names its model once asked; another --model streams, with one warning.
  EXPECT_FALSE(contains(result.err, "says it is"));
  const auto other = run(against({"live", "--frames", "30"}, "VX-P50"));
  EXPECT_EQ(other.exitStatus, 0) << other.err;
  EXPECT_EQ(countContaining(other.errLines(), "qrmhost: the camera says it is a VX-S10, not the VX-P50 of --model"), 1u)
      << other.err;
}

// Each command against a fresh simulator of its model that takes Digest only, addressed with
// "?auth=digest", the module logging everything. Every kind of request answers the challenge.
TEST_F(QrmhostCamsimTest, CommandsPrintTheirLinesAndReachTheCameraWithDigestOnly) {
  ScratchFolder folder;
  std::ofstream(folder.file("audio.raw"), std::ios::binary) << std::string(1000, '\x55');
  const char* const kRecordings = "/sim/recordings?count=3&length=3&gap=1&start=1500000000&pictures=2";
  // `sim` is asked first (when given); each of `once` is in exactly one output line, `never` in no
  // output; `requested` were answered once each; `starts`, when given: the lines but the device's,
  // each starting so.
  const auto check = [&](const std::string& sim, const char* model, const Lines& command, int status, const Lines& once,
                         const Lines& never = {}, const Lines& requested = {}, const Lines& starts = {}) {
    SCOPED_TRACE(command[0] + " " + command[1]);
    restart({"--model", model, "--auth", "digest"});
    ASSERT_TRUE(sim.empty() || camera->request(sim).status == 200) << sim;
    const auto result =
        run(qrmhost_test::against(addressOf(*camera, kSimPassword) + "?auth=digest", model, command, "0"));
    EXPECT_EQ(result.exitStatus, status) << result.err;
    expectOnce(result, once);
    for (const auto& part : never) EXPECT_FALSE(contains(result.out + result.err, part)) << part;
    for (const auto& target : requested) EXPECT_EQ(logged(target), 1u) << target;
    if (!starts.empty()) {
      Lines lines;
      for (const auto& line : result.outLines())
        if (!contains(line, R"("kind":"device")")) lines.push_back(line);
      ASSERT_EQ(lines.size(), starts.size()) << result.out;
      for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].rfind(starts[i], 0), 0u) << lines[i];
    }
    // Every request met the challenge and answered it (a one-request command such as ptz may end
    // before the model query it started beside it is answered).
    EXPECT_EQ(logged("", [](const nlohmann::json& entry) { return entry["auth"] == "basic"; }), 0u);
    EXPECT_GE(logged("", [](const nlohmann::json& entry) { return entry["auth"] == "digest" && answered(entry); }), 1u);
  };
  // The end of a timed run against a camera that stopped sending: the source stops at once, its
  // read is not left to the silence guard (which would log error 110 after 5 s).
  check("/sim/fault?path=/control/faststream.jpg&stall_after_parts=3", "VX-S10", {"live", "--seconds", "3"}, 0,
        {R"({"kind":"stopped"})", R"({"kind":"summary","frames":3,)"}, {R"("kind":"failed")", "system:110"});
  check("", "VX-P50", {"ptz", "area", "0", "0", "1", "1"}, 0, {R"({"kind":"ptz","code":0})"}, {},
        {"/control/click.cgi?rect=0,0,1279,959"});
  check("/sim/io?cts=1", "VX-IO60", {"io", "--seconds", "2", "--output", "0=on", "--output", "3=off"},
        3,  // an output answered 6
        {R"({"kind":"started"})", R"({"kind":"input","index":1,"active":true,"time":)",
         R"({"kind":"output","index":0,"code":0})", R"({"kind":"output","index":3,"code":6,"error":)",
         R"({"kind":"stopped"})"});
  EXPECT_TRUE(contains(camera->get("/sim/io"), "\"output\":true"));
  // A board learns its inputs from the event sections of the stream qrmhost runs beside it,
  // whose pictures are not shown.
  check("/sim/io?board=ZL232&input=0&state=1", "VX-IO60", {"io", "--index", "1", "--seconds", "3", "--output", "1=on"},
        0,
        {R"({"kind":"input","index":0,"active":true,"time":)", R"({"kind":"output","index":1,"code":0})",
         R"({"kind":"output_state","index":1,"active":true,"time":)", R"({"kind":"stopped"})"},
        {R"("kind":"frame")"});
  EXPECT_EQ(logged("/control/faststream.jpg"), 1u);
  // The loudspeaker: the file's bytes reach the camera in 20 ms buffers, the call's two lines
  // frame the run. The level is set first: the call does not read the camera's answer, so it
  // answers a challenge an earlier request met.
  check("", "VX-S10", {"speak", "--file", folder.file("audio.raw"), "--set", "volume=80"}, 0,
        {R"({"kind":"call","state":"established","code":0})", R"({"kind":"settings","code":0})",
         R"({"kind":"sent","buffers":7,"bytes":1000})", R"({"kind":"call","state":"ended","code":0})"},
        {}, {"/control/control?set&section=audio&SPEAKERLEVEL=80"});
  const std::string speaker = camera->get("/sim/speaker");
  EXPECT_EQ(numberField(speaker, "calls"), 1);
  EXPECT_LE(numberField(speaker, "bytes"), 1000) << speaker;
  EXPECT_GT(numberField(speaker, "bytes"), 0) << "the hang-up may come before the last 20 ms are out";
  check("", "VX-S10", {"live", "--frames", "10", "--audio"}, 0, {R"({"kind":"stopped","source":"audio"})"});
  check("", "VX-D20", {"detect", "--detector", "motion", "--seconds", "1"}, 0, {R"({"kind":"started"})"});
  check("", "VX-T40", {"thermal", "--detector", "temperatures", "--seconds", "1.5"}, 0, {R"({"kind":"stopped"})"});
  // The storage: three sequences of 3 s, 1 s apart, from 1500000000.5. A seek and a play to the
  // last one; the span, the ranges newest first and the holes between them.
  check(kRecordings, "VX-S10", {"playback", "--seek", "1500000008000", "--play", "--seconds", "20"}, 0, {}, {}, {},
        {R"({"kind":"frame","codec":"MJPEG","key":true,"time":1500000008500,"iso":"2017-07-14T02:40:08.500Z","size":)",
         R"({"kind":"seek","code":0})", R"({"kind":"play","code":0})",
         R"({"kind":"frame","codec":"Zelta","key":true,"time":1500000008500,"iso":"2017-07-14T02:40:08.500Z","size":)",
         R"({"kind":"audio","size":800,"time":1500000008500,"iso":"2017-07-14T02:40:08.500Z"})",
         R"({"kind":"frame","codec":"Zelta","key":false,"time":1500000010000,"iso":"2017-07-14T02:40:10.000Z","size":)",
         R"({"kind":"audio","size":800,"time":1500000010000,"iso":"2017-07-14T02:40:10.000Z"})",
         R"({"kind":"finished","code":104,"error":"connection closed by the camera"})",
         R"({"kind":"done","frames":3,"audio_frames":2})"});
  check(kRecordings, "VX-S10", {"recordings", "--from", "2017-07-14T02:40:00Z", "--to", "1500000012000", "--gaps"}, 0,
        {}, {}, {},
        {R"({"kind":"storage","begin":1500000000500,"end":1500000011500})",
         R"({"kind":"range","id":"1002","begin":1500000008500,"end":1500000011500})",
         R"({"kind":"range","id":"1001","begin":1500000004500,"end":1500000007500})",
         R"({"kind":"range","id":"1000","begin":1500000000500,"end":1500000003500})",
         R"({"kind":"gap","begin":1500000000000,"end":1500000000500})",
         R"({"kind":"gap","begin":1500000003500,"end":1500000004500})",
         R"({"kind":"gap","begin":1500000007500,"end":1500000008500})",
         R"({"kind":"gap","begin":1500000011500,"end":1500000012000})", R"({"kind":"done","code":0})"});
}

// The exit status tells a script what happened, and every non-zero code has its reason beside it
// (a live run without a single picture ends with 3). Usage mistakes are found before anything
// connects: the camera sees no request for them.
TEST_F(QrmhostCamsimTest, ExitStatusesAndReasons) {
  camera->fault("path=/control/faststream.jpg&status=500");
  ScratchFolder folder;
  std::ofstream(folder.file("plain")) << "a file, not a folder";
  const struct {
    Lines arguments;
    int status;
    const char* part;  // in stdout, else in stderr
  } cases[] = {
      {qrmhost_test::against("http://admin:s3cret-pw@127.0.0.1:1/", "VX-S10", {"device", "--seconds", "1"}), 3,
       R"({"kind":"device","state":"failed","code":111,"error":"connection refused"})"},
      {against({"device", "--seconds", "1"}, "VX-S10", "3", "wrong"), 3,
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
      {against({"io", "--output", "on"}, "VX-IO60"), 2, "--output"},
      {against({"speak"}, "VX-IO60"), 2, "no audio destination"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.part);
    const auto result = run(c.arguments);
    EXPECT_EQ(result.exitStatus, c.status) << result.out << result.err;
    EXPECT_TRUE(contains(c.status == 2 || c.status == 4 ? result.err : result.out, c.part)) << result.out << result.err;
  }
  EXPECT_TRUE(camera->requestTargets("/control/event.jpg").empty()) << "a bad --from asks the camera nothing";
  EXPECT_TRUE(camera->requestTargets("/control/click.cgi").empty()) << "a preset outside the limits is not sent";

  const auto found = run(withModule({"autodetect", addressOf(*camera, kSimPassword)}));
  EXPECT_EQ(found.exitStatus, 0) << found.err;
  EXPECT_EQ(found.out, "{\"kind\":\"autodetect\",\"brand\":\"Vantrel\",\"model\":\"VX-S10\",\"firmware\":\"4.2.1\"}\n");
}

// Provisioning, one alarm with its begin and end, the settings line, and a camera left as it was.
TEST_F(QrmhostCamsimTest, DetectPrintsTheAlarmsOfAProvisionedDetectorAndCleansUp) {
  restart({"--model", "VX-D20"});
  const char kPoll[] = "/api/json/status/messagesystem/eventvariables/log";
  ChildProcess qrmhost(QRMHOST_PATH,
                       against({"detect", "--detector", "motion", "--seconds", "9", "--set", "activityLevel=3",
                                "--window", "0.25,0.25,0.5,0.5", "--polyline", "0,0;0.5,0.5"},
                               "VX-D20"),
                       {}, true);
  const auto deadline = Clock::now() + 30s;
  ASSERT_TRUE(qrmhost.waitForOutLine(R"({"kind":"started"})", deadline)) << qrmhost.outSoFar();
  ASSERT_TRUE(camera->waitForRequest("/control/control?set&section=actions&ah1_name=orbexMD", 1, 10s));
  ASSERT_TRUE(camera->waitForRequest(kPoll, camera->requestTargets(kPoll).size() + 1, 10s))
      << "a poll after provisioning";
  ASSERT_EQ(camera->request("/sim/trigger?event=orbexMD").status, 200);
  const auto result = qrmhost.finish(deadline);
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  const auto lines = result.outLines();
  expectOnce(result, {R"({"kind":"settings","code":0})", R"({"kind":"stopped"})",
                      R"({"kind":"event","name":"onMotion","phase":"begin","time":)",
                      R"({"kind":"event","name":"onMotion","phase":"end","time":)"});
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], R"({"kind":"device","state":"disconnected","code":0})")
      << "the detector goes first";
  EXPECT_EQ(lines.back(), R"({"kind":"summary","events":2,"failures":0})");
  EXPECT_EQ(camera->get("/sim/profiles"),
            R"({"event_profiles":{"event_ima":[]},"message_profiles":[],"action_groups":{}})");
  EXPECT_EQ(logged("/control/control?section=event_ima&set_profile=ima:orbexMD&activity_level=3"), 1u);
  EXPECT_EQ(logged("/control/control?set&section=event_ima&motionwinid=1&motionreftime=0&motionnightoff=0"
                   "&ima_as_show_directions=1&motion_area=,320,240,640,480,col=green,id=1%0A,"
                   "poly=0x960/640x480,col=green,id=2"),
            1u);
}

TEST_F(QrmhostCamsimTest, LiveOnH264PrintsFramesAndSavesAStreamFfprobeDecodes) {
  restart({"--model", "VX-H30", "--picture", "320x240"});
  ScratchFolder folder;
  const auto result =
      run(qrmhost_test::against(addressOf(*camera, kSimPassword) + "?rtsp_port=" + std::to_string(camera->rtspPort()),
                                "VX-H30", {"live", "--frames", "40", "--save", folder.path().string()}));
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  const auto frames = linesOfKind(result, "frame");
  ASSERT_GE(frames.size(), 40u) << result.out;
  EXPECT_EQ(frames[0].rfind(R"({"kind":"frame","codec":"H264","key":true,"size":)", 0), 0u) << frames[0];
  EXPECT_GE(countContaining(frames, R"("codec":"H264","key":false)"), 1u) << result.out;
  const auto probe =
      runChild({"/usr/bin/ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                "stream=codec_name,width,height,nb_read_frames", "-of", "csv=p=0", folder.file("stream.h264")});
  EXPECT_EQ(probe.exitStatus, 0) << probe.err;
  EXPECT_EQ(probe.err, "") << "the stream decodes without errors";
  EXPECT_EQ(probe.out, "h264,320,240," + std::to_string(frames.size()) + "\n");
}

// `thermal`: the matrix lines and the heat maps, decoded again with libpng. (The password's '@'
// is written %40 in the address.)
TEST_F(QrmhostCamsimTest, ThermalPrintsMatricesAndWritesHeatMaps) {
  restart({"--model", "VX-T40", "--user", "admin", "--password", "s3cr@t"});
  ASSERT_EQ(camera->request("/sim/thermal?celsius=20&hot=60,40,30,20,10").status, 200);
  ScratchFolder folder;
  const auto result = run(against({"thermal", "--detector", "temperatures", "--seconds", "1.5", "--set",
                                   "ambientTemperature=21", "--heatmap", folder.path().string(), "--every", "4"},
                                  "VX-T40", "3", "s3cr%40t"));
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_FALSE(contains(result.out + result.err, "s3cr@t"));
  expectOnce(result, {R"({"kind":"settings","code":0})", R"({"kind":"stopped"})"});
  const auto matrices = linesOfKind(result, "matrix");
  for (const auto& text : matrices) {
    const auto line = nlohmann::json::parse(text);
    EXPECT_EQ(line["width"], 160);
    EXPECT_EQ(line["height"], 120);
    EXPECT_NEAR(line["min"].get<double>(), 20, 0.04);
    EXPECT_NEAR(line["max"].get<double>(), 60, 0.04);
    EXPECT_NEAR(line["mean"].get<double>(), 20 + 40.0 * 200 / 19200, 0.05);
  }
  ASSERT_GE(matrices.size(), 4u) << result.out;
  EXPECT_GE(camera->requestTargets("/control/control?set&section=thermal&uhu_tcomp_configure=1+1").size(), 1u);

  Lines pictures;
  for (const auto& entry : fs::directory_iterator(folder.path())) pictures.push_back(entry.path());
  EXPECT_EQ(pictures.size(), (matrices.size() + 3) / 4) << "every fourth matrix";
  ASSERT_FALSE(pictures.empty());
  EXPECT_EQ(fs::path(pictures.front()).filename().string().rfind("heatmap-", 0), 0u);
  // Three pixels a value (480 wide), the hottest point (in the hot block) marked with a cross.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&image, pictures.front().c_str()));
  ASSERT_EQ(image.format, PNG_FORMAT_RGB);
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr));
  ASSERT_EQ(image.width, 480u);
  ASSERT_EQ(image.height, 360u + qrmhost::kScaleBarRows);
  const auto at = [&](uint32_t x, uint32_t y) {
    const uint8_t* p = &rgb[(size_t(y) * 480 + x) * 3];
    return qrmhost::Rgb{p[0], p[1], p[2]};
  };
  const auto& scale = qrmhost::infernoScale();
  size_t marked = 0;
  for (uint32_t y = 0; y < 360; ++y)
    for (uint32_t x = 0; x < 480; ++x) {
      if (at(x, y) == qrmhost::kHottestMark) {
        ++marked;
        EXPECT_TRUE(x + 6 >= 120 && x < 186 && y + 6 >= 90 && y < 126) << "off the hot block: " << x << "," << y;
        continue;
      }
      const bool hot = x >= 120 && x < 180 && y >= 90 && y < 120;
      ASSERT_EQ(at(x, y), hot ? scale[255] : scale[0]) << x << "," << y;
    }
  EXPECT_EQ(marked, 25u) << "a cross of arm 6";
  EXPECT_EQ(at(0, 361), scale[0]) << "the scale bar starts cold";
  EXPECT_EQ(at(479, 361), scale[255]) << "and ends hot";
}

// Without "?auth=": Basic up front, refused, then Digest (autodetect too). A wrong password: one
// failure report with 401.
TEST(QrmhostCredentialsTest, BasicUpFrontThenDigestAndAWrongPasswordStillGives401) {
  CamsimProcess camera({"--user", "admin", "--password", kSimPassword, "--auth", "digest"});
  const auto live = runQrmhost(against(addressOf(camera, kSimPassword), "VX-S10", {"live", "--frames", "5"}));
  EXPECT_EQ(live.exitStatus, 0) << live.err;
  const auto found = runQrmhost(withModule({"autodetect", addressOf(camera, kSimPassword)}));
  EXPECT_TRUE(contains(found.out, R"("model":"VX-S10")")) << found.out << found.err;
  EXPECT_TRUE(contains(camera.get("/sim/requests"), R"("auth":"basic")"));

  const auto wrong = runQrmhost(against(addressOf(camera, "wrong"), "VX-S10", {"device", "--seconds", "1"}));
  EXPECT_EQ(wrong.exitStatus, 3) << wrong.err;
  expectOnce(wrong, {R"({"kind":"device","state":"failed","code":401)"});

  CamsimProcess either({"--user", "admin", "--password", kSimPassword, "--auth", "both"});
  const auto basic = runQrmhost(against(addressOf(either, kSimPassword), "VX-S10", {"live", "--frames", "5"}));
  EXPECT_EQ(basic.exitStatus, 0) << basic.err;
  EXPECT_FALSE(contains(either.get("/sim/requests"), R"("status":401)")) << "Basic is taken: no challenge";
}

// `fingerprint` shows the certificate, and a pinned one is the only one accepted. With
// ORSEL_VANTREL_TLS_VERIFY=1 and the camera's certificate trusted (made for "localhost"), the name
// the camera is addressed by is checked too: "localhost" passes, 127.0.0.1 does not. Without the
// certificate trusted neither passes.
TEST(QrmhostCredentialsTest, FingerprintShowsTheCertificateThatThePinThenRequiresAndVerificationChecksTheName) {
  ScratchFolder folder;
  const std::string certificate = folder.file("camera.pem");
  CamsimProcess camera({"--cert-out", certificate}, true);
  const std::string port = std::to_string(camera.httpsPort()), https = "https://127.0.0.1:" + port + "/";
  const auto shown = runQrmhost(withModule({"fingerprint", https}));
  EXPECT_EQ(shown.exitStatus, 0) << shown.err;
  EXPECT_EQ(shown.out, R"({"kind":"fingerprint","camera":"127.0.0.1:)" + port + R"(","sha256":")" +
                           camera.httpsFingerprint() + "\"}\n");
  expectUsageExit(runQrmhost(withModule({"fingerprint", "http://127.0.0.1/"})), "an https:// address expected");
  const auto nobody = runQrmhost(withModule({"fingerprint", "https://127.0.0.1:1/"}));
  EXPECT_EQ(nobody.exitStatus, 3);
  EXPECT_TRUE(contains(nobody.out, R"("code":111,"error":"connection refused")")) << nobody.out;

  std::string other = camera.httpsFingerprint();
  other[0] = other[0] == 'A' ? 'B' : 'A';
  const auto check = [](const std::string& address, const Lines& environment, int status, const char* line) {
    SCOPED_TRACE(address + (environment.empty() ? "" : " " + environment[1]));
    const auto result = runQrmhost(against(address, "VX-S10", {"device", "--seconds", "0.5"}), environment);
    EXPECT_EQ(result.exitStatus, status) << result.out << result.err;
    if (*line) expectOnce(result, {line});
  };
  check(https + "?tls_fingerprint=" + camera.httpsFingerprint(), {}, 0,
        R"({"kind":"device","state":"connected","code":0})");
  check(https + "?tls_fingerprint=" + other, {}, 3,
        R"({"kind":"device","state":"failed","code":266,"error":"the camera's certificate is not the one)");
  const Lines verify = {"ORSEL_VANTREL_TLS_VERIFY=1", "SSL_CERT_FILE=" + certificate};
  check("https://localhost:" + port + "/", verify, 0, "");
  check(https, verify, 3, "");
  check("https://localhost:" + port + "/", {verify[0], "SSL_CERT_FILE=" + folder.file("e.pem")}, 3, "");
}

}  // namespace
}  // namespace qrmhost_test
