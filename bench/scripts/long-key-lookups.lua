-- `t[k2]` in an endless loop, k2 a 60,000-byte key equal to the one stored but another string: each
-- look-up compares the two whole.
local k = string.rep("k", 60000)
local t = {[k] = 1}
local k2 = string.rep("k", 60000)
function mapOnUpdate()
  while true do local v = t[k2] end
end
