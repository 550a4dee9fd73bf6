// Shared pieces of the qrmhost tests: qrmhost runs as a child process with the real module.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ChildProcess.h"

namespace qrmhost_test {

using Clock = std::chrono::steady_clock;

// Runs qrmhost with `arguments` and returns what it printed.
inline ChildResult runQrmhost(std::vector<std::string> arguments, const std::vector<std::string>& environment = {}) {
  arguments.insert(arguments.begin(), QRMHOST_PATH);
  return runChild(arguments, environment);
}

// A camera address where nothing answers; the password must never show in any output.
inline const char* const kCamera = "http://admin:s3cret-pw@127.0.0.1:9/";
inline const char* const kPassword = "s3cret-pw";

// "--module <the module> " followed by `arguments`.
inline std::vector<std::string> withModule(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), {"--module", VANTREL_MODULE_PATH});
  return arguments;
}

inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Lines of `lines` containing `part`.
inline size_t countContaining(const std::vector<std::string>& lines, const std::string& part) {
  size_t count = 0;
  for (const auto& line : lines) count += contains(line, part) ? 1 : 0;
  return count;
}

// An exit with status 2 and exactly one line on stderr that starts "qrmhost: " and holds `part`.
inline void expectUsageExit(const ChildResult& result, const std::string& part) {
  EXPECT_EQ(result.exitStatus, 2);
  ASSERT_EQ(result.errLines().size(), 1u) << result.err;
  EXPECT_EQ(result.errLines()[0].rfind("qrmhost: ", 0), 0u) << result.err;
  EXPECT_TRUE(contains(result.err, part)) << result.err;
  EXPECT_TRUE(result.out.empty()) << result.out;
}

}  // namespace qrmhost_test
