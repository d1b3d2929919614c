-- "<" of a string of zero bytes with itself walked it one zero at a time (a collation call and a
-- length call for each, about 12 ns a byte) for one instruction's unit: each step ran about 72 ms.
local a = string.rep("\0", 1000)
function mapOnUpdate()
  while true do local x = a < a end
end
