#include "windows/ToolApplication.h"

#include <QIcon>
#include <QLocale>
#include <QMessageBox>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>
#include <QTranslator>
#include <exception>
#include <memory>

#include "core/link/ProgramFiles.h"

namespace {
QString g_title;
QTranslator* g_translator = nullptr;

// A calm palette on the Fusion style.
QPalette toolPalette() {
    // The style only lends its palette here; the one the application uses is made below.
    QPalette p =
        std::unique_ptr<QStyle>(QStyleFactory::create(QStringLiteral("Fusion")))->standardPalette();
    p.setColor(QPalette::Window, QColor(0xEE, 0xF1, 0xF5));
    p.setColor(QPalette::Button, QColor(0xE4, 0xE9, 0xF0));
    p.setColor(QPalette::Highlight, QColor(0x3A, 0x6E, 0xA5));
    p.setColor(QPalette::HighlightedText, Qt::white);
    return p;
}
}  // namespace

ToolApplication::ToolApplication(int& argc, char** argv, const QString& title)
    : QApplication(argc, argv) {
    g_title = title;
    setApplicationName(QStringLiteral("vserlnk-tool"));
    setOrganizationName(QStringLiteral("vserlnk"));
    // Lets the desktop match our windows to the installed menu entry and icon.
    setDesktopFileName(ProgramFiles::applicationId());
    setWindowIcon(QIcon::fromTheme(ProgramFiles::applicationId()));
    setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    setPalette(toolPalette());
    installTranslator(QLocale::system().uiLanguages());
}

bool ToolApplication::installTranslator(const QStringList& uiLanguages) {
    if (g_translator) {
        QCoreApplication::removeTranslator(g_translator);
        delete g_translator;
        g_translator = nullptr;
    }
    // Only the first choice counts: "ja-JP, en-US" wants the Japanese texts.
    if (uiLanguages.isEmpty() || QLocale(uiLanguages.first()).language() != QLocale::English)
        return false;
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(QStringLiteral(":/i18n/vserlnk-tool_en.qm"))) return false;
    g_translator = translator.release();
    QCoreApplication::installTranslator(g_translator);
    return true;
}

const QString& ToolApplication::title() {
    return g_title;
}

void ToolApplication::showException(const QString& message) {
    QMessageBox::critical(nullptr, g_title, message);
}

bool ToolApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        showException(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        showException(QString());
    }
    return false;
}
