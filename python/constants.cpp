// Writes the Python package's constants from their one definition, as the
// compiler reads them: `constants MODULE FILE`, each module one row of
// `modules` below (the status names, the wire format's numbers, the call
// history's function names, the fault rules' bounds, the opcodes). Built
// and run on the build machine whatever the target: the values are
// fixed-width and the same on every machine.
#include <cinttypes>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <numeric>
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
    return std::accumulate(std::begin(flags), std::end(flags), std::uint32_t{0},
                           [](std::uint32_t all, const flag& f) { return all | f.value; });
}
// A flag added to the wire and not here fails the build.
static_assert(all_flags() == mts_wire::KNOWN_FLAGS, "every wire flag is listed");

// A module being written: a write that fails (a full disk) is remembered,
// so that the program fails rather than leave a module cut short.
class module_file {
public:
    explicit module_file(std::FILE* f) : f_(f) {}
    void put(const char* text) { ok_ = std::fputs(text, f_) >= 0 && ok_; }
    void put(char c) { ok_ = std::fputc(c, f_) != EOF && ok_; }
    // NOLINTNEXTLINE(cert-dcl50-cpp): printf-style, its format checked by the attribute
    __attribute__((format(printf, 2, 3))) void print(const char* format, ...) {
        std::va_list args;
        va_start(args, format);
        ok_ = std::vfprintf(f_, format, args) >= 0 && ok_;
        va_end(args);
    }
    [[nodiscard]] bool ok() const { return ok_ && std::ferror(f_) == 0; }

private:
    std::FILE* f_;
    bool ok_ = true;
};

// The first name of a value is its name (success: SNMP_STATUS_SUCCESS).
bool named_before(std::size_t i) {
    for (std::size_t j = 0; j < i; ++j)
        if (statuses[j].value == statuses[i].value) return true;
    return false;
}

void print_statuses(module_file& out) {
    out.put("# Generated at build time from the C headers' status tables: do not edit.\n");
    out.put("STATUS_NAMES = {\n");
    for (std::size_t i = 0; i < sizeof statuses / sizeof statuses[0]; ++i) {
        if (named_before(i)) continue;
        out.print("    0x%08" PRIX32 ": \"%s\",\n", static_cast<std::uint32_t>(statuses[i].value),
                  statuses[i].name);
    }
    out.put("}\n");
}

void print_wire(module_file& out) {
    out.put("# Generated at build time from platform/socket/wire.hpp: do not edit.\n");
    out.print("MAGIC = 0x%08" PRIX32 "\n", mts_wire::MAGIC);
    out.print("VERSION = %" PRIu32 "\n", mts_wire::VERSION);
    out.print("STRING_FIELD = %zu\n", mts_wire::STRING_FIELD);
    out.print("MAX_MESSAGE = %zu\n", mts_wire::MAX_MESSAGE);
    out.print("HEADER_SIZE = %zu\n", mts_wire::HEADER_SIZE);
    out.print("MAX_PAYLOAD = %zu\n", mts_wire::MAX_PAYLOAD);
    out.print("MAX_ANSWER_BYTES = %zu\n", mts_wire::MAX_ANSWER_BYTES);
    for (const auto& k : kinds) {
        out.put("KIND_");
        for (const char* c = k.name; *c != '\0'; ++c)
            out.put(static_cast<char>(*c >= 'a' && *c <= 'z' ? *c - 'a' + 'A' : *c));
        out.print(" = %" PRId32 "\n", k.value);
    }
    for (const auto& f : flags) out.print("%s = 0x%" PRIX32 "\n", f.name, f.value);
    out.print("KNOWN_FLAGS = 0x%" PRIX32 "\n", mts_wire::KNOWN_FLAGS);
    out.print("CONTROL_DONE = %" PRId32 "\n", mts_wire::CONTROL_DONE);
    out.print("CONTROL_REFUSED = %" PRId32 "\n", mts_wire::CONTROL_REFUSED);
}

void print_functions(module_file& out) {
    out.put("# Generated at build time from platform/sim/call_functions.hpp: do not edit.\n");
    out.put("FUNCTIONS = (\n");
    for (const std::string_view f : sim_core::CALL_FUNCTIONS)
        out.print("    \"%.*s\",\n", static_cast<int>(f.size()), f.data());
    out.put(")\n");
}

void print_faults(module_file& out) {
    out.put("# Generated at build time from platform/sim/sim_faults.hpp: do not edit.\n");
    out.print("MAX_FAULT_RULES = %zu\n", sim_core::max_fault_rules);
    out.print("MAX_FAULT_RULE_FIELDS = %zu\n", sim_core::max_fault_rule_fields);
    out.print("MAX_FAULT_FIELD_TEXT = %zu\n", sim_core::max_fault_field_text);
    out.put("FAULT_FIELD_SEPARATORS = \"");
    for (const char c : sim_core::fault_field_separators) {
        if (c == '"' || c == '\\')
            out.print("\\%c", c);
        else if (c > ' ' && c < 0x7F)
            out.put(c);
        else
            out.print("\\x%02X", static_cast<unsigned>(static_cast<unsigned char>(c)));
    }
    out.put("\"\n");
}

void print_opcodes(module_file& out) {
    out.put("# Generated at build time from decode/snmpd_decode.hpp's opcodes: do not edit.\n");
    out.put("OPCODES = {\n");
    for (const auto& o : opcodes) out.print("    \"%s\": %" PRId32 ",\n", o.name, o.value);
    out.put("}\n");
}

// The modules, by the word that asks for each (the first argument).
struct module {
    const char* word;
    void (*print)(module_file& out);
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
        (void)std::fprintf(stderr, "usage: constants %s FILE\n", words.c_str());
        return 2;
    }
    std::FILE* f = std::fopen(argv[2], "w");
    if (f == nullptr) {
        std::perror(argv[2]);
        return 1;
    }
    module_file out(f);
    wanted->print(out);
    const bool written = out.ok();
    if (std::fclose(f) != 0 || !written) {
        std::perror(argv[2]);
        return 1;
    }
    return 0;
}
