// The classic I/O channel against the camera simulator: inputs reported as they change, one
// failure per outage and the full report after it, outputs and their limits, stopping from
// anywhere; and the signal-lines answer read byte by byte.
#include "IODevice.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "IOFixture.h"
#include "SignalLines.h"
#include "TestHost.h"
#include "host/Nuvlet/GlobalService.h"

namespace {

class IODeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    device = makeShippedDevice("VX-IO60", nullptr, &logger);
    device->Connect(("http://admin:s3cr%40t@127.0.0.1:" + std::to_string(camera.httpPort()) + "/").c_str());
    io = device->CreateIODevice(&handler, 0);
    ASSERT_NE(io, nullptr);
  }
  void TearDown() override {
    if (io) handler.destroyAndWait(io);
    device.reset();
    for (const auto& line : logger.messages()) EXPECT_EQ(line.find("s3cr"), std::string::npos) << line;
  }
  void setLines(const std::string& query) { camera.get("/sim/io?" + query); }
  size_t signalPolls() const {
    size_t n = 0;
    for (const auto& target : camera.requestTargets()) n += target == "/control/rcontrol?action=rs232sigin";
    return n;
  }

  std::shared_ptr<Talvo::Utility::GlobalService> service = Talvo::Utility::GlobalService::instance();
  CamsimProcess camera{{"--model", "VX-IO60", "--user", "admin", "--password", "s3cr@t"}};
  CapturingLogger logger;
  RecordingIOHandler handler;
  std::unique_ptr<Vantrel::Device> device;
  Talvo::GDRV::IIODevice* io = nullptr;
};

TEST_F(IODeviceTest, InputsAsTheyChangeOneFailurePerOutageAndTheFullReportAfterIt) {
  setLines("rxd=1");
  io->Start();
  EXPECT_EQ(handler.waitFor(2), (std::vector<std::string>{"started", "input 0 on"}));
  setLines("rxd=0&dsr=1");
  EXPECT_EQ(handler.waitFor(4), (std::vector<std::string>{"started", "input 0 on", "input 0 off", "input 2 on"}));

  const size_t before = signalPolls();
  camera.fault("path=/control/rcontrol&status=500&count=3");
  const auto reports = handler.waitFor(8);
  EXPECT_EQ(std::vector<std::string>(reports.begin() + 4, reports.end()),
            (std::vector<std::string>{"failed 500", "input 0 off", "input 1 off", "input 2 on"}))
      << "three refused polls, one failure, then every input once";
  EXPECT_GE(signalPolls() - before, 4u);

  io->Stop();
  EXPECT_EQ(handler.waitFor(9).back(), "stopped");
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
  const auto targets = camera.requestTargets();
  EXPECT_EQ(std::count(targets.begin(), targets.end(), "/control/rcontrol?action=sigouthigh"), 1);
  EXPECT_EQ(std::count(targets.begin(), targets.end(), "/control/rcontrol?action=sigoutlow"), 0);
  io->Stop();
  ASSERT_TRUE(handler.waitForReport("stopped"));
  io->SetOutput(&handler, 0, false);
  EXPECT_EQ(handler.reports().back(), "output 12") << "after Stop";
}

// A Stop without a running worker (before the first Start, a second Stop) is answered with
// Stopped and leaves the next Start polling.
TEST_F(IODeviceTest, AStopWithoutAWorkerIsAnsweredAndTheNextStartPolls) {
  setLines("rxd=1");
  io->Stop();
  EXPECT_EQ(handler.waitFor(1), std::vector<std::string>{"stopped"});
  io->Start();
  EXPECT_EQ(handler.waitFor(3), (std::vector<std::string>{"stopped", "started", "input 0 on"}));
  io->Stop();
  io->Stop();
  EXPECT_EQ(handler.waitFor(5), (std::vector<std::string>{"stopped", "started", "input 0 on", "stopped", "stopped"}));
  setLines("rxd=0");
  io->Start();
  EXPECT_EQ(handler.waitFor(7), (std::vector<std::string>{"stopped", "started", "input 0 on", "stopped", "stopped",
                                                          "started", "input 0 off"}));
}

// Any value but "0" makes a line active; a poll the camera never answers fails with 256.
TEST_F(IODeviceTest, ALineIsActiveUnlessItIsZeroAndNoAnswerIs256) {
  camera.get("/sim/io?raw=RXD%20%3D2%0D%0ACTS%20%3D00%0D%0ADSR%20%3D0%0D%0A");
  io->Start();
  EXPECT_EQ(handler.waitFor(3), (std::vector<std::string>{"started", "input 0 on", "input 1 on"}));
  camera.fault("path=/control/rcontrol&close=1&count=2");
  EXPECT_EQ(handler.waitFor(4).back(), "failed 256");
}

// A camera whose answer does not hold the lines changes nothing and is logged once per 30 s.
TEST_F(IODeviceTest, AnswersWithoutTheLinesChangeNothing) {
  camera.get("/sim/io?raw=RXD%20%3D%201%0D%0ACTS%20%3D0%0D%0ADSR%20%3D0%0D%0A");  // "RXD = 1": a blank too many
  io->Start();
  ASSERT_TRUE(camera.waitForRequest("/control/rcontrol?action=rs232sigin", 3, 10s));
  io->Stop();
  EXPECT_EQ(handler.waitFor(2), (std::vector<std::string>{"started", "stopped"}));
  EXPECT_EQ(logger.count(" Input data does not match the specified structure"), 1u);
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

// The camera's answer names three lines: a model listing four inputs gets the three, and a
// warning once.
TEST_F(IOTest, AModelWithMoreInputsThanLinesReportsTheThreeLines) {
  useIOParameters(0, {{"rayCount", 4}, {"relayCount", 1}});
  camera.get("/sim/io?rxd=1&cts=1&dsr=1");
  ASSERT_NE(createChannel(0), nullptr);
  startChannel();
  ASSERT_TRUE(handler.waitForReport("input 2 on"));
  ASSERT_TRUE(camera.waitForRequest("/control/rcontrol?action=rs232sigin", 3, 10s));
  const auto reports = handler.reports();
  EXPECT_EQ(std::count_if(reports.begin(), reports.end(), [](const std::string& r) { return r.find("input 3") == 0; }),
            0);
  EXPECT_EQ(logger.count(" The model lists 4 inputs, the camera's answer carries 3: inputs from 3 on are not reported"),
            1u);
}

TEST(SignalLines, FindsTheThreeLinesAnywhereInTheAnswer) {
  using Lines = std::array<std::string, 3>;
  EXPECT_EQ(Vantrel::readSignalLines("RXD =1\r\nCTS =0\r\nDSR =0\r\n"), (Lines{"1", "0", "0"}));
  EXPECT_EQ(Vantrel::readSignalLines("head\nRXD =12\nCTS =0\nDSR =7"), (Lines{"12", "0", "7"}));
  EXPECT_EQ(Vantrel::readSignalLines("RXD =1x\r\nRXD =0\r\nCTS =1\r\nDSR =0\r\n"), (Lines{"0", "1", "0"}));
  for (const char* bad : {"", "RXD = 1\r\nCTS =0\r\nDSR =0\r\n", "RXD =1\r\nCTS =0\r\n", "RXD =\r\nCTS =0\r\nDSR =0",
                          "RXD =1\r\nDSR =0\r\nCTS =0\r\n", "RXD =1\rCTS =0\rDSR =0\r"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(Vantrel::readSignalLines(bad));
  }
}

}  // namespace
