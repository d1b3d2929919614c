-- With one player joined and unprotected: the script turns his face in every step while its rockets
-- blow up at the edge of their reach beside him. Each blast's pain face went to everybody outside
-- the windows: about 60 faces a second beyond his window of 100, whose own faces the script had
-- spent.
local step, p = 0, nil
function mapOnUpdate()
  step = step + 1
  p = p or zubPlayerManager:getPlayerClosestToPoint(0, 0)
  p:setFace(step % 3 + 1)
  local x, y = p:getPositionX(), p:getPositionY()
  zubProjectileManager:createProjectile(1, x + 40, y, 0, 900)
  zubProjectileManager:addProjectiles()
end
