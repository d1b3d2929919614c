-- `#t` in an endless loop, t with its array part full and keys past it doubling up to the ints'
-- limit (the last one set while the hash part has room): each length walks every slot.
local t = {}
for i = 1, 16384 do t[i] = i end
for k = 1, 16 do t[16385 * 2 ^ k] = k end
t.x = 0
t[16385] = 0
function mapOnUpdate()
  while true do local n = #t end
end
