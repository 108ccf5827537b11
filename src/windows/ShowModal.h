#pragma once
// Every modal dialog of the tool opens through here. A dialog runs its own
// event loop, which counts as a nested wait: a request to close the program
// that arrives meanwhile closes the dialog with the cancel result, and once
// the program is closing no dialog opens at all (nobody would be left to
// answer it).
#include <QDialog>

// The dialog's result, or QDialog::Rejected without showing it when the
// program is closing.
//
// Never inside reception: a reply handler that asks for a dialog gets
// QDialog::Rejected at once, and the dialog shows once the batch of received
// bytes has been handled (a message box made on the caller's stack as a copy
// of its own, any other dialog as it is).
int ShowModal(QDialog* dialog);

// Whether `dialog` is inside its own ShowModal: shown, or closed and its
// loop not yet returned. Such a dialog cannot be shown again before that
// loop has returned (Qt would refuse a second exec of it), so whoever wants
// it then shows it from a later turn of the event loop.
bool DialogInUse(const QDialog* dialog);
