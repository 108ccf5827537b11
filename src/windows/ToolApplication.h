#pragma once
// The application object: the tool's look, and the catch-all that shows an
// exception escaping an event handler instead of ending the program.
#include <QApplication>

class ToolApplication : public QApplication {
  public:
    ToolApplication(int& argc, char** argv, const QString& title);
    bool notify(QObject* receiver, QEvent* event) override;
    // The standard exception display: a message box with the message.
    static void showException(const QString& message);
    static const QString& title();
};
