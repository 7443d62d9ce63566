// CPU time of this process's threads, from the scheduler's own count (/proc/self/task/*/schedstat).
// Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

struct ThreadCpu {
    std::string name;  // the thread's name as the kernel knows it ("es1wr-monitor", the program's name, ...)
    uint64_t ns = 0;   // time on a CPU
    uint64_t runs = 0; // how many times it was put on a CPU
};

// Every thread alive now, by thread id. The scheduler's figures count to the nanosecond and, unlike
// getrusage(), are not sampled at the tick.
inline std::map<int, ThreadCpu> threadCpu() {
    std::map<int, ThreadCpu> threads;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        ThreadCpu t;
        std::ifstream stat(task.path() / "schedstat");
        uint64_t waiting = 0;
        if (!(stat >> t.ns >> waiting >> t.runs))
            continue;
        std::ifstream(task.path() / "comm") >> t.name;
        threads[std::stoi(task.path().filename().string())] = t;
    }
    return threads;
}

// A process's time on a CPU, all its threads, in ns (pid 0: this process).
inline uint64_t processCpuNs(long long pid = 0) {
    const std::filesystem::path tasks = pid == 0 ? std::filesystem::path("/proc/self/task")
                                                 : std::filesystem::path("/proc") / std::to_string(pid) / "task";
    uint64_t sum = 0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream stat(task.path() / "schedstat");
        uint64_t ns = 0;
        if (stat >> ns)
            sum += ns;
    }
    return sum;
}

// The calling thread's time on a CPU, in ns.
inline uint64_t ownCpuNs() {
    std::ifstream stat("/proc/thread-self/schedstat");
    uint64_t ns = 0;
    stat >> ns;
    return ns;
}

// CPU time and runs between two snapshots, of the threads whose name starts with prefix (all when empty).
// A thread that started in between counts whole; one that ended in between is lost, which the benchmarks
// avoid by keeping their threads for the whole run.
inline ThreadCpu cpuBetween(const std::map<int, ThreadCpu>& before, const std::map<int, ThreadCpu>& after,
                            const std::string& prefix = {}) {
    ThreadCpu sum;
    for (const auto& [tid, t] : after) {
        if (t.name.rfind(prefix, 0) != 0)
            continue;
        const auto earlier = before.find(tid);
        sum.ns += t.ns - (earlier != before.end() ? earlier->second.ns : 0);
        sum.runs += t.runs - (earlier != before.end() ? earlier->second.runs : 0);
    }
    return sum;
}
