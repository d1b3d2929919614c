#include "ServerPlayer.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "BitStream.h"
#include "Clock.h"
#include "NetworkServer.h"
#include "ServerGrenadeManager.h"
#include "ServerLuaWrappers.h"
#include "ServerMap.h"
#include "ServerPlayerManager.h"
#include "ServerProjectileManager.h"
#include "ServerRound.h"
#include "ServerSettings.h"
#include "TimerC.h"
#include "Utility.h"

namespace
{
// Seconds per simulation step, single precision as the clients compute it.
const float STEP_SECONDS = PHYSICS_UPDATE_INTERVAL / 1000.0f;
const float CROUCH_SPEED_FACTOR = 0.666f;
const float GROUND_FRICTION = 20.0f;
const float AIR_FRICTION = 10.0f;
// A wall hit faster than the run speed by more than this bounces back, divided by BOUNCE_DIVISOR.
const double BOUNCE_THRESHOLD = 0.01;
const float BOUNCE_DIVISOR = -1.5f;
// Pixels a tile callback must move the player by to stop the collision loop.
const float SCRIPT_MOVE_THRESHOLD = 0.001f;
const float WINGS_GRAVITY_FACTOR = 0.2f;
const float GOLDEN_BOOTS_JUMP_FACTOR = 1.333f;
const float FLAP_SPEED = -100.0f;
const float STOMP_SPEED = 1000.0f;
const int32_t STOMP_MIN_HEIGHT = 32;
// A player this far below the map's bottom edge has fallen out.
const float OUT_OF_MAP_MARGIN = 16.0f;
// The body box of the tile collisions: x + 3, y + 2, 12 x 27; crouching lowers its top row by 11.
const int BODY_LEFT = 3;
const int BODY_TOP = 2;
const int BODY_WIDTH = 12;
const int BODY_HEIGHT = 27;
const int CROUCH_DROP = 11;
// A stomp landing's blow on the tile, with and without the golden boots.
const int32_t STOMP_TILE_DAMAGE = 35;
const int32_t STOMP_TILE_DAMAGE_GOLDEN = 105;
const float STOMP_TILE_FORCE = 15.0f;
const float STOMP_TILE_FORCE_GOLDEN = 30.0f;
const uint32_t DIRECTION_KEYS = KEY_UP | KEY_LEFT | KEY_DOWN | KEY_RIGHT;

bool hasTiles(const ServerMap* map)
{
    return map != nullptr && map->width > 0 && map->height > 0;
}

int clampColumn(const ServerMap& map, int column)
{
    return std::clamp(column, 0, map.width - 1);
}

int clampRow(const ServerMap& map, int row)
{
    return std::clamp(row, 0, map.height - 1);
}

bool overlapsTile(int left, int top, int width, int height, int column, int row)
{
    return rectCollision(left, top, width, height, column * MAP_TILE_SIZE, row * MAP_TILE_SIZE, MAP_TILE_SIZE,
        MAP_TILE_SIZE);
}

bool movedBy(float x0, float y0, float x1, float y1, float limit)
{
    return std::fabs(x1 - x0) > limit || std::fabs(y1 - y0) > limit;
}

uint64_t now()
{
    return g_timer.elapsedTime;
}

// The cells of the body box of the tile collisions at the player's position; the bottom row lies
// bottomOffset pixels below the box's top.
TileSpan tileSpan(const Player& player, const ServerMap& map, int bottomOffset)
{
    const float bx = player.x + BODY_LEFT;
    const float by = player.y + BODY_TOP;
    TileSpan span;
    span.left = pixelToInt(bx);
    span.top = pixelToInt(by);
    span.leftColumn = clampColumn(map, pixelToInt(bx / MAP_TILE_SIZE));
    span.rightColumn = clampColumn(map, pixelToInt((bx + BODY_WIDTH) / MAP_TILE_SIZE));
    span.topRow = clampRow(map, pixelToInt((by + (player.hasState(PSTATE_CROUCHING) ? CROUCH_DROP : 0)) / MAP_TILE_SIZE));
    span.bottomRow = clampRow(map, pixelToInt((by + bottomOffset) / MAP_TILE_SIZE));
    return span;
}

// The tile (column, row) of each of the five probe points, in their order.
using ProbeTiles = std::array<Vec2i, 5>;

ProbeTiles probeTiles(const Player& player)
{
    const bool crouching = player.hasState(PSTATE_CROUCHING);
    const int ix = pixelToInt(player.x);
    const int top = pixelToInt(player.y) + (crouching ? 13 : 2);
    const int h = crouching ? 10 : 18;
    const int m = crouching ? 5 : 9;
    const int pointsX[5] = {ix + 3, ix + 14, ix + 14, ix + 3, ix + 8};
    const int pointsY[5] = {top, top, top + h, top + h, top + m};
    ProbeTiles tiles;
    for (int i = 0; i < 5; ++i)
        tiles[i] = Vec2i(pointsX[i] / MAP_TILE_SIZE, pointsY[i] / MAP_TILE_SIZE);
    return tiles;
}
}

