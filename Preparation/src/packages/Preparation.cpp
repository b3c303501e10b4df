/*
 * Hands the front end's display callback to the shared message manager, and draws a time-seeded
 * pseudo-random number.
 */
#include "Preparation.h"

#include <random>

#include <QDateTime>

void Preparation::setDisplayCallback(DisplayCallback callback)
{
    DisplayMng::getInstance()->displayCallback = callback;
}

int Preparation::random(unsigned char n)
{
    // Zero would make the modulo below divide by zero, so it yields 1.
    if (n == 0)
        return 1;
    // A fresh generator per call, seeded by the clock in milliseconds: two calls in the same
    // millisecond return the same number.
    std::minstd_rand generator(static_cast<std::minstd_rand::result_type>(QDateTime::currentMSecsSinceEpoch()));
    // For example, n = 6 gives a remainder of 0 to 5, so a result of 1 to 6.
    return static_cast<int>(generator() % n) + 1;
}
