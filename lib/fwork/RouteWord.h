// The route word a stream carries while objects are encoded and decoded:
// sender kind in bits 28-31, receiver kind in bits 24-27, transaction code in
// bits 0-23. Each part is masked to its width.
#pragma once

#include <cstdint>

#include "lib/fwork/ZV_RouteDaemon.h"

constexpr int zv_route_word(int sender, int receiver, int code) {
    return static_cast<int>((static_cast<uint32_t>(sender) & 0xFu) << 28 |
                            (static_cast<uint32_t>(receiver) & 0xFu) << 24 |
                            (static_cast<uint32_t>(code) & 0xFFFFFFu));
}
constexpr ZV_RouteDaemon zv_route_sender(int word) {
    return static_cast<ZV_RouteDaemon>(static_cast<uint32_t>(word) >> 28);
}
constexpr ZV_RouteDaemon zv_route_receiver(int word) {
    return static_cast<ZV_RouteDaemon>((static_cast<uint32_t>(word) >> 24) & 0xFu);
}
constexpr int zv_route_code(int word) {
    return static_cast<int>(static_cast<uint32_t>(word) & 0xFFFFFFu);
}
