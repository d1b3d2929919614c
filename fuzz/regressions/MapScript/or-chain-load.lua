-- A chain of 10,000 "or" compiled in time that grows with its square (each walked the jump list to
-- its end): about 130 ms in one call of load, within its bytes' charge.
local src = "return a" .. string.rep(" or a", 10000)
function mapOnUpdate()
  local f = load(src)
end
