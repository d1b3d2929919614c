-- Arithmetic on a string of 60,000 digits read the whole text as a number at every "+", one
-- instruction's unit: 0.6-0.9 s a step.
local s = string.rep("1", 60000)
function mapOnUpdate()
  while true do local y = s + 0 end
end
