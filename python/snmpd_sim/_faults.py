# Generated at build time from platform/sim/sim_faults.hpp: do not edit.
MAX_FAULT_RULES = 1024
MAX_FAULT_RULE_FIELDS = 8
MAX_FAULT_FIELD_TEXT = 256
FAULT_FIELD_SEPARATORS = ";:#*@{},=\x00"
