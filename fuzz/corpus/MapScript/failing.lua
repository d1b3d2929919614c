kept = zubMap
function mapOnRoundBegin() error("no") end
function mapOnUpdate() while true do pcall(function() while true do end end) end end
function mapOnTileDeactivate() zubRound:nextMap(true) end
setmetatable(_G, {__index = function(_, k) error("undeclared " .. tostring(k)) end})
