-- Fills the one script state (a global holding about 14 MB), asks the next map, and goes on filling
-- with plain code until "not enough memory". The next map's script failed "Lua Error (0x1): not enough
-- memory", its map played without it, and every later reloadmapscript failed the same way.
HOARD = HOARD or {}
local big, big64, done = string.rep("x", 1000), string.rep("z", 65536), false
function mapOnUpdate()
  if done then return end
  if collectgarbage("count") < 14500 then
    for i = 1, 300 do HOARD[#HOARD + 1] = big .. #HOARD end
  else
    done = true
    zubRound:nextMap(true)
    for i = 1, 100 do HOARD[#HOARD + 1] = big64 .. i end
  end
end
