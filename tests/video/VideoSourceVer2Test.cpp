// The sectioned settings of newer cameras against the camera simulator: the channel is created by
// the device as the host does, settings are queued through the adjuster and applied by the
// worker, and the exact camera requests are read back from the simulator's request log.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CamsimProcess.h"
#include "ShippedDevice.h"
#include "ShippedRepository.h"
#include "TestChannels.h"
#include "CapturingLogger.h"
#include "Device.h"
#include "Nuvlet/include/ModuleDriver.h"
#include "TestHost.h"
#include "VideoSourceVer2.h"
#include "host/Nuvlet/Repository.h"

namespace {

using namespace std::chrono_literals;

const char* const kAuthorization = "Authorization: Basic YWRtaW46czNjckB0\r\n";  // admin:s3cr@t
const char* const kSettingsError = " Couldn't apply some video settings due to error in HTTP response.";
const char* const kReadError =
    " HTTP error ocured while getting current settings from the device. Same settings will be applyed for both lens.";

// One setting value of a set, as the host passes it.
struct Value {
  Value(const char* name, int number) : name(name), number(number), isText(false) {}
  Value(const char* name, const char* text) : name(name), text(text), isText(true) {}
  std::string name;
  int number = 0;
  std::string text;
  bool isText;
};
using Set = std::vector<Value>;

class VideoSourceVer2Test : public ::testing::Test {
 protected:
  // A simulated camera of `model` and a connected device for it.
  void start(const std::string& model) {
    camera = std::make_unique<CamsimProcess>(
        std::vector<std::string>{"--model", model, "--user", "admin", "--password", "s3cr@t"});
    device = makeShippedDevice(model, &deviceHandler, &logger);
    device->Connect(("http://admin:s3cr%40t@127.0.0.1:" + std::to_string(camera->httpPort()) + "/").c_str());
    ASSERT_TRUE(deviceHandler.waitFor(Talvo::GDRV::DEVICE_CONNECTED, 1, 10s));
    video = device->CreateVideoSource(nullptr, 0, 0, nullptr);
    ASSERT_NE(video, nullptr);
    ASSERT_NE(dynamic_cast<Vantrel::VideoSourceVer2*>(video), nullptr) << "a version-2 model";
    camera->clearRequests();
  }

  // Queues every set, starts the channel and waits until the worker has finished them all.
  void apply(const std::vector<Set>& sets) {
    auto* adjuster = Talvo::contract_cast<Talvo::IAsyncAdjuster>(video);
    ASSERT_NE(adjuster, nullptr);
    for (const Set& set : sets) {
      for (const Value& value : set) {
        if (value.isText)
          adjuster->SetValue(value.name.c_str(), value.text.c_str());
        else
          adjuster->SetValue(value.name.c_str(), value.number);
      }
      adjuster->ApplySettings(&actions);
    }
    video->Start();
    ASSERT_TRUE(actions.waitForResults(sets.size(), 20s)) << logger.dump();
    video->Stop();
  }

  // The requests of the four settings sections, in arrival order.
  std::vector<std::string> settingsRequests() const {
    std::vector<std::string> chosen;
    for (const std::string& target : camera->requestTargets()) {
      for (const char* section : {"general", "exposure", "color", "jpeg"}) {
        for (const char* verb : {"set", "read"}) {
          const std::string prefix = std::string("/control/control?") + verb + "&section=" + section;
          if (target.compare(0, prefix.size(), prefix) == 0 &&
              (target.size() == prefix.size() || target[prefix.size()] == '&'))
            chosen.push_back(target);
        }
      }
    }
    return chosen;
  }

  // Sets a camera value directly, as if changed on the camera itself.
  void setOnCamera(const std::string& query) {
    ASSERT_EQ(camera->request("/control/control?set&" + query, kAuthorization).status, 200);
  }

  const CapturingLogger::Line* findLine(const std::string& part) const {
    lines = logger.lines();
    for (const auto& line : lines)
      if (line.message.find(part) != std::string::npos) return &line;
    return nullptr;
  }

  void TearDown() override {
    if (video) video->Destroy();
    device.reset();
    for (const auto& line : logger.messages()) EXPECT_EQ(line.find("s3cr"), std::string::npos) << line;
  }

