// The message a refused call reports: a session error's catalogue source, or
// any other error's own text; empty when the call went through.
#pragma once

#include <QString>
#include <exception>

#include "store/session_error.h"

namespace talvenor::testing {

template <typename F>
QString refusal(F&& fn) {
    try {
        fn();
    } catch (const SessionError& e) {
        return e.message().source();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    return QString();
}

}  // namespace talvenor::testing
