// The I/O channels of a VX-IO60 on the camera simulator: the classic channel 0 (inputs, outages,
// outputs, stopping, the signal-lines answer) and the boards 1 "ZL232" (serial port), 2 "IO" (bus)
// and 3, the generic RS-232 box: their profiles, inputs and outputs through the live stream's event
// section, the start checks, the I/O manager's event lists and answer checks.
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "CamsimProcess.h"
#include "CapturingLogger.h"
#include "Device.h"
#include "Recorder.h"
#include "ShippedDevice.h"
#include "ShippedRepository.h"
#include "SignalLines.h"
#include "TestChannels.h"
#include "host/Nuvlet/GlobalService.h"

namespace {

using namespace std::chrono_literals;

// Everything an I/O channel reported, in order: "started", "input 0 on", "failed 256",
// "output 6" (an answer to SetOutput), "output_state 1 on" (a board's output), "stopped".
class RecordingIOHandler : public Talvo::GDRV::IIODeviceHandler,
                           public Talvo::GDRV::IDigitalOutputHandler,
                           public Recorder {
 public:
  void* Cast(const char* typeName) override { return QueryContract(typeName); }
  void* QueryContract(const char* typeName) override {
    if (Talvo::isContractName<Talvo::GDRV::IDigitalOutputHandler>(typeName))
      return static_cast<Talvo::GDRV::IDigitalOutputHandler*>(this);
    return nullptr;
  }
  void Failed(Talvo::IContract*, int32_t code) override { add("failed " + std::to_string(code)); }
  void Started(Talvo::IContract*) override { add("started"); }
  void Stopped(Talvo::IContract*) override { add("stopped"); }
  void StatisticUpdated(Talvo::IContract*, const char*, const char*) override {}
  void InputChanged(Talvo::IContract* channel, int32_t input, bool active, uint64_t time) override {
    record([&] {
      lastInputTime = time;
      reports_.push_back("input " + std::to_string(input) + (active ? " on" : " off"));
    });
    if (onInput) onInput(channel);
  }
  void OutputChanged(Talvo::IContract*, int32_t code) override { add("output " + std::to_string(code)); }
  void OutputStateChanged(Talvo::IContract*, int32_t output, bool active, uint64_t) override {
    add("output_state " + std::to_string(output) + (active ? " on" : " off"));
  }

  std::vector<std::string> waitFor(size_t count) const {
    waitUntil([&] { return reports_.size() >= count; }, 20s);
    return reports();
  }
  // Waits until `report` came (`times` times in all).
  bool waitForReport(const std::string& report, long times = 1) const {
    return waitUntil([&] { return std::count(reports_.begin(), reports_.end(), report) >= times; }, 20s);
  }
  std::vector<std::string> reports() const { return snapshot(&RecordingIOHandler::reports_); }
  // Destroys `io` and waits for the Stopped a running channel still sends on the process-wide
  // service, which the handler must outlive.
  void destroyAndWait(Talvo::GDRV::IIODevice* io) {
    io->Destroy();
    EXPECT_TRUE(waitUntil(  // the last of "started" and "stopped" is no "started"
        [&] {
          return std::find(reports_.rbegin(), reports_.rend(), "stopped") <=
                 std::find(reports_.rbegin(), reports_.rend(), "started");
        },
        20s));
  }
  uint64_t inputTime() const { return snapshot(&RecordingIOHandler::lastInputTime); }
  std::function<void(Talvo::IContract*)> onInput;

 private:
  uint64_t lastInputTime = 0;
  void add(std::string report) {
    record([&] { reports_.push_back(std::move(report)); });
  }
  std::vector<std::string> reports_;
};

constexpr uint32_t kZl232 = 1, kBusIO = 2, kGeneric = 3;  // the boards' channels

// The simulator's user is "admin" with the password "s3cr@t", which no log line may show.
class IOTest : public ::testing::Test {
 protected:
  void SetUp() override { connect(makeShippedDevice("VX-IO60", nullptr, &logger)); }
  void connect(std::unique_ptr<Vantrel::Device> made) {
    device = std::move(made);
    device->Connect(("http://admin:s3cr%40t@127.0.0.1:" + std::to_string(camera.httpPort()) + "/").c_str());
  }
  // A VX-IO60 whose I/O channel `index` has the integer parameters `parameters` instead.
  void useIOParameters(uint32_t index, const std::vector<std::pair<std::string, int>>& parameters) {
    device.reset();
    const auto info = loadShippedRepository();
    entry = *Talvo::Utility::findModelEntry(*info, "Vantrel", "VX-IO60", "");
    entry.ioDevices[index].parameters.clear();
    for (const auto& parameter : parameters)
      entry.ioDevices[index].parameters.push_back(
          std::make_shared<Talvo::GDRV::PropertyInt>(parameter.first, parameter.second));
    connect(std::make_unique<Vantrel::Device>(nullptr, entry, "VX-IO60", "", info,
                                              boost::make_shared<Vantrel::DeviceData>(), &logger));
  }
  Talvo::GDRV::IIODevice* createChannel(uint32_t index) { return io = device->CreateIODevice(&handler, index); }
  // Starts the channel and waits for its Started (the `n`th).
  void startChannel(long n = 1) {
    io->Start();
    ASSERT_TRUE(handler.waitForReport("started", n)) << logger.dump();
  }
  // The live stream of channel 0, which carries the event sections.
  void startStream() {
    video = device->CreateVideoSource(&videoHandler, 0, 0, &factory);
    ASSERT_NE(video, nullptr);
    video->Start();
  }
  void waitForRequests(const std::vector<std::string>& targets) {
    for (const auto& target : targets) ASSERT_TRUE(camera.waitForRequest(target, 1, 10s)) << target;
  }
  size_t count(const std::string& prefix) const { return camera.requestTargets(prefix).size(); }
  std::vector<std::string> requestsStartingWith(const std::string& prefix) const {
    auto found = camera.requestTargets(prefix);
    std::sort(found.begin(), found.end());
    return found;
  }
  // The level of the first line containing `part`; -1 when none.
  int levelOf(const std::string& part) const {
    for (const auto& line : logger.lines())
      if (line.message.find(part) != std::string::npos) return line.level;
    return -1;
  }
  void TearDown() override {
    if (io) handler.destroyAndWait(io);
    if (video) {
      video->Destroy();
      EXPECT_TRUE(videoHandler.waitForStopped(10s));
    }
    device.reset();
    for (const auto& line : logger.messages()) EXPECT_EQ(line.find("s3cr"), std::string::npos) << line;
  }

