// What the harness's own files share. Tests include harness.h only.
#pragma once

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/types.h>
#include <vector>

#include "harness.h"

namespace vt::detail {

using Clock = std::chrono::steady_clock;

[[noreturn]] inline void fail(const std::string &message) { throw std::runtime_error(message); }

std::string read_file(const std::string &path);

// A short pause between two readings that no server answers: a process's
// state, a socket's.
void pause_briefly();

// fork and exec with the given environment changes; stdout/stderr to the fds
// given (or /dev/null for -1).
pid_t spawn(std::vector<std::string> argv, const std::string &file, int out_fd, int err_fd,
            const std::vector<std::string> &env, std::optional<std::string> display,
            bool set_display, std::vector<int> keep_fds = {});
// Ends a server or relay with SIGTERM, so it removes its socket and lock
// file, and waits for it; one that outlives the timeout is killed.
void terminate(pid_t &pid);

// Claims a display number as X servers do: whoever creates /tmp/.X<N>-lock
// owns N, and the lock names its owner so that a stale one can be told.
// Returns the number and sets `lock` to the file.
int claim_display(std::string &lock);
// Whether a Unix socket is listening at this path.
bool listening(const std::string &path);

// Programs not yet reaped, so that a wait for a window can say what became
// of them.
inline std::vector<Program *> live_programs;
// xtrace processes standing between programs and the server: a program is
// settled only when what it sent has also passed through them.
inline std::vector<pid_t> live_relays;

}  // namespace vt::detail
