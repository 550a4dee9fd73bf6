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

namespace {

using namespace std::chrono_literals;

const char* const kAuthorization = "Authorization: Basic YWRtaW46czNjckB0\r\n";  // admin:s3cr@t
const char* const kSettingsError = " Couldn't apply some video settings due to error in HTTP response.";
const char* const kReadError =
    " HTTP error ocured while getting current settings from the device. Same settings will be applyed for both lens.";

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

  // A camera of `model`, prepared by `setup`, is given `sets`; checks the results, who reported
  // them and the section requests. A setup entry is a query set on the camera itself
  // ("section=..."), a fault ("path=...") or "block" (blocked configuration).
  void expectSent(const std::string& model, const std::vector<std::string>& setup, const std::vector<Set>& sets,
                  const std::vector<int>& results, const std::vector<std::string>& requests) {
    start(model);
    for (const std::string& step : setup) {
      if (step == "block")
        video->SetBlockConfiguration(true);
      else if (step.rfind("path=", 0) == 0)
        camera->fault(step);
      else
        setOnCamera(step);
    }
    camera->clearRequests();
    apply(sets);
    EXPECT_EQ(actions.results(), results);
    EXPECT_EQ(actions.sources(), std::vector<Talvo::IContract*>(sets.size(), video));
    EXPECT_EQ(settingsRequests(), requests);
  }

  // `part` is logged `count` times; the first at `level` by `function` unless these are -1 or null.
  // A part not ending in a space ends the message.
  void expectLogged(const std::string& part, size_t count, int level = -1, const char* function = nullptr) {
    EXPECT_EQ(logger.count(part), count) << logger.dump();
    const auto* line = findLine(part);
    if (!line) return;
    const std::string& message = line->message;
    EXPECT_TRUE(part.back() == ' ' || message.substr(message.size() - part.size()) == part) << message;
    EXPECT_EQ(line->level, level < 0 ? line->level : level);
    EXPECT_EQ(line->function, function ? function : line->function);
  }