  std::shared_ptr<Talvo::Utility::GlobalService> service = Talvo::Utility::GlobalService::instance();
  CamsimProcess camera{{"--model", "VX-IO60", "--user", "admin", "--password", "s3cr@t"}};
  CapturingLogger logger;
  RecordingIOHandler handler;
  RecordingVideoHandler videoHandler;
  TestFrameFactory factory;
  Talvo::GDRV::ModelEntry entry;  // of a device made by useIOParameters
  std::unique_ptr<Vantrel::Device> device;
  Talvo::GDRV::IIODevice* io = nullptr;
  Talvo::GDRV::IVideoSource* video = nullptr;
};

const char kSignalPoll[] = "/control/rcontrol?action=rs232sigin";

// Channel 0, the classic one.
class IODeviceTest : public IOTest {
 protected:
  void SetUp() override {
    IOTest::SetUp();
    ASSERT_NE(createChannel(0), nullptr);
  }
  void setLines(const std::string& query) { camera.get("/sim/io?" + query); }
};

// A Stop without a running worker is answered with Stopped; inputs are reported as they change,
// one failure per outage and every input after it; the next Start polls again.
TEST_F(IODeviceTest, InputsAsTheyChangeOneFailurePerOutageAndTheFullReportAfterIt) {
  setLines("rxd=1");
  io->Stop();
  ASSERT_TRUE(handler.waitForReport("stopped"));
  io->Start();
  EXPECT_EQ(handler.waitFor(3), (std::vector<std::string>{"stopped", "started", "input 0 on"}));
  setLines("rxd=0&dsr=1");
  ASSERT_TRUE(handler.waitForReport("input 2 on"));
  const size_t before = count(kSignalPoll);
  camera.fault("path=/control/rcontrol&status=500&count=3");
  ASSERT_TRUE(handler.waitForReport("input 2 on", 2));
  EXPECT_GE(count(kSignalPoll) - before, 4u);
  io->Stop();
  io->Stop();
  ASSERT_TRUE(handler.waitForReport("stopped", 3));
  setLines("rxd=1");
  io->Start();
  EXPECT_EQ(handler.waitFor(13),
            (std::vector<std::string>{"stopped", "started", "input 0 on", "input 0 off", "input 2 on", "failed 500",
                                      "input 0 off", "input 1 off", "input 2 on", "stopped", "stopped", "started",
                                      "input 0 on"}))
      << "three refused polls, one failure, then every input once";
}

// Switches while running reach the camera (6 beyond the one output); one asked while the
// channel does not run is answered 12 at once, since no worker would ever take it.
TEST_F(IODeviceTest, OutputsWithinTheCountReachTheCameraOthersGive6AndStoppedOnesGive12) {
  io->SetOutput(&handler, 0, true);
  EXPECT_EQ(handler.reports(), std::vector<std::string>{"output 12"}) << "before the first Start";
  io->Start();
  io->SetOutput(&handler, 0, true);
  io->SetOutput(&handler, 1, false);  // VX-IO60's classic channel has one output
  EXPECT_EQ(handler.waitFor(4), (std::vector<std::string>{"output 12", "started", "output 0", "output 6"}));
  EXPECT_NE(camera.get("/sim/io").find("\"output\":true"), std::string::npos);
  EXPECT_EQ(camera.requestTargets("/control/rcontrol?action=sigout"),
            std::vector<std::string>{"/control/rcontrol?action=sigouthigh"});
  io->Stop();
  ASSERT_TRUE(handler.waitForReport("stopped"));
  io->SetOutput(&handler, 0, false);
  EXPECT_EQ(handler.reports().back(), "output 12") << "after Stop";
}

// Any value but "0" makes a line active; an answer without the lines ("RXD = 1") changes nothing
// and is logged once per 30 s; a poll the camera never answers fails with 256.
TEST_F(IODeviceTest, ALineIsActiveUnlessItIsZeroAndNoAnswerIs256) {
  setLines("raw=RXD%20%3D2%0D%0ACTS%20%3D00%0D%0ADSR%20%3D0%0D%0A");
  io->Start();
  EXPECT_EQ(handler.waitFor(3), (std::vector<std::string>{"started", "input 0 on", "input 1 on"}));
  setLines("raw=RXD%20%3D%200%0D%0ACTS%20%3D0%0D%0ADSR%20%3D0%0D%0A");
  ASSERT_TRUE(camera.waitForRequest(kSignalPoll, count(kSignalPoll) + 3, 10s));
  EXPECT_EQ(logger.count(" Input data does not match the specified structure"), 1u);
  camera.fault("path=/control/rcontrol&close=1&count=2");
  EXPECT_EQ(handler.waitFor(4), (std::vector<std::string>{"started", "input 0 on", "input 1 on", "failed 256"}));
}

// Stop and Destroy from the channel's own input report: nothing more reaches the host after
// Stopped, and the channel goes when its worker ends.
TEST_F(IODeviceTest, StopAndDestroyFromAnInputReport) {
  setLines("rxd=1&cts=1");
  handler.onInput = [this](Talvo::IContract*) {
    io->Stop();
    io->Destroy();
    io = nullptr;
  };
  auto* running = io;
  running->Start();
  EXPECT_EQ(handler.waitFor(3), (std::vector<std::string>{"started", "input 0 on", "stopped"}));
}

// The answer names three lines: a model listing four inputs gets the three, and a warning once.
TEST_F(IOTest, AModelWithMoreInputsThanLinesReportsTheThreeLines) {
  useIOParameters(0, {{"rayCount", 4}, {"relayCount", 1}});
  camera.get("/sim/io?rxd=1&cts=1&dsr=1");
  ASSERT_NE(createChannel(0), nullptr);
  startChannel();
  ASSERT_TRUE(camera.waitForRequest(kSignalPoll, 3, 10s));
  EXPECT_EQ(handler.reports(), (std::vector<std::string>{"started", "input 0 on", "input 1 on", "input 2 on"}));
  EXPECT_EQ(logger.count(" The model lists 4 inputs, the camera's answer carries 3: inputs from 3 on are not reported"),
            1u);
}

TEST(SignalLines, FindsTheThreeLinesAnywhereInTheAnswer) {
  using Lines = std::array<std::string, 3>;
  EXPECT_EQ(Vantrel::readSignalLines("RXD =1\r\nCTS =0\r\nDSR =0\r\n"), (Lines{"1", "0", "0"}));
  EXPECT_EQ(Vantrel::readSignalLines("head\nRXD =12\nCTS =0\nDSR =7"), (Lines{"12", "0", "7"}));
  EXPECT_EQ(Vantrel::readSignalLines("RXD =1x\r\nRXD =0\r\nCTS =1\r\nDSR =0\r\n"), (Lines{"0", "1", "0"}));
  for (const char* bad : {"", "RXD = 1\r\nCTS =0\r\nDSR =0\r\n", "RXD =1\r\nCTS =0\r\n", "RXD =\r\nCTS =0\r\nDSR =0",
                          "RXD =1\r\nDSR =0\r\nCTS =0\r\n", "RXD =1\rCTS =0\rDSR =0\r"})
    EXPECT_FALSE(Vantrel::readSignalLines(bad)) << bad;
}

struct BoardDefinitions {
  uint32_t index;
  std::vector<std::string> events;    // "/control/control?set&section=event_sig&sig=..."
  std::vector<std::string> profiles;  // "/admin/control?set&section=signaloutprofiles&profile=..."
};

// The event and output profiles of a board whose pins i carry input in[i] and output out[i].
BoardDefinitions boardDefinitions(uint32_t index, const std::string& name, const std::vector<std::string>& in,
                                  const std::vector<std::string>& out) {
  BoardDefinitions made{index, {}, {}};
  for (const char* kind : {"SI", "SO"})
    for (size_t i = 0; i < in.size(); ++i) {
      const std::string event = name + "_" + kind + std::to_string(i);
      made.events.push_back("/control/control?set&section=event_sig&sig=" + event + ":_profilename=" + event +
                            ":sig_dead=0:sig_sens=" + (kind[1] == 'I' ? "si" : "so") + ":si_pin=" + in[i] + ":so_pin=" +
                            out[i] + ":sio_trigger=" + (kind[1] == 'I' ? "close" : "open") + ":sio_time=0");
    }
  for (size_t i = 0; i < out.size(); ++i)
    for (const std::string state : {"on", "off"}) {
      const std::string profile = name + "_SO" + std::to_string(i) + (state == "on" ? "_ON" : "_OFF");
      made.profiles.push_back("/admin/control?set&section=signaloutprofiles&profile=" + profile + ":_profilename=" +
                              profile + ":so_pin=" + out[i] + ":so_state=toggle_" + state + ":so_time=1");
    }
  std::sort(made.events.begin(), made.events.end());
  std::sort(made.profiles.begin(), made.profiles.end());
  return made;
}

std::string messageProfile(const std::string& profile, const std::string& message) {
  return "/control/control?set&section=event_msg&msg=" + profile + ":_profilename=" + profile +
         ":msg_dead=5:msg_sens=ms:match=strcmp:case=0:message=:sender=:ev_name=" + message +
         ":ev_range=global:ev_match=none:ev_data=";
}

// Each board defines what the camera lacks and finds all of it on the next start. Each change of
// the event section's list reaches the host once; outputs switch by signal-output profiles (on the
// generic box by messages its rules run); an output beyond the board's two gives 6.
TEST_F(IOTest, EachBoardDefinesWhatTheCameraLacksAndReportsItsInputsAndOutputs) {
  const std::string serial = "zl0012345";  // the simulator's generic box
  struct Case {
    BoardDefinitions defined;
    std::vector<std::string> found;                            // logged at the second start
    std::vector<std::pair<std::string, std::string>> changes;  // /sim/io query, report
    std::string switched;                                      // the request of SetOutput(`output`, true)
    uint32_t output;
    std::string state;  // the board in /sim/io afterwards
  };
  // Four pins in the repository, two on the IO board: the others get empty pin names.
  BoardDefinitions generic{kGeneric,
                           {messageProfile("AN11H", serial + "_i1_H"), messageProfile("AN11L", serial + "_i1_L"),
                            messageProfile("AN12H", serial + "_i2_H"), messageProfile("AN12L", serial + "_i2_L")},
                           {}};
  const Case cases[] = {
      {boardDefinitions(kZl232, "ZL232", {"mo,29", "mo,30"}, {"mo,7", "mo,8"}),
       {" Profile ZL232_SO1_OFF already defined", " Event ZL232_SO1 already defined"},
       {{"board=ZL232&input=1&state=1", "input 1 on"}, {"board=ZL232&input=1&state=0", "input 1 off"}},
       "/control/rcontrol?action=sigout&name=ZL232_SO1_ON",
       1,
       "\"ZL232\":{\"inputs\":[false,false],\"outputs\":[false,true]}"},
      {boardDefinitions(kBusIO, "IO", {"kio,1", "kio,2", "", ""}, {"kio,1", "kio,2", "", ""}),
       {" Profile IO_SO1_OFF already defined", " Event IO_SO1 already defined"},
       {},
       "",
       0,
       ""},
      {generic,
       {" Looks like board zl0012345 has been already initialized",
        " Event AN12L for message zl0012345_i2_L already defined"},
       {{"board=" + serial + "&input=1&state=1", "input 1 on"},
        {"board=" + serial + "&input=1&state=0", "input 1 off"},
        {"board=" + serial + "&input=0&state=1", "input 0 on"}},
       "/control/rcontrol?action=message&name=zl0012345_o1_on",
       0,
       "\"zl0012345\":{\"inputs\":[true,false],\"outputs\":[true,false]}"},
  };
  startStream();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.defined.index);
    camera.clearRequests();
    const auto before = handler.reports();
    const long starts = std::count(before.begin(), before.end(), "started");
    const auto waitForNew = [&](const std::string& report) {
      return handler.waitForReport(report, std::count(before.begin(), before.end(), report) + 1);
    };
    ASSERT_NE(createChannel(c.defined.index), nullptr);
    startChannel(starts + 1);
    waitForRequests(c.defined.events);
    waitForRequests(c.defined.profiles);
    EXPECT_EQ(requestsStartingWith(c.defined.index == kGeneric ? "/control/control?set&section=event_msg"
                                                               : "/control/control?set&section=event_sig"),
              c.defined.events);
    EXPECT_EQ(requestsStartingWith("/admin/control?set&section=signaloutprofiles"), c.defined.profiles);
    for (const auto& change : c.changes) {
      camera.get("/sim/io?" + change.first);
      ASSERT_TRUE(waitForNew(change.second)) << logger.dump();
    }
    if (!c.switched.empty()) {
      io->SetOutput(&handler, c.output, true);
      io->SetOutput(&handler, 2, true);
      ASSERT_TRUE(waitForNew("output 6"));
      ASSERT_TRUE(waitForNew("output 0"));
      EXPECT_TRUE(camera.waitForRequest(c.switched, 1, 10s));
      ASSERT_TRUE(!c.output || waitForNew("output_state 1 on"));
      EXPECT_NE(camera.get("/sim/io").find(c.state), std::string::npos) << camera.get("/sim/io");
      auto reports = handler.reports();
      std::vector<std::string> expected{"started", "output 0", "output 6"};
      for (const auto& change : c.changes) expected.push_back(change.second);
      if (c.output) expected.push_back("output_state 1 on");
      std::sort(reports.begin() + before.size(), reports.end());
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(std::vector<std::string>(reports.begin() + before.size(), reports.end()), expected);
    }
    if (c.defined.index == kGeneric) {
      // The table the box got: ten messages with the box's prefix, rules for both inputs and outputs.
      const auto config = nlohmann::json::parse(
          camera.request("/api/json/config/ZL_232_IO_Box", "Authorization: Basic YWRtaW46czNjckB0\r\n")
              .body)[serial]["MessageConfig"];
      std::vector<std::string> messages, expected;
      for (const auto& message : config.at("Messages"))
        messages.push_back(message.value("Name", "") + " " + message.value("Dir", "") + " " +
                           message.value("Range", "") + " '" + message.value("Sig", "?") + "'");
      for (const char* name :
           {"i1_H", "i1_L", "i2_H", "i2_L", "o1_on", "o1_off", "o2_on", "o2_off", "o1_on_1sec", "o2_on_1sec"})
        expected.push_back(serial + "_" + name + " BI global ''");
      EXPECT_EQ(messages, expected);
      EXPECT_EQ(config.at("STM").at("Init").size(), 2u);
      EXPECT_EQ(config.at("STM").at("Rules").size(), 10u);
    }
    io->Stop();
    ASSERT_TRUE(handler.waitForReport("stopped", starts + 1));
    startChannel(starts + 2);
    for (const auto& line : c.found) EXPECT_TRUE(logger.waitFor(line, 10s)) << line;
    EXPECT_EQ(count("/control/control?set&section=event_"), c.defined.events.size());
    EXPECT_EQ(count("/admin/control?set&section=signaloutprofiles"), c.defined.profiles.size());
    handler.destroyAndWait(io);
    io = nullptr;
  }
  EXPECT_TRUE(logger.contains(" Unexpected input pin number 2"));
  EXPECT_EQ(levelOf(" Unexpected output pin number 3"), 0);
  EXPECT_GT(handler.inputTime(), 1500000000000u) << "the camera's time, in ms";
  EXPECT_EQ(logger.count(" Event ZL232_SI1, Ray 1 changed value to 1"), 1u);
  EXPECT_EQ(count("/api/json/config/ZL_232_IO_Box/"), 1u) << "the generic box's table is written once";
  EXPECT_TRUE(logger.contains(" Board 1 found on device, serial = 'zl0012345', initialized=0"));
  EXPECT_TRUE(logger.contains(" Boards found: 1"));
  EXPECT_TRUE(logger.contains(" Board 0 initialization was finished successfully"));
}

