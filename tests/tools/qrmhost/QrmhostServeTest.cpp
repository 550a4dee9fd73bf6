// qrmhost serve against camera simulators, through real clients: curl for the API, the pictures
// and the events, promtool and a Prometheus server for the metrics.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <thread>
#include <memory>
#include <regex>

#include <nlohmann/json.hpp>

#include "CamsimProcess.h"
#include "ScratchFolder.h"
#include "TestSupport.h"

namespace qrmhost_test {
namespace {

using Json = nlohmann::json;
const char* const kSimPassword = "serve-pw-31";
const std::string kToken = "token-for-the-serve-test-0123";

struct Fetched {
  int status = 0;
  std::string head, body;
};

// `curl -i` with `arguments` before the URL; the answer split into status, head and body.
Fetched curl(const std::string& url, Lines arguments = {}) {
  arguments.insert(arguments.begin(), {"curl", "-s", "-i", "--max-time", "10"});
  arguments.push_back(url);
  const auto result = runChild(arguments);
  Fetched fetched;
  const size_t end = result.out.find("\r\n\r\n");
  fetched.head = result.out.substr(0, end);
  fetched.body = end == std::string::npos ? "" : result.out.substr(end + 4);
  std::sscanf(fetched.head.c_str(), "HTTP/%*s %d", &fetched.status);
  return fetched;
}

// The socket of a viewer that asks for `target` and never reads: a tiny receive buffer, so that
// the server's queue for it fills within a few pictures. (Close-on-exec: a child started later
// must not keep the connection open.)
int stalledViewer(uint16_t port, const std::string& target) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0), size = 4096;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  return fd;
}

bool hasProgram(const std::string& name) { return runChild({"sh", "-c", "command -v " + name}).exitStatus == 0; }

// Calls `attempt` every 200 ms until it returns true, `limit` at most.
bool pollUntil(const std::function<bool()>& attempt, std::chrono::seconds limit = std::chrono::seconds(30)) {
  for (const auto deadline = Clock::now() + limit; Clock::now() < deadline;) {
    if (attempt()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // paces the polls
  }
  return false;
}

// The camera entry of a serve config for the simulator `camera` as `model` (its URL with `query`)
// with a live channel 0 and the `more` keys.
std::string cameraEntry(const CamsimProcess& camera, const std::string& model, const std::string& more = "",
                        const std::string& query = "") {
  return R"({"camera":")" + addressOf(camera, kSimPassword) + query + R"(","model":")" + model +
         R"(","live":[{"channel":0}])" + more + "}";
}

