-- `load` of a chain of 10,000 `or` in every step: compiling each `or` walks the jump list to its
-- end, in time that grows with the square of the chain.
local src = "return a" .. string.rep(" or a", 10000)
function mapOnUpdate()
  local f = load(src)
end
