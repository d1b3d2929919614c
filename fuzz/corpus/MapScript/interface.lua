local m = zubMap
function mapOnRoundBegin()
  m:tileMove(1, 0, -3) m:tileMoveTo(2, 5, 5) m:tileSleep(4, 0.5) m:tileDamage(3, 100, true)
  m:tileMapTilesetCoords(2, 250, 250) m:tileSetTilesetCoordsAt(-1, 99999, 1, 300, -5)
  print(m:getName() .. m:getFilename() .. m:getScriptString():sub(1, 10))
  local b = m:tileGetBounds(1) local v = ZubVec2f(b.x, b.y) v:normalize() v:rotate(1e30)
  zubEffect:playSound(string.rep("s", 400), 0/0)
end
function mapOnUpdate()
  local p = zubPlayerManager:getPlayerClosestToPoint(0, 0)
  if p then
    local pos = p:getPosition()
    p:setPosition(pos.x, pos.y - 1) p:setVelocity(1e30, -1e30) p:setFace(999)
    p:sendChatMsg(p:getName()) zubEffect:playSoundToPlayer("x", p, 1)
  end
  zubRound:getTimeMinsSecs()
end
function mapOnTilePlayerCollision(tag, x, y, player) m:tileMove(tag, 1, 0) player:setPositionX(x * 16) end
function mapOnTileActivate(tag) m:tileSleep(tag, 0) end
function mapOnTileDeactivate(tag) m:tileActivate(tag) end
