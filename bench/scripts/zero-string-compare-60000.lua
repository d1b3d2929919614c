-- `a < a` on 60,000 zero bytes in an endless loop: each comparison walks the string a zero at a time.
local a = string.rep("\0", 60000)
function mapOnUpdate()
  while true do local x = a < a end
end
