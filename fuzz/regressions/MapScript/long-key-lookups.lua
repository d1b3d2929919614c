-- A look-up by a key of 60,000 bytes equal to a stored one (but another string) compared them whole
-- for one instruction's unit.
local k = string.rep("k", 60000)
local t = {[k] = 1}
local k2 = string.rep("k", 60000)
function mapOnUpdate()
  while true do local v = t[k2] end
end
