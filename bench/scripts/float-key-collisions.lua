-- 20,000 more keys a step that are all one number once 1 is added to them (n * 1e-20): Lua's stock
-- hash gave them one place, so each store walked the chain of all before it.
local t, n = {}, 0
function mapOnUpdate()
  for i = 1, 20000 do n = n + 1 t[n * 1e-20] = true end
end