bool TileSpan::overlaps(int column, int row, int height) const
{
    return overlapsTile(left, top, BODY_WIDTH, height, column, row);
}

void ServerPlayer::handleInput()
{
    if (!hasState(PSTATE_SPAWNED) || (movementId == 0 && keys == 0))
        return;
    if (!fireTimer.stopped)
    {
        // Replayed ticks count for the fire rate like the steps do.
        fireTimer.startTime -= PHYSICS_UPDATE_INTERVAL;
        fireTimer.elapsedTime += PHYSICS_UPDATE_INTERVAL;
    }

    PlayerMovement entry{};
    entry.ticks = movementTicks;
    entry.keys = keys;
    entry.states = playerInfo.playerStates;
    entry.x = x;
    entry.y = y;
    entry.velX = velocity.x;
    entry.velY = velocity.y;
    movementHistory.push_back(entry);
    while (movementHistory.size() > SERVER_PLAYER_HISTORY_SIZE)
        movementHistory.pop_front();
    ++movementTicks;
    ++inputTicksSinceSpawn;

    if (hasState(PSTATE_STUNNED | PSTATE_ZAPPED))
        keys = 0;
    if (x + 9.0f > static_cast<float>(playerInfo.mouseX))
        setState(PSTATE_FACING_LEFT);
    else
        clearState(PSTATE_FACING_LEFT);
    if ((keys & DIRECTION_KEYS) == 0)
        clearState(PSTATE_CLIMBING);
    else if (hasState(PSTATE_ON_LADDER))
        setState(PSTATE_CLIMBING);
    if (hasState(PSTATE_HANGING))
    {
        if ((keys & KEY_UP) == 0)
            clearState(PSTATE_HANGING | PSTATE_HANG_MOVING);
        else if ((keys & (KEY_LEFT | KEY_RIGHT)) != 0)
            setState(PSTATE_HANG_MOVING);
        else
            clearState(PSTATE_HANG_MOVING);
    }
    if (hasState(PSTATE_ON_LADDER) && (keys & KEY_DOWN) != 0)
        clearState(PSTATE_ON_LADDER);
    if (hasState(PSTATE_CROUCHING) && (keys & KEY_DOWN) == 0 && canStandUp(currentRoundMap()))
    {
        clearState(PSTATE_CROUCHING);
        setFace(PFACE_NORMAL);
    }

    const bool crouching = hasState(PSTATE_CROUCHING);
    if ((keys & KEY_UP) != 0)
    {
        if (!hasState(PSTATE_ON_LADDER) && isOnLadder(currentRoundMap()) &&
            (!crouching || canStandUp(currentRoundMap())))
            grabLadder();
        else if (hasState(PSTATE_ON_GROUND) && !crouching)
        {
            if (hasPowerup(PLPU_WINGS))
                flap();
            else
            {
                const float factor = hasPowerup(PLPU_GOLDEN_BOOTS) ? GOLDEN_BOOTS_JUMP_FACTOR : 1.0f;
                velocity.y = -jumpSpeed * factor;
                clearState(PSTATE_ON_GROUND);
            }
        }
        else if (hasPowerup(PLPU_WINGS) && !crouching)
            flap();
    }
    else if ((keys & KEY_DOWN) != 0)
    {
        if (hasState(PSTATE_ON_GROUND))
            setState(PSTATE_CROUCHING);
        else if (!hasState(PSTATE_STOMPING | PSTATE_ON_LADDER) && now() > lastStompTime + SERVER_PLAYER_STOMP_INTERVAL &&
                 getDistanceAboveGround(currentRoundMap()) > STOMP_MIN_HEIGHT)
            startStomp();
    }

    if ((keys & KEY_BUILD) != 0 && !hasState(PSTATE_BUILD_MODE | PSTATE_CARRYING_F))
    {
        setState(PSTATE_BUILD_MODE);
        if ((previousKeys & KEY_BUILD) == 0)
            sendPlayerInfoBuild(false);
    }
    else if ((previousKeys & KEY_BUILD) != 0 && (keys & KEY_BUILD) == 0)
    {
        clearState(PSTATE_BUILD_MODE);
        sendPlayerInfoBuild(false);
    }

    if ((keys & KEY_FREEZE) != 0 && !hasState(PSTATE_FREEZING))
        freezeProj();
    else if ((keys & KEY_FREEZE) == 0 && hasState(PSTATE_FREEZING))
    {
        g_grenadeManager.sendPlayerGrenadesToAll(this);
        g_projectileManager.sendPlayerProjectilesToAll(this);
        clearState(PSTATE_FREEZING);
        sendPlayerInfoStatesAnd(PSTATE_BIT_FREEZING, false);
    }

    if ((keys & KEY_FIRE) != 0)
    {
        if (hasState(PSTATE_BUILD_MODE))
            placeCurrentBuildTile();
        else if (!hasState(PSTATE_CARRYING_F))
            fireWeapon();
    }
    else
    {
        placedThisPress = false;
        dugThisPress = false;
        tookPileThisPress = false;
    }
    previousKeys = keys;
}

