// Program entry of the receiver configuration tool.
#include <exception>

#include "core/link/Link.h"
#include "core/link/ProductVariant.h"
#include "platform/TerminationSignals.h"
#include "windows/D_Main.h"
#include "windows/Forms.h"
#include "windows/ToolApplication.h"

#ifndef VSL_MODEL_CODE
#define VSL_MODEL_CODE "KQ24"
#endif

int main(int argc, char** argv) {
    const QString title = ApplicationTitleFor(QStringLiteral(VSL_MODEL_CODE));
    ToolApplication app(argc, argv, title);
    try {
        CreateForms(title);
        // Asked to end from outside: close as the operator would.
        HandleTerminationSignals(frmMain, [] { frmMain->close(); });
        frmMain->show();
        app.exec();
    } catch (const std::exception& e) {
        ToolApplication::showException(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        ToolApplication::showException(QString());
    }
    // Normally the main window's closing has closed the port already; after
    // an exception it may still be open, and its receive thread must end
    // while the application can still serve its calls.
    ClosePort();
    return 0;
}
