// ModelTexts: the texts the model and the hot keys produce (statuses, account and error lines,
// warnings, notices, shortcut rows), in the desktop's language. The model speaks English; a
// text is looked up as a whole and shown as it is when no translation has it (a text built
// from parts, such as an error with the system's own message, stays English).
#pragma once

#include <QString>

#include <string>

namespace vantorel {

QString modelText(const std::string& text);

}  // namespace vantorel
