-- A key missing from a chain of 99 __index tables was looked up in each for one instruction's unit.
local deep = {}
for i = 1, 99 do deep = setmetatable({}, {__index = deep}) end
function mapOnUpdate()
  while true do local v = deep.missing end
end
