// Shared pieces of the qrmhost tests: qrmhost runs as a child process with the real module.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "CamsimProcess.h"
#include "ChildProcess.h"

namespace qrmhost_test {

using Clock = std::chrono::steady_clock;
using Lines = std::vector<std::string>;

inline ChildResult runQrmhost(Lines arguments, const Lines& environment = {}) {
  arguments.insert(arguments.begin(), QRMHOST_PATH);
  return runChild(arguments, environment);
}

// A camera address where nothing answers; the password must never show in any output.
inline const char* const kCamera = "http://admin:s3cret-pw@127.0.0.1:9/";
inline const char* const kPassword = "s3cret-pw";

inline Lines withModule(Lines arguments) {
  arguments.insert(arguments.begin(), {"--module", VANTREL_MODULE_PATH});
  return arguments;
}

// The simulator's name in qrmhost's lines, and its address as the user admin with `password`.
inline std::string cameraName(const CamsimProcess& camera) { return "127.0.0.1:" + std::to_string(camera.httpPort()); }
inline std::string addressOf(const CamsimProcess& camera, const std::string& password = "") {
  return "http://" + (password.empty() ? "" : "admin:" + password + "@") + cameraName(camera) + "/";
}

// `command` for the camera at `address` as `model`, the module logging at `logLevel`.
inline Lines against(const std::string& address, const std::string& model, Lines command,
                     const std::string& logLevel = "3") {
  command.insert(command.begin(), {"--log-level", logLevel, "--camera", address, "--model", model});
  return withModule(command);
}

inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

inline size_t countContaining(const Lines& lines, const std::string& part) {
  return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return contains(line, part); });
}

inline Lines linesOfKind(const ChildResult& result, const std::string& kind) {
  Lines found;
  for (const auto& line : result.outLines())
    if (line.rfind("{\"kind\":\"" + kind + "\"", 0) == 0) found.push_back(line);
  return found;
}

// Each of `parts` is in exactly one output line.
inline void expectOnce(const ChildResult& result, const Lines& parts) {
  for (const auto& part : parts) EXPECT_EQ(countContaining(result.outLines(), part), 1u) << part << "\n" << result.out;
}

// An exit with status 2 and exactly one line on stderr that starts "qrmhost: " and holds `part`;
// other lines are the module's log ("[level] ..."), none of them saying it connected.
inline void expectUsageExit(const ChildResult& result, const std::string& part) {
  EXPECT_EQ(result.exitStatus, 2);
  size_t own = 0;
  for (const auto& line : result.errLines()) {
    own += line.rfind("qrmhost: ", 0) == 0;
    EXPECT_TRUE(line.rfind("qrmhost: ", 0) == 0 || line.rfind("[", 0) == 0) << result.err;
  }
  EXPECT_EQ(own, 1u) << result.err;
  EXPECT_TRUE(contains(result.err, part)) << result.err;
  EXPECT_FALSE(contains(result.err, "connecting to")) << result.err;
  EXPECT_TRUE(result.out.empty()) << result.out;
}

}  // namespace qrmhost_test
