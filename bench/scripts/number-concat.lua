-- `x .. ""` with x = 1.8e308 in an endless loop: each concatenation writes the number as text.
local x = 1.7976931348623157e308
function mapOnUpdate()
  while true do local s = x .. "" end
end
