-- A plain endless loop on numbers: the cost the allowance is made for, for comparison.
local n = 0
function mapOnUpdate()
  while true do n = n + 1 end
end
