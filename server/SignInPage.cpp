#include "server/SignInPage.h"

#include "core/crypto/HtmlEscape.h"

namespace vantorel::server {

namespace {

// Kept inside the page so that it displays without a second request. render() uses the message and
// dev classes.
constexpr std::string_view style =
    "<style>body{font-family:system-ui,sans-serif;background:#f4f5f7;color:#1d2330;display:flex;"
    "justify-content:center;padding-top:10vh}main{background:#fff;border-radius:12px;padding:28px 32px;"
    "box-shadow:0 2px 12px rgba(0,0,0,.08);width:340px}h1{font-size:20px;margin:0 0 16px}"
    "label{display:block;margin:12px 0 4px;font-size:14px}input{width:100%;box-sizing:border-box;"
    "padding:8px;font-size:15px;border:1px solid #c5cad3;border-radius:6px}button{margin-top:18px;"
    "width:100%;padding:10px;font-size:15px;border:0;border-radius:6px;background:#2f6fed;color:#fff}"
    ".message{color:#b42318;font-size:14px}.dev{background:#fff4d6;border-radius:6px;padding:8px;"
    "font-size:13px}</style>";

// Leaves body and main open, so the caller must append the closing tags. It escapes the title
// itself: pass it raw, or "&" would show up as "&amp;".
std::string head(std::string_view title) {
    return "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"
           "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\"><title>" +
           SignInPage::escape(title) + "</title>" + std::string(style) + "</head><body><main>";
}

}  // namespace

std::string SignInPage::escape(std::string_view text) { return htmlEscape(text); }

std::string SignInPage::render(const Form& form) {
    std::string page = head("Sign in to Vantorel");
    page += "<h1>Sign in to Vantorel</h1>";
    if (form.development) {
        page +=
            "<p class=\"dev\" id=\"development\">Development mode: any e-mail address signs in, "
            "no password is needed.</p>";
    }
    if (!form.message.empty()) page += "<p class=\"message\" id=\"message\">" + escape(form.message) + "</p>";
    page += "<form method=\"post\" action=\"/account\">";
    page += "<input type=\"hidden\" name=\"challenge\" value=\"" + escape(form.challenge) + "\">";
    page += "<input type=\"hidden\" name=\"port\" value=\"" + escape(form.port) + "\">";
    if (!form.state.empty()) {
        page += "<input type=\"hidden\" name=\"state\" value=\"" + escape(form.state) + "\">";
    }
    page +=
        "<label for=\"email\">E-mail address</label><input id=\"email\" name=\"email\" type=\"email\" "
        "autocomplete=\"username\" required value=\"" +
        escape(form.email) + "\">";
    if (!form.development) {
        page +=
            "<label for=\"password\">Password</label><input id=\"password\" name=\"password\" "
            "type=\"password\" autocomplete=\"current-password\" required>";
    }
    page += "<button type=\"submit\" id=\"submit\">Sign in</button></form>";
    page += "<p style=\"font-size:13px;color:#5b6472\">After signing in your browser returns to the Vantorel app.</p>";
    page += "</main></body></html>";
    return page;
}

// The title is used twice, in the head and as the heading, and is escaped separately for each.
std::string SignInPage::notice(std::string_view title, std::string_view message) {
    return head(title) + "<h1>" + escape(title) + "</h1><p>" + escape(message) + "</p></main></body></html>";
}

}  // namespace vantorel::server
