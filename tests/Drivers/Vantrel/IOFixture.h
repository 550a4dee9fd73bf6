// The I/O channel tests' recording handler and fixture: a VX-IO60 (classic channel 0, boards 1
// "ZL232", 2 "IO", 3 the generic RS-232 box) on the simulator, with the live stream whose event
// sections reach the boards. Header-only.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CamsimProcess.h"
#include "CapturingLogger.h"
#include "Device.h"
#include "Recorder.h"
#include "ShippedDevice.h"
#include "ShippedRepository.h"
#include "TestChannels.h"
#include "host/Nuvlet/GlobalService.h"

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

  // Waits until `count` reports came, and returns them all.
  std::vector<std::string> waitFor(size_t count) const {
    waitUntil([&] { return reports_.size() >= count; }, 20s);
    return reports();
  }
  // Waits until `report` came (`times` times in all).
  bool waitForReport(const std::string& report, long times = 1) const {
    return waitUntil([&] { return std::count(reports_.begin(), reports_.end(), report) >= times; }, 20s);
  }
  std::vector<std::string> reports() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return reports_;
  }
  // Destroys `io` and waits for the Stopped a running channel still sends on the process-wide
  // service, which the handler must outlive.
  void destroyAndWait(Talvo::GDRV::IIODevice* io) {
    io->Destroy();
    EXPECT_TRUE(waitUntil(
        [&] {
          const auto last = std::find_if(reports_.rbegin(), reports_.rend(),
                                         [](const std::string& r) { return r == "started" || r == "stopped"; });
          return last == reports_.rend() || *last == "stopped";
        },
        20s));
  }
  uint64_t inputTime() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastInputTime;
  }
  std::function<void(Talvo::IContract*)> onInput;

 private:
  uint64_t lastInputTime = 0;
  void add(std::string report) {
    record([&] { reports_.push_back(std::move(report)); });
  }
  std::vector<std::string> reports_;
};

// The simulator's user is "admin" with the password "s3cr@t", which no log line may show.
class IOTest : public ::testing::Test {
 public:
  static constexpr uint32_t kZl232 = 1, kBusIO = 2, kGeneric = 3;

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
