-- Clockwork Yard: the lift in the middle runs between the ground floor and the upper platforms,
-- the glass platforms blink, and the switch on the ground floor breaks the side room's wall.
-- Tags of the map's groups.
LIFT, GLASS, WALL, SWITCH = 1, 2, 3, 4

local LIFT_TOP, LIFT_BOTTOM = 4, 18  -- rows the lift turns at
local LIFT_STEP = 0.25               -- seconds per cell
local LIFT_PAUSE = 2                 -- seconds at either end
local GLASS_SHOWN, GLASS_HIDDEN = 3, 2

local liftTimer = ZubTimer()
local glassTimer = ZubTimer()
local liftDirection = -1
local liftWait = LIFT_PAUSE

local function centre(tag)
    local bounds = zubMap:tileGetBounds(tag)
    return (bounds.x + bounds.w / 2) * 16, (bounds.y + bounds.h / 2) * 16
end

function mapOnRoundBegin()
    liftTimer:restart()
    glassTimer:restart()
    print("Clockwork Yard: the lift runs and the glass blinks")
end

local function runLift()
    liftTimer:update()
    if liftTimer:getTime() < math.max(liftWait, LIFT_STEP) then
        return
    end
    liftTimer:restart()
    liftWait = 0
    local row = zubMap:tileGetPosition(LIFT).y
    if (liftDirection < 0 and row <= LIFT_TOP) or (liftDirection > 0 and row >= LIFT_BOTTOM) then
        liftDirection = -liftDirection
        liftWait = LIFT_PAUSE
        local x, y = centre(LIFT)
        zubEffect:playSoundAt("lift_stop", x, y, 1)
        return
    end
    zubMap:tileMove(LIFT, 0, liftDirection)
end

local function runGlass()
    glassTimer:update()
    if zubMap:tileIsActive(GLASS) and glassTimer:getTime() > GLASS_SHOWN then
        -- Off now; the map wakes the group after GLASS_HIDDEN seconds.
        zubMap:tileSleep(GLASS, GLASS_HIDDEN)
    end
end

function mapOnUpdate()
    runLift()
    runGlass()
end

function mapOnTileDeactivate(tag)
    if tag == GLASS then
        zubMap:tileSetSolid(GLASS, false)
        zubMap:tileSetTilesetCoords(GLASS, 0, 0)
    end
end

function mapOnTileActivate(tag)
    if tag == GLASS then
        zubMap:tileSetSolid(GLASS, true)
        zubMap:tileSetTilesetCoords(GLASS, 7, 0)
        glassTimer:restart()
    end
end

function mapOnTilePlayerCollision(tag, x, y, player)
    if tag ~= SWITCH then
        return
    end
    -- Once a round: an inactive group reports no more collisions.
    zubMap:tileDeactivate(SWITCH)
    local wallX, wallY = centre(WALL)
    zubMap:tileDamage(WALL, 1000, true)
    zubEffect:playSoundAt("wall_break", wallX, wallY, 1)
    player:sendChatMsg("The wall of the side room breaks open.")
    print(player:getName() .. " opened the side room")
end