// `qrmhost serve` of the `cameras` (entries, comma-separated) with `options`, until destroyed:
// then it ends on SIGINT with status 0, its output without the cameras' password.
class Serve {
 public:
  Serve(const std::string& cameras, const Lines& options = {"--listen", "127.0.0.1:0"}) {
    std::ofstream(configFile()) << "[" << cameras << "]";
    Lines arguments{"--log-level", "3", "serve", "--config", configFile(), "--health-every", "0.5"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    child_ = std::make_unique<ChildProcess>(QRMHOST_PATH, withModule(arguments), Lines{}, true);
    EXPECT_TRUE(child_->waitForOutLine("\"kind\":\"listening\"", Clock::now() + std::chrono::seconds(30)));
    url = Json::parse(splitLines(child_->outSoFar()).front()).value("url", "");
  }
  ~Serve() {
    child_->sendSignal(SIGINT);
    const auto result = child_->finish(Clock::now() + std::chrono::seconds(30));
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_FALSE(contains(result.out + result.err, kSimPassword));
  }
  // GET `path` until it answers 200 (30 s at most).
  Fetched whenThere(const std::string& path) const {
    Fetched fetched;
    pollUntil([&] { return (fetched = curl(url + path)).status == 200; });
    return fetched;
  }
  std::string configFile() const { return folder_.file("serve.json"); }

  std::string url;

 private:
  ScratchFolder folder_;
  std::unique_ptr<ChildProcess> child_;
};

Fetched post(const std::string& url, const std::string& body, Lines more = {}) {
  more.insert(more.end(), {"-d", body, "-H", "Content-Type: application/json"});
  return curl(url, more);
}

// A curl reading the event stream, once it is listening.
std::unique_ptr<ChildProcess> eventReader(const std::string& url) {
  auto events = std::make_unique<ChildProcess>("curl", Lines{"-s", "-N", "--max-time", "60", url + "api/events"});
  EXPECT_TRUE(events->waitForOut([](const std::string& out) { return contains(out, ": listening"); },
                                 Clock::now() + std::chrono::seconds(10)));
  return events;
}

// Three simulated cameras served by `qrmhost serve` on a free port, for the whole suite: a PTZ
// camera (live channel and telemetry), an I/O camera (live channel and I/O channel 0) and one
// with a motion detector.
class QrmhostServeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The PTZ camera's pictures are big enough to fill a stalled viewer's buffers within a second.
    for (const char* model : {"VX-P50", "VX-IO60", "VX-D20"})
      cameras.push_back(new CamsimProcess({"--model", model, "--user", "admin", "--password", kSimPassword, "--picture",
                                           cameras.empty() ? "640x360" : "96x64"}));
    camera = cameras[0];
    folder = new ScratchFolder;
    serve = new Serve(config());
    url = serve->url;
  }
  static void TearDownTestSuite() {
    delete serve;
    delete folder;
    for (auto* each : cameras) delete each;
    cameras.clear();
  }

  static std::string config() {
    return cameraEntry(*cameras[0], "VX-P50", R"(,"telemetry":[0])") + "," +
           cameraEntry(*cameras[1], "VX-IO60", R"(,"io":[0])") + "," +
           cameraEntry(*cameras[2], "VX-D20", R"(,"detectors":[{"channel":0,"detector":"motion"}])");
  }

  static Json channelsWhen(const std::function<bool(const Json&)>& done) {
    Json channels;
    if (!pollUntil([&] { return done(channels = Json::parse(curl(url + "api/channels").body)); }))
      ADD_FAILURE() << channels.dump();
    return channels;
  }

  static inline std::vector<CamsimProcess*> cameras;
  static inline CamsimProcess* camera = nullptr;  // the PTZ camera, cameras[0]
  static inline ScratchFolder* folder = nullptr;
  static inline Serve* serve = nullptr;
  static inline std::string url;
};

