// Entry point of the desktop application.
#include "controller/app_start.h"

int main(int argc, char** argv) {
    return talvenor::run_application(argc, argv);
}
