-- Numbers that are one once 1 is added to them all had one place in a table: 100,000 such keys took
-- seconds to store, each store walking the chain of all before it.
local t, n = {}, 0
function mapOnUpdate()
  for i = 1, 20000 do n = n + 1 t[n * 1e-20] = true end
end
