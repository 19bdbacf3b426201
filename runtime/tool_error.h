// The writer's refusal: a string code the application classifies, an English
// message for people, and details for machines (for example a busy writer's sid).
#pragma once

#include <stdexcept>
#include <string>

#include "base/json.h"

namespace talvenor::core {

class ToolError : public std::runtime_error {
  public:
    ToolError(std::string code, const std::string& message, Json details = Json::object())
        : std::runtime_error(message), code_(std::move(code)), details_(std::move(details)) {}
    const std::string& code() const { return code_; }
    const Json& details() const { return details_; }
    Json to_json() const {
        return Json{{"code", code_}, {"message", what()}, {"details", details_}};
    }

  private:
    std::string code_;
    Json details_;
};

}  // namespace talvenor::core
