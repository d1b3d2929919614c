-- Removes names the server gives every script and changes the state's shared tables, then asks the
-- next map. Each line alone stopped the next map's script at its load or kept its callbacks from
-- being defined ("attempt to call global 'ZubTimer' (a nil value)", "attempt to call method 'rep'
-- (a nil value)"), and every later reloadmapscript too.
local step = 0
function mapOnUpdate()
  step = step + 1
  if step == 30 then
    ZubTimer = nil
    ZubVec2f = nil
    math.max = nil
    zubPlayerManager = nil
    getmetatable("").__index = {}
    setmetatable(_G, {__newindex = function() end})
    zubRound:nextMap(true)
  end
end
