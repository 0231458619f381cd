// Writes the Python package's constants from their one definition, as the
// compiler reads them: `constants MODULE FILE`, each module one row of
// `modules` below (the status names, the wire format's numbers, the call
// history's function names, the fault rules' bounds, the opcodes). Built
// and run on the build machine whatever the target: the values are
// fixed-width and the same on every machine.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "call_functions.hpp"
#include "constants.hpp"
#include "mts_sim_status.h"
#include "sim_faults.hpp"
#include "snmpd_client.h"
#include "snmpd_client_status.h"
#include "snmpd_decode.hpp"
#include "wire.hpp"

namespace {

struct named {
    const char* name;
    std::int32_t value;
};

// NOLINTBEGIN(cppcoreguidelines-macro-usage): expands the headers' lists.
#define NAMED_STATUS(code) {#code, code},
constexpr named statuses[] = {SNMP_STATUS_NAMES(NAMED_STATUS) MTS_SIM_OWN_STATUS_NAMES(NAMED_STATUS)};
#undef NAMED_STATUS

// The decoder's list of the opcodes the library sends, by their constants.
#define NAMED_OPCODE(constant) {#constant, static_cast<std::int32_t>(snmpd::frame::constant)},
constexpr named opcodes[] = {SNMPD_DECODE_OPCODES(NAMED_OPCODE)};
#undef NAMED_OPCODE

#define WIRE_KIND(name, number) {#name, static_cast<std::int32_t>(mts_wire::kind::name)},
constexpr named kinds[] = {MTS_WIRE_KINDS(WIRE_KIND)};
#undef WIRE_KIND
// NOLINTEND(cppcoreguidelines-macro-usage)

struct flag {
    const char* name;
    std::uint32_t value;
};
constexpr flag flags[] = {
    {"FLAG_STR1", mts_wire::FLAG_STR1},       {"FLAG_STR2", mts_wire::FLAG_STR2},
    {"FLAG_PAYLOAD", mts_wire::FLAG_PAYLOAD}, {"FLAG_SLOT", mts_wire::FLAG_SLOT},
    {"FLAG_REPLY", mts_wire::FLAG_REPLY},     {"FLAG_MORE", mts_wire::FLAG_MORE},
};

constexpr std::uint32_t all_flags() {
    std::uint32_t all = 0;
    for (const auto& f : flags) all |= f.value;
    return all;
}
// A flag added to the wire and not here fails the build.
static_assert(all_flags() == mts_wire::KNOWN_FLAGS, "every wire flag is listed");

// The first name of a value is its name (success: SNMP_STATUS_SUCCESS).
bool named_before(std::size_t i) {
    for (std::size_t j = 0; j < i; ++j)
        if (statuses[j].value == statuses[i].value) return true;
    return false;
}

void print_statuses(std::FILE* out) {
    std::fputs("# Generated at build time from the C headers' status tables: do not edit.\n", out);
    std::fputs("STATUS_NAMES = {\n", out);
    for (std::size_t i = 0; i < sizeof statuses / sizeof statuses[0]; ++i) {
        if (named_before(i)) continue;
        std::fprintf(out, "    0x%08" PRIX32 ": \"%s\",\n", static_cast<std::uint32_t>(statuses[i].value),
                     statuses[i].name);
    }
    std::fputs("}\n", out);
}

void print_wire(std::FILE* out) {
    std::fputs("# Generated at build time from platform/socket/wire.hpp: do not edit.\n", out);
    std::fprintf(out, "MAGIC = 0x%08" PRIX32 "\n", mts_wire::MAGIC);
    std::fprintf(out, "VERSION = %" PRIu32 "\n", mts_wire::VERSION);
    std::fprintf(out, "STRING_FIELD = %zu\n", mts_wire::STRING_FIELD);
    std::fprintf(out, "MAX_MESSAGE = %zu\n", mts_wire::MAX_MESSAGE);
    std::fprintf(out, "HEADER_SIZE = %zu\n", mts_wire::HEADER_SIZE);
    std::fprintf(out, "MAX_PAYLOAD = %zu\n", mts_wire::MAX_PAYLOAD);
    std::fprintf(out, "MAX_ANSWER_BYTES = %zu\n", mts_wire::MAX_ANSWER_BYTES);
    for (const auto& k : kinds) {
        std::fputs("KIND_", out);
        for (const char* c = k.name; *c != '\0'; ++c)
            std::fputc(*c >= 'a' && *c <= 'z' ? *c - 'a' + 'A' : *c, out);
        std::fprintf(out, " = %" PRId32 "\n", k.value);
    }
    for (const auto& f : flags) std::fprintf(out, "%s = 0x%" PRIX32 "\n", f.name, f.value);
    std::fprintf(out, "KNOWN_FLAGS = 0x%" PRIX32 "\n", mts_wire::KNOWN_FLAGS);
}

void print_functions(std::FILE* out) {
    std::fputs("# Generated at build time from platform/sim/call_functions.hpp: do not edit.\n", out);
    std::fputs("FUNCTIONS = (\n", out);
    for (const std::string_view f : sim_core::CALL_FUNCTIONS)
        std::fprintf(out, "    \"%.*s\",\n", static_cast<int>(f.size()), f.data());
    std::fputs(")\n", out);
}

void print_faults(std::FILE* out) {
    std::fputs("# Generated at build time from platform/sim/sim_faults.hpp: do not edit.\n", out);
    std::fprintf(out, "MAX_FAULT_RULES = %zu\n", sim_core::max_fault_rules);
    std::fprintf(out, "MAX_FAULT_RULE_FIELDS = %zu\n", sim_core::max_fault_rule_fields);
    std::fprintf(out, "MAX_FAULT_FIELD_TEXT = %zu\n", sim_core::max_fault_field_text);
    std::fputs("FAULT_FIELD_SEPARATORS = \"", out);
    for (const char c : sim_core::fault_field_separators) {
        if (c == '"' || c == '\\')
            std::fprintf(out, "\\%c", c);
        else if (c > ' ' && c < 0x7F)
            std::fputc(c, out);
        else
            std::fprintf(out, "\\x%02X", static_cast<unsigned>(static_cast<unsigned char>(c)));
    }
    std::fputs("\"\n", out);
}

void print_opcodes(std::FILE* out) {
    std::fputs("# Generated at build time from decode/snmpd_decode.hpp's opcodes: do not edit.\n", out);
    std::fputs("OPCODES = {\n", out);
    for (const auto& o : opcodes) std::fprintf(out, "    \"%s\": %" PRId32 ",\n", o.name, o.value);
    std::fputs("}\n", out);
}

// The modules, by the word that asks for each (the first argument).
struct module {
    const char* word;
    void (*print)(std::FILE* out);
};
constexpr module modules[] = {
    {"statuses", print_statuses},    // _statuses.py: SNMP_STATUS_NAMES, then MTS_SIM_OWN_STATUS_NAMES
    {"wire", print_wire},            // _wire.py: wire.hpp's numbers
    {"functions", print_functions},  // _functions.py: CALL_FUNCTIONS
    {"faults", print_faults},        // _faults.py: the fault rules' bounds and separators
    {"opcodes", print_opcodes},      // _opcodes.py: SNMPD_DECODE_OPCODES
};

}  // namespace

int main(int argc, char** argv) {
    const module* wanted = nullptr;
    for (const module& m : modules)
        if (argc == 3 && std::strcmp(argv[1], m.word) == 0) wanted = &m;
    if (wanted == nullptr) {
        std::string words;
        for (const module& m : modules) words += (words.empty() ? "" : "|") + std::string(m.word);
        std::fprintf(stderr, "usage: constants %s FILE\n", words.c_str());
        return 2;
    }
    std::FILE* out = std::fopen(argv[2], "w");
    if (out == nullptr) {
        std::perror(argv[2]);
        return 1;
    }
    wanted->print(out);
    return std::fclose(out) == 0 ? 0 : 1;
}
