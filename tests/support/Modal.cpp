#include "Modal.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>

std::shared_ptr<ModalSeen> AnswerNextModal(std::function<void(QWidget*)> answer, QWidget* except,
                                           int timeoutMs) {
    return AnswerNextModalWhen([] { return true; }, std::move(answer), except, timeoutMs);
}

std::shared_ptr<ModalSeen> AnswerNextModalWhen(std::function<bool()> ready,
                                               std::function<void(QWidget*)> answer,
                                               QWidget* except, int timeoutMs) {
    auto seen = std::make_shared<ModalSeen>();
    // Owned by the application, so that a timer whose test ended before it
    // fired (or before its deleteLater ran) is still freed at the end.
    auto* timer = new QTimer(QCoreApplication::instance());
    QElapsedTimer clock;
    clock.start();
    QPointer<QWidget> skip(except);
    QObject::connect(timer, &QTimer::timeout, [=] {
        QWidget* modal = QApplication::activeModalWidget();
        if (seen->withdrawn) {
            timer->stop();
        } else if (modal && modal != skip && modal->isVisible() && ready()) {
            timer->stop();
            seen->seen = true;
            seen->title = modal->windowTitle();
            seen->className = QString::fromLatin1(modal->metaObject()->className());
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                seen->text = box->text();
                seen->informativeText = box->informativeText();
            } else if (auto* label = modal->findChild<QLabel*>(QStringLiteral("lblMsg")))
                seen->text = label->text();
            answer(modal);
        } else if (clock.elapsed() > timeoutMs) {
            timer->stop();
            // A dialog still waiting for its answer would hold the test until
            // CTest kills it: reject it, say so, and let the test go on (and
            // fail on what it then finds).
            if (modal && modal != skip && modal->isVisible()) {
                qWarning("the modal \"%s\" was not answered within %d ms: rejected",
                         qPrintable(modal->windowTitle()), timeoutMs);
                if (auto* dialog = qobject_cast<QDialog*>(modal))
                    dialog->reject();
                else
                    modal->close();
            }
        } else {
            return;
        }
        timer->deleteLater();
    });
    timer->start(5);
    return seen;
}

void PressOk(QWidget* modal) {
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        QAbstractButton* ok = box->button(QMessageBox::Ok);
        if (ok) {
            ok->click();
            return;
        }
    }
    if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->accept();
}

void PressCancel(QWidget* modal) {
    if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
}

void ChooseFile(QWidget* modal, const QString& path) {
    // What the operator types into the name box (selectFile() leaves a
    // focused box alone).
    if (auto* name = modal->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
        name->setText(path);
    if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->accept();
}

int execAnswering(QDialog& dialog, const std::function<void()>& answer) {
    QTimer::singleShot(0, &dialog, answer);
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &dialog, [&dialog] { dialog.done(-1); });
    guard.start(10000);
    return dialog.exec();
}