void ServerPlayer::grabLadder()
{
    setState(PSTATE_ON_LADDER | PSTATE_CLIMBING);
    clearState(PSTATE_ON_GROUND | PSTATE_HANGING);
    if (hasState(PSTATE_STOMPING))
    {
        clearState(PSTATE_STOMPING);
        sendEffectOnPlayer(EFFECT_PLAYER_STOMP_END, true);
    }
    velocity = Vec2f(0.0f, 0.0f);
    sendPlayerInfoStates(true);
}

void ServerPlayer::flap()
{
    velocity.y = FLAP_SPEED;
    clearState(PSTATE_STOMPING | PSTATE_ON_GROUND);
    RakNet::BitStream stompEnd;
    writeEffectOnPlayerMessage(stompEnd, EFFECT_PLAYER_STOMP_END, guid, Vec2f(0.0f, 0.0f));
    sendToPlayers(stompEnd, true);
    RakNet::BitStream flax;
    writeEffectOnPlayerMessage(flax, EFFECT_PLAY_FLAX, guid, Vec2f(0.0f, 0.0f));
    sendToPlayers(flax, true);
}

void ServerPlayer::startStomp()
{
    setState(PSTATE_STOMPING);
    velocity.y = STOMP_SPEED;
    sendEffectOnPlayer(EFFECT_PLAYER_STOMP_START, true);
}

