/*
 * Classifies a captured exception by rethrowing it locally and letting the catch clauses sort it
 * by type.
 */
#include "core/models/ErrorText.h"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include "core/models/CoreError.h"

namespace vantorel {

bool isCancellation(const std::exception_ptr& error) noexcept {
    // Rethrowing a null pointer is undefined, so no error is answered first, as not a
    // cancellation.
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const Cancelled&) {
        return true;
    } catch (const boost::system::system_error& e) {
        // Other system errors, such as a refused connection, count as failures.
        return e.code() == boost::asio::error::operation_aborted;
    } catch (...) {
        return false;
    }
}

std::string errorDescription(const std::exception_ptr& error) {
    if (!error) return {};
    try {
        std::rethrow_exception(error);
    } catch (const CoreError& e) {
        return e.errorDescription();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown error.";
    }
}

}  // namespace vantorel
