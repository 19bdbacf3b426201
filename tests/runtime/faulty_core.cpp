// talvenor-core with a crash point for tests. While the file named by
// TALVENOR_TEST_KILL_FILE exists, a change kills the writer outright after its
// files are published and before the head naming them is: the moment a crash
// leaves the store most apart.
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include "project_store.h"

int talvenor_core_main(int argc, char** argv);

int main(int argc, char** argv) {
    if (std::getenv("TALVENOR_TEST_KILL_FILE"))
        talvenor::core::ProjectStore::set_commit_fault_hook([] {
            if (::access(std::getenv("TALVENOR_TEST_KILL_FILE"), F_OK) == 0) ::raise(SIGKILL);
        });
    return talvenor_core_main(argc, argv);
}
