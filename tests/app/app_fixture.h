#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/utils/config/config.h"
#include "platform/headless/recorder.h"
#include "tests/support/temp_env.h"

// The application object's tests: a fresh home, and the window operations the headless shell records.
namespace apptest {

using utils::json;
using namespace std::chrono_literals;

class AppTest : public ::testing::Test {
  protected:
    AppTest() {
        vars.set("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
        platform::headless::SetEventSink([this](const std::string& name, const json& data) {
            if (name != "shell:window") return;
            std::lock_guard lock(mu);
            ops.push_back(data["op"].get<std::string>());
        });
    }
    // The sink captures `this`, so it is removed before the members it writes to are destroyed.
    ~AppTest() override { platform::headless::SetEventSink({}); }

    void configure(const json& doc) {
        testsupport::WriteFile(env.workDir() / "config" / "config.json", doc.dump());
        utils::LoadConfig();
    }
    std::vector<std::string> takeOps() {
        std::lock_guard lock(mu);
        return std::exchange(ops, {});
    }

    testsupport::TempEnv env;
    testsupport::ScopedEnv vars;
    std::mutex mu;
    std::vector<std::string> ops;
};

class Counter {
  public:
    void hit() {
        std::lock_guard lock(mu_);
        ++n_;
        cv_.notify_all();
    }
    int waitFor(int n) {
        std::unique_lock lock(mu_);
        // A hit that never comes ends the wait after ten seconds, and the lower count returned
        // then fails the caller's comparison instead of hanging the test.
        cv_.wait_for(lock, 10s, [&] { return n_ >= n; });
        return n_;
    }

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    int n_ = 0;
};

}  // namespace apptest
