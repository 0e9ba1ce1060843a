/*
 * Turns a connection state into fixed text; a value outside the enumerators gives "?" instead of
 * failing.
 */
#include "core/models/ConnectionState.h"

namespace vantorel {

std::string_view connectionStateName(ConnectionState state) {
    switch (state) {
    case ConnectionState::connecting:
        return "connecting";
    case ConnectionState::connected:
        return "connected";
    case ConnectionState::reconnecting:
        return "reconnecting";
    }
    return "?";
}

}  // namespace vantorel
