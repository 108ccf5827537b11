#pragma once
// Answering modal dialogs in tests: queue the answer before the action that
// opens the dialog; it runs once the dialog is on screen.
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

struct ModalSeen {
    bool seen = false;
    QString title;
    QString text;  // a message box's text, or the message dialog's label
    QString className;
    // Set by the test to stop waiting (once it has shown that no dialog came).
    bool withdrawn = false;
    QString informativeText{};  // a message box's: the reason under its text
};

// Waits (from the event loop) for a modal widget other than `except` and
// runs `answer` on it. The returned record fills in when it happens.
std::shared_ptr<ModalSeen> AnswerNextModal(std::function<void(QWidget*)> answer,
                                           QWidget* except = nullptr, int timeoutMs = 10000);
// The same, once `ready` also holds (checked between events, never waiting
// inside the answer).
std::shared_ptr<ModalSeen> AnswerNextModalWhen(std::function<bool()> ready,
                                               std::function<void(QWidget*)> answer,
                                               QWidget* except = nullptr, int timeoutMs = 10000);

// Runs `dialog` modally; `answer` runs once it is on screen. A dialog that
// never closes is ended with -1, so a fault fails the test instead of
// hanging it.
class QDialog;
int execAnswering(QDialog& dialog, const std::function<void()>& answer);

// Common answers.
void PressOk(QWidget* modal);      // the accept button / OK
void PressCancel(QWidget* modal);  // reject
// Types a path into a file dialog and confirms it.
void ChooseFile(QWidget* fileDialog, const QString& path);
