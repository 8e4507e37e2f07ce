-- PUT of a 4 KiB body (exactly 4096 bytes) to /api/files/bench.
wrk.method = "PUT"
wrk.path = "/api/files/bench"
wrk.headers["Content-Type"] = "application/json"
local line = string.rep("x", 62) .. "\\n"          -- 64 bytes on the wire per line
local body = '{"content":"' .. string.rep(line, 63) .. string.rep("y", 4096 - 14 - 63 * 64) .. '"}'
assert(#body == 4096, "body is " .. #body .. " bytes")
wrk.body = body

