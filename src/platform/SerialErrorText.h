#pragma once
// Sentences for the operator when the serial device fails: the system's own
// reason, and what to do about the failures an operator can fix.
#include <QString>

namespace SerialErrorText {

// The system's reason for an errno value (strerror).
QString reason(int err);
// Why `path` could not be opened, with a hint where one helps: a permission
// error names the "dialout" group, a busy port names another program.
QString openFailure(const QString& path, int err);

}  // namespace SerialErrorText
