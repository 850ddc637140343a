#pragma once

#include <cstdint>
#include <string>

// The progress signal of a long operation: a count that the operation moves
// while it makes progress, the time-out in seconds after which a count that
// does not move counts as stalled, and a short status text.
class HeartbeatInterface {
public:
    virtual ~HeartbeatInterface() = default;
    // A negative time-out leaves the time-out as it is. Each form returns the
    // new count.
    virtual std::int64_t beat(double timeout, const std::string& text, std::int32_t number) = 0;
    virtual std::int64_t beat(double timeout) = 0;
    virtual std::int64_t beat(const std::string& text, std::int32_t number) = 0;
    virtual std::int64_t beat() = 0;
    virtual void reset() = 0;
    virtual std::int64_t getBeatCount() = 0;
    virtual double getTimeout() = 0;
    virtual std::string getStatusText() = 0;
};

// For callers that have no heartbeat to give: accepts every beat and keeps
// nothing.
class HeartbeatStub : public HeartbeatInterface {
public:
    std::int64_t beat(double, const std::string&, std::int32_t) override { return 0; }
    std::int64_t beat(double) override { return 0; }
    std::int64_t beat(const std::string&, std::int32_t) override { return 0; }
    std::int64_t beat() override { return 0; }
    void reset() override {}
    std::int64_t getBeatCount() override { return 0; }
    double getTimeout() override { return 0.0; }
    std::string getStatusText() override { return std::string(); }
};