  // Queues every set, starts the channel and waits until the worker has finished them all.
  void apply(const std::vector<Set>& sets) {
    auto* adjuster = Talvo::contract_cast<Talvo::IAsyncAdjuster>(video);
    ASSERT_NE(adjuster, nullptr);
    for (const Set& set : sets) {
      setValues(adjuster, set);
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

const std::string kSet = "/control/control?set&section=";
const std::string kRead = "/control/control?read&section=";

// ---- what each section sends ----------------------------------------------------------------

TEST_F(VideoSourceVer2Test, OneSetGoesOutAsOneRequestPerSectionInOrder) {
  // Two sensors; the repository's lens is "both".
  expectSent(
      "VX-D20", {},
      {{{"fps", 12},
        {"resolution", "640x480"},
        {"imageFlip", 1},
        {"flickerfree", 60},
        {"brightness", 40},
        {"saturation", 5},
        {"codec", "mjpeg"},
        {"compression", 3}}},
      {0},
      {kSet + "general&size=640x480&framerate100=1200&rotate=1+1", kSet + "exposure&ca_linefreq=60&brightness=40+40",
       kSet + "color&color=5+5", kSet + "jpeg&motionjpeg=1&quality=70"});
}

TEST_F(VideoSourceVer2Test, OneLensCameraGetsSingleValuesAndUntouchedSectionsNoRequest) {
  expectSent("VX-D21", {}, {{{"brightness", 40}}, {{"fps", 12}, {"sharpness", 3}, {"displayMode", "dual"}}}, {0, 0},
             {kSet + "exposure&brightness=40", kSet + "general&framerate100=1200&sharpen=3&display_mode=dual"});
}

TEST_F(VideoSourceVer2Test, ColorAndQualitySettings) {
  expectSent(
      "VX-D21", {},
      {{{"whiteBalance", 2}, {"redGain", 7}, {"blueGain", -3}, {"autoSaturationControl", 40}}, {{"quality", 85}}},
      {0, 0}, {kSet + "color&wb_profile=2&red=7&blue=-3&color_dark_percent=40", kSet + "jpeg&quality=85"});
}

// ---- one lens of two: the other keeps the value the camera reports ---------------------------

TEST_F(VideoSourceVer2Test, RightLensKeepsTheCurrentValueOfTheLeftOne) {
  expectSent("VX-D20", {"section=exposure&brightness=30+50"}, {{{"cameraLens", "right"}, {"brightness", 40}}}, {0},
             {kSet + "general&camera=right", kRead + "exposure&brightness", kSet + "exposure&brightness=40+50"});
}

TEST_F(VideoSourceVer2Test, LeftLensKeepsTheCurrentValueOfTheRightOne) {
  expectSent("VX-D20", {"section=exposure&brightness=30+50&ca_exp_corr=-2+4"},
             {{{"cameraLens", "left"}, {"brightness", 40}, {"exposure", 1}}}, {0},
             {kSet + "general&camera=left", kRead + "exposure&ca_exp_corr&brightness",
              kSet + "exposure&ca_exp_corr=-2+1&brightness=30+40"});
}

// A failed read is no failure of the set: the value goes to both lenses.
TEST_F(VideoSourceVer2Test, LensReadWithoutAnswerFallsBackToBothLenses) {
  expectSent("VX-D20", {"path=/control/control?read%26section=exposure&close=1&count=1"},
             {{{"cameraLens", "right"}, {"brightness", 40}}}, {0},
             {kSet + "general&camera=right", kRead + "exposure&brightness", kSet + "exposure&brightness=40+40"});
  expectLogged(kReadError, 1, 3, "prepareLensCommand");
}

TEST_F(VideoSourceVer2Test, LensReadWithErrorStatusFallsBackToBothLensesQuietly) {
  expectSent("VX-D20",
             {"section=exposure&brightness=30+50", "path=/control/control?read%26section=exposure&status=500&count=1"},
             {{{"cameraLens", "right"}, {"brightness", 40}}}, {0},
             {kSet + "general&camera=right", kRead + "exposure&brightness", kSet + "exposure&brightness=40+40"});
  expectLogged(kReadError, 0);
}

// ---- failures -------------------------------------------------------------------------------

TEST_F(VideoSourceVer2Test, ErrorStatusBecomesTheResultAndLaterSectionsStillGo) {
  expectSent("VX-D21",
             {"path=/control/control?set%26section=general&status=500&count=1",
              "path=/control/control?set%26section=exposure&status=404&count=1"},
             {{{"fps", 12}, {"brightness", 40}, {"saturation", 5}}}, {500},  // the first error met
             {kSet + "general&framerate100=1200", kSet + "exposure&brightness=40", kSet + "color&color=5"});
  expectLogged(kSettingsError, 2, 3);
}

TEST_F(VideoSourceVer2Test, BlockedConfigurationAndEmptySetsSendNothing) {
  expectSent("VX-D20", {"block"}, {{}, {{"brightness", 40}, {"fps", 12}}}, {0, 0}, {});  // an empty set, a blocked one
}

TEST_F(VideoSourceVer2Test, ValueOfWrongTypeEndsTheSetWithCode4) {
  expectSent("VX-D21", {}, {{{"fps", "fast"}, {"brightness", 40}}}, {4}, {});
  expectLogged(" Couldn't apply video settings due to bad_any_cast error - ", 1, -1, "doApplySettings");
}

// ---- settings sent from the stored values ---------------------------------------------------

// The exposure window is always described whole: a change of one part sends every stored part.
// Weights may come as numbers or as text holding a number; other text is refused (code 4) and
// the exposure request is not sent.
TEST_F(VideoSourceVer2Test, ExposureWindowIsSentWholeFromTheStoredValues) {
  expectSent(
      "VX-D21", {},
      {{{"exposureWindows", "custom"}, {"exposureWindowsWeight", "70"}},
       {{"exposureWindowsDraw", "on"}, {"exposureMode", "manual"}},
       {{"exposureWbalWindowsWeight", 30}, {"sensorGainRange", 60}},
       {{"exposureWbalWindowsWeight", "heavy"}}},
      {0, 0, 0, 4},
      {kSet + "exposure&ca_exp_window_type=custom&ca_exp_window_weight=70",
       kSet + "exposure&ca_exp_mode=manual&ca_exp_window_type=custom&ca_exp_window_weight=70&ca_exp_window_draw=on",
       kSet + "exposure&ca_exp_mode=manual&ca_exp_window_type=custom&ca_exp_window_weight=70"
              "&ca_wbal_window_weight=30&ca_exp_window_draw=on&ca_gain_max=60"});
}

// Obscure areas are stored as entries separated by ';' (or line breaks), each six decimal
// numbers "x1,y1,x2,y2,a,b"; the camera takes each as "x1,y1,x2,y2,a,b%0A".
TEST_F(VideoSourceVer2Test, ObscureSettingsAreSentWholeAndABadAreaIsLeftOut) {
  expectSent("VX-D21", {},
             {{{"obscureImageColor", "000000"}},
              {{"obscureImage", "on"}, {"obscureImageArea", "10,10,100,100,0,1; 20, 20,40,40,1,-1"}},
              {{"obscureImageArea", "10,10,100,100,0"}}},
             {0, 0, 0},
             {kSet + "general&obscure_image_area_color=000000",
              kSet + "general&obscure_image=on&obscure_image_area_color=000000"
                     "&obscure_image_area=10,10,100,100,0,1%0A20,20,40,40,1,-1%0A",
              kSet + "general&obscure_image=on&obscure_image_area_color=000000"});
  expectLogged(" Wrong format the parameter Obscure Image Area: '10,10,100,100,0' : ", 1, 3, "doApplySettings");
}

}  // namespace
