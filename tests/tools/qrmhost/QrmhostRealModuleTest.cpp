// qrmhost against the real driver module (built only when the module is part of the build).
#include "TestSupport.h"

namespace qrmhost_test {
namespace {

std::vector<std::string> withRealModule(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), {"--module", VANTREL_MODULE_PATH});
  return arguments;
}

TEST(QrmhostRealModule, ModelsListsTheRepository) {
  const auto result = runQrmhost(withRealModule({"--log-level", "3", "models", "--details"}));
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  const auto lines = result.outLines();
  ASSERT_FALSE(lines.empty());
  for (const auto& line : lines) EXPECT_EQ(line.rfind(R"({"kind":"model",)", 0), 0u) << line;
  EXPECT_GE(countContaining(lines, R"("model":"VX-S10")"), 1u) << result.out;
}

// Nothing listens on port 1 of the loopback address: the device reports why, qrmhost still ends
// with 0, and the password shows nowhere, not even in the module's debug log.
TEST(QrmhostRealModule, DeviceWithoutACameraEndsCleanly) {
  const auto result = runQrmhost(withRealModule({"--log-level", "0", "--camera", "http://admin:s3cret-pw@127.0.0.1:1/",
                                                 "--model", "VX-S10", "device", "--seconds", "1"}));
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  for (const auto& line : result.outLines()) EXPECT_EQ(line.rfind(R"({"kind":"device",)", 0), 0u) << line;
  EXPECT_FALSE(contains(result.out + result.err, kPassword));
}

}  // namespace
}  // namespace qrmhost_test
