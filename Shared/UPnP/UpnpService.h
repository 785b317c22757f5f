#pragma once
// A service of a device at run time: its state variables (with the
// moderation rate of each evented one) and its event subscribers.

#include "HttpUrl.h"
#include "UpnpServiceDefinition.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// One NOTIFY to make: a subscriber's callbacks, its SID and SEQ, the body;
// for an initial event, when its SUBSCRIBE answer was written (on the real
// monotonic clock, which tests do not step).
struct UpnpEventDelivery {
    std::vector<HttpUrl> callbacks;
    std::string sid;
    uint32_t seq = 0;
    std::string body;
    bool initial = false;
    std::chrono::steady_clock::time_point answeredAt{};
};

class UpnpService {
public:
    static constexpr unsigned kSubscriptionSeconds = 1800;
    // Subscriptions one service keeps at once: each costs a NOTIFY to its
    // callbacks at every event.
    static constexpr size_t kMaxSubscriptions = 64;

    explicit UpnpService(const UpnpServiceDefinition& definition);

    // Called (without the service's lock) when an event may have become due;
    // set before the service is shared.
    void SetChangeListener(std::function<void()> listener) { _onChange = std::move(listener); }

    const UpnpServiceDefinition& Definition() const { return _definition; }
    std::string ScpdPath() const { return std::string("/") + _definition.shortName + "/scpd.xml"; }
    std::string ControlPath() const { return std::string("/") + _definition.shortName + "/control"; }
    std::string EventPath() const { return std::string("/") + _definition.shortName + "/event"; }

    // False for a name the service does not declare. A changed evented value
    // is sent to the subscribers once its moderation allows.
    bool SetStateVariable(const std::string& name, const std::string& value);
    // Several at once: a subscriber gets them in one event (nothing is set
    // when one name is not declared).
    bool SetStateVariables(const std::vector<std::pair<std::string, std::string>>& values);
    bool GetStateVariable(const std::string& name, std::string& value) const;
    // At most one event per `milliSeconds` carries the variable.
    bool SetModerationRate(const std::string& name, uint32_t milliSeconds);

    // A new subscription (its SID), its initial event waiting for
    // InitialEventMayGo; "" when kMaxSubscriptions unexpired ones are kept
    // already. Renewal and removal by SID (false when unknown).
    std::string Subscribe(const std::vector<HttpUrl>& callbacks, uint32_t now);
    void InitialEventMayGo(const std::string& sid);
    bool Renew(const std::string& sid, uint32_t now);
    bool Unsubscribe(const std::string& sid);
    size_t SubscriberCount() const;

    // The events due at `now`; `nextDue` becomes the earliest later moment
    // something is due (unchanged when nothing waits).
    void CollectDue(uint32_t now, std::vector<UpnpEventDelivery>& deliveries, uint32_t& nextDue, bool& hasNext);

private:
    struct Variable {
        std::string value;
        uint32_t moderation = 0;
        bool changed = false;
        uint32_t changedAt = 0;
        bool everSent = false;
        uint32_t lastSent = 0;
    };
    struct Subscription {
        std::vector<HttpUrl> callbacks;
        uint32_t expiresAt = 0;
        uint32_t seq = 0;
        bool initialMayGo = false;
        bool initialSent = false;
        std::chrono::steady_clock::time_point answeredAt{};
    };

    std::string propertySet(const std::vector<std::string>& names) const;
    uint32_t dueAt(const Variable& variable) const;

    const UpnpServiceDefinition& _definition;
    mutable std::mutex _mutex;
    std::map<std::string, Variable> _variables;
    std::map<std::string, Subscription> _subscriptions;
    std::function<void()> _onChange;
};

// A fresh "uuid:..." text from the system's random source.
std::string UpnpNewUuid();
