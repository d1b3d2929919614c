-- A table whose array part is full and whose keys past it double up to the ints' limit: its length
-- walked every slot for one instruction's unit.
local t = {}
for i = 1, 16384 do t[i] = i end
for k = 1, 16 do t[16385 * 2 ^ k] = k end
t.x = 0
t[16385] = 0
function mapOnUpdate()
  while true do local n = #t end
end
