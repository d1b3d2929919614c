-- Each call that makes the server print, send, make or keep something, in a loop of its own that
-- runs no times: the counts are there for the fuzzer to raise.
local t = 0
local v = ZubVec2f(1, 2)
function mapOnUpdate()
  t = t + 1
  local p = zubPlayerManager:getPlayerClosestToPoint(0, 0)
  if p then
    for i = 1, 0 do p:sendChatMsg("chat " .. t) end
    for i = 1, 0 do p:sendConsoleMsg("console " .. t) end
    for i = 1, 0 do p:setPosition(100 + i, 100) end
    for i = 1, 0 do p:setVelocity(i, 1) end
    for i = 1, 0 do p:setFace(i % 4) end
    for i = 1, 0 do zubEffect:playSoundToPlayer("hit", p, 1) end
  end
  for i = 1, 0 do zubEffect:playSound("hit", 1) end
  for i = 1, 0 do zubEffect:playSoundAt("hit", 100, 100, 1) end
  for i = 1, 0 do zubProjectileManager:createProjectile(1 + i % 16, 100, 100, 1, 0) end
  zubProjectileManager:addProjectiles()
  for i = 1, 0 do zubGrenadeManager:createGrenade(1 + i % 10, 100, 100, 1, 0) end
  zubGrenadeManager:addGrenades()
  for i = 1, 0 do zubMap:tileSetTilesetCoordsAt(i, 1, 1, t % 4, 0) end
  for i = 1, 0 do zubRound:setMap("none" .. t, false) end
  for i = 1, 0 do print("print " .. t) end
  for i = 1, 0 do pcall(ZubVec2f.__init, v, i, t) end
  for i = 1, 0 do T = ZubVec2f(i, t) end
  if t % 64 == 0 then error("step " .. t) end
end
