-- With this map alone in the rotation, so that the next round loads this file again (R counts the
-- rounds). Round 1 makes two grenades a step and never adds them, then asks the next map in a step
-- that makes a lightning ball. Round 1's waiting grenades kept their places in the cap, so round 2 made
-- none of its one grenade a step ("round 2 made=0 refused=66"); round 1's grenade and ball were still
-- there on round 2's map, and round 2's first addGrenades would have put round 1's 1,000 live at once.
-- Round 2 keeps one grenade a step waiting too, for the round change after it.
R = (R or 0) + 1
local myRound, step, made, refused = R, 0, 0, 0
function mapOnUpdate()
  step = step + 1
  if myRound == 1 and step == 60 then
    BALL = zubProjectileManager:createProjectile(3, 300, 100, 0, 0)
    zubRound:nextMap(true)
    return
  end
  for i = 1, (myRound == 1 and 2 or 1) do
    local g = zubGrenadeManager:createGrenade(1, 300, 100, 0, 0)
    if g then made = made + 1 LEFT = g else refused = refused + 1 end
    if myRound > 1 then zubGrenadeManager:addGrenades() end
  end
  if myRound > 1 then KEPT = zubGrenadeManager:createGrenade(1, 300, 100, 0, 0) or KEPT end
  if myRound == 2 and step == 3 then
    print("round 2 sees round 1's grenade: " .. tostring(pcall(function() return LEFT:getPosition() end)) ..
      ", its ball: " .. tostring(pcall(function() return BALL:getPosition() end)))
  end
  if step % 66 == 0 then
    print(string.format("round %d made=%d refused=%d", myRound, made, refused))
    made, refused = 0, 0
  end
end
