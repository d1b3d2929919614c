-- `s + 0` on a string of 60,000 digits in an endless loop: each addition converts the whole text.
local s = string.rep("1", 60000)
function mapOnUpdate()
  while true do local y = s + 0 end
end
