// A daemon on a socket of its own and a handle on it, for the tests of the
// socket transport with processes.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "mts_socket.h"
#include "process_fixture.hpp"
#include "snmpd_client.h"

namespace snmpd_test {

inline constexpr std::int32_t SIM_EXISTS = 0x5D000001;
inline constexpr std::int32_t SIM_BUSY = 0x5D000003;

class socket_test : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir.path().empty());
        start_daemon();
        handle = mts_socket_open(path.c_str());
        ASSERT_GT(handle, 0);
    }
    void TearDown() override {
        if (handle > 0) mts_socket_close(handle);
        daemon.reset();
    }
    void start_daemon() {
        daemon.reset();
        daemon = std::make_unique<daemon_process>(path, daemon_args);
        ASSERT_TRUE(daemon->listening());
    }
    [[nodiscard]] std::string state() const { return simctl(path, {"state"}).output; }
    void knob(const std::string& name, const std::string& value) const {
        const auto r = simctl(path, {"knob", name, value});
        ASSERT_EQ(r.code, 0) << r.output;
    }

    // The tests' own (each TEST_F is a subclass).
    // NOLINTBEGIN(cppcoreguidelines-non-private-member-variables-in-classes,misc-non-private-member-variables-in-classes)
    std::vector<std::string> daemon_args;  // set by a fixture's constructor
    temp_dir dir;
    const std::string path = dir.path() + "/sock";
    std::unique_ptr<daemon_process> daemon;
    mts_handle handle = 0;
    // NOLINTEND(cppcoreguidelines-non-private-member-variables-in-classes,misc-non-private-member-variables-in-classes)
};

}  // namespace snmpd_test
