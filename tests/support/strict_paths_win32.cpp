// Linked into every Windows test program: the file-system layer behaves as
// Windows without the system-wide long-path setting, which Wine does not
// enforce. A long path handed to the system without the extended form fails
// there and then, and the run fails at its end, naming each such path.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/fs.h"

namespace {

class PathLimitCheck final : public ::testing::Environment {
public:
    void SetUp() override { ambrix::fs::testing::enforceWindowsPathLimits(true); }
    void TearDown() override {
        for (const std::string& path : ambrix::fs::testing::takeWindowsPathLimitViolations()) {
            ADD_FAILURE() << "a path of " << path.size() << " bytes reached the system without the extended form: "
                          << path;
        }
    }
};

const bool registered = [] {
    ::testing::AddGlobalTestEnvironment(new PathLimitCheck);
    return true;
}();

}  // namespace
