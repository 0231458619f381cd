// The one convention of the suite's case tables: every case type has a
// `label` member, a test-name-safe word ("name" is left to the records' own
// names: features, MIBs, traps, users). case_label names the instantiated
// tests after it; PrintTo shows it in failure messages (a test file brings
// it in with `using snmpd_test::PrintTo;` beside its case types).
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace snmpd_test {

struct case_label {
    template <class Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& p) const {
        return p.param.label;
    }
};

template <class Case>
requires requires(const Case& c) { std::string(c.label); }
void PrintTo(const Case& c, std::ostream* os) { *os << c.label; }

}  // namespace snmpd_test