  CapturingLogger logger;
  RecordingDeviceHandler deviceHandler;
  RecordingActionHandler actions;
  std::unique_ptr<CamsimProcess> camera;
  std::unique_ptr<Vantrel::Device> device;
  Talvo::GDRV::IVideoSource* video = nullptr;
  mutable std::vector<CapturingLogger::Line> lines;
};

// ---- what each section sends ----------------------------------------------------------------

TEST_F(VideoSourceVer2Test, OneSetGoesOutAsOneRequestPerSectionInOrder) {
  start("VX-D20");  // two sensors; the repository's lens is "both"
  apply({{{"fps", 12},
          {"resolution", "640x480"},
          {"imageFlip", 1},
          {"flickerfree", 60},
          {"brightness", 40},
          {"saturation", 5},
          {"codec", "mjpeg"},
          {"compression", 3}}});
  EXPECT_EQ(actions.results(), std::vector<int>{0});
  EXPECT_EQ(actions.sources(), std::vector<Talvo::IContract*>{video});
  EXPECT_EQ(settingsRequests(), (std::vector<std::string>{
                                    "/control/control?set&section=general&size=640x480&framerate100=1200&rotate=1+1",
                                    "/control/control?set&section=exposure&ca_linefreq=60&brightness=40+40",
                                    "/control/control?set&section=color&color=5+5",
                                    "/control/control?set&section=jpeg&motionjpeg=1&quality=70",
                                }));
}

TEST_F(VideoSourceVer2Test, OneLensCameraGetsSingleValuesAndUntouchedSectionsNoRequest) {
  start("VX-D21");
  apply({{{"brightness", 40}}, {{"fps", 12}, {"sharpness", 3}, {"displayMode", "dual"}}});
  EXPECT_EQ(actions.results(), (std::vector<int>{0, 0}));
  EXPECT_EQ(
      settingsRequests(),
      (std::vector<std::string>{"/control/control?set&section=exposure&brightness=40",
                                "/control/control?set&section=general&framerate100=1200&sharpen=3&display_mode=dual"}));
}

TEST_F(VideoSourceVer2Test, ColorAndQualitySettings) {
  start("VX-D21");
  apply({{{"whiteBalance", 2}, {"redGain", 7}, {"blueGain", -3}, {"autoSaturationControl", 40}}, {{"quality", 85}}});
  EXPECT_EQ(actions.results(), (std::vector<int>{0, 0}));
  EXPECT_EQ(
      settingsRequests(),
      (std::vector<std::string>{"/control/control?set&section=color&wb_profile=2&red=7&blue=-3&color_dark_percent=40",
                                "/control/control?set&section=jpeg&quality=85"}));
}

// ---- one lens of two ------------------------------------------------------------------------

TEST_F(VideoSourceVer2Test, RightLensKeepsTheCurrentValueOfTheLeftOne) {
  start("VX-D20");
  setOnCamera("section=exposure&brightness=30+50");
  camera->clearRequests();
  apply({{{"cameraLens", "right"}, {"brightness", 40}}});
  EXPECT_EQ(actions.results(), std::vector<int>{0});
  EXPECT_EQ(settingsRequests(), (std::vector<std::string>{"/control/control?set&section=general&camera=right",
                                                          "/control/control?read&section=exposure&brightness",
                                                          "/control/control?set&section=exposure&brightness=40+50"}));
}

TEST_F(VideoSourceVer2Test, LeftLensKeepsTheCurrentValueOfTheRightOne) {
  start("VX-D20");
  setOnCamera("section=exposure&brightness=30+50&ca_exp_corr=-2+4");
  camera->clearRequests();
  apply({{{"cameraLens", "left"}, {"brightness", 40}, {"exposure", 1}}});
  EXPECT_EQ(actions.results(), std::vector<int>{0});
  const auto requests = settingsRequests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1], "/control/control?read&section=exposure&ca_exp_corr&brightness");
  EXPECT_EQ(requests[2], "/control/control?set&section=exposure&ca_exp_corr=-2+1&brightness=30+40");
}

TEST_F(VideoSourceVer2Test, LensReadWithoutAnswerFallsBackToBothLenses) {
  start("VX-D20");
  camera->fault("path=/control/control?read%26section=exposure&close=1&count=1");
  apply({{{"cameraLens", "right"}, {"brightness", 40}}});
  EXPECT_EQ(actions.results(), std::vector<int>{0}) << "a failed read is no failure of the set";
  EXPECT_EQ(settingsRequests().back(), "/control/control?set&section=exposure&brightness=40+40");
  const auto* line = findLine(kReadError);
  ASSERT_NE(line, nullptr) << logger.dump();
  const std::string message = line->message;  // after the channel's "vs 0.0" prefix
  EXPECT_EQ(message.substr(message.size() - std::string(kReadError).size()), kReadError);
  EXPECT_EQ(line->level, 3);
  EXPECT_EQ(line->function, "prepareLensCommand");
}

TEST_F(VideoSourceVer2Test, LensReadWithErrorStatusFallsBackToBothLensesQuietly) {
  start("VX-D20");
  setOnCamera("section=exposure&brightness=30+50");
  camera->fault("path=/control/control?read%26section=exposure&status=500&count=1");
  apply({{{"cameraLens", "right"}, {"brightness", 40}}});
  EXPECT_EQ(actions.results(), std::vector<int>{0});
  EXPECT_EQ(settingsRequests().back(), "/control/control?set&section=exposure&brightness=40+40");
  EXPECT_FALSE(logger.contains(kReadError));
}

