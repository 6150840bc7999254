#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/headless/recorder.h"

namespace servicetest {

// Every event of the headless platform (the shell's events to the UI and its "shell:*" side effects)
// while the object lives, with a way to await one.
class EventLog {
  public:
    struct Event {
        std::string name;
        nlohmann::json data;
    };

    EventLog() {
        platform::headless::SetEventSink([this](const std::string& name, const nlohmann::json& data) {
            {
                std::lock_guard lock(mu_);
                events_.push_back({name, data});
            }
            cv_.notify_all();
        });
    }
    ~EventLog() { platform::headless::SetEventSink({}); }
    EventLog(const EventLog&) = delete;
    EventLog& operator=(const EventLog&) = delete;

    std::vector<Event> all() const {
        std::lock_guard lock(mu_);
        return events_;
    }
    std::vector<nlohmann::json> named(const std::string& name) const {
        std::vector<nlohmann::json> out;
        for (const Event& e : all()) {
            if (e.name == name) out.push_back(e.data);
        }
        return out;
    }
    // Waits until `count` events of that name have arrived (a generous limit keeps a hang finite);
    // false when they did not.
    bool await(const std::string& name, size_t count = 1,
               std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, limit, [&] {
            size_t n = 0;
            for (const Event& e : events_)
                n += e.name == name;
            return n >= count;
        });
    }
    void clear() {
        std::lock_guard lock(mu_);
        events_.clear();
    }

  private:
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    std::vector<Event> events_;  // guarded by mu_
};

}  // namespace servicetest
