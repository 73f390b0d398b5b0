#pragma once
// What the pipeline benchmarks measure of a phase: wall time, throughput,
// peak resident memory and the cores it kept busy (Linux).

#include <malloc.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

namespace quorvel::bench {

using Clock = std::chrono::steady_clock;

// Resets the peak resident memory that peak_memory_mib() reports, after
// handing freed heap memory back to the system so that an earlier phase's
// buffers, kept by the allocator, do not count for the next one.
inline void reset_peak_memory() {
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Peak resident memory since the last reset, in MiB (VmHWM).
inline double peak_memory_mib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    return 0;
}

// CPU seconds (user and system) of this process so far: with the wall time
// of a phase it tells how many cores the phase kept busy.
inline double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return s(usage.ru_utime) + s(usage.ru_stime);
}

// Bytes this process has handed to write() and its kind so far (wchar in
// /proc/self/io): what a phase wrote, whether or not it kept it.
inline std::uint64_t bytes_written() {
    std::ifstream io("/proc/self/io");
    std::string line;
    while (std::getline(io, line))
        if (line.rfind("wchar:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10);
    return 0;
}

// Minor page faults of this process so far: pages it touched for the first
// time, each mapped and zeroed by the kernel, or found in the page cache.
inline std::uint64_t minor_faults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<std::uint64_t>(usage.ru_minflt);
}

inline double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// With perf record -D -1 --control=fifo:CTL,ACK and the two fifos named in
// QUORVEL_PERF_CTL and QUORVEL_PERF_ACK, the profile covers only what runs
// between profile_on() and profile_off().
inline void perf_command(const char* command) {
    const char* ctl = std::getenv("QUORVEL_PERF_CTL");
    const char* ack = std::getenv("QUORVEL_PERF_ACK");
    if (ctl == nullptr || ack == nullptr) return;
    std::ofstream(ctl) << command << std::endl;
    std::string reply;
    std::ifstream(ack) >> reply;
}
inline void profile_on() { perf_command("enable"); }
inline void profile_off() { perf_command("disable"); }

inline double mb_per_s(std::uint64_t bytes, double seconds) { return static_cast<double>(bytes) / 1e6 / seconds; }

}  // namespace quorvel::bench
