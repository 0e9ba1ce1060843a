// The HTML of the browser sign-in page (GET and failed POST of "account").
// Every inserted value is HTML-escaped. Pure functions; thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace vantorel::server {

struct SignInPage {
    struct Form {
        std::string challenge;
        std::string port;
        std::string state;  // the app's request binding, carried to the redirect; empty for none
        std::string email;
        std::string message;  // shown above the form; empty for none
        bool development = false;
    };

    static std::string render(const Form& form);
    // A page with only a title and a message (bad request, too busy).
    static std::string notice(std::string_view title, std::string_view message);
    static std::string escape(std::string_view text);
};

}  // namespace vantorel::server