template <SpanLine line, typename OnTile>
bool ServerPlayer::walkIntoTiles(ServerMap* const& map, const TileSpan& span, int at, OnTile onTile)
{
    const bool unprotected = !hasState(PSTATE_SPAWN_PROTECTED | PSTATE_GOD_MODE);
    const bool alongRow = line == SpanLine::ROW;
    const int last = alongRow ? span.rightColumn : span.bottomRow;
    for (int i = alongRow ? span.leftColumn : span.topRow; i <= last; ++i)
    {
        const int column = alongRow ? i : at;
        const int row = alongRow ? at : i;
        const bool overlaps = span.overlaps(column, row, BODY_HEIGHT);
        if (unprotected && map->isTileDeadly(column, row))
        {
            if (!overlaps)
                continue;
            dieInDeadlyTile(column, row);
            return false;
        }
        if (!onTile(column, row, overlaps))
            return false;
    }
    return true;
}

void ServerPlayer::moveX()
{
    ServerMap* map = currentRoundMap();
    if (!hasState(PSTATE_SPAWNED) || !hasTiles(map))
        return;
    const float x0 = x;
    runX(*map);
    clampVelocity();
    if (pixelToInt(x) == pixelToInt(x0))
        return;

    const TileSpan span = tileSpan(*this, *map, BODY_HEIGHT - 2);
    const bool holdsOn = hasState(PSTATE_ON_LADDER | PSTATE_HANGING);
    int edgeColumn = 0;
    bool towardLeft = false;
    if (velocity.x < 0.0f || ((keys & KEY_LEFT) != 0 && holdsOn))
    {
        edgeColumn = span.leftColumn;
        towardLeft = true;
    }
    else if (velocity.x > 0.0f || ((keys & KEY_RIGHT) != 0 && holdsOn))
        edgeColumn = span.rightColumn;
    else
        return;

    walkIntoTiles<SpanLine::COLUMN>(map, span, edgeColumn,
        [this, map, &span, towardLeft](int column, int row, bool overlaps) {
            if (!overlaps || !map->isTileSolid(column, row))
                return true;
            x = towardLeft ? float((span.leftColumn + 1) * MAP_TILE_SIZE - BODY_LEFT)
                           : float(span.rightColumn * MAP_TILE_SIZE - BODY_LEFT - BODY_WIDTH);
            if (double(std::fabs(velocity.x)) - double(std::fabs(maxRunSpeed)) > BOUNCE_THRESHOLD)
                velocity.x = velocity.x / BOUNCE_DIVISOR;
            else
                velocity.x = 0.0f;
            return !(map->isTileTagged(column, row) && touchTaggedTile(column, row));
        });
}

void ServerPlayer::runX(const ServerMap& map)
{
    const bool left = (keys & KEY_LEFT) != 0;
    const bool right = (keys & KEY_RIGHT) != 0;
    if (hasState(PSTATE_ON_LADDER | PSTATE_HANGING))
    {
        velocity = Vec2f(0.0f, 0.0f);
        if (left)
            x -= maxRunSpeed * STEP_SECONDS * 0.5f;
        else if (right)
            x += maxRunSpeed * STEP_SECONDS * 0.5f;
        return;
    }
    const float limit = maxRunSpeed * (hasState(PSTATE_CROUCHING) ? CROUCH_SPEED_FACTOR : 1.0f);
    if (left && velocity.x > -maxRunSpeed)
    {
        velocity.x -= runAcceleration * STEP_SECONDS;
        velocity.x = std::clamp(velocity.x, -limit, limit);
    }
    else if (right && velocity.x < maxRunSpeed)
    {
        velocity.x += runAcceleration * STEP_SECONDS;
        velocity.x = std::clamp(velocity.x, -limit, limit);
    }
    else
    {
        // A key held at or above the run speed keeps the speed, also a knock-back above it.
        const float friction = (hasState(PSTATE_ON_GROUND) ? GROUND_FRICTION : AIR_FRICTION) * weight *
            STEP_SECONDS * g_serverSettings.friction * map.friction;
        if (velocity.x > 0.0001f && !right)
            velocity.x = std::max(velocity.x - friction, 0.0f);
        if (velocity.x < -0.0001f && !left)
            velocity.x = std::min(velocity.x + friction, 0.0f);
    }
    x += velocity.x * STEP_SECONDS;
    if (hasState(PSTATE_ON_GROUND))
    {
        if (std::fabs(velocity.x) >= 0.0001f)
            setState(PSTATE_RUNNING);
        else
            clearState(PSTATE_RUNNING);
    }
}

