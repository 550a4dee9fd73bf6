// The stream SDK end to end: zelta-dump as a child process against the simulator's event stream
// (pictures with text headers and time blocks, thermal raw data of one or two sensors, control
// answers, audio, faults), and its usage errors.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "CamsimProcess.h"
#include "ChildProcess.h"
#include "ScratchFolder.h"

namespace {

using Json = nlohmann::json;

const char* const kPassword = "s3cret-pw";

// zelta-dump with `arguments`; the password shows in no output.
ChildResult runDump(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), ZELTA_DUMP_PATH);
  ChildResult result = runChild(arguments, {}, std::chrono::seconds(30));
  EXPECT_EQ((result.out + result.err).find(kPassword), std::string::npos) << result.out << result.err;
  return result;
}

std::vector<Json> linesOf(const ChildResult& result, const std::string& kind) {
  std::vector<Json> lines;
  for (const auto& text : result.outLines()) {
    const Json line = Json::parse(text, nullptr, false);
    EXPECT_FALSE(line.is_discarded()) << text;
    if (!line.is_discarded() && line.value("kind", "") == kind) lines.push_back(line);
  }
  return lines;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class ZeltaDump : public testing::Test {
 protected:
  void TearDown() override { EXPECT_EQ(camsim_.stop(), 0); }

  std::string url(const std::string& password = kPassword, const std::string& host = "127.0.0.1") const {
    return "http://admin:" + password + "@" + host + ":" + std::to_string(camsim_.httpPort()) +
           "/control/eventstream.jpg?fps=50";
  }

  // Listening on IPv6 and IPv4.
  CamsimProcess camsim_{
      {"--model", "VX-T40", "--picture", "320x180", "--user", "admin", "--password", kPassword, "--bind", "::"}};
};

// Each scene's temperatures come back from every sensor: the scene as minimum, a hot spot's
// temperature as maximum, whether the blocks are compressed and however they are split. (The
// first camera is addressed by an IPv6 literal in brackets.)
TEST_F(ZeltaDump, ThermalScenesComeBackAsTemperatures) {
  const struct {
    const char* scene;
    size_t sensors;
    double min, max;
    const char* host;
  } cases[] = {
      {"celsius=20.45&hot=85.05,10,20,5,5&sensors=1&compressed=1&blocks=3", 1, 20.45, 85.05, "[::1]"},
      {"celsius=-10.15&hot=&sensors=2&compressed=0&blocks=1", 2, -10.15, -10.15, "127.0.0.1"},
      {"celsius=36.65&hot=120.05,159,119,1,1&sensors=2&compressed=1&blocks=16", 2, 36.65, 120.05, "127.0.0.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scene);
    ASSERT_EQ(camsim_.request(std::string("/sim/thermal?") + c.scene).status, 200);
    const ChildResult result = runDump({url(kPassword, c.host), "--thermal", "--seconds", "0.8"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    // Pictures sent before the camera took the command carry no thermal data; all later ones do.
    const auto pictures = linesOf(result, "picture");
    size_t withThermal = 0;
    for (const auto& picture : pictures) {
      const Json& thermal = picture["thermal"];
      if (thermal.empty()) {
        EXPECT_EQ(withThermal, 0u) << "thermal data stopped";
        continue;
      }
      ++withThermal;
      ASSERT_EQ(thermal.size(), c.sensors) << picture.dump();
      for (size_t sensor = 0; sensor < c.sensors; ++sensor) {
        EXPECT_EQ(thermal[sensor]["sensor"], sensor);
        EXPECT_EQ(thermal[sensor]["width"], 160);
        EXPECT_EQ(thermal[sensor]["height"], 120);
        EXPECT_NEAR(thermal[sensor]["min"].get<double>(), c.min, 0.021);
        EXPECT_NEAR(thermal[sensor]["max"].get<double>(), c.max, 0.021);
      }
    }
    EXPECT_GE(withThermal, 1u) << result.out;
  }
  const auto bad = camsim_.request("/sim/thermal?sensors=3");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, "sensors is 1 or 2\r\n");
}

// The camera greets, answers every command with its id, and sends pictures with a text header
// and a time stamp, and audio packets; every picture is saved, garbage instead of the second is
// skipped. The SDK's own messages (with --verbose) never show the password.
TEST_F(ZeltaDump, ControlAnswersAudioAndSavedPictures) {
  camsim_.fault("path=/control/eventstream.jpg&garbage_part=2&count=1");
  ScratchFolder folder;
  const auto result = runDump({url(), "--seconds", "0.5", "--verbose", "--audio", "--save", folder.path().string()});
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_TRUE(contains(result.err, "sdk: Initialized streaming module for http://127.0.0.1:")) << result.err;
  const auto controls = linesOf(result, "control");
  ASSERT_GE(controls.size(), 4u) << result.out;
  EXPECT_EQ(controls[0]["id"], 0);
  EXPECT_TRUE(contains(controls[0]["text"], "eventstream"));
  // audiooutput, video_enable, live: ids 2, 3, 4 in order.
  for (int i = 1; i <= 3; ++i)
    EXPECT_EQ(Json::parse(controls[i]["text"].get<std::string>()), (Json{{"id", i + 1}, {"result", "ok"}}));
  const auto audio = linesOf(result, "audio");
  ASSERT_GE(audio.size(), 1u) << result.out;
  for (const auto& packet : audio) EXPECT_EQ(packet["bytes"], 16000 / 50 * 2);  // PCM16 per picture
  const auto pictures = linesOf(result, "picture");
  ASSERT_GE(pictures.size(), 2u);
  const int64_t now = std::chrono::system_clock::now().time_since_epoch() / std::chrono::microseconds(1);
  for (size_t i = 0; i < pictures.size(); ++i) {
    EXPECT_GT(pictures[i]["time_us"].get<int64_t>(), now - 60000000);
    EXPECT_LE(pictures[i]["time_us"].get<int64_t>(), now);
    EXPECT_EQ(pictures[i]["sections"], Json::array({"IMAGE"}));
    EXPECT_TRUE(pictures[i]["thermal"].empty());
    char name[40];
    std::snprintf(name, sizeof name, "picture-%06zu.jpg", i + 1);
    std::ifstream file(folder.file(name), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_GT(bytes.size(), 1000u) << name;
    ASSERT_EQ(bytes.size(), pictures[i]["bytes"].get<size_t>()) << name;
    EXPECT_EQ(bytes.substr(0, 2), "\xFF\xD8");
    EXPECT_EQ(bytes.substr(bytes.size() - 2), "\xFF\xD9");
  }
  EXPECT_LT(pictures[0]["time_us"].get<int64_t>(), pictures.back()["time_us"].get<int64_t>());
  const auto targets = camsim_.requestTargets();
  ASSERT_FALSE(targets.empty());
  EXPECT_EQ(targets[0], "/control/eventstream.jpg?fps=50");
}

// A refused password (the SDK tries three times) or a dropped stream (after the pictures that
// came) ends the dump with one line.
TEST_F(ZeltaDump, RefusedCredentialsOrADroppedStreamEndTheDump) {
  const ChildResult refused = runDump({url("wrong-pw"), "--seconds", "10"});
  EXPECT_EQ(refused.exitStatus, 3);
  EXPECT_EQ(refused.errLines(),
            std::vector<std::string>{"zelta-dump: http://127.0.0.1:" + std::to_string(camsim_.httpPort()) +
                                     "/: the camera refused the credentials"});
  EXPECT_FALSE(contains(refused.err + refused.out, "wrong-pw"));
  EXPECT_TRUE(linesOf(refused, "picture").empty());

  camsim_.fault("path=/control/eventstream.jpg&drop_after_parts=3&count=1");
  const ChildResult dropped = runDump({url(), "--seconds", "10"});
  EXPECT_EQ(dropped.exitStatus, 3);
  EXPECT_EQ(linesOf(dropped, "picture").size(), 3u) << dropped.out;
  EXPECT_EQ(dropped.errLines().size(), 1u) << dropped.err;
}

TEST(ZeltaDumpUsage, BadUsageIsOneLineAndExitTwo) {
  const std::string address = "http://admin:s3cret-pw@host/";
  std::vector<std::vector<std::string>> cases = {{}, {address, "--bogus"}};
  for (const char* bad : {"ftp://admin:s3cret-pw@host/", "http://admin:s3cret-pw@host:99999/", "http://admin@host/"})
    cases.push_back({bad});
  for (const char* seconds : {"-1", "nan"}) cases.push_back({address, "--seconds", seconds});
  for (const auto& arguments : cases) {
    const ChildResult result = runDump(arguments);
    EXPECT_EQ(result.exitStatus, 2);
    ASSERT_EQ(result.errLines().size(), 1u) << result.err;
    EXPECT_EQ(result.errLines()[0].rfind("zelta-dump: ", 0), 0u) << result.err;
    EXPECT_TRUE(result.out.empty()) << result.out;
  }
  const ChildResult help = runDump({"--help"});
  EXPECT_EQ(help.exitStatus, 0);
  EXPECT_TRUE(contains(help.out, "--thermal"));
}

}  // namespace
