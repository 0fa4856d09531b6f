// The generator of the victim merge's draws: the 32-bit Mersenne twister,
// word for word what std::mt19937 gives from the same seed. Its state is
// kept in 32-bit words and refilled by loops without a branch per word,
// which the compiler vectorizes; the library's keeps each word in 64 bits
// and refills one at a time, a sizeable share of an ordering's time.
//
// Not shared: each thread keeps its own (JobSortHeuristic).
#pragma once

#include <cstdint>

class StepSorterDraws {
public:
    explicit StepSorterDraws(uint32_t value = 5489u) { seed(value); }

    // Restarts the sequence as std::mt19937::seed(value) does.
    void seed(uint32_t value) {
        state[0] = value;
        for (uint32_t i = 1; i < N; i++)
            state[i] = 1812433253u * (state[i - 1] ^ (state[i - 1] >> 30)) + i;
        next = N;
    }

    // The next word of the sequence.
    uint32_t operator()() {
        if (next >= N) refill();
        uint32_t y = state[next++];
        y ^= y >> 11;
        y ^= (y << 7) & 0x9d2c5680u;
        y ^= (y << 15) & 0xefc60000u;
        y ^= y >> 18;
        return y;
    }

private:
    static constexpr uint32_t N = 624;
    static constexpr uint32_t M = 397;

    // The word after x_k from its upper bit, x_{k+1}'s lower bits and the
    // word M places on.
    static uint32_t twist(uint32_t xk, uint32_t xk1, uint32_t xkm) {
        const uint32_t y = (xk & 0x80000000u) | (xk1 & 0x7fffffffu);
        return xkm ^ (y >> 1) ^ ((0u - (y & 1u)) & 0x9908b0dfu);
    }

    // The next N words in place: the first N - M read words not yet
    // replaced, the others words replaced at least N - M places before.
    void refill() {
        for (uint32_t k = 0; k < N - M; k++) state[k] = twist(state[k], state[k + 1], state[k + M]);
        for (uint32_t k = N - M; k < N - 1; k++)
            state[k] = twist(state[k], state[k + 1], state[k + M - N]);
        state[N - 1] = twist(state[N - 1], state[0], state[M - 1]);
        next = 0;
    }

    uint32_t state[N];
    uint32_t next;
};
