-- Wireshark dissector for the captures of libsnmpd_trace.so
-- (SNMPD_TRACE_FORMAT=pcap, link type LINKTYPE_USER0 = 147).
--
-- Each packet is one transport call: a 68-byte header (version 1, every
-- word big-endian), the call's two strings, then the record as it crossed
-- the transport. The layout is documented in decode/snmpd_capture.hpp and
-- docs/tracing.md; this file is its own copy of the record layouts, kept
-- honest by tests/wireshark (tshark on a capture of the main job).
--
-- Each request is linked to its reply (generated fields "Reply in",
-- "Request in", and on the packet that ends the exchange the time it
-- took), a synchronous call's by the reply packet that follows it on its
-- thread, an asynchronous one's by the token read after it and the
-- mts_recv that takes that token; forward links need two passes
-- (tshark -2). Each request and reply is named by the exported function
-- of the library that made it where the request tells it.
--
-- Load it with
--   wireshark -X lua_script:tools/wireshark/snmpd_trace.lua capture.pcap
-- or copy it into the personal Lua plugins folder (Help > About >
-- Folders), e.g. ~/.local/lib/wireshark/plugins/.

local proto = Proto("snmpd_trace", "snmpd client transport trace")

local directions = { [0] = "request", [1] = "reply", [2] = "call" }
local functions = {
    [1] = "cmi_req_resp", [2] = "cmi_send_request", [3] = "mts_send", [4] = "mts_rr_token_get",
    [5] = "mts_recv", [6] = "mts_payload_get", [7] = "mts_payload_size", [8] = "mts_drop",
    [9] = "sysmgr_heartbeat",
}
local opcodes = {
    [1811] = "SNMP_OPC_USER_PASSWD", [1812] = "SNMP_OPC_SYS_INFO", [1823] = "SNMP_OPC_MGMT_CONF_CHANGE_TIME",
    [1830] = "SNMP_OPC_CONF_LOCK", [3180] = "SNMP_OPC_COUNTER_CACHE_PARAMS", [4851] = "SNMP_OPC_ROLE_USER",
    [4852] = "SNMP_OPC_FEATURE_REG", [4858] = "SNMP_OPC_DAEMON_REQ",
}
local kinds = { [1] = "SNMP_OP_GET", [3] = "SNMP_OP_SET", [4] = "SNMP_OP_DELETE" }
local subcommands = { [4] = "SNMPD_REQ_PROTO_SAP_MAP", [29] = "SNMPD_REQ_TRAP_STATUS", [45] = "SNMPD_REQ_ASAP_MIB" }
local statuses = {
    [0] = "SNMP_STATUS_SUCCESS", [0x40490001] = "SNMP_STATUS_INVALID_ARGUMENT",
    [0x40490002] = "SNMP_STATUS_NO_RESPONSE", [0x40490004] = "SNMP_STATUS_PASSWD_TOO_LONG",
    [0x40490005] = "SNMP_STATUS_PASSWD_TOO_SHORT", [0x40490006] = "SNMP_STATUS_NO_USER_NAME",
    [0x40490009] = "SNMP_STATUS_NOT_DELIVERED", [0x4049001B] = "SNMP_STATUS_NO_LOCK_OWNER",
    [0x40490062] = "SNMP_STATUS_INVALID_REGISTRATION", [0x00490001] = "SNMP_STATUS_NO_MEMORY",
    [-1] = "SNMP_STATUS_FAILED", [3] = "SNMP_STATUS_NO_PAYLOAD",
}

