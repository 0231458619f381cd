// A feature written in C++ over snmpd_client.hpp: it registers, takes the
// configuration lock for a scope, changes the system information inside
// it, and reports every status by name.
#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

#include "mts_sim.h"
#include "snmpd_client.hpp"

namespace {

constexpr mts_handle handle = 2;

// The library's name for a status, else the simulated daemon's.
const char* name_of(snmpd::status s) {
    if (const char* n = snmpd::name(s)) return n;
    if (const char* n = mts_sim_status_name(snmpd::value(s))) return n;
    return "status";
}

void show(const char* call, snmpd::status s) {
    std::printf("  %-44s 0x%08x  %s\n", call, static_cast<unsigned>(snmpd::value(s)), name_of(s));
}

}  // namespace

int main() {
    const snmpd_lock_owner me{{0x0000C0DE, 1}};
    const snmpd_lock_owner rival{{0x0000FACE, 2}};
    int failures = 0;
    auto expect = [&failures](const char* call, snmpd::status got, snmpd::status want) {
        show(call, got);
        if (got != want) ++failures;
    };

    std::printf("A C++ feature over snmpd_client.hpp (handle %d)\n\n", handle);
    expect("register_feature(\"cpp-feature\")", snmpd::register_feature(handle, "cpp-feature"),
           snmpd::status::success);
    {
        snmpd::conf_lock_guard lock(handle, me);
        expect("conf_lock_guard(me)", lock.lock_status(), snmpd::status::success);
        snmpd::conf_lock_guard second(handle, rival);
        expect("conf_lock_guard(rival) while held", second.lock_status(), snmpd::to_status(MTS_SIM_BUSY));
        if (second) ++failures;  // the rival's guard must hold nothing

        snmp_sys_info info{};
        info.info_type = 0;
        static constexpr char location[] = "sysLocation: lab 3";
        std::memcpy(info.data, location, sizeof location);
        expect("set_sys_info(info_type 0) under the lock", snmpd::set_sys_info(handle, info),
               snmpd::status::success);
    }  // both guards end here: only the one that holds the lock releases it
    std::uint32_t owner[2] = {};
    std::printf("  after the scope the lock is %s\n", mts_sim_lock_owner(owner) != 0 ? "held" : "free");
    if (mts_sim_lock_owner(owner) != 0) ++failures;

    snmp_sys_info back{};
    back.info_type = htonl(0);
    expect("get_sys_info(info_type 0)", snmpd::get_sys_info(handle, back), snmpd::status::success);
    std::printf("  read back: \"%s\"\n", reinterpret_cast<const char*>(back.data));

    expect("deregister_feature(\"cpp-feature\")", snmpd::deregister_feature(handle, "cpp-feature"),
           snmpd::status::success);
    expect("deregister_feature(\"cpp-feature\") again", snmpd::deregister_feature(handle, "cpp-feature"),
           snmpd::to_status(MTS_SIM_NOT_FOUND));
    std::printf("\n  %s\n", failures == 0 ? "every call returned what the feature expects"
                                          : "some calls did not return what the feature expects");
    return failures == 0 ? 0 : 1;
}
