// Program entry of the receiver configuration tool.
#include <exception>

#include "core/link/ProductVariant.h"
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
        frmMain->show();
        app.exec();
    } catch (const std::exception& e) {
        ToolApplication::showException(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        ToolApplication::showException(QString());
    }
    return 0;
}
