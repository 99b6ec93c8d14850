/*
 * Fans each event out as ready-made text to one queue per open page, and keeps the newest 500 log
 * entries. Publish appends to the queues under the one lock and then wakes the waiters; a thread
 * blocked in Next empties its own subscriber's queue in one go. Close is final: from then on Next
 * returns false, even with messages pending.
 */
#include "events.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>

namespace qvctl::serve {

namespace {
constexpr size_t kLogKept = 500;
// A page this far behind is dropped rather than buffered without bound.
constexpr size_t kPendingLimit = 2000;
}  // namespace

std::shared_ptr<EventHub::Subscriber> EventHub::Subscribe(size_t limit) {
    auto subscriber = std::make_shared<Subscriber>();
    QuorvelSettings::CriticalSectionLock hold(lock_);
    if (subscribers_.size() >= limit) return nullptr;
    subscribers_.push_back(subscriber);
    return subscriber;
}

void EventHub::Unsubscribe(const std::shared_ptr<Subscriber>& subscriber) {
    QuorvelSettings::CriticalSectionLock hold(lock_);
    subscribers_.erase(std::remove(subscribers_.begin(), subscribers_.end(), subscriber), subscribers_.end());
}

size_t EventHub::Subscribers() {
    QuorvelSettings::CriticalSectionLock hold(lock_);
    return subscribers_.size();
}

void EventHub::Publish(const std::string& name, const nlohmann::json& data) {
    // dump() without an indent escapes line breaks inside texts, so the JSON stays on one data
    // line; the blank line ends the event.
    const std::string message = "event: " + name + "\ndata: " + data.dump() + "\n\n";
    {
        QuorvelSettings::CriticalSectionLock hold(lock_);
        if (name == "log") {
            log_.push_back(data);
            if (log_.size() > kLogKept) log_.pop_front();
        }
        for (const auto& s : subscribers_) {
            // The mark sticks: the queue stops growing, and Next returns false without handing
            // over what was pending.
            if (s->pending.size() >= kPendingLimit) s->dropped = true;
            if (!s->dropped) s->pending.push_back(message);
        }
    }
    arrived_.notifyAll();
}

void EventHub::Log(const std::string& kind, const std::string& text, const std::string& writer) {
    SYSTEMTIME t;
    GetLocalTime(&t);
    char time[16];
    std::snprintf(time, sizeof time, "%02u:%02u:%02u.%03u", t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
    nlohmann::json entry = {{"time", time}, {"kind", kind}, {"text", text}};
    if (!writer.empty()) entry["writer"] = writer;
    Publish("log", entry);
}

nlohmann::json EventHub::RecentLog() {
    QuorvelSettings::CriticalSectionLock hold(lock_);
    return nlohmann::json(std::vector<nlohmann::json>(log_.begin(), log_.end()));
}

bool EventHub::Next(Subscriber& subscriber, std::string& messages, std::chrono::milliseconds timeout) {
    QuorvelSettings::CriticalSectionLock hold(lock_);
    // One condition variable serves all subscribers, so any event wakes every waiter and the
    // predicate decides whose wait is over.
    arrived_.waitFor(lock_, static_cast<DWORD>(timeout.count()),
                     [&] { return closed_ || subscriber.dropped || !subscriber.pending.empty(); });
    if (closed_ || subscriber.dropped) return false;
    messages.clear();
    for (const std::string& m : subscriber.pending) messages += m;
    subscriber.pending.clear();
    // A timeout also ends here, with messages left empty.
    return true;
}

void EventHub::Close() {
    {
        QuorvelSettings::CriticalSectionLock hold(lock_);
        closed_ = true;
    }
    arrived_.notifyAll();
}

}  // namespace qvctl::serve
