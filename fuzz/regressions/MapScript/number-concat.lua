-- The largest number joined to a string: the VM wrote it as text (about 1 us) for one instruction's
-- unit: about 14.5 ms a step.
local x = 1.7976931348623157e308
function mapOnUpdate()
  while true do local s = x .. "" end
end
