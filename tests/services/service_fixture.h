#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/utils/config/config.h"
#include "platform/headless/recorder.h"
#include "tests/services/event_log.h"
#include "tests/site/site_fixture.h"

namespace servicetest {

// The demo account signed in against the simulator; the service under test is built on `client`.
class ServiceTest : public sitetest::SignedInTest {
  protected:
    void SetUp() override {
        utils::OverrideSiteDomain("korvex.test");
        SignedInTest::SetUp();
    }
};

// The text payloads of one kind of headless shell event while the object lives ("shell:open_url" for
// the pages opened, "shell:clipboard" for the texts copied).
class ShellTexts {
  public:
    explicit ShellTexts(std::string event) : event_(std::move(event)) {
        platform::headless::SetEventSink([this](const std::string& name, const nlohmann::json& data) {
            std::lock_guard lock(mu_);
            if (name == event_) texts_.push_back(data.get<std::string>());
        });
    }
    ~ShellTexts() { platform::headless::SetEventSink({}); }
    ShellTexts(const ShellTexts&) = delete;
    ShellTexts& operator=(const ShellTexts&) = delete;

    // What arrived since the last call.
    std::vector<std::string> take() {
        std::lock_guard lock(mu_);
        return std::exchange(texts_, {});
    }

  private:
    const std::string event_;
    std::mutex mu_;
    std::vector<std::string> texts_;  // guarded by mu_
};

// The pages the headless shell was asked to open, in order.
inline std::vector<std::string> openedURLs(const EventLog& events) {
    std::vector<std::string> urls;
    for (const nlohmann::json& url : events.named("shell:open_url"))
        urls.push_back(url.get<std::string>());
    return urls;
}

}  // namespace servicetest
