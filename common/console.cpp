// SPDX-License-Identifier: MIT
// common/console.cpp -- console text written at once, or collected in a buffer of its own and
// written out in blocks, after a short wait and at the ends of the run.
#include "common/console.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/host.h"

namespace common {
namespace {

constexpr std::size_t console_block = 4096;
constexpr std::uint64_t console_wait_ms = 50;

bool collecting = false;
char waiting[console_block];
std::size_t waiting_used = 0;
// When console text last went out; 0 before the first time, which every clock reading of a
// running system is past by far more than the wait.
std::uint64_t shown_ms = 0;

void write_waiting(std::uint64_t now) {
    host::console_write(std::string_view(waiting, waiting_used));
    waiting_used = 0;
    shown_ms = now;
}

}  // namespace

void collect_console() { collecting = true; }

void console_put(std::string_view bytes) {
    if (!collecting) {
        host::console_write(bytes);
        return;
    }
    std::uint64_t now = host::clock_ms();
    while (!bytes.empty()) {
        std::size_t n = std::min(bytes.size(), console_block - waiting_used);
        std::memcpy(waiting + waiting_used, bytes.data(), n);
        waiting_used += n;
        bytes.remove_prefix(n);
        if (waiting_used == console_block) write_waiting(now);
    }
    // Every waiting character came after the last write out, so this also bounds the wait of
    // the oldest one.
    if (waiting_used > 0 && now >= shown_ms + console_wait_ms) write_waiting(now);
}

void console_show() {
    if (waiting_used > 0) write_waiting(host::clock_ms());
}

}  // namespace common
