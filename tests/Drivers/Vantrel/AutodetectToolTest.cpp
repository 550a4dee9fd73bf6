// The autodetect tool against the camera simulator: the names it reports (the thermal family's
// two), the failures, and stopping a hanging detection.
#include "AutodetectTool.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CamsimProcess.h"
#include "CapturingLogger.h"
#include "ShippedRepository.h"
#include "dnssd/RecordingSearchHandler.h"

namespace {

using namespace std::chrono_literals;

class AutodetectTest : public ::testing::Test {
 protected:
  // One detection against the camera with `identity` headers changed, or at another address.
  std::vector<std::string> detect(const std::string& identity) {
    const bool address = identity.find("://") != std::string::npos;
    if (!address && !identity.empty()) {
      EXPECT_EQ(camera.get("/sim/identity?" + identity), "OK\r\n");
    }
    RecordingSearchHandler handler;
    auto* tool = new Vantrel::AutodetectTool(&handler, loadShippedRepository(), &logger);
    tool->Start((address ? identity : cameraAddress()).c_str());
    EXPECT_TRUE(handler.waitForCount(1, 40s));
    tool->Destroy();
    return handler.results();
  }
  std::string cameraAddress() const {
    return "http://admin:pw%3A1@127.0.0.1:" + std::to_string(camera.httpPort()) + "/";
  }

  CapturingLogger logger;
  CamsimProcess camera{{"--model", "VX-T40", "--user", "admin", "--password", "pw:1"}};
};

TEST_F(AutodetectTest, NamesTheModelByItsSensorAndReportsWhatIsMissing) {
  const std::string wrongPassword = "http://admin:wrong@127.0.0.1:" + std::to_string(camera.httpPort()) + "/";
  const std::pair<std::string, const char*> cases[] = {
      {"", "Vantrel VX-T40/4.5.1"},          // the camera's own headers, with its sensor
      {"TSL=", "Vantrel VX-D20/4.5.1"},      // an empty sensor header: none
      {"omit=TSL", "Vantrel VX-D20/4.5.1"},  // no sensor header
      {"CFL=VX-S10&SWV=4.3.0", "Vantrel VX-S10/4.3.0"},
      {"CFL=VX-Z99&SWV=1.0", "Vantrel VX-Z99/1.0"},  // not in the repository: reported with a warning
      {"omit=SWV", "error 769"},
      {"SWV=1&omit=CFL", "error 769"},
      {"ftp://camera/", "error 103"},
      {wrongPassword, "error 401"},
  };
  for (const auto& [identity, report] : cases) {
    SCOPED_TRACE(identity);
    EXPECT_EQ(detect(identity),
              std::vector<std::string>{std::string(report) + (report[0] == 'e' ? "" : " driver Vantrel 378")});
  }
  EXPECT_TRUE(logger.contains(" Autodetected as VX-S10, 4.3.0"));
  EXPECT_TRUE(
      logger.contains(" Autodetect returns unknown model. Driver 'Vantrel' detected device with brand "
                      "'Vantrel' and model 'VX-Z99', but such device is not described in repository."));
  for (const auto& line : logger.messages()) EXPECT_EQ(line.find("pw:1"), std::string::npos) << line;
}

// A camera that never finishes its answer: Stop abandons the request at once and nothing is
// reported or logged as an error; a tool destroyed from inside its report goes when its thread ends.
TEST_F(AutodetectTest, StopEndsAHangingDetectionAndDestroyMayComeFromTheReport) {
  camera.fault("path=/record/current.jpg&stall_after_head=1&count=1");
  RecordingSearchHandler handler;
  auto* tool = new Vantrel::AutodetectTool(&handler, loadShippedRepository(), &logger);
  tool->Start(cameraAddress().c_str());
  ASSERT_TRUE(camera.waitForRequest("/record/current.jpg", 1, 10s));
  const auto stopping = std::chrono::steady_clock::now();
  tool->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, 10s) << "not the request's 30 s";
  EXPECT_EQ(logger.count("exception"), 0u) << "an abandoned request is no error\n" << logger.dump();
  handler.destroyOnReport = true;  // before the thread that reads it starts
  tool->Start(cameraAddress().c_str());
  ASSERT_TRUE(handler.waitForReportsEnded(1, 40s));
  EXPECT_EQ(handler.results(), std::vector<std::string>{"Vantrel VX-T40/4.5.1 driver Vantrel 378"});
}

}  // namespace
