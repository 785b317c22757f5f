/*
 * Keeps a service's state variables and event subscriptions, and works out which event messages
 * are due. SetStateVariables marks changed evented values, CollectDue later turns the marks into
 * deliveries, and the listener is told in between that there may be something to collect. A
 * subscription goes from Subscribe through InitialEventMayGo to its initial event, and only then
 * receives changes. One mutex guards variables and subscriptions; the listener is called after it
 * is released, so it may call back into the service.
 */
#include "UpnpService.h"

#include "UpnpXml.h"
#include "VekPortC.h"

#include <algorithm>
#include <cstdio>
#include <random>

std::string UpnpNewUuid() {
    static std::mutex mutex;
    static std::random_device device;
    std::lock_guard<std::mutex> lock(mutex);
    unsigned char bytes[16];
    for (unsigned char& byte : bytes)
        byte = static_cast<unsigned char>(device());
    // These two bytes mark a random (version 4) UUID: a random 0xA7 in byte 6 becomes 0x47, and
    // 0xFF in byte 8 becomes 0xBF.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    char text[48];
    std::snprintf(text, sizeof(text),
                  "uuid:%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", bytes[0], bytes[1],
                  bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10], bytes[11],
                  bytes[12], bytes[13], bytes[14], bytes[15]);
    return text;
}

// The definition is kept by reference and must outlive the service. Each declared variable gets
// its entry here, which propertySet relies on.
UpnpService::UpnpService(const UpnpServiceDefinition& definition) : _definition(definition) {
    for (const UpnpStateVariableDefinition& variable : definition.variables)
        _variables[variable.name].value = variable.defaultValue;
}

bool UpnpService::SetStateVariable(const std::string& name, const std::string& value) {
    return SetStateVariables({{name, value}});
}

bool UpnpService::SetStateVariables(const std::vector<std::pair<std::string, std::string>>& values) {
    // All names are checked before the first value is stored, so an unknown one leaves everything
    // as it was.
    for (const auto& entry : values)
        if (!_definition.FindVariable(entry.first))
            return false;
    bool evented = false;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        const uint32_t now = _Port_GetMilliSeconds();
        for (const auto& entry : values) {
            Variable& variable = _variables[entry.first];
            if (variable.value == entry.second)
                continue;
            variable.value = entry.second;
            if (!_definition.FindVariable(entry.first)->evented)
                continue;
            evented = true;
            // A further change before the event keeps the first time, so a steady stream of
            // changes cannot push the event back.
            if (!variable.changed) {
                variable.changed = true;
                variable.changedAt = now;
            }
        }
    }
    if (evented && _onChange)
        _onChange();
    return true;
}

bool UpnpService::GetStateVariable(const std::string& name, std::string& value) const {
    std::lock_guard<std::mutex> lock(_mutex);
    auto found = _variables.find(name);
    if (found == _variables.end())
        return false;
    value = found->second.value;
    return true;
}

bool UpnpService::SetModerationRate(const std::string& name, uint32_t milliSeconds) {
    std::lock_guard<std::mutex> lock(_mutex);
    auto found = _variables.find(name);
    if (found == _variables.end())
        return false;
    found->second.moderation = milliSeconds;
    return true;
}

std::string UpnpService::Subscribe(const std::vector<HttpUrl>& callbacks, uint32_t now) {
    const std::string sid = UpnpNewUuid();
    std::lock_guard<std::mutex> lock(_mutex);
    // Expired entries are dropped here only when the limit is reached; otherwise CollectDue
    // removes them.
    if (_subscriptions.size() >= kMaxSubscriptions) {
        for (auto it = _subscriptions.begin(); it != _subscriptions.end();)
            it = _Port_DeadlineReached(it->second.expiresAt, now) ? _subscriptions.erase(it) : std::next(it);
        if (_subscriptions.size() >= kMaxSubscriptions)
            return std::string();
    }
    Subscription& subscription = _subscriptions[sid];
    subscription.callbacks = callbacks;
    subscription.expiresAt = now + kSubscriptionSeconds * 1000u;
    return sid;
}

// Holds the initial event back until the SUBSCRIBE answer is out, so that the subscriber can know
// its SID before an event names it.
void UpnpService::InitialEventMayGo(const std::string& sid) {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        auto found = _subscriptions.find(sid);
        if (found == _subscriptions.end())
            return;
        found->second.initialMayGo = true;
        found->second.answeredAt = std::chrono::steady_clock::now();
    }
    if (_onChange)
        _onChange();
}

