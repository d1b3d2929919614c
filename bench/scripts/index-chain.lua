-- A key missing from a chain of 99 `__index` tables, looked up in an endless loop: each look-up
-- looks in every table of the chain.
local deep = {}
for i = 1, 99 do deep = setmetatable({}, {__index = deep}) end
function mapOnUpdate()
  while true do local v = deep.missing end
end
