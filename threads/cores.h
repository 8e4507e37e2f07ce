// The cores this process may run on: its affinity mask, not all the machine
// has (taskset, a container's cpuset or systemd's CPUAffinity= narrow it).
#pragma once

#include <vector>

namespace scribrel::threads {

// The allowed cores, in order; never empty (where the mask cannot be read,
// the machine's cores 0..n-1, at least core 0).
std::vector<int> coresAllowed();

// Keeps the calling thread on one core.
void pinTo(int core);

}  // namespace scribrel::threads