// A Stop before the first Start is answered with Stopped. A second Start warns and answers
// Started again; the profiles are not read twice. An output asked for at once waits for its profile.
TEST_F(IOTest, ASecondStartWarnsAndAnEarlyOutputWaitsForItsProfile) {
  ASSERT_NE(createChannel(kBusIO), nullptr);
  io->Stop();
  ASSERT_TRUE(handler.waitForReport("stopped"));
  io->Start();
  io->SetOutput(&handler, 3, true);
  io->Start();
  ASSERT_TRUE(handler.waitForReport("started", 2));
  EXPECT_EQ(levelOf(" Attempt to start already started device"), 3);
  ASSERT_TRUE(handler.waitForReport("output 0")) << logger.dump();
  const auto targets = camera.requestTargets();
  const auto at = [&](const std::string& target) { return std::find(targets.begin(), targets.end(), target); };
  EXPECT_LT(at("/admin/control?set&section=signaloutprofiles&profile=IO_SO3_ON:_profilename=IO_SO3_ON:so_pin=:so_state="
               "toggle_on:so_time=1"),
            at("/control/rcontrol?action=sigout&name=IO_SO3_ON"));
  EXPECT_EQ(count("/control/control?read&section=event_sig&sig"), 1u);
}

// The serial comes from the camera: with '/', '&' and '?' in it, it stays inside its value.
TEST_F(IOTest, GenericBoxSerialIsEncodedInEveryRequest) {
  camera.get("/sim/json?path=/api/json/config/ZL_232_IO_Box&body=%7B%22a%2Fb%26c%3Fd%22%3A%7B%7D%7D");
  ASSERT_NE(createChannel(kGeneric), nullptr);
  startChannel();
  const std::string serial = "a%2Fb%26c%3Fd";
  waitForRequests({"/api/json/config/ZL_232_IO_Box/" + serial + "/MessageConfig",
                   messageProfile("AN11H", serial + "_i1_H"), messageProfile("AN12L", serial + "_i2_L")});
  io->SetOutput(&handler, 0, true);
  EXPECT_TRUE(camera.waitForRequest("/control/rcontrol?action=message&name=" + serial + "_o1_on", 1, 10s));
}

