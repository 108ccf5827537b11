#pragma once
// The application object: the tool's look, and the catch-all that shows an
// exception escaping an event handler instead of ending the program.
#include <QApplication>
#include <QStringList>

class ToolApplication : public QApplication {
  public:
    ToolApplication(int& argc, char** argv, const QString& title);
    bool notify(QObject* receiver, QEvent* event) override;
    // The standard exception display: a message box with the message.
    static void showException(const QString& message);
    static const QString& title();
    // Installs the English texts of the windows when the first of
    // `uiLanguages` (most wanted first, as QLocale::uiLanguages() gives them)
    // is English, and takes back one installed before otherwise. Japanese, C
    // and any language without texts of its own keep the windows' own texts.
    // True when the English texts are in use.
    static bool installTranslator(const QStringList& uiLanguages);
};