-- The exported function that sends each request, as the decoder's table
-- (decode/exported_call.cpp) has it: the call (1 cmi_req_resp, 2
-- cmi_send_request, 3 mts_send), opcode, kind (nil: any), and one word of
-- the record (its offset and value) where it tells two apart.
local exports = {
    { 1, 4852, 3, nil, nil, "snmp_register_feature" },
    { 1, 4852, 4, 256, 0, "snmp_deregister_feature" },
    { 1, 4852, 4, 256, 1, "snmp_force_deregister_feature" },
    { 2, 4852, 3, nil, nil, "snmp_register_feature_async" },
    { 2, 4852, 4, 256, 0, "snmp_deregister_feature_async" },
    { 2, 4852, 4, 256, 1, "snmp_force_deregister_feature_async" },
    { 1, 4858, 3, 0, 4, "snmp_register_proto_instance_sap_map" },
    { 1, 4858, 4, 0, 4, "snmp_deregister_proto_instance_sap_map" },
    { 2, 4858, 3, 0, 4, "snmp_register_proto_sap_map_async" },
    { 2, 4858, 4, 0, 4, "snmp_deregister_proto_sap_map_async" },
    { 1, 4858, 3, 0, 45, "snmp_load_asap_mib" },
    { 1, 4858, 4, 0, 45, "snmp_unload_asap_mib" },
    { 1, 4858, 1, 0, 29, "snmp_get_trap_status" },
    { 1, 1812, 1, nil, nil, "snmp_get_sys_info" },
    { 1, 1812, 3, nil, nil, "snmp_set_sys_info" },
    { 1, 1811, 3, nil, nil, "snmp_update_user_passwd" },
    { 1, 4851, 3, nil, nil, "snmp_if_common_role_user_not_assigned" },
    { 1, 1830, 3, 8, 1, "snmpd_conf_lock" },
    { 1, 1830, 3, 8, 0, "snmpd_conf_unlock" },
    { 1, 1830, 3, nil, nil, "snmpd_conf_lock_unlock_req" },
    { 3, 3180, nil, nil, nil, "snmp_get_counter_cache_params" },
    { 3, 1823, nil, nil, nil, "snmp_get_mgmt_conf_last_change_time" },
}

local flag_bits = {
    { 0x0001, "opcode" }, { 0x0002, "kind" }, { 0x0004, "result" }, { 0x0008, "length" },
    { 0x0010, "timeout" }, { 0x0020, "destination" }, { 0x0040, "handle" }, { 0x0080, "token" },
    { 0x0100, "slot given" }, { 0x0200, "reply buffer" }, { 0x0400, "no payload" },
    { 0x0800, "passwords zeroed" }, { 0x1000, "strings cut" }, { 0x2000, "receive options" },
    { 0x4000, "length pointer null" },
}

local f = {
    version = ProtoField.uint8("snmpd_trace.version", "Version"),
    direction = ProtoField.uint8("snmpd_trace.direction", "Direction", base.DEC, directions),
    ["function"] = ProtoField.uint8("snmpd_trace.function", "Function", base.DEC, functions),
    header_length = ProtoField.uint32("snmpd_trace.header_length", "Header length"),
    flags = ProtoField.uint32("snmpd_trace.flags", "Flags", base.HEX),
    opcode = ProtoField.uint32("snmpd_trace.opcode", "Opcode", base.DEC, opcodes),
    kind = ProtoField.uint32("snmpd_trace.kind", "Operation kind", base.DEC, kinds),
    token = ProtoField.uint32("snmpd_trace.token", "Token"),
    result = ProtoField.int32("snmpd_trace.result", "Result", base.DEC, statuses),
    -- Generated: which export, and the request and reply joined.
    export = ProtoField.string("snmpd_trace.export", "Exported function"),
    reply_in = ProtoField.framenum("snmpd_trace.reply_in", "Reply in", base.NONE, frametype and frametype.RESPONSE),
    request_in = ProtoField.framenum("snmpd_trace.request_in", "Request in", base.NONE,
        frametype and frametype.REQUEST),
    time = ProtoField.relative_time("snmpd_trace.time", "Time since request"),
    length = ProtoField.uint32("snmpd_trace.length", "Length"),
    timeout = ProtoField.uint32("snmpd_trace.timeout", "Time-out"),
    node = ProtoField.uint32("snmpd_trace.node", "Node", base.HEX),
    sap = ProtoField.uint32("snmpd_trace.sap", "SAP"),
    handle = ProtoField.int32("snmpd_trace.handle", "Handle"),
    pid = ProtoField.uint32("snmpd_trace.pid", "Process"),
    tid = ProtoField.uint32("snmpd_trace.tid", "Thread"),
    elapsed = ProtoField.uint32("snmpd_trace.elapsed_us", "Elapsed (us)"),
    str1 = ProtoField.string("snmpd_trace.str1", "String 1"),
    str2 = ProtoField.string("snmpd_trace.str2", "String 2"),
    -- Records.
    name = ProtoField.string("snmpd_trace.feature_name", "Feature name"),
    force = ProtoField.uint32("snmpd_trace.force", "Force"),
    subcommand = ProtoField.uint32("snmpd_trace.subcommand", "Subcommand", base.DEC, subcommands),
    feature = ProtoField.string("snmpd_trace.feature", "Feature"),
    tag = ProtoField.string("snmpd_trace.tag", "Tag"),
    sap_id = ProtoField.uint32("snmpd_trace.sap_id", "SAP id"),
    mib_name = ProtoField.string("snmpd_trace.mib_name", "MIB name"),
    trap_group = ProtoField.string("snmpd_trace.trap_group", "Trap group"),
    trap_name = ProtoField.string("snmpd_trace.trap_name", "Trap name"),
    trap_status = ProtoField.uint32("snmpd_trace.trap_status", "Trap status"),
    info_type = ProtoField.uint32("snmpd_trace.info_type", "Information type"),
    user_name = ProtoField.string("snmpd_trace.user_name", "User name"),
    -- Never the bytes: "zeroed", or how many are not.
    passwd = ProtoField.string("snmpd_trace.passwd", "Password"),
    passwd_nonzero = ProtoField.uint32("snmpd_trace.passwd_nonzero", "Password bytes not zeroed"),
    rec_type = ProtoField.uint32("snmpd_trace.rec_type", "Record type"),
    name_len = ProtoField.uint32("snmpd_trace.name_len", "Name length"),
    owner0 = ProtoField.uint32("snmpd_trace.owner0", "Lock owner word 0", base.HEX),
    owner1 = ProtoField.uint32("snmpd_trace.owner1", "Lock owner word 1", base.HEX),
    lock = ProtoField.uint32("snmpd_trace.lock", "Lock"),
    counter = ProtoField.uint32("snmpd_trace.counter", "Counter value"),
    change_time = ProtoField.bytes("snmpd_trace.change_time", "Change time"),
    status = ProtoField.uint32("snmpd_trace.status", "Daemon status", base.HEX),
    opt = ProtoField.uint32("snmpd_trace.opt", "Receive option word"),
    arg = ProtoField.int32("snmpd_trace.arg", "Argument"),
    short = ProtoField.bool("snmpd_trace.short", "Shorter than its record"),
    payload = ProtoField.bytes("snmpd_trace.payload", "Payload"),
}
proto.fields = {}
for _, field in pairs(f) do table.insert(proto.fields, field) end