struct StoppedStart {
  std::vector<std::pair<std::string, int>> parameters;
  std::string boxes;  // the camera's board list; empty: the simulator's own
  std::string message;
};

// Each of these ends the start with a message and without Started.
TEST_F(IOTest, GenericBoxStartStopsWithoutIndexWithoutA2x2BoxOrWithoutTheBoard) {
  const std::vector<StoppedStart> cases = {
      {{{"rayCount", 2}, {"relayCount", 2}},
       "",
       " Property 'baseZl232GenIndex' is not defined for current device in rep"},
      {{{"rayCount", 2}, {"relayCount", 4}, {"baseZl232GenIndex", 0}},
       "",
       " driver developed for 2x2 devices, this device is 2x4"},
      {{{"rayCount", 2}, {"relayCount", 2}, {"baseZl232GenIndex", 1}}, "", " Board 1 is not defined on device"},
      {{{"rayCount", 2}, {"relayCount", 2}, {"baseZl232GenIndex", 0}}, "%7B%7D", " Board 0 is not defined on device"},
      {{{"rayCount", 2}, {"relayCount", 2}, {"baseZl232GenIndex", 0}},
       "not%20json",
       " Can not read parameters from JSON: "},
  };
  for (const StoppedStart& start : cases) {
    SCOPED_TRACE(start.message);
    useIOParameters(kGeneric, start.parameters);
    camera.get("/sim/json?path=/api/json/config/ZL_232_IO_Box&" +
               (start.boxes.empty() ? std::string("reset=1") : "body=" + start.boxes));
    ASSERT_NE(createChannel(kGeneric), nullptr);
    io->Start();
    ASSERT_TRUE(logger.waitFor(start.message, 10s)) << logger.dump();
    EXPECT_EQ(levelOf(start.message), 3);
    io->Destroy();
    io = nullptr;
    ASSERT_TRUE(handler.waitForReport("stopped", static_cast<long>(&start - &cases[0]) + 1));
  }
  const auto reports = handler.reports();
  EXPECT_EQ(std::count(reports.begin(), reports.end(), "started"), 0);
  EXPECT_EQ(count("/control/control?set&section=event_msg"), 0u);
}

