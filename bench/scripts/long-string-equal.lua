-- `a == b` of two distinct 65,001-byte strings that differ in their last byte, in an endless loop.
local a, b = string.rep("a", 65000) .. "b", string.rep("a", 65000) .. "c"
function mapOnUpdate()
  while true do local x = a == b end
end
