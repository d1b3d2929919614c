#ifndef SERVER_OBJECT_MANAGER_H
#define SERVER_OBJECT_MANAGER_H

// Owns the short-lived interactable objects (clouds, stun fields, zaps).
class ServerObjectManager
{
public:
    static ServerObjectManager m_instance;

    // One simulation step.
    void update();
};

#endif
