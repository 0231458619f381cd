-- The dissector runs inside Wireshark, whose Lua API is its globals: they
-- are read, never defined, by the script. Its Lua is 5.2 or later (bit32
-- where there, else Wireshark's own bit library): the union of versions.
std = "max"
read_globals = {
  "Proto", "ProtoField", "base", "frametype", "DissectorTable", "NSTime", "wtap", "wtap_encaps", "bit",
  "Listener", "register_stat_cmd_arg",
}
