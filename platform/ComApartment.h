#pragma once
// Thread-safety: a guard concerns only the thread that made it and is destroyed on that thread.

// Puts the calling thread in the multithreaded COM apartment for the guard's lifetime. The
// thread leaves again only if entering succeeded (entered now, or already in that apartment);
// a thread that is in another apartment stays as it was. Where there is no COM (Linux) the
// guard does nothing.
class ComApartment {
public:
    ComApartment();
    ~ComApartment();
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;

    bool entered() const { return m_entered; }

private:
    bool m_entered = false;
};
