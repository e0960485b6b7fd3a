// What the test run provides, and the facts of the system the tests run on.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace ambrix::testsupport {

// The test adapters ambrix0 (198.51.100.1/24) and ambrix1 (203.0.113.1/24)
// exist: scripts/test makes them in its private network namespace and says so
// in AMBRIX_TEST_NETWORK.
inline bool haveTestNetwork() { return std::getenv("AMBRIX_TEST_NETWORK") != nullptr; }

// The separator of the system's paths.
#ifdef _WIN32
inline constexpr std::string_view kSeparator = "\\";
#else
inline constexpr std::string_view kSeparator = "/";
#endif

}  // namespace ambrix::testsupport

// Skips a test that needs the test adapters when the run has none.
#define REQUIRE_TEST_NETWORK() \
    if (!::ambrix::testsupport::haveTestNetwork()) GTEST_SKIP() << "AMBRIX_TEST_NETWORK is not set"
