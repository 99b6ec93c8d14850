// What the server pushes to the open pages (Server-Sent Events), and the event log that a
// page loaded later starts from.
#pragma once

#include <chrono>
#include <deque>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "model/handles.h"

namespace qvctl::serve {

class EventHub {
public:
    struct Subscriber {
        std::deque<std::string> pending;
        bool dropped = false;
    };

    // A new subscriber; null when `limit` subscribers are open already.
    std::shared_ptr<Subscriber> Subscribe(size_t limit);
    void Unsubscribe(const std::shared_ptr<Subscriber>& subscriber);
    size_t Subscribers();

    // Sends `data` as event `name` to every page; "log" events are also kept for pages
    // that open later.
    void Publish(const std::string& name, const nlohmann::json& data);
    // An entry of the event log: its local time and text, and who made the change it tells
    // of (empty: not a change, or no writer known).
    void Log(const std::string& kind, const std::string& text, const std::string& writer = {});
    nlohmann::json RecentLog();

    // The next messages for `subscriber`, waiting at most `timeout`; false once the hub is
    // closed or the subscriber fell too far behind (its page reconnects and reloads).
    bool Next(Subscriber& subscriber, std::string& messages, std::chrono::milliseconds timeout);
    void Close();

private:
    QuorvelSettings::CriticalSection lock_;
    QuorvelSettings::ConditionVariable arrived_;
    std::vector<std::shared_ptr<Subscriber>> subscribers_;
    std::deque<nlohmann::json> log_;
    bool closed_ = false;
};

}  // namespace qvctl::serve
