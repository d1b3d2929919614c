#ifndef EXPLOSION_MANAGER_H
#define EXPLOSION_MANAGER_H

// Applies explosions to players, grenades and tiles.
class ExplosionManager
{
public:
    static ExplosionManager m_instance;
};

#endif