// ---- failures -------------------------------------------------------------------------------

TEST_F(VideoSourceVer2Test, ErrorStatusBecomesTheResultAndLaterSectionsStillGo) {
  start("VX-D21");
  camera->fault("path=/control/control?set%26section=general&status=500&count=1");
  camera->fault("path=/control/control?set%26section=exposure&status=404&count=1");
  apply({{{"fps", 12}, {"brightness", 40}, {"saturation", 5}}});
  EXPECT_EQ(actions.results(), std::vector<int>{500}) << "the first error met";
  EXPECT_EQ(settingsRequests(), (std::vector<std::string>{"/control/control?set&section=general&framerate100=1200",
                                                          "/control/control?set&section=exposure&brightness=40",
                                                          "/control/control?set&section=color&color=5"}));
  EXPECT_EQ(logger.count(kSettingsError), 2u);
  const auto* line = findLine(kSettingsError);
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->level, 3);
}

TEST_F(VideoSourceVer2Test, BlockedConfigurationAndEmptySetsSendNothing) {
  start("VX-D20");
  video->SetBlockConfiguration(true);
  apply({{}, {{"brightness", 40}, {"fps", 12}}});  // an empty set, then a blocked one
  EXPECT_EQ(actions.results(), (std::vector<int>{0, 0}));
  EXPECT_TRUE(settingsRequests().empty());
}

TEST_F(VideoSourceVer2Test, ValueOfWrongTypeEndsTheSetWithCode4) {
  start("VX-D21");
  apply({{{"fps", "fast"}, {"brightness", 40}}});
  EXPECT_EQ(actions.results(), std::vector<int>{4});
  EXPECT_TRUE(settingsRequests().empty());
  const auto* line = findLine(" Couldn't apply video settings due to bad_any_cast error - ");
  ASSERT_NE(line, nullptr) << logger.dump();
  EXPECT_EQ(line->function, "doApplySettings");
}

// ---- settings sent from the stored values ---------------------------------------------------

// The exposure window is always described whole: a change of one part sends every stored part.
// Weights may come as numbers or as text holding a number; other text is refused (code 4) and
// the exposure request is not sent.
TEST_F(VideoSourceVer2Test, ExposureWindowIsSentWholeFromTheStoredValues) {
  start("VX-D21");
  apply({{{"exposureWindows", "custom"}, {"exposureWindowsWeight", "70"}},
         {{"exposureWindowsDraw", "on"}, {"exposureMode", "manual"}},
         {{"exposureWbalWindowsWeight", 30}, {"sensorGainRange", 60}},
         {{"exposureWbalWindowsWeight", "heavy"}}});
  EXPECT_EQ(actions.results(), (std::vector<int>{0, 0, 0, 4}));
  EXPECT_EQ(settingsRequests(),
            (std::vector<std::string>{
                "/control/control?set&section=exposure&ca_exp_window_type=custom&ca_exp_window_weight=70",
                "/control/control?set&section=exposure&ca_exp_mode=manual&ca_exp_window_type=custom"
                "&ca_exp_window_weight=70&ca_exp_window_draw=on",
                "/control/control?set&section=exposure&ca_exp_mode=manual&ca_exp_window_type=custom"
                "&ca_exp_window_weight=70&ca_wbal_window_weight=30&ca_exp_window_draw=on&ca_gain_max=60"}));
}

// Obscure areas are stored as entries separated by ';' (or line breaks), each six decimal
// numbers "x1,y1,x2,y2,a,b"; the camera takes each as "x1,y1,x2,y2,a,b%0A".
TEST_F(VideoSourceVer2Test, ObscureSettingsAreSentWholeAndABadAreaIsLeftOut) {
  start("VX-D21");
  apply({{{"obscureImageColor", "000000"}},
         {{"obscureImage", "on"}, {"obscureImageArea", "10,10,100,100,0,1; 20, 20,40,40,1,-1"}},
         {{"obscureImageArea", "10,10,100,100,0"}}});
  EXPECT_EQ(actions.results(), (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(settingsRequests(),
            (std::vector<std::string>{
                "/control/control?set&section=general&obscure_image_area_color=000000",
                "/control/control?set&section=general&obscure_image=on&obscure_image_area_color=000000"
                "&obscure_image_area=10,10,100,100,0,1%0A20,20,40,40,1,-1%0A",
                "/control/control?set&section=general&obscure_image=on&obscure_image_area_color=000000"}));
  const auto* line = findLine(" Wrong format the parameter Obscure Image Area: '10,10,100,100,0' : ");
  ASSERT_NE(line, nullptr) << logger.dump();
  EXPECT_EQ(line->level, 3);
  EXPECT_EQ(line->function, "doApplySettings");
}

}  // namespace