local NULL_STRING = 0xFFFFFFFF
-- Wireshark's Lua is 5.2 (bit32) or later with Wireshark's bit library.
local band = (bit32 and bit32.band) or (bit and bit.band)

-- Characters as the tracer's text shows them: printable ASCII as it is,
-- a backslash doubled, any other byte as \xHH, so that a name full of
-- control bytes (ESC, BEL) reaches no terminal raw, also through
-- tshark -T fields.
local function printable(bytes, length)
    local out = {}
    for i = 0, length - 1 do
        local b = bytes:get_index(i)
        if b == 0x5C then
            out[#out + 1] = "\\\\"
        elseif b >= 0x20 and b < 0x7F then
            out[#out + 1] = string.char(b)
        else
            out[#out + 1] = string.format("\\x%02X", b)
        end
    end
    return table.concat(out)
end

-- A character field: the text up to its first zero byte, or the whole
-- field when it holds none.
local function text(tree, field, buf, offset, width)
    if offset + width > buf:len() then return false end
    local bytes = buf(offset, width):bytes()
    local length = width
    for i = 0, width - 1 do
        if bytes:get_index(i) == 0 then
            length = i
            break
        end
    end
    tree:add(field, buf(offset, width), printable(bytes, length))
    return true
end

-- A password field: said to be zeroed, or how many of its bytes are not;
-- its bytes are never shown. True when some are not zeroed.
local function password(tree, buf, offset, width)
    local bytes = buf(offset, width):bytes()
    local nonzero = 0
    for i = 0, width - 1 do
        if bytes:get_index(i) ~= 0 then nonzero = nonzero + 1 end
    end
    if nonzero == 0 then
        tree:add(f.passwd, buf(offset, width), "zeroed")
        return false
    end
    local item = tree:add(f.passwd, buf(offset, width), "NOT zeroed")
    item:add(f.passwd_nonzero, buf(offset, width), nonzero)
    return true
end

local function word(tree, field, buf, offset)
    if offset + 4 > buf:len() then return false end
    tree:add(field, buf(offset, 4))
    return true
end

local function short(tree, buf, size)
    if buf:len() < size then tree:add(f.short, true):set_generated() end
end

local function feature_req(t, buf)
    text(t, f.name, buf, 0, 256); word(t, f.force, buf, 256); short(t, buf, 260)
end

local function daemon_req(t, buf, reply)
    if not word(t, f.subcommand, buf, 0) then return short(t, buf, 848) end
    local sub = buf(0, 4):uint()
    if sub == 4 then
        text(t, f.feature, buf, 8, 33); text(t, f.tag, buf, 41, 33); word(t, f.sap_id, buf, 74)
    elseif sub == 45 then
        text(t, f.mib_name, buf, 8, 32)
    elseif sub == 29 then
        text(t, f.trap_group, buf, 12, 64); text(t, f.trap_name, buf, 76, 256)
        if reply then word(t, f.trap_status, buf, 844) end
    end
    short(t, buf, 848)
end

-- True when a password byte is not zeroed (a capture the tracer did not
-- write): the packet's raw bytes are then not shown either.
local function user_passwd_req(t, buf)
    text(t, f.user_name, buf, 0, 32)
    local exposed = false
    if buf:len() >= 113 then exposed = password(t, buf, 32, 81) end
    if buf:len() >= 194 then exposed = password(t, buf, 113, 81) or exposed end
    short(t, buf, 4832)
    return exposed
end

local function role_user_req(t, buf)
    word(t, f.rec_type, buf, 0)
    if word(t, f.name_len, buf, 4) then
        local n = buf(4, 4):uint() + 1
        if buf:len() > 8 then
            local avail = buf:len() - 8
            text(t, f.user_name, buf, 8, n < avail and n or avail)
        end
        short(t, buf, 8 + n)
    end
end

local function conf_lock_req(t, buf)
    word(t, f.owner0, buf, 0); word(t, f.owner1, buf, 4); word(t, f.lock, buf, 8); short(t, buf, 12)
end

-- A request record; true when it holds a password not zeroed.
local function request(t, buf, fn, opcode)
    if buf:len() == 0 then return false end
    -- A password record is one whatever call carried it.
    if opcode == 1811 and fn >= 1 and fn <= 3 then return user_passwd_req(t, buf) end
    if fn ~= 1 and fn ~= 2 then return false end
    if opcode == 4852 then feature_req(t, buf)
    elseif opcode == 4858 then daemon_req(t, buf, false)
    elseif opcode == 1812 then word(t, f.info_type, buf, 0); short(t, buf, 1032)
    elseif opcode == 4851 then role_user_req(t, buf)
    elseif opcode == 1830 then conf_lock_req(t, buf)
    end
    return false
end

-- The export that sent a request packet, or nil.
local function export_of(fn, opcode, kind, body)
    for _, e in ipairs(exports) do
        if e[1] == fn and e[2] == opcode and (e[3] == nil or e[3] == kind) then
            if e[4] == nil then return e[6] end
            if body:len() >= e[4] + 4 and body(e[4], 4):uint() == e[5] then return e[6] end
        end
    end
    return nil
end

-- A status word as the tracer's text shows it, in hex: 0x40490002(SNMP_STATUS_NO_RESPONSE),
-- 0x5D000001 for one the library does not name.
local function status_text(value)
    local hex = string.format("0x%08X", value % 0x100000000)
    local name = statuses[value]
    return name and (hex .. "(" .. name .. ")") or hex
end

-- ---- Requests joined to their replies -----------------------------------
-- Filled in the first pass over the packets, read in every pass: per
-- packet number its export, the packet it is joined to and the time.
local joined = {}
local last_request = {}  -- "pid/tid": the last request packet on the thread
local by_token = {}      -- "pid/token": the request an asynchronous reply will answer
local stamps = {}        -- packet number: its time stamp (seconds)

function proto.init()
    joined, last_request, by_token, stamps = {}, {}, {}, {}
end

local function join(asked, answered)
    local req, rep = joined[asked] or {}, joined[answered] or {}
    req.reply_in, rep.request_in = answered, asked
    rep.export = rep.export or req.export
    rep.time_s = stamps[answered] - stamps[asked]
    joined[asked], joined[answered] = req, rep
end

local function first_pass(pinfo, dir, fn, flags_has, pid, tid, token, export, elapsed_us)
    local n = pinfo.number
    stamps[n] = pinfo.abs_ts
    local thread = pid .. "/" .. tid
    if dir == 0 then
        joined[n] = { export = export }
        last_request[thread] = { number = n, fn = fn, reply_buffer = flags_has(0x0200) }
        -- A call without a reply packet ends with its request's packet.
        if fn == 1 and not flags_has(0x0200) then joined[n].time_s = elapsed_us / 1e6 end
        return
    end
    local last = last_request[thread]
    if dir == 1 and fn == 1 and last and last.fn == 1 and last.reply_buffer then
        join(last.number, n)
        last_request[thread] = nil
    elseif dir == 2 and fn == 4 and flags_has(0x0080) and last and (last.fn == 2 or last.fn == 3) then
        by_token[pid .. "/" .. token] = last.number
        last_request[thread] = nil
    elseif dir == 1 and fn == 5 and flags_has(0x0080) then
        local key = pid .. "/" .. token
        if by_token[key] then
            join(by_token[key], n)
            by_token[key] = nil
        end
    end
end

local function add_joined(h, n)
    local j = joined[n]
    if not j then return end
    if j.export then h:add(f.export, j.export):set_generated() end
    if j.reply_in then h:add(f.reply_in, j.reply_in):set_generated() end
    if j.request_in then h:add(f.request_in, j.request_in):set_generated() end
    if j.time_s then
        local us = math.floor(j.time_s * 1e6 + 0.5)
        h:add(f.time, NSTime.new(math.floor(us / 1000000), (us % 1000000) * 1000)):set_generated()
    end
end

local function reply(t, buf, fn, opcode, kind)
    if fn == 1 then
        if opcode == 4858 and kind == 1 then daemon_req(t, buf, true)
        elseif opcode == 1812 then word(t, f.info_type, buf, 0); short(t, buf, 1032)
        end
    elseif opcode == 3180 then
        for i = 0, 3 do word(t, f.counter, buf, 4 * i) end
        short(t, buf, 16)
    elseif opcode == 1823 then
        if buf:len() > 0 then t:add(f.change_time, buf(0)) end
    else
        if buf:len() >= 12 then
            t:add(f.status, buf(8, 4)):append_text(" " .. status_text(buf(8, 4):int()))
        end
        short(t, buf, 12)
    end
end

function proto.dissector(tvb, pinfo, root)
    if tvb:len() < 68 or tvb(0, 1):uint() ~= 1 then return 0 end
    pinfo.cols.protocol = "SNMPD"
    local dir, fn = tvb(1, 1):uint(), tvb(2, 1):uint()
    local header_length = tvb(4, 4):uint()
    local flags = tvb(8, 4):uint()
    local opcode, kind = tvb(12, 4):uint(), tvb(16, 4):uint()
    local tree = root:add(proto, tvb(0))
    local h = tree:add(proto, tvb(0, math.min(header_length, tvb:len())), "Header")
    h:add(f.version, tvb(0, 1)); h:add(f.direction, tvb(1, 1)); h:add(f["function"], tvb(2, 1))
    h:add(f.header_length, tvb(4, 4))
    local ft = h:add(f.flags, tvb(8, 4))
    local has = function(mask) return band(flags, mask) ~= 0 end
    for _, b in ipairs(flag_bits) do
        if has(b[1]) then ft:append_text(" " .. b[2] .. ";") end
    end
    if has(0x0001) then h:add(f.opcode, tvb(12, 4)) end
    if has(0x0002) then h:add(f.kind, tvb(16, 4)) end
    if has(0x0080) then h:add(f.token, tvb(20, 4)) end
    -- Only these four return statuses; the others a token or a flag.
    local returns_status = fn == 1 or fn == 2 or fn == 3 or fn == 5
    if has(0x0004) then
        local item = h:add(f.result, tvb(24, 4))
        if returns_status then item:append_text(" [" .. status_text(tvb(24, 4):int()) .. "]") end
    end
    if has(0x0008) then h:add(f.length, tvb(28, 4)) end
    if has(0x0010) then h:add(f.timeout, tvb(32, 4)) end
    if has(0x0020) then
        if fn ~= 1 then h:add(f.node, tvb(36, 4)) end
        h:add(f.sap, tvb(40, 4))
    end
    if has(0x0040) then h:add(f.handle, tvb(44, 4)) end
    h:add(f.pid, tvb(48, 4)); h:add(f.tid, tvb(52, 4)); h:add(f.elapsed, tvb(56, 4))
    local at = 68
    for i, field in ipairs({ f.str1, f.str2 }) do
        local n = tvb(56 + 4 * i, 4):uint()
        if n ~= NULL_STRING then
            if n > 0 and at + n <= tvb:len() then
                h:add(field, tvb(at, n), printable(tvb(at, n):bytes(), n))
            else
                h:add(field, "")
            end
            at = at + n
        end
    end
    if header_length > tvb:len() then return tvb:len() end
    local body = tvb(header_length):tvb()
    if not pinfo.visited then
        local export = dir == 0 and export_of(fn, opcode, kind, body) or nil
        first_pass(pinfo, dir, fn, has, tvb(48, 4):uint(), tvb(52, 4):uint(), tvb(20, 4):uint(), export,
            tvb(56, 4):uint())
    end
    add_joined(h, pinfo.number)
    local fname = functions[fn] or tostring(fn)
    local j = joined[pinfo.number]
    local info = (j and j.export and (j.export .. ": ") or "") .. fname .. " " .. (directions[dir] or "?")
    if has(0x0001) then info = info .. " " .. (opcodes[opcode] or tostring(opcode)) end
    if has(0x0002) then info = info .. " " .. (kinds[kind] or tostring(kind)) end
    if has(0x0004) then
        local r = tvb(24, 4):int()
        info = info .. " result=" .. (returns_status and status_text(r) or tostring(r))
    end
    if dir == 1 and fn ~= 1 and opcode == 0 and body:len() >= 12 then
        info = info .. " status=" .. status_text(body(8, 4):int())
    end
    if j and j.reply_in then info = info .. " [reply in " .. j.reply_in .. "]" end
    if j and j.request_in then info = info .. " [request in " .. j.request_in .. "]" end
    pinfo.cols.info = info
    local rec = tree:add(proto, body, "Record")
    local exposed = false
    if dir == 0 then
        exposed = request(rec, body, fn, opcode)
    elseif dir == 1 then
        if not has(0x0400) then reply(rec, body, fn, opcode, kind) end
    elseif fn == 5 and has(0x2000) then
        for i = 0, 9 do word(rec, f.opt, body, 4 * i) end
    elseif fn == 9 then
        word(rec, f.arg, body, 0)
    end
    if body:len() > 0 and not exposed then rec:add(f.payload, body(0)) end
    return tvb:len()
end

local encaps = wtap_encaps or wtap
DissectorTable.get("wtap_encap"):add(encaps.USER0, proto)

-- ---- tshark -z snmpd_trace,srt: the time of each exchange, per export -----
-- Like Wireshark's service response time tables: count, minimum, mean,
-- 50th and 99th percentile and maximum of snmpd_trace.time for each
-- exported function, in milliseconds (run with -2 -q).
local function srt_table()
    -- The dissector's own record of each exchange (joined), read by packet.
    local tap = Listener.new("frame", "snmpd_trace.time && snmpd_trace.export")
    local times = {}
    function tap.packet(pinfo)
        local j = joined[pinfo.number]
        if not j or not j.export or not j.time_s then return end
        times[j.export] = times[j.export] or {}
        table.insert(times[j.export], j.time_s * 1000)
    end
    function tap.reset() times = {} end
    function tap.draw()
        local names = {}
        for name in pairs(times) do names[#names + 1] = name end
        table.sort(names)
        print(string.format("%-40s %7s %10s %10s %10s %10s %10s", "snmpd_trace SRT (ms)", "count", "min", "mean",
            "p50", "p99", "max"))
        for _, name in ipairs(names) do
            local v = times[name]
            table.sort(v)
            local sum = 0
            for _, x in ipairs(v) do sum = sum + x end
            -- The nearest-rank percentile.
            local rank = function(p) return v[math.max(1, math.ceil(p * #v))] end
            print(string.format("%-40s %7d %10.3f %10.3f %10.3f %10.3f %10.3f", name, #v, v[1], sum / #v,
                rank(0.50), rank(0.99), v[#v]))
        end
    end
end

if register_stat_cmd_arg then register_stat_cmd_arg("snmpd_trace,srt", srt_table) end
