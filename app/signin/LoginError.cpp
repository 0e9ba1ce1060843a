/*
 * Builds each sign-in failure from one fixed sentence through the private constructor; equality
 * compares that text, so two failures differ only while their sentences do.
 */
#include "app/signin/LoginError.h"

namespace vantorel {

LoginError LoginError::randomSourceFailed() { return LoginError("Could not start secure sign-in. Try again."); }

LoginError LoginError::callbackUnavailable() { return LoginError("Could not open sign-in callback."); }

LoginError LoginError::browserUnavailable() {
    return LoginError("Could not open your browser. Select Sign in to retry.");
}

LoginError LoginError::timedOut() { return LoginError("Sign-in timed out. Select Sign in to try again."); }

}  // namespace vantorel
