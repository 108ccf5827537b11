#pragma once
// What every file dialog of the tool offers beside the folder it starts in,
// and how the windows hold their dialogs.
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

class QFileDialog;

// The folder of sample files that came with the installed tool (a table and a
// firmware image): <data dir>/vserlnk-tool/samples, looked for in the data
// folders of the desktop (XDG_DATA_DIRS, /usr/share) and beside the program
// (<prefix>/share for a copy installed elsewhere). Empty when there is none.
QString InstalledSamplesFolder();

// Adds the samples folder, when there is one, to the places in `dialog`'s
// side bar. The folder the dialog starts in is not changed.
void OfferSamplesFolder(QFileDialog* dialog);

// A file dialog made when it is first asked for rather than with its
// window: each one costs the start its icons and its folder's listing, and
// keeps a thread of its own. What is to be done to it before then (the
// folder it starts in, the file it shows) waits and is done, in order, as
// it is made. Copies are the same dialog.
class LazyFileDialog {
  public:
    using Make = std::function<QFileDialog*()>;
    using Step = std::function<void(QFileDialog*)>;

    LazyFileDialog() = default;
    explicit LazyFileDialog(Make make);

    // The dialog, made now if it was not yet (nullptr once its window is gone).
    QFileDialog* get() const;
    QFileDialog* operator->() const { return get(); }
    operator QFileDialog*() const { return get(); }
    // Does `step` to the dialog: now if it is made, else as it is made.
    void whenMade(Step step) const;
    bool made() const;

  private:
    struct State {
        Make make;
        std::vector<Step> steps;
        QPointer<QFileDialog> dialog;
        bool made = false;
    };
    std::shared_ptr<State> state_;
};
