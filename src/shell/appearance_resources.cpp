#include <QtGlobal>

#include "shell/appearance.h"

// The resources live in a static library; make sure they are registered before
// the first style sheet that refers to them.
static void init_appearance_resources() {
    Q_INIT_RESOURCE(talvenor_appearance);
}

namespace talvenor {

void register_appearance_resources() {
    static const bool done = [] {
        init_appearance_resources();
        return true;
    }();
    (void)done;
}

}  // namespace talvenor