TEST_F(QrmhostServeTest, ChannelsPicturesAndMetrics) {
  const auto channels = channelsWhen([](const Json& list) {
    return list.size() == 6 && list[0]["frames"] > 0 && list[1]["frames"] > 0 && list[2]["frames"] > 0;
  });
  Lines ids;
  for (const auto& each : channels) ids.push_back(each.value("id", ""));
  EXPECT_EQ(ids, (Lines{"0-0-0", "1-0-0", "2-0-0", "telemetry-0-0", "io-1-0", "detector-2-0-motion"}));
  EXPECT_EQ(channels[2]["camera"], cameraName(*cameras[2]));
  const Json first = {{"camera", cameraName(*camera)}, {"kind", "video"}, {"state", "streaming"}, {"jpeg", true}};
  for (const auto& [key, value] : first.items()) EXPECT_EQ(channels[0][key], value) << key;

  const auto snapshot = curl(url + "api/channels/0-0-0/snapshot.jpg");
  EXPECT_EQ(snapshot.status, 200);
  EXPECT_TRUE(contains(snapshot.head, "Content-Type: image/jpeg"));
  EXPECT_EQ(snapshot.body.substr(0, 3), "\xFF\xD8\xFF");

  // A live stream read for 3 s: whole JPEG parts, each as long as it says, each with its tables:
  // the Zelta delta pictures come with the key picture's (ahead of the frame header, where the
  // camera's key pictures have the Huffman tables after it).
  const auto live = curl(url + "api/channels/0-0-0/live.mjpeg", {"--max-time", "3"});
  EXPECT_TRUE(contains(live.head, "Content-Type: multipart/x-mixed-replace; boundary=qrmhostpicture"));
  const std::regex part("--qrmhostpicture\r\nContent-Type: image/jpeg\r\nContent-Length: (\\d+)\r\n\r\n");
  size_t parts = 0, spliced = 0;
  for (std::sregex_iterator it(live.body.begin(), live.body.end(), part), end; it != end; ++it) {
    const size_t length = std::stoul((*it)[1]);
    const size_t at = it->position() + it->length();
    if (at + length + 2 > live.body.size()) break;  // the part curl's time-out cut
    EXPECT_EQ(live.body.substr(at, 2), "\xFF\xD8");
    EXPECT_EQ(live.body.substr(at + length - 2, 4), "\xFF\xD9\r\n");
    const std::string picture = live.body.substr(at, length);
    EXPECT_NE(picture.find("\xFF\xDB"), std::string::npos);
    spliced += picture.find("\xFF\xC4") < picture.find("\xFF\xC0") ? 1 : 0;
    ++parts;
  }
  EXPECT_GE(parts, 11u);  // a key picture comes every 10
  EXPECT_GT(spliced, 0u);

  const auto metrics = curl(url + "metrics");
  EXPECT_TRUE(contains(metrics.head, "Content-Type: text/plain; version=0.0.4"));
  const std::regex frames(R"(vantrel_frames_total\{camera=")" + cameraName(*camera) +
                          R"(",channel="0",stream="0"\} ([0-9]+))");
  std::smatch match;
  ASSERT_TRUE(std::regex_search(metrics.body, match, frames)) << metrics.body;
  EXPECT_GT(std::stoul(match[1]), 0u);
  for (const char* name :
       {"vantrel_bytes_total", "vantrel_failures_total", "vantrel_reconnects_total", "vantrel_dropped_parts_total",
        "vantrel_events_total", "vantrel_viewer_dropped_pictures_total", "vantrel_channel_up", "vantrel_fps",
        "vantrel_last_frame_age_seconds", "vantrel_viewers"})
    EXPECT_TRUE(contains(metrics.body, std::string("# TYPE ") + name + " ")) << name;
  if (!hasProgram("promtool")) GTEST_SKIP() << "promtool (Debian package prometheus) is not installed";
  const std::string file = folder->file("metrics.txt");
  std::ofstream(file) << metrics.body;
  const auto check = runChild({"sh", "-c", "promtool check metrics < " + file});
  EXPECT_EQ(check.exitStatus, 0) << check.out << check.err;

  const auto page = curl(url);
  EXPECT_EQ(page.status, 200);
  EXPECT_TRUE(contains(page.body, "<title>qrmhost console</title>"));
  for (const auto& answer : {snapshot.head, live.head, metrics.body, page.body, channels.dump()})
    EXPECT_FALSE(contains(answer, kSimPassword));
}

TEST_F(QrmhostServeTest, EveryMistakeHasItsStatusAndReason) {
  const std::string longHead = "X-Filler: " + std::string(9000, 'a');
  const Lines origin = {"-d", "{}", "-H", "Content-Type: application/json", "-H", "Origin: http://evil.example"};
  const struct {
    std::string path;
    Lines options;
    int status;
    std::string reason;
  } cases[] = {
      {"nothing", {}, 404, "no such path"},
      {"api/channels/9-9-9/live.mjpeg", {}, 404, "no channel 9-9-9"},
      {"api/channels/0-0-0/other", {}, 404, "no such path"},
      {"api/channels", {"-X", "DELETE"}, 405, "only GET and POST"},
      {"api/cameras/0/ptz", {"-d", "{}", "-H", "Content-Type: text/plain"}, 415, "application/json"},
      {"api/cameras/0/ptz", origin, 403, "another origin"},
      {"api/channels", {"-H", longHead}, 431, "head is too long"},
      {"api/cameras/0/ptz",
       {"-d", std::string(20000, ' '), "-H", "Content-Type: application/json"},
       413,
       "body is too long"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + std::to_string(c.status));
    const auto answer = curl(url + c.path, c.options);
    EXPECT_EQ(answer.status, c.status) << answer.head;
    EXPECT_TRUE(contains(answer.head, "Content-Type: application/json")) << answer.head;
    const auto body = Json::parse(answer.body, nullptr, false);
    EXPECT_EQ(body.value("code", 0), c.status);
    EXPECT_TRUE(contains(body.value("error", ""), c.reason)) << answer.body;
  }
}

