// Test helper: a private software-token state directory for one test.
#pragma once

#include <string>
#include <vector>

#include "temp_dir.h"

namespace testsupport {

// RAII: creates a fresh temporary state directory, points ES3000GM_STATE_DIR
// at it for this process and its children, and removes it on destruction.
class SoftTokenEnv {
public:
    SoftTokenEnv();
    ~SoftTokenEnv();
    SoftTokenEnv(const SoftTokenEnv &) = delete;
    SoftTokenEnv &operator=(const SoftTokenEnv &) = delete;

    const std::string &stateDir() const;
    // Runs es3000gm-ctl with the arguments; returns its exit status,
    // its standard output in *out when given.
    int ctl(const std::vector<std::string> &args, std::string *out = nullptr) const;
    // create + insert, with factory PINs unless given.
    void createAndInsert(const std::string &name = "ES3000GM VCR 1");

private:
    TempDir dir_;
    std::string previous_;
    bool hadPrevious_ = false;
};

std::string ctlPath();  // absolute path of the built es3000gm-ctl

}  // namespace testsupport
