-- `a < b` of two distinct 60,000-byte strings of "a" in an endless loop: each compares every byte.
local a, b = string.rep("a", 60000), string.rep("a", 60000)
function mapOnUpdate()
  while true do local x = a < b end
end