TEST_F(QrmhostServeTest, PtzRequestsReachTheCamera) {
  const struct {
    std::string body;
    int status;
    std::string answer;  // the whole answer for 200, a part of the reason otherwise
    std::string cameraTarget;
  } cases[] = {
      {R"({"telemetry":0,"point":[0.2,0.8]})", 200, R"({"code":0})", "/control/click.cgi?x=100&y=200"},
      {R"({"area":[0,0,1,1]})", 200, R"({"code":0})", "/control/click.cgi?rect=0,0,1279,959"},
      {R"({"preset":2})", 200, R"({"code":0})", "/control/click.cgi?loadview=2"},
      {R"({"preset":64})", 200, R"({"code":6,"error":"argument outside the model's limits"})", ""},
      {R"({"point":[0.5,1.5]})", 400, "'point' must be [x,y], each from 0 to 1", ""},
      {R"({"area":[0,0,1]})", 400, "'area' must be [left,top,width,height]", ""},
      {R"({"point":[0,0],"preset":1})", 400, "one of 'point', 'area' or 'preset'", ""},
      {R"({"zoom":1})", 400, "unknown key 'zoom'", ""},
      {R"({"telemetry":1,"preset":1})", 404, "camera 0 has no telemetry channel 1 in the config", ""},
      {"[[[[[[1]]]]]]", 400, "the body must be a JSON object", ""},
      {"not json", 400, "the body must be a JSON object", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    camera->get("/sim/requests?clear=1");
    const auto answer = post(url + "api/cameras/0/ptz", c.body);
    EXPECT_EQ(answer.status, c.status) << answer.head;
    EXPECT_TRUE(c.status == 200 ? answer.body == c.answer + "\n" : contains(answer.body, c.answer)) << answer.body;
    const auto targets = camera->requestTargets();
    EXPECT_EQ(std::find(targets.begin(), targets.end(), c.cameraTarget) != targets.end(), !c.cameraTarget.empty());
  }
  EXPECT_EQ(post(url + "api/cameras/1/ptz", "{}").status, 404);
}

// Inputs, outputs and a detector's alarm become events; outputs are switched by POST.
TEST_F(QrmhostServeTest, InputsOutputsAndAlarmsAreEvents) {
  const auto events = eventReader(url);
  const auto outputs = [&](const std::string& body) { return post(url + "api/cameras/1/outputs", body); };
  EXPECT_EQ(outputs(R"({"io":0,"output":0,"active":true})").body, "{\"code\":0}\n");
  EXPECT_TRUE(contains(outputs(R"({"output":3,"active":true})").body, R"({"code":6,"error":)"));
  EXPECT_EQ(outputs(R"({"io":1,"output":0,"active":true})").status, 404);
  EXPECT_EQ(outputs(R"({"output":0,"active":1})").status, 400);
  EXPECT_TRUE(contains(cameras[1]->get("/sim/io"), "\"output\":true"));

  cameras[1]->get("/sim/io?cts=1");
  ASSERT_TRUE(
      cameras[2]->waitForRequest("/control/control?set&section=actions&ah1_name=orbexMD", 1, std::chrono::seconds(20)));
  const std::string poll = "/api/json/status/messagesystem/eventvariables/log";
  ASSERT_TRUE(cameras[2]->waitForRequest(poll, cameras[2]->requestTargets(poll).size() + 1, std::chrono::seconds(20)))
      << "a poll after provisioning";
  ASSERT_EQ(cameras[2]->request("/sim/trigger?event=orbexMD").status, 200);
  const auto seen = [](const std::string& out) {
    return contains(out, R"("kind":"input","id":"io-1-0")") &&
           contains(out, R"("kind":"detector","id":"detector-2-0-motion")");
  };
  ASSERT_TRUE(events->waitForOut(seen, Clock::now() + std::chrono::seconds(30))) << events->outSoFar();
  const std::string out = events->outSoFar();
  EXPECT_TRUE(contains(out, R"("io":0,"input":1,"active":true,"time":)")) << out;
  EXPECT_TRUE(contains(out, R"("channel":0,"detector":"motion","name":"onMotion","phase":"begin","time":)")) << out;
  const auto channels = channelsWhen([](const Json& list) { return list.size() == 6 && !list[4]["inputs"].empty(); });
  EXPECT_EQ(channels[4]["inputs"]["1"], true);
  EXPECT_EQ(channels[4]["outputs"]["0"], true);
}

// 31 viewers that read nothing and one that reads: the stalled ones lose pictures (counted), the
// reading one keeps getting them, and a 33rd viewer is turned away.
TEST_F(QrmhostServeTest, StalledViewersSlowNoOneAndAreCapped) {
  const uint16_t port = static_cast<uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
  std::vector<int> stalled;
  for (int i = 0; i < 31; ++i) stalled.push_back(stalledViewer(port, "/api/channels/0-0-0/live.mjpeg"));
  ChildProcess reading("curl", {"-s", "-N", "--max-time", "60", url + "api/channels/0-0-0/live.mjpeg"});
  channelsWhen([](const Json& list) { return list[0]["viewers"] == 32; });
  const auto refused = curl(url + "api/channels/0-0-0/live.mjpeg");
  EXPECT_EQ(refused.status, 503);
  EXPECT_TRUE(contains(refused.body, "as many viewers as it takes")) << refused.body;

  channelsWhen([](const Json& list) { return list[0]["viewer_dropped_pictures"] > 100; });
  const auto parts = [](const std::string& out) { return countContaining(splitLines(out), "--qrmhostpicture"); };
  const size_t before = parts(reading.outSoFar());
  EXPECT_TRUE(reading.waitForOut([&](const std::string& out) { return parts(out) >= before + 20; },
                                 Clock::now() + std::chrono::seconds(10)))
      << "the reading viewer goes on while the others stall";
  for (const int fd : stalled) close(fd);
  channelsWhen([](const Json& list) { return list[0]["viewers"] == 1; });
}

TEST_F(QrmhostServeTest, EventsTellAFailureAndTheRecovery) {
  const auto events = eventReader(url);
  channelsWhen([](const Json& list) { return list[0]["state"] == "streaming"; });
  camera->get("/sim/fault?path=/control/faststream.jpg&count=1&running=1&drop_after_parts=1");
  const auto both = [](const std::string& out) {
    return contains(out, "\"kind\":\"failed\"") && contains(out, "\"kind\":\"recovered\"");
  };
  ASSERT_TRUE(events->waitForOut(both, Clock::now() + std::chrono::seconds(20))) << events->outSoFar();
  for (const auto& line : splitLines(events->outSoFar())) {
    if (!contains(line, "\"kind\":\"failed\"")) continue;
    const auto event = Json::parse(line.substr(line.find('{')));
    EXPECT_EQ(event["id"], "0-0-0");
    EXPECT_EQ(event["camera"], cameraName(*camera));
    EXPECT_TRUE(event.contains("code") && event.contains("error") && event.contains("iso")) << line;
  }
  const auto metrics = curl(url + "metrics").body;
  EXPECT_TRUE(std::regex_search(metrics, std::regex("vantrel_failures_total\\{[^}]*\\} [1-9]"))) << metrics;
}

TEST_F(QrmhostServeTest, ATokenGuardsEveryPathButLogin) {
  const std::string tokenFile = folder->file("token");
  std::ofstream(tokenFile) << kToken << "\n";
  const Serve withToken(config(), {"--listen", "127.0.0.1:0", "--token-file", tokenFile});
  const std::string& guarded = withToken.url;
  EXPECT_EQ(curl(guarded + "api/channels").status, 401);
  EXPECT_EQ(curl(guarded + "metrics", {"-H", "Authorization: Bearer wrong-token-wrong-token"}).status, 401);
  EXPECT_EQ(curl(guarded + "metrics", {"-H", "Authorization: Bearer " + kToken}).status, 200);
  EXPECT_EQ(curl(guarded + "login?token=wrong").status, 401);
  const auto login = curl(guarded + "login?token=" + kToken);
  EXPECT_EQ(login.status, 303);
  EXPECT_TRUE(contains(login.head, "Set-Cookie: qrmhost_token=" + kToken + "; Path=/; HttpOnly")) << login.head;
  EXPECT_EQ(curl(guarded, {"-H", "Cookie: a=b; qrmhost_token=" + kToken}).status, 200);

  // Any address but loopback needs a token; a token too short is refused.
  std::ofstream(folder->file("short")) << "short\n";
  const std::string file = withToken.configFile();
  expectUsageExit(runQrmhost(withModule({"serve", "--config", file, "--listen", "0.0.0.0:0"})), "give a --token-file");
  expectUsageExit(runQrmhost(withModule({"serve", "--config", file, "--token-file", folder->file("short")})),
                  "at least 16 characters");
  expectUsageExit(runQrmhost(withModule({"serve", "--config", file, "--listen", "localhost"})), "ADDRESS:PORT");
}

// Headless Chromium loads the page: the live pictures show, a click steers the PTZ camera, and a
// failure of a channel and a detector's alarm show on their tiles.
TEST_F(QrmhostServeTest, TheConsolePageShowsLivePicturesAndFailures) {
  if (!hasProgram("chromium") || !hasProgram("chromedriver") ||
      runChild({"/usr/bin/python3", "-c", "import selenium"}).exitStatus != 0)
    GTEST_SKIP() << "chromium, chromium-driver or python3-selenium (Debian packages) are not installed";
  const char* screenshot = std::getenv("QRMHOST_SERVE_SCREENSHOT");  // docs/serve.png is taken so
  const auto result = runChild({"/usr/bin/python3", SERVE_BROWSER_SCRIPT, url, "http://" + cameraName(*camera),
                                "http://" + cameraName(*cameras[2]), "3", screenshot ? screenshot : ""},
                               {}, std::chrono::seconds(120));
  EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
  const auto seen = Json::parse(result.out, nullptr, false);
  EXPECT_EQ(seen.value("pictures", 0), 3) << result.out;
  // The middle of the picture, to a pixel of the page: the camera's point (250, 125).
  int x = 0, y = 0;
  ASSERT_EQ(std::sscanf(seen.value("point_request", "").c_str(), "/control/click.cgi?x=%d&y=%d", &x, &y), 2)
      << result.out;
  EXPECT_NEAR(x, 250, 10);
  EXPECT_NEAR(y, 125, 10);
  EXPECT_TRUE(seen.value("failure_shown", false)) << result.out;
  EXPECT_TRUE(seen.value("alarm_shown", false)) << result.out;
}

// The size in the frame header (SOF0) of a JPEG picture: {width, height}.
std::pair<int, int> jpegSize(const std::string& jpeg) {
  const size_t frame = jpeg.find("\xFF\xC0");
  if (jpeg.substr(0, 2) != "\xFF\xD8" || frame == std::string::npos || frame + 9 > jpeg.size()) return {0, 0};
  const auto byte = [&](size_t at) { return static_cast<unsigned char>(jpeg[at]); };
  return {byte(frame + 7) << 8 | byte(frame + 8), byte(frame + 5) << 8 | byte(frame + 6)};
}

// An H.264 camera, whose key pictures show as JPEG pictures (decoded at most once a second), and
// a thermal camera: heat maps (at least 480 wide) and the matrix's figures.
TEST(QrmhostServeOtherPicturesTest, H264KeyPicturesAndThermalHeatMapsShowAsJpeg) {
  CamsimProcess h264({"--model", "VX-H30", "--user", "admin", "--password", kSimPassword, "--picture", "320x240"});
  CamsimProcess thermal({"--model", "VX-T40", "--user", "admin", "--password", kSimPassword, "--picture", "96x64"});
  ASSERT_EQ(thermal.request("/sim/thermal?celsius=20&hot=60,40,30,20,10").status, 200);
  const Serve serve(cameraEntry(h264, "VX-H30", "", "?rtsp_port=" + std::to_string(h264.rtspPort())) + "," +
                    cameraEntry(thermal, "VX-T40", R"(,"thermal":[{"channel":0,"detector":"temperatures"}])"));
  const auto snapshot = serve.whenThere("api/channels/0-0-0/snapshot.jpg");
  ASSERT_EQ(snapshot.status, 200) << snapshot.head << snapshot.body;
  EXPECT_EQ(jpegSize(snapshot.body), std::make_pair(320, 240));
  const auto heatMap = serve.whenThere("api/channels/thermal-1-0-temperatures/snapshot.jpg");
  ASSERT_EQ(heatMap.status, 200) << heatMap.head << heatMap.body;
  EXPECT_GE(jpegSize(heatMap.body).first, 480);
  const auto channels = Json::parse(curl(serve.url + "api/channels").body);
  ASSERT_EQ(channels.size(), 3u);
  const auto& matrix = channels[2]["matrix"];
  EXPECT_EQ(channels[2]["kind"], "thermal");
  EXPECT_NEAR(matrix.value("min", 0.0), 20, 0.5) << channels.dump();
  EXPECT_NEAR(matrix.value("max", 0.0), 60, 0.5) << channels.dump();
}

// A Prometheus server started here scrapes qrmhost, and its query API sees the pictures.
TEST_F(QrmhostServeTest, PrometheusScrapesThePictureCount) {
  if (!hasProgram("prometheus")) GTEST_SKIP() << "prometheus (Debian package prometheus) is not installed";
  const std::string target = url.substr(std::string("http://").size(), url.size() - 8);
  std::ofstream(folder->file("prometheus.yml"))
      << "global: {scrape_interval: 1s}\nscrape_configs:\n"
      << "  - job_name: qrmhost\n    static_configs: [{targets: ['" << target << "']}]\n";
  const auto port = runChild(
      {"python3", "-c", "import socket; s=socket.socket(); s.bind(('127.0.0.1',0)); print(s.getsockname()[1])"});
  const std::string address = "127.0.0.1:" + splitLines(port.out).front();
  ChildProcess prometheus(
      "prometheus", {"--config.file=" + folder->file("prometheus.yml"), "--storage.tsdb.path=" + folder->file("tsdb"),
                     "--web.listen-address=" + address, "--log.level=error"});
  std::string answer;
  pollUntil(
      [&] {
        answer = curl("http://" + address + "/api/v1/query?query=vantrel_frames_total").body;
        const auto json = Json::parse(answer, nullptr, false);
        return json.is_object() && !json["data"]["result"].empty() &&
               std::stod(json["data"]["result"][0]["value"][1].get<std::string>()) > 0;
      },
      std::chrono::seconds(60));
  EXPECT_TRUE(contains(answer, "\"camera\":\"" + cameraName(*camera) + "\"")) << answer;
}

}  // namespace
}  // namespace qrmhost_test