// Sections of the followed channel reach the board in order (names trimmed, picture bytes before
// them, the time's fraction in ms); a repeated list, no readable time or another channel: nothing.
TEST_F(IOTest, EventListsReachTheBoardOnlyAsChanges) {
  ASSERT_NE(createChannel(kZl232), nullptr);
  startChannel();
  device->registerEventChannel(0);
  static const char kPicture[] = "\xFF\xD8\xFF\xE0\x00\x10JFIF\nTIT=1\n\xFF\xFE\x00\x40";
  const std::string picture(kPicture, sizeof(kPicture) - 1);
  const auto section = [](const std::string& list) { return "SECTION EVENT\r\nTIT=1000\r\nEST=" + list + "\r\n"; };
  device->processEventFrame(0, section("ZL232_SI0,OTHER"));
  device->processEventFrame(0, section("ZL232_SI0,OTHER"));
  for (const std::string& noTime :
       {std::string("SECTION EVENT\r\nEST=\r\n"), picture + "SECTION EVENT\r\nEST=\r\n",
        std::string("SECTION EVENT\r\nTIT=12a\r\n"), std::string("SECTION EVENT\r\nTIT=1.\r\n"),
        std::string("SECTION EVENT\r\nTIT=99999999999999999999\r\n")})
    device->processEventFrame(0, noTime);
  device->processEventFrame(1, section(""));  // not the followed channel
  device->processEventFrame(0, picture + "#:R9IMG\nSECTION EVENT\nEST= OTHER ,, ZL232_SO0,\nTIT=1000.25\n");
  device->processEventFrame(0, section("ZL232_SO0"));
  device->processEventFrame(0, section(""));
  ASSERT_TRUE(handler.waitForReport("output_state 0 off"));
  EXPECT_EQ(handler.reports(), (std::vector<std::string>{"started", "input 0 on", "output_state 0 on", "input 0 off",
                                                         "output_state 0 off"}));
  EXPECT_EQ(handler.inputTime(), 1000250u);
  EXPECT_EQ(logger.count(" Cannot get timestamp"), 5u);
  device->unregisterEventChannel(0);
}

// Refused answers are logged under the request's name; a refused read defines nothing, a refused
// output switch hands the camera's error to the host.
TEST_F(IOTest, RefusedAnswersAreLoggedUnderTheRequestName) {
  camera.fault("path=%2Fcontrol%2Fcontrol%3Fread%26section%3Devent_sig&status=500&count=1");
  camera.fault("path=/control/rcontrol&status=403&count=1");
  ASSERT_NE(createChannel(kZl232), nullptr);
  startChannel();
  io->SetOutput(&handler, 0, false);
  ASSERT_TRUE(handler.waitForReport("output 403"));
  waitForRequests({"/admin/control?set&section=signaloutprofiles&profile=ZL232_SO1_OFF"});
  EXPECT_TRUE(logger.contains(", request: io: 1, ZL232 Get event profiles"));
  EXPECT_TRUE(logger.contains(", request: io: 1, ZL232 Set relay 0 to 0"));
  EXPECT_EQ(count("/control/control?set&section=event_sig"), 0u);
}

}  // namespace
