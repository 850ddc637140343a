#pragma once

// Anything that can be locked and unlocked; CommonLock takes any of them.
class SynchronizableInterface {
public:
    virtual ~SynchronizableInterface() = default;
    virtual void lock() = 0;
    virtual void unlock() = 0;
};

// Makes a class lockable by embedding one lock object of type M and passing
// lock and unlock through to it.
template <class M> class SynchronizableBase : public SynchronizableInterface {
public:
    SynchronizableBase() = default;
    ~SynchronizableBase() override = default;

    void lock() override { synchronizer.lock(); }
    void unlock() override { synchronizer.unlock(); }

protected:
    M synchronizer;
};