void ServerPlayer::moveY()
{
    ServerMap* map = currentRoundMap();
    if (!hasState(PSTATE_SPAWNED) || !hasTiles(map))
        return;
    const float y0 = y;
    const bool onLadder = hasState(PSTATE_ON_LADDER);
    const bool up = (keys & KEY_UP) != 0;
    const bool down = (keys & KEY_DOWN) != 0;
    if (onLadder)
    {
        if (!up && !down)
            return;
        y += (up ? -maxRunSpeed : maxRunSpeed) * STEP_SECONDS;
    }
    else if (hasState(PSTATE_HANGING))
    {
        if (!isUnderCeiling(currentRoundMap()))
            clearState(PSTATE_HANGING | PSTATE_HANG_MOVING);
    }
    else
    {
        const float wings = hasPowerup(PLPU_WINGS) ? WINGS_GRAVITY_FACTOR : 1.0f;
        velocity.y += weight * map->gravity * g_serverSettings.gravity * STEP_SECONDS * wings;
        clampVelocity();
        y += velocity.y * STEP_SECONDS;
    }
    if (pixelToInt(y) == pixelToInt(y0))
        return;
    if (y > float(map->height * MAP_TILE_SIZE) + OUT_OF_MAP_MARGIN)
    {
        g_playerManager.killPlayer(this, this, DAMAGE_OUT_OF_MAP, 0, Vec2f(0.0f, 0.0f), 0.0f);
        return;
    }

    const TileSpan span = tileSpan(*this, *map, BODY_HEIGHT);
    if (velocity.y > 0.0f || (onLadder && down))
    {
        if (!collideBelow(span))
            return;
    }
    else
    {
        if ((velocity.y < 0.0f || (onLadder && up)) && !collideAbove(span))
            return;
        clearState(PSTATE_ON_GROUND);
    }
    if (hasState(PSTATE_RUNNING) && !hasState(PSTATE_ON_GROUND))
        clearState(PSTATE_RUNNING);
    if (getDistanceAboveGround(currentRoundMap()) <= 0)
        velocity.y = 0.0f;
}

bool ServerPlayer::collideBelow(const TileSpan& span)
{
    ServerMap* map = currentRoundMap();
    int contacts = 0;
    const bool walked = walkIntoTiles<SpanLine::ROW>(map, span, span.bottomRow,
        [this, &map, &span, &contacts](int column, int row, bool overlaps) {
            if (!map->isTileSolid(column, row))
                return true;
            if (overlaps)
            {
                y = float(row * MAP_TILE_SIZE - BODY_TOP - BODY_HEIGHT);
                velocity.y = 0.0f;
                if (!hasState(PSTATE_ON_GROUND))
                {
                    ++contacts;
                    landOnTile(column, row);
                    // The landing's blow on the tile may have ended the round.
                    map = currentRoundMap();
                    if (!hasState(PSTATE_SPAWNED) || !hasTiles(map))
                        return false;
                }
                if (map->isTileSolid(column, row) && map->isTileTagged(column, row) && touchTaggedTile(column, row))
                    return false;
            }
            // Standing on the tile, touching it: one pixel lower than the body.
            if (hasState(PSTATE_ON_GROUND) && map->isTileSolid(column, row) &&
                span.overlaps(column, row, BODY_HEIGHT + 1))
                ++contacts;
            return true;
        });
    if (!walked)
        return false;
    if (contacts == 0)
        clearState(PSTATE_ON_GROUND);
    return true;
}