bool UpnpService::Renew(const std::string& sid, uint32_t now) {
    std::lock_guard<std::mutex> lock(_mutex);
    auto found = _subscriptions.find(sid);
    if (found == _subscriptions.end())
        return false;
    found->second.expiresAt = now + kSubscriptionSeconds * 1000u;
    return true;
}

bool UpnpService::Unsubscribe(const std::string& sid) {
    std::lock_guard<std::mutex> lock(_mutex);
    return _subscriptions.erase(sid) > 0;
}

size_t UpnpService::SubscriberCount() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _subscriptions.size();
}

// The event may leave at the later of the change and the end of the moderation interval. With a
// rate of 2000 ms and a last event at 10000, a change at 10500 is due at 12000, while one at 13000
// is due at once.
uint32_t UpnpService::dueAt(const Variable& variable) const {
    if (!variable.everSent || variable.moderation == 0)
        return variable.changedAt;
    const uint32_t allowed = variable.lastSent + variable.moderation;
    return _Port_DeadlineReached(allowed, variable.changedAt) ? variable.changedAt : allowed;
}

// The caller must hold the mutex, which is not recursive, and pass only declared names, as at()
// throws for others.
std::string UpnpService::propertySet(const std::vector<std::string>& names) const {
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                      "<e:propertyset xmlns:e=\"urn:schemas-upnp-org:event-1-0\">";
    for (const std::string& name : names)
        xml += "<e:property>" + UpnpXml::Element(name, _variables.at(name).value) + "</e:property>";
    return xml + "</e:propertyset>";
}

// nextDue and hasNext are read as well as written, so a caller can pass them through several
// services and keep the earliest time.
void UpnpService::CollectDue(uint32_t now, std::vector<UpnpEventDelivery>& deliveries, uint32_t& nextDue,
                             bool& hasNext) {
    std::lock_guard<std::mutex> lock(_mutex);
    auto later = [&](uint32_t when) {
        if (!hasNext || _Port_DeadlineReached(when, nextDue))
            nextDue = when;
        hasNext = true;
    };
    // Expired subscriptions go first so that none of them gets a delivery below.
    for (auto it = _subscriptions.begin(); it != _subscriptions.end();) {
        if (_Port_DeadlineReached(it->second.expiresAt, now))
            it = _subscriptions.erase(it);
        else
            ++it;
    }

    std::vector<std::string> evented;
    for (const UpnpStateVariableDefinition& definition : _definition.variables)
        if (definition.evented)
            evented.push_back(definition.name);

    std::vector<const Subscription*> initialNow;
    for (auto& entry : _subscriptions) {
        Subscription& subscription = entry.second;
        // The initial event carries all evented variables with SEQ 0, so the next one for this
        // subscriber is 1.
        if (subscription.initialMayGo && !subscription.initialSent) {
            deliveries.push_back(
                {subscription.callbacks, entry.first, 0, propertySet(evented), true, subscription.answeredAt});
            subscription.initialSent = true;
            subscription.seq = 1;
            initialNow.push_back(&subscription);
        }
        later(subscription.expiresAt);
    }

    std::vector<std::string> due;
    for (const std::string& name : evented) {
        Variable& variable = _variables[name];
        if (!variable.changed)
            continue;
        const uint32_t when = dueAt(variable);
        if (_Port_DeadlineReached(when, now)) {
            due.push_back(name);
            // The mark is cleared even when there are no subscribers; the value itself stays and
            // goes into the next initial event.
            variable.changed = false;
            variable.everSent = true;
            variable.lastSent = now;
        } else {
            later(when);
        }
    }
    if (due.empty())
        return;
    const std::string body = propertySet(due);
    for (auto& entry : _subscriptions) {
        Subscription& subscription = entry.second;
        // An initial event (sent now or still waiting) carries the values.
        if (!subscription.initialSent ||
            std::find(initialNow.begin(), initialNow.end(), &subscription) != initialNow.end())
            continue;
        deliveries.push_back({subscription.callbacks, entry.first, subscription.seq, body});
        // After 4294967295 the sequence goes on at 1; 0 is the initial event's.
        subscription.seq = subscription.seq == UINT32_MAX ? 1 : subscription.seq + 1;
    }
}
