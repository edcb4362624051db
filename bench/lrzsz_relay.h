// lrzsz as the benchmarks' yardstick: sz and rz on two socket pairs with this process relaying
// between them, paced at a line speed in real time (or not at all), so ZMODEM and our own link
// are measured over the same kind of line in the same run.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace tess::bench {

// Runs argv (found on PATH) with fd as its standard input and output, in dir; its pid.
pid_t SpawnOnSocket(int fd, const std::string& dir, const std::vector<std::string>& argv);

// Seconds for `sz -b BULK.BIN` from out_dir to `rz -b` in in_dir through a relay paced at bps
// (8N1, 0: unpaced), giving up after limit_s; negative when lrzsz is missing, the transfer
// failed, or the received file is not `size` bytes.
double ZmodemRelay(const std::filesystem::path& out_dir, const std::filesystem::path& in_dir,
                   long bps, double limit_s, std::size_t size);

}  // namespace tess::bench