bool ServerPlayer::collideAbove(const TileSpan& span)
{
    ServerMap* const map = currentRoundMap();
    return walkIntoTiles<SpanLine::ROW>(map, span, span.topRow,
        [this, map](int column, int row, bool overlaps) {
            if (!overlaps || !map->isTileSolid(column, row))
                return true;
            y = float((row + 1) * MAP_TILE_SIZE - BODY_TOP);
            velocity.y = 0.0f;
            if (!hasState(PSTATE_CROUCHING) && (keys & KEY_UP) != 0)
            {
                setState(PSTATE_HANGING);
                clearState(PSTATE_ON_LADDER);
                velocity.x = 0.0f;
            }
            return !(map->isTileTagged(column, row) && touchTaggedTile(column, row));
        });
}

void ServerPlayer::landOnTile(int column, int row)
{
    // Others see the landing place before the state that explains it.
    sendPlayerPositionSnap(true);
    setState(PSTATE_ON_GROUND);
    clearState(PSTATE_ON_LADDER);
    sendPlayerInfoStates(true);
    if (!hasState(PSTATE_STOMPING))
        return;
    clearState(PSTATE_STOMPING);
    lastStompTime = now();
    setTimedFace(PFACE_ATTACK, 250);
    const bool golden = hasPowerup(PLPU_GOLDEN_BOOTS);
    const Vec2f impact(x + 9.0f, y + (hasState(PSTATE_CROUCHING) ? 22.0f : 11.0f) + 18.0f);
    RakNet::BitStream bs;
    writeEffectOnPlayerMessage(bs, golden ? EFFECT_PLAYER_STOMP_HIT_GROUND_GB : EFFECT_PLAYER_STOMP_HIT_GROUND, guid,
        impact);
    sendToPlayers(bs, true);
    if (ServerMap* map = currentRoundMap())
        map->damageTile(column, row, golden ? STOMP_TILE_DAMAGE_GOLDEN : STOMP_TILE_DAMAGE, impact,
            golden ? STOMP_TILE_FORCE_GOLDEN : STOMP_TILE_FORCE, this, false, nullptr);
}

void ServerPlayer::dieInDeadlyTile(int column, int row)
{
    const ServerMap* map = currentRoundMap();
    const bool tagged = map != nullptr && map->isTileTagged(column, row);
    killByDeadlyTile();
    if (tagged)
        touchTaggedTile(column, row);
}

void ServerPlayer::killByDeadlyTile()
{
    sendPlayerPositionSnap(false);
    g_playerManager.killPlayer(this, nullptr, DAMAGE_DEADLY_TILE, 0, Vec2f(0.0f, 0.0f), 0.0f);
}

bool ServerPlayer::touchTaggedTile(int column, int row)
{
    ServerMap* map = currentRoundMap();
    if (map == nullptr)
        return true;
    const float x0 = x;
    const float y0 = y;
    map->ttOnPlayerHit(column, row, this);
    return currentRoundMap() != map || !hasState(PSTATE_SPAWNED) || movedBy(x0, y0, x, y, SCRIPT_MOVE_THRESHOLD);
}

bool ServerPlayer::isInsideDeadlyTile() const
{
    const ServerMap* map = currentRoundMap();
    if (map == nullptr)
        return false;
    const ProbeTiles tiles = probeTiles(*this);
    return std::any_of(tiles.begin(), tiles.end(), [map](Vec2i tile) { return map->isTileDeadly(tile.x, tile.y); });
}

bool ServerPlayer::isInsideSolidTile() const
{
    const ServerMap* map = currentRoundMap();
    if (map == nullptr)
        return false;
    const ProbeTiles tiles = probeTiles(*this);
    return std::any_of(tiles.begin(), tiles.end(),
        [map](Vec2i tile) { return map->isTileSolid(tile.x, tile.y) && !map->isTileHidden(tile.x, tile.y); });
}

bool ServerPlayer::isStandingOnTile(int column, int row) const
{
    const ServerMap* map = currentRoundMap();
    if (!hasTiles(map) || column < 0 || row < 0 || column >= map->width || row >= map->height)
        return false;
    const int feetRow = clampRow(*map, pixelToInt((double(y) + 29.0) / MAP_TILE_SIZE));
    const int leftColumn = pixelToInt((double(x) + 3.0) / MAP_TILE_SIZE);
    const int rightColumn = std::min<int>(pixelToInt(std::floor((double(x) + 14.0) / MAP_TILE_SIZE)), map->width);
    return row == feetRow && column >= leftColumn && column <= rightColumn;
}

