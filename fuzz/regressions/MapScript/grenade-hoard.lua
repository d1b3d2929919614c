-- With a player joined: two grenades a step made and never added, then all added in one step. One
-- ID_GRENADES of 1,000 records (71 KB) reached each player at once, where the object window is 128
-- grenades a second.
local step, made = 0, 0
function mapOnUpdate()
  if zubPlayerManager:getNumSpawnedPlayers() < 1 then return end
  step = step + 1
  if step < 60 then
    for i = 1, 2 do
      if zubGrenadeManager:createGrenade(1, 200 + (step * 2 + i) % 250, 60, 0, 0) then made = made + 1 end
    end
  elseif step == 60 then
    print("adding " .. made)
    zubGrenadeManager:addGrenades()
  end
end
