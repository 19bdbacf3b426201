// Keeps every contract entry point to its one error type: a malformed value
// that trips the JSON or standard library inside a validator or preview is
// reported as the contract's refusal; running out of memory stays what it is.
#pragma once

#include <exception>
#include <new>

namespace talvenor {

template <class Error, class Body>
auto as_contract_error(Body&& body) -> decltype(body()) {
    try {
        return body();
    } catch (const Error&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
        throw Error();
    }
}

}  // namespace talvenor