void ServerPlayer::handleTaggedProbes()
{
    const ProbeTiles tiles = probeTiles(*this);
    // Each tagged tile once, however many probe points lie in it.
    Vec2i handled[5];
    int count = 0;
    for (const Vec2i tile : tiles)
    {
        ServerMap* map = currentRoundMap();
        if (map == nullptr || !map->isTileTagged(tile.x, tile.y) ||
            std::find(handled, handled + count, tile) != handled + count)
            continue;
        handled[count++] = tile;
        map->ttOnPlayerHit(tile.x, tile.y, this);
        if (!hasState(PSTATE_SPAWNED) || currentRoundMap() != map)
            return;
    }
}

bool ServerPlayer::unstick()
{
    const float startX = x;
    const float startY = y;
    y = startY + MAP_TILE_SIZE;
    if (!isInsideSolidTile())
        return true;
    y = startY;
    x = startX + MAP_TILE_SIZE;
    if (!isInsideSolidTile())
        return true;
    x = startX - MAP_TILE_SIZE;
    if (!isInsideSolidTile())
        return true;
    x = startX;
    setState(PSTATE_CROUCHING);
    if (!isInsideSolidTile())
        return true;
    for (int i = 0; i < 8 && isInsideSolidTile(); ++i)
        y += 2.0f;
    if (!isInsideSolidTile())
        return true;
    y = startY;
    for (int i = 0; i < 8 && isInsideSolidTile(); ++i)
        y -= 2.0f;
    if (!isInsideSolidTile())
        return true;
    y = startY;
    clearState(PSTATE_CROUCHING);
    setFace(PFACE_PAIN);
    killByDeadlyTile();
    return false;
}

void ServerPlayer::addPlayerMovement(const PlayerMovement& movement)
{
    if (moveAckPending && static_cast<int64_t>(now()) > static_cast<int64_t>(moveAckId) + 5 * int64_t(ping))
        moveAckPending = false;
    if (!hasState(PSTATE_SPAWNED))
        return;
    if (movement.id == 0)
    {
        acceptMovement(movement);
        return;
    }
    if (movement.id != movementId)
    {
        if (!correctionPending)
            correctMovement(movement);
        return;
    }

    if (movement.ticks > movementTicks)
    {
        const uint32_t ahead = movement.ticks - movementTicks;
        if (ahead > SERVER_PLAYER_MAX_ROLLBACKS || !mayRunTicks(ahead))
        {
            correctMovement(movement);
            return;
        }
        const ServerMap* map = currentRoundMap();
        for (uint32_t i = 0; i < ahead && hasState(PSTATE_SPAWNED) && currentRoundMap() == map; ++i)
            replayTick();
        // Died or the round ended on the way: there is nothing left to compare.
        if (!hasState(PSTATE_SPAWNED) || currentRoundMap() != map)
            return;
    }
    else if (movement.ticks < movementTicks)
    {
        const uint32_t behind = movementTicks - movement.ticks;
        if (behind > SERVER_PLAYER_MAX_ROLLBACKS)
        {
            correctMovement(movement);
            return;
        }
        if (behind < movementHistory.size())
        {
            // The state at the start of the tick the client has reached.
            const PlayerMovement& entry = movementHistory[movementHistory.size() - behind];
            x = entry.x;
            y = entry.y;
            velocity = Vec2f(entry.velX, entry.velY);
            inputTicksSinceSpawn -= std::min<uint64_t>(behind, inputTicksSinceSpawn);
        }
    }

    if (moveAckPending || Vec2f(x, y).getLengthTo(movement.x, movement.y) <= SERVER_PLAYER_MOVE_TOLERANCE)
    {
        acceptMovement(movement);
        correctionPending = false;
    }
    else if (correctionPending)
        acceptMovement(movement);
    else
        correctMovement(movement);
}

