#pragma once

#include <random>

// Uniform floats in [0, 1), strictly below 1: 24 random bits over 2^24. Default-constructed
// and never seeded, so every run draws the same sequence.
class Random
{
public:
    float operator()() { return float(m_engine() >> 8) / 16777216.0f; }

private:
    std::mt19937 m_engine;
};
