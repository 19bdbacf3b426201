// A third process for the concurrency test: reads and validates a project's
// session file in a loop until told to stop (standard input closes), then
// prints {reads, invalid, first_error, went_back} as JSON.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "raw_mcp.h"

using namespace talvenor;

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const QString root = QString::fromLocal8Bit(argv[1]);
    std::atomic<bool> stop = false;
    std::thread([&] {
        char c;
        while (::read(0, &c, 1) > 0) {
        }
        stop = true;
    }).detach();
    long long reads = 0, invalid = 0, lastRev = -1;
    bool wentBack = false;
    std::string firstError;
    while (!stop) {
        Json s;
        const QString error = test::validate_session(root, &s);
        ++reads;
        if (!error.isEmpty()) {
            ++invalid;
            if (firstError.empty()) firstError = error.toStdString();
            continue;
        }
        if (s["doc"].is_object()) {
            const long long rev = s["doc"]["rev"].get<long long>();
            if (rev < lastRev) wentBack = true;
            lastRev = rev;
        }
    }
    const std::string out = dump_compact(Json{{"reads", reads},
                                              {"invalid", invalid},
                                              {"first_error", firstError},
                                              {"went_back", wentBack}});
    std::puts(out.c_str());
    return 0;
}
