// Where the app starts or joins a writer.
#include "controller/controller.h"

namespace talvenor {

std::shared_ptr<McpClient> start_writer(const QString& root, const std::optional<QString>& engine,
                                        const CancelEvent& cancel,
                                        const std::optional<QString>& attach_session) {
    return std::make_shared<McpClient>(root, attach_session ? std::nullopt : engine, cancel,
                                       attach_session);
}

}  // namespace talvenor