void ServerPlayer::replayTick()
{
    handleInput();
    moveX();
    moveY();
}

bool ServerPlayer::mayRunTicks(uint32_t n) const
{
    const uint64_t alive = now() >= spawnTime ? now() - spawnTime : 0;
    const double allowed =
        double(alive) / PHYSICS_UPDATE_INTERVAL * SERVER_PLAYER_TICK_DRIFT + SERVER_PLAYER_TICK_SLACK;
    return double(inputTicksSinceSpawn) + n <= allowed;
}

void ServerPlayer::acceptMovement(const PlayerMovement& movement)
{
    keys = movement.keys;
    movementTicks = 0;
    ++movementId;
}

void ServerPlayer::correctMovement(const PlayerMovement& movement)
{
    sendPlayerMovementCorrection();
    keys = movement.keys;
}

void ServerPlayer::startMovementCorrection()
{
    movementTicks = 0;
    correctionPending = true;
    correctionTime = now();
}

void ServerPlayer::sendPlayerMovementCorrection()
{
    startMovementCorrection();
    RakNet::BitStream bs;
    writeMovementCorrectionMessage(bs, *this);
    g_server.send(bs, guid, RELIABLE_ORDERED);
}

void ServerPlayer::sendScriptMovementCorrection()
{
    startMovementCorrection();
    sendLuaMessage([this](RakNet::BitStream& bs) { writeMovementCorrectionMessage(bs, *this); }, guid);
}

void ServerPlayer::sendPlayerPositionSnap(bool toOthers)
{
    // A script's object moved him (its teleport, never his own move): the snap goes within the
    // windows, and the step's correction within his.
    if (isLuaObjectActing())
    {
        movedByScript = true;
        sendLuaMessageToAll([this](RakNet::BitStream& bs) { writePlayerPositionSnapMessage(bs, *this); });
        return;
    }
    RakNet::BitStream bs;
    writePlayerPositionSnapMessage(bs, *this);
    sendToPlayers(bs, toOthers);
}

void ServerPlayer::sendMoveAck()
{
    const uint64_t id = now();
    if (!sendLuaMessage([id](RakNet::BitStream& bs) { writeMoveAckMessage(bs, id); }, guid))
        return;
    moveAckPending = true;
    moveAckId = id;
}

void ServerPlayer::receiveMoveAck(uint64_t id)
{
    if (id == moveAckId)
        moveAckPending = false;
}

void ServerPlayer::addToRollback(Vec2f d)
{
    const size_t shifted = std::min(movementHistory.size(), size_t(SERVER_PLAYER_MAX_ROLLBACKS));
    for (size_t i = movementHistory.size() - shifted; i < movementHistory.size(); ++i)
    {
        movementHistory[i].x += d.x;
        movementHistory[i].y += d.y;
    }
}

void ServerPlayer::luaSetPosX(float value)
{
    luaSetPos(value, y);
}

void ServerPlayer::luaSetPosY(float value)
{
    luaSetPos(x, value);
}

void ServerPlayer::luaSetPos(float valueX, float valueY)
{
    x = valueX;
    y = valueY;
    movedByScript = true;
    // Who misses the snap learns the position from the step's correction (onAfterUpdates) or the
    // correction of his next report, the others from the position broadcast.
    sendLuaMessageToAll([this](RakNet::BitStream& bs) { writePlayerPositionSnapMessage(bs, *this); });
}

void ServerPlayer::luaSetVelX(float value)
{
    luaSetVel(value, velocity.y);
}

void ServerPlayer::luaSetVelY(float value)
{
    luaSetVel(velocity.x, value);
}

void ServerPlayer::luaSetVel(float valueX, float valueY)
{
    const float before = velocity.getLength();
    velocity = Vec2f(valueX, valueY);
    movedByScript = true;
    // A turn at the same speed needs no correction here (the step's may send one).
    if (std::fabs(before - velocity.getLength()) > 0.0001f)
        sendScriptMovementCorrection();
}
