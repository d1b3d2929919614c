setmetatable(_G, {__index = function(_, k) error("undeclared " .. tostring(k)) end})
function mapOnUpdate() while true do pcall(function() while truz do end end) end end
